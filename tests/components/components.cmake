orvo_add_test_helper(scriptprobe SOURCES ${CMAKE_CURRENT_LIST_DIR}/scriptprobe.cpp
    DEFINE SCRIPTPROBE TESTS tst_qfiledialogproxy)

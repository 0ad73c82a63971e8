orvo_add_test_helper(messageboxprobe SOURCES ${CMAKE_CURRENT_LIST_DIR}/messageboxprobe.cpp
    DEFINE MESSAGEBOXPROBE TESTS tst_messageboxhandlerconsole)

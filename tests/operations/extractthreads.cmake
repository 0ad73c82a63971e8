# Counts the threads of one Extract operation under strace.
orvo_add_test_helper(extractthreads_helper SOURCES ${CMAKE_CURRENT_LIST_DIR}/extractthreads_helper.cpp
    DEFINE EXTRACTTHREADS_HELPER TESTS tst_extractarchiveoperation)

# The message handler in a process of its own, driven by tst_logginghandler.
orvo_add_test_helper(logginghelper SOURCES ${CMAKE_CURRENT_LIST_DIR}/logginghelper.cpp
    DEFINE LOGGING_HELPER TESTS tst_logginghandler)

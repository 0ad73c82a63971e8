# The console run asks its questions on the real standard streams: a helper
# program answers them on a pipe or on a pseudo-terminal.
orvo_add_test_helper(cmdlinerun_helper SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmdlinerun_helper.cpp
    DEFINE CMDLINERUN_HELPER TESTS tst_cmdlinerun)
target_link_libraries(cmdlinerun_helper PRIVATE orvotestsupport)

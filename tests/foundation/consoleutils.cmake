# The console prompt is tested in a process of its own, on a pipe and on a
# pseudo-terminal.
orvo_add_test_helper(consoleprompt_helper SOURCES ${CMAKE_CURRENT_LIST_DIR}/consoleprompt_helper.cpp
    DEFINE CONSOLEPROMPT_HELPER TESTS tst_consoleutils)

# The console prompt is tested in a process of its own, on a pipe and on a
# pseudo-terminal.
add_executable(consoleprompt_helper ${CMAKE_CURRENT_LIST_DIR}/consoleprompt_helper.cpp)
orvo_target_warnings(consoleprompt_helper)
target_link_libraries(consoleprompt_helper PRIVATE orvokit)
add_dependencies(tst_consoleutils consoleprompt_helper)
target_compile_definitions(tst_consoleutils PRIVATE
    CONSOLEPROMPT_HELPER="$<TARGET_FILE:consoleprompt_helper>")

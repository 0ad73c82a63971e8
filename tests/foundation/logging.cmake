# The message handler in a process of its own, driven by tst_logginghandler.
add_executable(logginghelper ${CMAKE_CURRENT_LIST_DIR}/logginghelper.cpp)
orvo_target_warnings(logginghelper)
target_link_libraries(logginghelper PRIVATE orvokit)
target_compile_definitions(tst_logginghandler PRIVATE
    LOGGING_HELPER="$<TARGET_FILE:logginghelper>")
add_dependencies(tst_logginghandler logginghelper)

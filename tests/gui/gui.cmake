add_executable(messageboxprobe ${CMAKE_CURRENT_LIST_DIR}/messageboxprobe.cpp)
orvo_target_warnings(messageboxprobe)
target_link_libraries(messageboxprobe PRIVATE orvokit)
add_dependencies(tst_messageboxhandlerconsole messageboxprobe)
target_compile_definitions(tst_messageboxhandlerconsole PRIVATE
    MESSAGEBOXPROBE="$<TARGET_FILE:messageboxprobe>")

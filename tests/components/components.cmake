add_executable(scriptprobe ${CMAKE_CURRENT_LIST_DIR}/scriptprobe.cpp)
orvo_target_warnings(scriptprobe)
target_link_libraries(scriptprobe PRIVATE orvokit)
add_dependencies(tst_qfiledialogproxy scriptprobe)
target_compile_definitions(tst_qfiledialogproxy PRIVATE
    SCRIPTPROBE="$<TARGET_FILE:scriptprobe>")

# Failures that need an unprivileged user run in this helper (under setpriv
# when the tests run as root).
add_executable(fileutils_helper ${CMAKE_CURRENT_LIST_DIR}/fileutils_helper.cpp)
orvo_target_warnings(fileutils_helper)
target_link_libraries(fileutils_helper PRIVATE orvokit)
add_dependencies(tst_fileutils fileutils_helper)
target_compile_definitions(tst_fileutils PRIVATE
    FILEUTILS_HELPER="$<TARGET_FILE:fileutils_helper>")
add_dependencies(tst_fileguard fileutils_helper)
target_compile_definitions(tst_fileguard PRIVATE
    FILEUTILS_HELPER="$<TARGET_FILE:fileutils_helper>")

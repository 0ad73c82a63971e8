# The build date and the source revision of the version block, fixed at configure time.
set(ORVO_GIT_SHA1 "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE orvo_head RESULT_VARIABLE orvo_git_result
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(orvo_git_result EQUAL 0 AND orvo_head MATCHES "^[0-9a-f]+$")
        set(ORVO_GIT_SHA1 ${orvo_head})
    endif()
endif()
# Honours SOURCE_DATE_EPOCH for reproducible builds.
string(TIMESTAMP ORVO_BUILD_DATE "%b %d %Y" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/buildinfo.h.in ${CMAKE_CURRENT_BINARY_DIR}/orvobuildinfo.h @ONLY)

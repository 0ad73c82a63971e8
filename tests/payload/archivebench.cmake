# Benchmark program for bench/archive.sh; not a test.
add_executable(archivebench ${PROJECT_SOURCE_DIR}/bench/archivebench.cpp)
orvo_target_warnings(archivebench)
target_link_libraries(archivebench PRIVATE orvokit)

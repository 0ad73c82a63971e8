# Benchmark program for bench/metadata.sh; not a test.
add_executable(metadatabench ${PROJECT_SOURCE_DIR}/bench/metadatabench.cpp)
orvo_target_warnings(metadatabench)
target_link_libraries(metadatabench PRIVATE orvokit)

# Benchmark program for bench/hash.sh; not a test.
add_executable(hashbench ${PROJECT_SOURCE_DIR}/bench/hashbench.cpp)
orvo_target_warnings(hashbench)
target_link_libraries(hashbench PRIVATE orvokit)

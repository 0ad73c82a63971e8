# Benchmark program for bench/resolution.sh; not a test.
add_executable(resolutionbench ${PROJECT_SOURCE_DIR}/bench/resolutionbench.cpp)
orvo_target_warnings(resolutionbench)
target_link_libraries(resolutionbench PRIVATE orvokit)

# Benchmark program for bench/helper.sh; not a test.
orvo_add_benchmark(helperbench orvo_operations ${CMAKE_CURRENT_LIST_DIR}/src/helperbench.cpp)

# Benchmark program for bench/tree.sh; not a test.
orvo_add_benchmark(treebench orvo_core ${CMAKE_CURRENT_LIST_DIR}/treebench.cpp)

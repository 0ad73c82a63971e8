# Benchmark program for bench/helperundo.sh; not a test.
orvo_add_benchmark(helperundobench orvo_operations ${CMAKE_CURRENT_LIST_DIR}/src/helperundobench.cpp)

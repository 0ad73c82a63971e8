# Benchmark program for bench/helperfiles.sh; not a test.
orvo_add_benchmark(helperfilesbench orvo_helper ${CMAKE_CURRENT_LIST_DIR}/src/helperfilesbench.cpp)

# Benchmark program for bench/download.sh; not a test.
orvo_add_benchmark(downloadbench ${CMAKE_CURRENT_LIST_DIR}/downloadbench.cpp)

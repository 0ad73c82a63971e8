# Benchmark program for bench/download.sh; not a test.
orvo_add_benchmark(downloadbench orvo_repository ${CMAKE_CURRENT_LIST_DIR}/downloadbench.cpp)

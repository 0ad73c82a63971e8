# Benchmark program for bench/cache.sh; not a test.
orvo_add_benchmark(cachebench ${CMAKE_CURRENT_LIST_DIR}/cachebench.cpp)

# Benchmark program for bench/cache.sh; not a test.
orvo_add_benchmark(cachebench orvo_repository ${CMAKE_CURRENT_LIST_DIR}/cachebench.cpp)

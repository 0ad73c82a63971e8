# Benchmark program for bench/metadatajob.sh; not a test.
orvo_add_benchmark(metadatajobbench orvo_core ${CMAKE_CURRENT_LIST_DIR}/src/metadatajobbench.cpp)

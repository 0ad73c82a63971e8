# Benchmark program for bench/description.sh; not a test.
orvo_add_benchmark(descriptionbench ${CMAKE_CURRENT_LIST_DIR}/src/descriptionbench.cpp)

# Benchmark program for bench/description.sh; not a test.
orvo_add_benchmark(descriptionbench orvo_metadata ${CMAKE_CURRENT_LIST_DIR}/src/descriptionbench.cpp)

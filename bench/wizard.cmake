# Benchmark program for bench/wizard.sh; not a test.
orvo_add_benchmark(wizardbench orvo_gui ${CMAKE_CURRENT_LIST_DIR}/src/wizardbench.cpp)

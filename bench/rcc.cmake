# The resource compiler as a program, for bench/rcc.sh; not a test.
orvo_add_benchmark(rccbench orvo_tools src/rccbench.cpp)

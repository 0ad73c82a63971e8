# The reference of bench/version.sh: a program on Qt Core alone.
orvo_add_lean_benchmark(coreversion SOURCES src/coreversion.cpp LIBS Qt6::Core)

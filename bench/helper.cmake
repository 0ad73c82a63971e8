orvo_add_benchmark(helperbench src/helperbench.cpp)

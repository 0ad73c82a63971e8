# Benchmark program for bench/wizard.sh; not a test. The window frontend shows the
# wizard's boxes, as in the window module.
orvo_add_benchmark(wizardbench orvo_gui ${CMAKE_CURRENT_LIST_DIR}/src/wizardbench.cpp)
target_link_libraries(wizardbench PRIVATE orvo_window_frontend)

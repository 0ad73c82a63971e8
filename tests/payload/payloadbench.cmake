# Benchmark program for bench/payload.sh; not a test.
add_executable(payloadbench ${PROJECT_SOURCE_DIR}/bench/payloadbench.cpp)
orvo_target_warnings(payloadbench)
target_link_libraries(payloadbench PRIVATE orvokit)

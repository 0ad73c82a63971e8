# The reference of bench/version.sh: a program on Qt Core alone.
add_executable(coreversion ${CMAKE_CURRENT_LIST_DIR}/src/coreversion.cpp)
orvo_target_warnings(coreversion)
target_link_libraries(coreversion PRIVATE Qt6::Core)

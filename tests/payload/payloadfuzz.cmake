# Optional libFuzzer target for the binary-content reader; not a test.
# Configure a separate build with clang: -DCMAKE_CXX_COMPILER=clang++
# -DCMAKE_C_COMPILER=clang -DORVO_FUZZ_PAYLOAD=ON
option(ORVO_FUZZ_PAYLOAD "Build the libFuzzer target for the payload reader" OFF)
if(ORVO_FUZZ_PAYLOAD)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "ORVO_FUZZ_PAYLOAD needs clang")
    endif()
    target_compile_options(orvokit PRIVATE -fsanitize=fuzzer-no-link,address)
    add_executable(fuzz_binarycontent ${CMAKE_CURRENT_LIST_DIR}/fuzz_binarycontent.cpp)
    orvo_target_warnings(fuzz_binarycontent)
    target_compile_options(fuzz_binarycontent PRIVATE -fsanitize=fuzzer,address)
    target_link_options(fuzz_binarycontent PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(fuzz_binarycontent PRIVATE orvokit)
endif()

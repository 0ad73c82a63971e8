# Runs the start-up sequence in a program of its own: each run needs its own arguments and
# application object.
add_executable(orvo_sdkapp_probe ${CMAKE_CURRENT_LIST_DIR}/sdkappprobe/sdkappprobe.cpp)
orvo_target_warnings(orvo_sdkapp_probe)
orvo_lean_link(orvo_sdkapp_probe)
target_link_libraries(orvo_sdkapp_probe PRIVATE orvokit)

if(TARGET tst_sdkapp)
    target_compile_definitions(tst_sdkapp PRIVATE ORVO_SDKAPP_PROBE="$<TARGET_FILE:orvo_sdkapp_probe>")
    add_dependencies(tst_sdkapp orvo_sdkapp_probe)
endif()

# The graphical front end in a program of its own, for what it hands the engine.
# The front end lives in the window module's objects, linked here directly.
add_executable(orvo_pivra_probe ${CMAKE_CURRENT_LIST_DIR}/pivraprobe/pivraprobe.cpp
    $<TARGET_OBJECTS:orvo_window_entry>)
orvo_target_warnings(orvo_pivra_probe)
orvo_lean_link(orvo_pivra_probe)
target_link_libraries(orvo_pivra_probe PRIVATE orvokit PkgConfig::XCB)
target_include_directories(orvo_pivra_probe PRIVATE ${PROJECT_SOURCE_DIR}/src/app)

if(TARGET tst_sdkapp)
    target_compile_definitions(tst_sdkapp PRIVATE ORVO_PIVRA_PROBE="$<TARGET_FILE:orvo_pivra_probe>")
    add_dependencies(tst_sdkapp orvo_pivra_probe)
endif()

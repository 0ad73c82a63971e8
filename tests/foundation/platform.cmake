# Helper programs for the lock file, single-instance, restart and elevation tests.
add_executable(orvo_platform_helper ${CMAKE_CURRENT_LIST_DIR}/platformhelpers/platformhelper.cpp)
orvo_target_warnings(orvo_platform_helper)
target_link_libraries(orvo_platform_helper PRIVATE orvokit)

# Stands in for pkexec: cancels, refuses or runs the program, as ORVO_FAKE_LAUNCHER says.
add_executable(orvo_fake_launcher ${CMAKE_CURRENT_LIST_DIR}/platformhelpers/fakelauncher.cpp)
orvo_target_warnings(orvo_fake_launcher)

foreach(test tst_sysinfo tst_lockfile tst_runoncechecker tst_selfrestarter tst_adminauthorization)
    if(TARGET ${test})
        target_compile_definitions(${test} PRIVATE
            ORVO_PLATFORM_HELPER="$<TARGET_FILE:orvo_platform_helper>"
            ORVO_FAKE_LAUNCHER="$<TARGET_FILE:orvo_fake_launcher>")
        add_dependencies(${test} orvo_platform_helper orvo_fake_launcher)
    endif()
endforeach()

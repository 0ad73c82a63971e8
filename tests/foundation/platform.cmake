# Helper programs for the lock file, single-instance, restart and elevation tests.
set(ORVO_PLATFORM_TESTS tst_sysinfo tst_lockfile tst_runoncechecker tst_selfrestarter tst_adminauthorization)
orvo_add_test_helper(orvo_platform_helper SOURCES ${CMAKE_CURRENT_LIST_DIR}/platformhelpers/platformhelper.cpp
    DEFINE ORVO_PLATFORM_HELPER TESTS ${ORVO_PLATFORM_TESTS})
# Stands in for pkexec: cancels, refuses or runs the program, as ORVO_FAKE_LAUNCHER says.
orvo_add_test_helper(orvo_fake_launcher STANDALONE SOURCES ${CMAKE_CURRENT_LIST_DIR}/platformhelpers/fakelauncher.cpp
    DEFINE ORVO_FAKE_LAUNCHER TESTS ${ORVO_PLATFORM_TESTS})

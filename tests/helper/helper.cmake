# The client program of the helper tests; it runs as an ordinary user.
set(ORVO_HELPER_TESTS tst_remoteserver tst_remoteclient tst_helperprivileges)
orvo_add_test_helper(orvo_helper_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/helperclient/helperclient.cpp
    DEFINE ORVO_HELPER_CLIENT TESTS ${ORVO_HELPER_TESTS})
# The pkexec stand-in of the platform tests answers for the launcher here too.
if(TARGET tst_helperprivileges AND TARGET orvo_fake_launcher)
    target_compile_definitions(tst_helperprivileges PRIVATE ORVO_FAKE_LAUNCHER="$<TARGET_FILE:orvo_fake_launcher>")
    add_dependencies(tst_helperprivileges orvo_fake_launcher)
endif()

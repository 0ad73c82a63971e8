# The authoring guide's commands, run as written with the built programs.
add_test(NAME tst_authoringguide
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run-guide.sh ${PROJECT_SOURCE_DIR}/docs/authoring.md
        $<TARGET_FILE_DIR:pivra> $<TARGET_FILE_DIR:repositorygen> $<TARGET_FILE_DIR:packforge>)
set_tests_properties(tst_authoringguide PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FORCE_STDERR_LOGGING=0;DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus"
    TIMEOUT 600)

# Helper program for the archive tests: one archive operation in a child process.
orvo_add_test_helper(archivetool SOURCES ${CMAKE_CURRENT_LIST_DIR}/archivetool.cpp
    DEFINE ARCHIVETOOL_EXECUTABLE TESTS tst_libarchivearchive tst_archivecreation)

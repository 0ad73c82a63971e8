# Failures that need an unprivileged user run in this helper (under setpriv
# when the tests run as root).
orvo_add_test_helper(fileutils_helper SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileutils_helper.cpp
    DEFINE FILEUTILS_HELPER TESTS tst_fileutils tst_fileguard)

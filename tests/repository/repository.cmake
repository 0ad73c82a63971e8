# Holds a metadata cache open in a second process, so that the tests can see
# the cache lock between two real processes.
orvo_add_test_helper(cachelock_helper SOURCES ${CMAKE_CURRENT_LIST_DIR}/cachelock_helper.cpp
    DEFINE CACHELOCK_HELPER TESTS tst_genericdatacache)

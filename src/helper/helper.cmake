# The privileged helper's build settings.
set(ORVO_HELPER_DEFAULT_KEY "PlainSocketGuardTokenXy" CACHE STRING
    "Key of a helper started by hand in debug mode")
option(ORVO_HELPER_DEBUG_AS_ROOT "Let a debug-mode helper serve as root (development only)" OFF)
target_compile_definitions(orvokit PUBLIC ORVO_HELPER_DEFAULT_KEY="${ORVO_HELPER_DEFAULT_KEY}")
if(ORVO_HELPER_DEBUG_AS_ROOT)
    target_compile_definitions(orvokit PUBLIC ORVO_HELPER_DEBUG_AS_ROOT)
endif()

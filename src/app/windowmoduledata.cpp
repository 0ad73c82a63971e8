// The window module built into the program, between two symbols that
// WindowModule reads. ORVO_WINDOW_MODULE_PATH is the module file of the build.
asm(".section .rodata\n"
    ".balign 64\n"
    ".global orvo_window_module_begin\n"
    ".type orvo_window_module_begin, @object\n"
    "orvo_window_module_begin:\n"
    ".incbin \"" ORVO_WINDOW_MODULE_PATH "\"\n"
    ".global orvo_window_module_end\n"
    ".type orvo_window_module_end, @object\n"
    "orvo_window_module_end:\n"
    ".previous\n");

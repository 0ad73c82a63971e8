# The local-repository test compiles its installer metadata with the toolkit's
# resource compiler, as the payload carries it.
if(TARGET tst_createlocalrepositoryoperation)
    target_compile_definitions(tst_createlocalrepositoryoperation PRIVATE
        ORVO_RCC="$<TARGET_FILE:Qt6::rcc>")
endif()

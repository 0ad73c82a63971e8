# The translation catalogues compiled into the program under ":/translations": ours
# (orvo_<lang>.qm) and the toolkit's (qt_<lang>.qm). The program never reads the system's
# translation folder at run time.
set(ORVO_LANGUAGES ar ca da de en es fr hr hu it ja ko pl pt_BR pt_PT ru sv zh_CN)
set(ORVO_QT_TRANSLATIONS_DIR /usr/share/qt6/translations CACHE PATH
    "Folder of the toolkit's compiled catalogues (Debian package qt6-translations-l10n)")

set(orvo_ts_files)
foreach(lang ${ORVO_LANGUAGES})
    list(APPEND orvo_ts_files ${CMAKE_CURRENT_LIST_DIR}/translations/orvo_${lang}.ts)
endforeach()
set_source_files_properties(${orvo_ts_files} PROPERTIES
    OUTPUT_LOCATION ${CMAKE_CURRENT_BINARY_DIR}/translations)
qt_add_lrelease(orvo_app TS_FILES ${orvo_ts_files} QM_FILES_OUTPUT_VARIABLE orvo_qm_files)

# Debian's qt_<lang>.qm is mostly a small catalogue that only names others (qtbase_<lang>,
# qtmultimedia_<lang>). The resource tree holds one toolkit catalogue per language, so the
# toolkit texts the program shows are merged into one file here: qtbase alone, as the program
# shows no multimedia texts. A language without qtbase_<lang> (pt_PT, sv) comes as one
# complete qt_<lang>.qm and is taken as it is.
if(TARGET Qt6::lconvert)
    set(ORVO_LCONVERT $<TARGET_FILE:Qt6::lconvert>)
else()
    find_program(ORVO_LCONVERT lconvert HINTS /usr/lib/qt6/bin REQUIRED)
endif()
set(qt_qm_files)
foreach(lang ${ORVO_LANGUAGES})
    set(meta ${ORVO_QT_TRANSLATIONS_DIR}/qt_${lang}.qm)
    set(base ${ORVO_QT_TRANSLATIONS_DIR}/qtbase_${lang}.qm)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/translations/qt_${lang}.qm)
    if(EXISTS ${base})
        set(inputs ${base})
    elseif(EXISTS ${meta})
        set(inputs ${meta})
    else()
        message(FATAL_ERROR "No toolkit translation for ${lang} in ${ORVO_QT_TRANSLATIONS_DIR} "
            "(Debian package qt6-translations-l10n)")
    endif()
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/translations
        COMMAND ${ORVO_LCONVERT} -o ${out} ${inputs}
        DEPENDS ${inputs}
        COMMENT "Merging the toolkit's translations for ${lang}"
        VERBATIM)
    list(APPEND qt_qm_files ${out})
endforeach()

qt_add_resources(orvo_app orvo_translations
    PREFIX /translations
    BASE ${CMAKE_CURRENT_BINARY_DIR}/translations
    FILES ${orvo_qm_files} ${qt_qm_files})

# The program's own resource bundle at the root of ":/": its pictures, drawn in
# images/*.svg and turned into PNG, ICO and ICNS files here, and the toolkit
# configuration ":/qt/etc/qt.conf". The window module finds them in the program.
add_executable(orvo_bundlefiles ${CMAKE_CURRENT_LIST_DIR}/bundlefiles.cpp)
orvo_target_warnings(orvo_bundlefiles)
target_link_libraries(orvo_bundlefiles PRIVATE Qt6::Svg Qt6::Gui Qt6::Core)

set(orvo_bundle_dir ${CMAKE_CURRENT_BINARY_DIR}/bundle)
set(orvo_bundle_files)
# <file in the bundle> <drawing> <sizes, comma-separated>
foreach(image
        "installer.png installer 64"
        "installer.ico installer 16,32,48,256"
        "installer.icns installer 16,32,128,256"
        "install.png install 16"
        "uninstall.png uninstall 16"
        "keepinstalled.png keepinstalled 16"
        "keepuninstalled.png keepuninstalled 16"
        "search.png search 16"
        "search@2x.png search 32"
        "warning.png warning 24"
        "warning@2x.png warning 48"
        "Notification-Type.png Notification-Type 24"
        "Notification-Type@2x.png Notification-Type 48")
    separate_arguments(image)
    list(GET image 0 name)
    list(GET image 1 drawing)
    list(GET image 2 sizes)
    set(svg ${CMAKE_CURRENT_LIST_DIR}/images/${drawing}.svg)
    add_custom_command(OUTPUT ${orvo_bundle_dir}/${name}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${orvo_bundle_dir}
        COMMAND orvo_bundlefiles ${orvo_bundle_dir}/${name} ${svg} ${sizes}
        DEPENDS orvo_bundlefiles ${svg}
        COMMENT "Drawing ${name}"
        VERBATIM)
    list(APPEND orvo_bundle_files ${orvo_bundle_dir}/${name})
endforeach()
add_custom_command(OUTPUT ${orvo_bundle_dir}/qt/etc/qt.conf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${orvo_bundle_dir}/qt/etc
    COMMAND orvo_bundlefiles ${orvo_bundle_dir}/qt/etc/qt.conf
    DEPENDS orvo_bundlefiles
    COMMENT "Writing the toolkit configuration of the bundle"
    VERBATIM)
list(APPEND orvo_bundle_files ${orvo_bundle_dir}/qt/etc/qt.conf)

qt_add_resources(orvo_app orvo_bundle
    PREFIX /
    BASE ${orvo_bundle_dir}
    FILES ${orvo_bundle_files})

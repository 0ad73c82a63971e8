# The wizard's pictures under ":/". Added as an object library by the toolkit,
# so the static library's users keep them without a Q_INIT_RESOURCE call.
qt_add_resources(orvokit orvo_gui_images
    PREFIX /
    BASE ${CMAKE_CURRENT_LIST_DIR}/images
    FILES
        ${CMAKE_CURRENT_LIST_DIR}/images/warning.png
        ${CMAKE_CURRENT_LIST_DIR}/images/Notification-Type.png
        ${CMAKE_CURRENT_LIST_DIR}/images/search.png)

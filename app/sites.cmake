# The main window's site list pieces: the grid (model, cell drawing, view), the site commands
# (add, edit, delete, import, export) and the batch check glue. Included by app/CMakeLists.txt
# (and by the grid's benchmark); the site dialog comes from siteedit/.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(ardentia_sites_gui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SiteGridModel.cpp ${CMAKE_CURRENT_LIST_DIR}/SiteGridModel.h
    ${CMAKE_CURRENT_LIST_DIR}/SiteGridDelegate.cpp ${CMAKE_CURRENT_LIST_DIR}/SiteGridDelegate.h
    ${CMAKE_CURRENT_LIST_DIR}/SiteGrid.cpp ${CMAKE_CURRENT_LIST_DIR}/SiteGrid.h
    ${CMAKE_CURRENT_LIST_DIR}/SiteGridAccessible.cpp ${CMAKE_CURRENT_LIST_DIR}/SiteGridAccessible.h
    ${CMAKE_CURRENT_LIST_DIR}/SiteGridLayout.cpp ${CMAKE_CURRENT_LIST_DIR}/SiteGridLayout.h
    ${CMAKE_CURRENT_LIST_DIR}/SiteUrl.cpp ${CMAKE_CURRENT_LIST_DIR}/SiteUrl.h
    ${CMAKE_CURRENT_LIST_DIR}/TrimControls.h
    ${CMAKE_CURRENT_LIST_DIR}/FileDialogs.cpp ${CMAKE_CURRENT_LIST_DIR}/FileDialogs.h
    ${CMAKE_CURRENT_LIST_DIR}/SiteListCommands.cpp ${CMAKE_CURRENT_LIST_DIR}/SiteListCommands.h
    ${CMAKE_CURRENT_LIST_DIR}/BatchCheck.cpp ${CMAKE_CURRENT_LIST_DIR}/BatchCheck.h
    ${CMAKE_CURRENT_LIST_DIR}/EventPump.cpp ${CMAKE_CURRENT_LIST_DIR}/EventPump.h)
set_target_properties(ardentia_sites_gui PROPERTIES AUTOMOC ON)
target_link_libraries(ardentia_sites_gui PUBLIC ardentia_core ardentia_shell ardentia_siteedit ardentia_settings Qt6::Widgets)

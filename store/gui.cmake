# The site store's one window, the site edit dialog, with its bound boxes: a small Qt library of
# its own, so that the core stays free of Qt. Included by the folder that builds the desktop
# program (and by its tests).
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(ardentia_store_gui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/uFrmSite_Edit.cpp ${CMAKE_CURRENT_LIST_DIR}/uFrmSite_Edit.h
    ${CMAKE_CURRENT_LIST_DIR}/DBFieldLink.cpp ${CMAKE_CURRENT_LIST_DIR}/DBFieldLink.h
    ${CMAKE_CURRENT_LIST_DIR}/GbkLengthValidator.cpp ${CMAKE_CURRENT_LIST_DIR}/GbkLengthValidator.h)
set_target_properties(ardentia_store_gui PROPERTIES AUTOMOC ON)
target_link_libraries(ardentia_store_gui PUBLIC ardentia_core ardentia_shell ardentia_settings Qt6::Widgets)

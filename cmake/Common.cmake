# Compile settings shared by every target of the project.
add_library(ardentia_settings INTERFACE)
target_compile_features(ardentia_settings INTERFACE cxx_std_20)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(ardentia_settings INTERFACE
    -Wall -Wextra -Wpedantic -Wno-unused-parameter)
target_compile_definitions(ardentia_settings INTERFACE
    QT_NO_CONTEXTLESS_CONNECT QT_NO_CAST_FROM_BYTEARRAY QT_USE_QSTRINGBUILDER)
option(ARDENTIA_WERROR "Treat warnings as errors" OFF)
if(ARDENTIA_WERROR)
    target_compile_options(ardentia_settings INTERFACE -Werror)
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

# ardentia_add_gtest(NAME SOURCES... [LIBS ...]): one test program per unit, each case a CTest test.
function(ardentia_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ardentia_core ardentia_settings GTest::gtest GTest::gtest_main ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/tests"
        PROPERTIES ENVIRONMENT "ARDENTIA_BIN_DIR=${ARDENTIA_BIN_DIR};ARDENTIA_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_QPA_PLATFORM=offscreen")
endfunction()

# ardentia_add_x11_gtest(NAME SOURCES... [LIBS ...]): a test program for what only a real window
# system shows (focus, the tray icon, a second start). Its cases run together as one CTest test
# on a private X display with a window manager and a notification area (scripts/with-xvfb.sh),
# labelled x11. LIBS must bring a main that makes the QApplication.
function(ardentia_add_x11_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ardentia_core ardentia_settings GTest::gtest ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    add_test(NAME ${name}
        COMMAND "${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh" "$<TARGET_FILE:${name}>"
        WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    # One private display starts at a time, and never beside a fuzzer taking a whole core: the
    # tray panel has to be taken in by the window manager within its time.
    set_tests_properties(${name} PROPERTIES
        LABELS x11 TIMEOUT 300 RESOURCE_LOCK busy_cpu_or_display
        ENVIRONMENT "ARDENTIA_BIN_DIR=${ARDENTIA_BIN_DIR};ARDENTIA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

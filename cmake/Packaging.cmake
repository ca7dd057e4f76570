# The Debian package, ardentia_VERSION_ARCH.deb, made by CPack's DEB generator
# (scripts/package.sh, or `cpack -G DEB` in the build folder once the programs are built).
#
# The programs' own install rules (app/) put the programs, the data files, the about page, the
# desktop entry and the icon in place for any install. What only a system-wide install wants (the
# commands in /usr/bin, the services, the admin wrapper, the Debian docs and manual pages) is the
# install component `system`, left out of a plain `cmake --install` and put into the package.

set(ARDENTIA_PACKAGE_MAINTAINER "Ardentia maintainers <maintainers@ardentia.invalid>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")
if(NOT DEFINED ARDENTIA_INSTALL_DIR)
    set(ARDENTIA_INSTALL_DIR "lib/ardentia")
endif()
set(ARDENTIA_SYSTEMD_UNIT_DIR "/lib/systemd/system" CACHE PATH
    "Where the package puts the services' unit files (absolute)")

set(packaging_src "${PROJECT_SOURCE_DIR}/packaging")
set(packaging_out "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${packaging_out}/bin")

# The console's pages lie beside the programs, in every install (web/pages installs them into
# pages/ there, where korvane-cli serve reads them).

# The package's changelog must name the version being packaged.
file(STRINGS "${packaging_src}/changelog" changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "^ardentia \\(([^)]+)\\)" changelog_head "${changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(WARNING "packaging/changelog starts with version '${CMAKE_MATCH_1}', the project is "
                    "${PROJECT_VERSION}: add an entry before making a package")
endif()

# /usr/bin/korvane and /usr/bin/korvane-cli: relative links to the programs, which find their data
# files beside their own resolved path.
foreach(program korvane korvane-cli)
    file(CREATE_LINK "../${ARDENTIA_INSTALL_DIR}/${program}" "${packaging_out}/bin/${program}"
         SYMBOLIC)
    install(FILES "${packaging_out}/bin/${program}" DESTINATION bin
            COMPONENT system EXCLUDE_FROM_ALL)
endforeach()

install(PROGRAMS "${packaging_src}/ardentia-admin" DESTINATION sbin
        COMPONENT system EXCLUDE_FROM_ALL)
install(FILES
            "${packaging_src}/systemd/ardentia-web.service"
            "${packaging_src}/systemd/ardentia-check.service"
            "${packaging_src}/systemd/ardentia-check.timer"
        DESTINATION "${ARDENTIA_SYSTEMD_UNIT_DIR}"
        COMPONENT system EXCLUDE_FROM_ALL)

# Documents compressed as Debian wants them (gzip -9n: no name, no time stamp, so the package is
# the same from one build to the next).
set(gzipped "")
foreach(doc
        "changelog:doc/changelog.gz"
        "../README.md:doc/README.md.gz"
        "man/korvane.1:man1/korvane.1.gz"
        "man/korvane-cli.1:man1/korvane-cli.1.gz"
        "man/ardentia-admin.8:man8/ardentia-admin.8.gz")
    string(REPLACE ":" ";" doc "${doc}")
    list(GET doc 0 source)
    list(GET doc 1 target)
    get_filename_component(target_dir "${packaging_out}/${target}" DIRECTORY)
    add_custom_command(OUTPUT "${packaging_out}/${target}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${target_dir}"
        COMMAND sh -c "gzip -9n -c \"$0\" >\"$1\"" "${packaging_src}/${source}"
                "${packaging_out}/${target}"
        DEPENDS "${packaging_src}/${source}"
        VERBATIM)
    list(APPEND gzipped "${packaging_out}/${target}")
endforeach()
add_custom_target(package_docs ALL DEPENDS ${gzipped})
install(FILES "${packaging_src}/copyright" "${packaging_out}/doc/changelog.gz"
              "${packaging_out}/doc/README.md.gz"
        DESTINATION share/doc/ardentia COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${packaging_out}/man1/korvane.1.gz" "${packaging_out}/man1/korvane-cli.1.gz"
        DESTINATION share/man/man1 COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${packaging_out}/man8/ardentia-admin.8.gz"
        DESTINATION share/man/man8 COMPONENT system EXCLUDE_FROM_ALL)

# Everything the package holds, for building it without the tests and benchmarks.
add_custom_target(package_files)
foreach(target korvane korvane-cli qqwry_data sitedb package_docs)
    if(TARGET ${target})
        add_dependencies(package_files ${target})
    endif()
endforeach()

# The package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "ardentia")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Ardentia developers")
set(CPACK_PACKAGE_CONTACT "${ARDENTIA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)
# The default install (ALL) and the component left out of it.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};system;/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "batch check of web sites against the web-site filing registry")
# One line a line of the control file's extended description (at most 80 characters each).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Ardentia checks, for a whole list of web sites at once, whether each site is"
    "filed with the public web-site filing registry, and keeps what the registry"
    "says about each one: sponsor, licence number, filed name and home page,"
    "filing status, the host's IPv4 address and where that address is."
    ""
    "The package holds the desktop program korvane, the command-line program"
    "korvane-cli, and two system services of the user ardentia, not enabled by"
    "the install: ardentia-web.service (the team web console, korvane-cli serve)"
    "and ardentia-check.timer (a nightly check of the services' site list)."
    "ardentia-admin runs korvane-cli on the services' database.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ARDENTIA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser for postinst; libcurl is loaded at the first registry query, so dpkg-shlibdeps cannot
# see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcurl4 (>= 7.88)")
# Chinese fonts and Qt's own Chinese texts for the desktop program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-zenhei, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${packaging_src}/debian/postinst"
    "${packaging_src}/debian/prerm"
    "${packaging_src}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# Puts right what the install rules leave wrong in the staging folder (see the script).
set(CPACK_PRE_BUILD_SCRIPTS "${packaging_src}/cpack-pre-build.cmake")
set(CPACK_ARDENTIA_STRIP "${CMAKE_STRIP}")
include(CPack)

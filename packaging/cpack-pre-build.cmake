# Run by CPack after the install into its staging folder, before the package is made.
#
# The install rule of the empty SiteDB.dll (app/) names its destination with $ENV{DESTDIR} in
# front, and file(INSTALL) puts DESTDIR in front once more; CPack's DEB generator always installs
# with DESTDIR set to the staging folder, so that file lands under the staging folder's own path
# repeated. Moved to where it belongs; nothing happens once the rule no longer does that.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB_RECURSE doubled LIST_DIRECTORIES false "${stage}${stage}/*")
foreach(file ${doubled})
    string(LENGTH "${stage}${stage}" prefix_length)
    string(SUBSTRING "${file}" ${prefix_length} -1 relative)
    get_filename_component(target_dir "${stage}${relative}" DIRECTORY)
    file(MAKE_DIRECTORY "${target_dir}")
    file(RENAME "${file}" "${stage}${relative}")
endforeach()
if(doubled)
    # The repeated path's first folder, now holding only empty folders.
    string(REGEX MATCH "^/[^/]+" first "${stage}")
    file(REMOVE_RECURSE "${stage}${first}")
endif()

# korvane-cli is installed as a plain file (app/), which CPack's stripping of installed targets
# does not reach: strip every program of the package as dh_strip would (stripping a stripped
# program changes nothing).
file(GLOB programs LIST_DIRECTORIES false "${stage}/usr/lib/ardentia/*")
foreach(program ${programs})
    if(IS_SYMLINK "${program}")
        continue()
    endif()
    file(READ "${program}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(
            COMMAND "${CPACK_ARDENTIA_STRIP}" --remove-section=.comment --remove-section=.note
                    "${program}"
            RESULT_VARIABLE stripped)
        if(NOT stripped EQUAL 0)
            message(FATAL_ERROR "strip failed on ${program}")
        endif()
    endif()
endforeach()

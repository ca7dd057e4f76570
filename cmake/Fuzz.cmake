# libFuzzer targets. The project builds with g++, but libFuzzer needs clang: each fuzzer is
# compiled by clang++ through custom commands (one object per source, header dependencies from a
# depfile) with AddressSanitizer and UndefinedBehaviorSanitizer, and every core source it needs
# is listed in SOURCES so that it is instrumented too.
#
# ardentia_add_fuzzer(NAME
#     SOURCES file...          # the fuzz target and the core sources it uses (paths from the
#                              # calling folder or absolute)
#     [SECONDS n]              # the CTest entry fuzzes for n seconds (default 30)
#     [CORPUS dir...]          # seed folders, read only; new inputs go to build/fuzz/NAME-corpus
#     [DEPENDS target...]      # targets that must be built first (e.g. one that writes the seeds)
#     [INCLUDES dir...]        # include folders besides the repository root
#     [LIBS flag...]           # extra link flags, e.g. -lcurl
#     [ARGS arg...])           # extra libFuzzer options, e.g. -max_len=4096
# Builds build/fuzz/NAME (target fuzz_NAME, part of the default build) and adds the CTest test
# fuzz_NAME with the label "fuzz". Crash inputs are written to build/fuzz/NAME-artifacts/.

find_program(ARDENTIA_FUZZ_CXX NAMES clang++ clang++-14 DOC "clang++ for the libFuzzer targets")

function(ardentia_add_fuzzer name)
    cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;CORPUS;DEPENDS;INCLUDES;LIBS;ARGS" ${ARGN})
    if(NOT ARDENTIA_FUZZ_CXX)
        message(WARNING "clang++ not found: fuzzer ${name} is not built")
        return()
    endif()
    if(NOT ARG_SECONDS)
        set(ARG_SECONDS 30)
    endif()

    set(out_dir "${CMAKE_BINARY_DIR}/fuzz")
    set(obj_dir "${out_dir}/${name}.objects")
    set(binary "${out_dir}/${name}")
    set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined)
    set(flags -std=c++20 -g -O1 -fno-omit-frame-pointer ${sanitize} "-I${CMAKE_SOURCE_DIR}")
    foreach(dir ${ARG_INCLUDES})
        list(APPEND flags "-I${dir}")
    endforeach()

    set(objects "")
    foreach(src ${ARG_SOURCES})
        get_filename_component(src_abs "${src}" ABSOLUTE)
        file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src_abs}")
        string(MAKE_C_IDENTIFIER "${rel}" obj_name)
        set(obj "${obj_dir}/${obj_name}.o")
        add_custom_command(OUTPUT "${obj}"
            COMMAND "${ARDENTIA_FUZZ_CXX}" ${flags} -fsanitize=fuzzer-no-link
                    -MD -MF "${obj}.d" -c "${src_abs}" -o "${obj}"
            DEPENDS "${src_abs}"
            DEPFILE "${obj}.d"
            COMMENT "clang++ (fuzz) ${rel}"
            VERBATIM)
        list(APPEND objects "${obj}")
    endforeach()

    add_custom_command(OUTPUT "${binary}"
        COMMAND "${ARDENTIA_FUZZ_CXX}" ${flags} -fsanitize=fuzzer ${objects} ${ARG_LIBS} -o "${binary}"
        DEPENDS ${objects}
        COMMENT "Linking fuzzer ${name}"
        VERBATIM)
    add_custom_target(fuzz_${name} ALL DEPENDS "${binary}")
    if(ARG_DEPENDS)
        add_dependencies(fuzz_${name} ${ARG_DEPENDS})
    endif()

    set(corpus "${out_dir}/${name}-corpus")
    set(artifacts "${out_dir}/${name}-artifacts")
    file(MAKE_DIRECTORY "${corpus}" "${artifacts}")
    add_test(NAME fuzz_${name}
        COMMAND "${binary}" -max_total_time=${ARG_SECONDS} -timeout=10 -rss_limit_mb=2048
                -print_final_stats=1 "-artifact_prefix=${artifacts}/" ${ARG_ARGS}
                "${corpus}" ${ARG_CORPUS}
        WORKING_DIRECTORY "${out_dir}")
    math(EXPR timeout "${ARG_SECONDS} + 120")
    # A fuzzer takes a whole core for its run: the tests on a private display, whose window
    # manager and tray panel must start within their time, never run beside one.
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout}
        RESOURCE_LOCK busy_cpu_or_display)
endfunction()

# One commit gives the same bytes, wherever and whenever it is built: the
# binaries and the release ZIP (scripts/checks/check-reproducible.sh compares two
# builds in different folders).

# Every time stamp written (the PE headers, the ZIP's entries) is
# SOURCE_DATE_EPOCH (windres writes 0 into the resource directory, and
# Debian's dlltool 0 for the import library's members): from the
# environment when given, else the time of the commit checked out. A source tree without its .git (an unpacked source
# archive, whose files carry the commit's time) takes the newest
# modification time among its files.
function(tangle_source_date_epoch out_value out_origin)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(${out_value} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
        set(${out_origin} "the environment" PARENT_SCOPE)
        return()
    endif()
    # Only this tree's own repository: not one that merely contains it.
    execute_process(
        COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --show-toplevel
        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed)
        file(REAL_PATH "${top}" top)
        file(REAL_PATH "${PROJECT_SOURCE_DIR}" here)
        if(top STREQUAL here)
            execute_process(
                COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
            if(NOT failed AND time MATCHES "^[0-9]+$")
                set(${out_value} "${time}" PARENT_SCOPE)
                set(${out_origin} "the last commit" PARENT_SCOPE)
                # A commit or checkout writes HEAD's log: the next build
                # configures again and takes the new time.
                execute_process(
                    COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --path-format=absolute --git-path logs/HEAD
                    OUTPUT_VARIABLE log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
                if(EXISTS "${log}")
                    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${log}")
                endif()
                return()
            endif()
        endif()
    endif()
    # Not what builds leave there: build/ (the presets' folders), this
    # build folder, .git.
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${PROJECT_SOURCE_DIR}/*")
    set(newest 0)
    foreach(f IN LISTS files)
        foreach(skip "${PROJECT_SOURCE_DIR}/build/" "${PROJECT_SOURCE_DIR}/.git/" "${CMAKE_BINARY_DIR}/")
            string(FIND "${f}" "${skip}" at)
            if(at EQUAL 0)
                break()
            endif()
        endforeach()
        if(at EQUAL 0)
            continue()
        endif()
        file(TIMESTAMP "${f}" time "%s" UTC)
        if(time GREATER newest)
            set(newest ${time})
        endif()
    endforeach()
    set(${out_value} ${newest} PARENT_SCOPE)
    set(${out_origin} "the newest source file (no git history found)" PARENT_SCOPE)
endfunction()

tangle_source_date_epoch(TANGLE_SOURCE_DATE_EPOCH origin)
if(NOT TANGLE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '${TANGLE_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "Time stamps: SOURCE_DATE_EPOCH=${TANGLE_SOURCE_DATE_EPOCH}, from ${origin}")
# scripts/checks/check-reproducible.sh builds again with the same time.
file(WRITE "${CMAKE_BINARY_DIR}/source-date-epoch" "${TANGLE_SOURCE_DATE_EPOCH}\n")

# The PE header's TimeDateStamp (and the export directory's): GNU ld takes
# it from SOURCE_DATE_EPOCH in its environment; LLD 14 does not read it
# and is given the value.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_link_options("LINKER:--Xlink=-timestamp:${TANGLE_SOURCE_DATE_EPOCH}")
else()
    foreach(lang C CXX)
        set(CMAKE_${lang}_LINKER_LAUNCHER
            "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${TANGLE_SOURCE_DATE_EPOCH}")
    endforeach()
endif()

# No build folder in what is compiled (__FILE__, debug information): the
# source and build folders become relative paths. GCC tries the last map
# first, and Clang the longest prefix, so a build folder inside the source
# folder maps as the build folder.
add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/>")

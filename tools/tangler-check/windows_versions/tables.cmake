# The C++ of the two lists beside this file (windows_functions.txt,
# system_dlls.txt), made as the build is configured, into the build folder:
# the lists are the one place where either is written, and the checks of
# the shipped binaries read them too. A change to a list configures again.
# A line that is neither a comment, nor blank, nor an entry fails the
# configure, as does a list without entries.

# tangler_check_list_rows(FILE REGEX OUT): the entries of FILE, each line
# matching REGEX, into OUT.
function(tangler_check_list_rows file regex out)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} lines)
    set(rows "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^#" OR line MATCHES "^[ \t]*$")
            continue()
        endif()
        if(NOT line MATCHES "${regex}")
            message(FATAL_ERROR "${file}: not an entry: \"${line}\"")
        endif()
        list(APPEND rows "${line}")
    endforeach()
    if(NOT rows)
        message(FATAL_ERROR "${file} holds no entry")
    endif()
    set(${out} "${rows}" PARENT_SCOPE)
endfunction()

# tangler_check_tables(OUT): the generated sources, into OUT.
function(tangler_check_tables out)
    set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    set(made ${CMAKE_CURRENT_BINARY_DIR}/windows_versions)

    tangler_check_list_rows(${here}/windows_functions.txt "^[A-Za-z_][A-Za-z0-9_]* 0x[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$"
        functions)
    set(body "")
    foreach(row IN LISTS functions)
        string(REGEX REPLACE "^([^ ]+) (0x.*)$" "    {\"\\1\", \\2},\n" row "${row}")
        string(APPEND body "${row}")
    endforeach()
    list(LENGTH functions count)
    file(CONFIGURE OUTPUT ${made}/windows_functions.cpp CONTENT
"// Made by the build from windows_functions.txt (windows_versions/tables.cmake).
#include \"windows_versions.h\"

const WindowsFunction kNewerWindowsFunctions[] = {
@body@};
const std::size_t kNewerWindowsFunctionCount = @count@;
" @ONLY)

    tangler_check_list_rows(${here}/system_dlls.txt "^[a-z0-9_]+\\.(dll|drv)$" dlls)
    set(body "")
    foreach(dll IN LISTS dlls)
        string(APPEND body "    \"${dll}\",\n")
    endforeach()
    list(LENGTH dlls count)
    file(CONFIGURE OUTPUT ${made}/system_dlls.cpp CONTENT
"// Made by the build from system_dlls.txt (windows_versions/tables.cmake).
#include \"windows_versions.h\"

const char *const kSystemDlls[] = {
@body@};
const std::size_t kSystemDllCount = @count@;
" @ONLY)
    set(${out} ${made}/windows_functions.cpp ${made}/system_dlls.cpp PARENT_SCOPE)
endfunction()

# Run by cpack on the ZIP it made, before it writes the .sha256 beside it.
# Debian's strip-nondeterminism sorts the entries by name and sets every
# entry's time to SOURCE_DATE_EPOCH, its permissions to 644 or 755 and its
# owner to 0. A ZIP stores local time: UTC, so that the time zone of the
# build machine does not show.
find_program(TANGLE_STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT TANGLE_STRIP_NONDETERMINISM)
    message(WARNING "strip-nondeterminism not found: the ZIP keeps its build times, and its SHA-256 will not match a release")
    return()
endif()
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC
                "${TANGLE_STRIP_NONDETERMINISM}" --type zip --timestamp "${CPACK_TANGLE_SOURCE_DATE_EPOCH}" "${zip}"
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "strip-nondeterminism could not normalise ${zip}")
    endif()
endforeach()

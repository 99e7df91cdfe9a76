# Debian's Clang and LLD for ${TANGLE_MINGW_TRIPLE}, against the same
# MinGW-w64 headers, import libraries and resource tools as the GCC build.
# Clang does not find the cross GCC's libstdc++ and libgcc by itself, so
# they are named here: the headers of the -posix installation (whose
# libstdc++ has std::mutex and std::thread) and its library folder.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET   ${TANGLE_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${TANGLE_MINGW_TRIPLE})

file(GLOB TANGLE_GCC_DIRS LIST_DIRECTORIES true /usr/lib/gcc/${TANGLE_MINGW_TRIPLE}/*-posix)
list(SORT TANGLE_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET TANGLE_GCC_DIRS 0 TANGLE_GCC_DIR)
if(NOT IS_DIRECTORY "${TANGLE_GCC_DIR}/include/c++")
    message(FATAL_ERROR "No ${TANGLE_MINGW_TRIPLE} GCC (-posix) installation under /usr/lib/gcc")
endif()

# CMake reads this file more than once: set, never append.
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${TANGLE_GCC_DIR}/include/c++ -isystem ${TANGLE_GCC_DIR}/include/c++/${TANGLE_MINGW_TRIPLE}")
# GCC's -posix driver links winpthreads, on which that libstdc++ is built,
# by itself; Clang's does not. LLD finds a library's symbols wherever it
# stands on the command line, so the flag may come before the objects.
set(link_flags "-fuse-ld=lld -L${TANGLE_GCC_DIR} -lpthread")
# 32-bit code unwinds a C++ exception with GCC's DWARF tables, which GCC's
# own crtbegin.o and crtend.o register as each binary starts. Clang takes
# the crtbegin.o and crtend.o of MinGW-w64's runtime instead, which are
# empty: an exception in a binary linked so finds no handler, however
# near its catch, and ends the process in abort(). -B makes Clang take
# GCC's (64-bit code unwinds by the .pdata tables that every image has).
if(TANGLE_MINGW_TRIPLE MATCHES "^i686")
    string(APPEND link_flags " -B${TANGLE_GCC_DIR}")
endif()
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "${link_flags}")
endforeach()

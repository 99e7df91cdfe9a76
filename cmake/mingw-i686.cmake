# 32-bit Windows with MinGW-w64 (Debian's -posix variants, whose libstdc++
# has std::mutex and std::thread). This is the product's own target.
set(TANGLE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# 32-bit Windows with Clang and LLD: the product's target, built by a
# second compiler so that the sources stay free of one compiler's dialect.
set(TANGLE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-common.cmake)

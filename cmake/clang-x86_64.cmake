# 64-bit Windows with Clang and LLD: runs the tests of the Clang build on
# machines whose kernel cannot execute 32-bit x86 code.
set(TANGLE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-common.cmake)

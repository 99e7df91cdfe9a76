# 64-bit Windows with MinGW-w64: the same sources, built to run the test
# suite on machines whose kernel cannot execute 32-bit x86 code, where
# Wine's 32-bit side cannot start.
set(TANGLE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

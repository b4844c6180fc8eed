# Cross-compiling the 32-bit Windows DLL with Debian's mingw-w64 (i686, GCC 12).
# Debian's wine runs 32-bit programs only with wine32 from the i386
# architecture, so this build is compiled and linked but not run.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VEXOCUA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

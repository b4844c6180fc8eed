# Cross-compiling the 32-bit Windows DLL with Debian's mingw-w64 (i686, GCC 12,
# posix threads). Debian's wine runs 32-bit programs only with wine32 from the
# i386 architecture, so this build is compiled and linked but not run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(VEXOCUA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VEXOCUA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXOCUA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXOCUA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXOCUA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

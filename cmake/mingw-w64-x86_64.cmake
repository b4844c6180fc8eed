# Cross-compiling the Windows DLL with Debian's mingw-w64 (x86_64, GCC 12).
# Tests run under wine (see tests/windows).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEXOCUA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Test programs are started through wine with a private prefix in the build tree.
find_program(VEXOCUA_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)

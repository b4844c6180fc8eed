# Settings of the Windows build (mingw-w64), included by the top CMakeLists.

# DLLs are named as on Windows: VexoCUAuthentication.dll, VexoAfx.dll, ...
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# Test programs run under wine, with a prefix of their own in the build tree so
# that no test touches the user's ~/.wine and parallel builds do not meet.
set(VEXOCUA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${VEXOCUA_WINEPREFIX})

# The compiler's runtime DLLs go beside ours, so that an installed tree (and
# wine) finds them without a PATH.
set(VEXOCUA_MINGW_RUNTIME_DLLS)
# (64-bit GCC unwinds with SEH, 32-bit with DWARF tables.)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VEXOCUA_MINGW_LIBGCC libgcc_s_seh-1.dll)
else()
  set(VEXOCUA_MINGW_LIBGCC libgcc_s_dw2-1.dll)
endif()
foreach(dll libstdc++-6.dll ${VEXOCUA_MINGW_LIBGCC} libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "mingw-w64 runtime ${dll} not found (${path})")
  endif()
  list(APPEND VEXOCUA_MINGW_RUNTIME_DLLS ${path})
endforeach()
file(COPY ${VEXOCUA_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_BINARY_DIR}/bin)
install(FILES ${VEXOCUA_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every shared library of the family is installed the same way: a name that
# says it is ours (libVexo...), an ABI version in its SONAME, the runtime part
# in the "runtime" component and the link-time name in "dev". On Windows the
# DLL goes to bin/ (where programs find it) and its import library to lib/.
function(vexocua_family_library target)
  set(output_name ${target})
  if(NOT target MATCHES "^Vexo")
    set(output_name Vexo${target})
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS ${target} EXPORT VexoCUAuthenticationTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                  COMPONENT runtime
                  NAMELINK_COMPONENT dev
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
                  COMPONENT runtime
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
                  COMPONENT dev)
endfunction()

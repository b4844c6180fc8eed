# The export check opens the shared library itself.
add_dependencies(${VEXOCUA_TEST_TARGET} VexoCUAuthentication)
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE ${CMAKE_DL_LIBS})

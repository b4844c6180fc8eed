# The reader and its canonicalization are checked against libxml2's parser and
# xmlC14NExecute, the reference.
pkg_check_modules(VEXOCUA_XMLTEST_LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE OccapSaml PkgConfig::VEXOCUA_XMLTEST_LIBXML2)
target_include_directories(${VEXOCUA_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/outside/OccapSaml)

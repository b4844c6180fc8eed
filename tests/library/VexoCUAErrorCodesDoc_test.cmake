# The tool's English for the codes is compiled in, to be held against the
# catalogue and docs/error-codes.md.
target_sources(${VEXOCUA_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tools/vexocua/VexoCuaHints.cpp)
target_include_directories(${VEXOCUA_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tools/vexocua)

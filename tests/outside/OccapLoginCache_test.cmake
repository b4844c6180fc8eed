# The login cache is internal to the client library: the test links the
# client's internal archive.
find_package(nlohmann_json REQUIRED)
occap_link_client_internals(${VEXOCUA_TEST_TARGET})
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE PkgConfig::SODIUM nlohmann_json::nlohmann_json)

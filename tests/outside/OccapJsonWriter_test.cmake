find_package(nlohmann_json REQUIRED)
occap_link_client_internals(${VEXOCUA_TEST_TARGET})
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE nlohmann_json::nlohmann_json)

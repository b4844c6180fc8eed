# The answer reader is internal to the client library: the test links the
# client's internal archive.
find_package(nlohmann_json REQUIRED)
pkg_check_modules(OCCAP_LIST_TEST_CURL REQUIRED IMPORTED_TARGET libcurl)
occap_link_client_internals(${VEXOCUA_TEST_TARGET})
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE CommTDC PkgConfig::OCCAP_LIST_TEST_CURL
                      nlohmann_json::nlohmann_json)

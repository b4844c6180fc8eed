# The HTTPS client's internals come from the client's internal archive, which
# the test links whole instead of the shared library. Peers: a TLS test server
# (cpp-httplib), tinyproxy and, when it is built, the real vexo-authd.
find_package(nlohmann_json REQUIRED)
pkg_check_modules(OCCAP_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(OCCAP_TEST_CURL REQUIRED IMPORTED_TARGET libcurl)
occap_link_client_internals(${VEXOCUA_TEST_TARGET})
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE CommTDC PkgConfig::SODIUM
                      PkgConfig::OCCAP_TEST_CURL PkgConfig::OCCAP_TEST_HTTPLIB
                      nlohmann_json::nlohmann_json)
if(TARGET vexo-authd)
  pkg_check_modules(OCCAP_TEST_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  pkg_check_modules(OCCAP_TEST_LIBPQ REQUIRED IMPORTED_TARGET libpq)
  target_sources(${VEXOCUA_TEST_TARGET} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/service/VexoAuthdHarness.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/service/VexoAuthdPgCluster.cpp)
  target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE PkgConfig::OCCAP_TEST_SQLITE3
                        PkgConfig::OCCAP_TEST_LIBPQ)
  target_include_directories(${VEXOCUA_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/service)
  target_compile_definitions(${VEXOCUA_TEST_TARGET} PRIVATE
    VEXOAUTHD_BINARY="$<TARGET_FILE:vexo-authd>" OCCAP_TEST_HAVE_AUTHD=1
    VEXOAUTHD_PG_CLUSTER_FILE="")
  add_dependencies(${VEXOCUA_TEST_TARGET} vexo-authd)
endif()
# MD5 for checking the Digest answer of the client.
find_package(OpenSSL REQUIRED)
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE OpenSSL::Crypto)

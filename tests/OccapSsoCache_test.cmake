# The SSO login cache is internal to the client library: its sources (and the
# password cache's, whose file helpers it shares) are compiled into the test,
# with the SAML verifier. Responses are signed by xmlsec1 through
# tools/vexo-test-idp.sh; the online part talks to a scripted TLS server.
find_package(nlohmann_json REQUIRED)
pkg_check_modules(OCCAP_SSO_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
target_sources(${VEXOCUA_TEST_TARGET} PRIVATE
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapCacheFiles.cpp
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapLoginCache.cpp
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapSsoCache.cpp)
target_include_directories(${VEXOCUA_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/outside/OccapClient)
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE OccapClient OccapSaml PkgConfig::SODIUM
                      nlohmann_json::nlohmann_json PkgConfig::OCCAP_SSO_TEST_HTTPLIB
                      OpenSSL::SSL OpenSSL::Crypto)

# The SSO login cache is internal to the client library: the test links the
# client's internal archive, with the SAML verifier. Responses are signed by
# xmlsec1 through tools/vexo-test-idp.sh; the online part talks to a scripted
# TLS server.
find_package(nlohmann_json REQUIRED)
pkg_check_modules(OCCAP_SSO_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
occap_link_client_internals(${VEXOCUA_TEST_TARGET})
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE OccapSaml PkgConfig::SODIUM
                      nlohmann_json::nlohmann_json PkgConfig::OCCAP_SSO_TEST_HTTPLIB
                      OpenSSL::SSL OpenSSL::Crypto)

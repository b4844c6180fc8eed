# The SAML verifier is its own static library; the test signs its responses
# with tools/vexo-test-idp.sh, which needs the openssl and xmlsec1 tools.
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE OccapSaml)

# The list reader and what it leans on are compiled into the test.
find_package(nlohmann_json REQUIRED)
pkg_check_modules(OCCAP_LIST_TEST_CURL REQUIRED IMPORTED_TARGET libcurl)
target_sources(${VEXOCUA_TEST_TARGET} PRIVATE
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapHttpsListReader.cpp
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapJsonEvents.cpp
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapHttpsTransport.cpp
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapHttpsCodec.cpp)
target_include_directories(${VEXOCUA_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/outside/OccapClient)
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE OccapClient CommTDC
                      PkgConfig::OCCAP_LIST_TEST_CURL nlohmann_json::nlohmann_json)

# The login cache is internal to the client library: its source is compiled into the test.
find_package(nlohmann_json REQUIRED)
target_sources(${VEXOCUA_TEST_TARGET} PRIVATE
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapCacheFiles.cpp
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapLoginCache.cpp)
target_include_directories(${VEXOCUA_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/outside/OccapClient)
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE OccapClient PkgConfig::SODIUM
                      nlohmann_json::nlohmann_json)

find_package(nlohmann_json REQUIRED)
target_sources(${VEXOCUA_TEST_TARGET} PRIVATE
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapJsonEvents.cpp)
target_include_directories(${VEXOCUA_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/outside/OccapClient)
target_link_libraries(${VEXOCUA_TEST_TARGET} PRIVATE nlohmann_json::nlohmann_json)

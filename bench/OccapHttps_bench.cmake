# Needs the real service; the codec is compiled in to read the session token.
if(NOT TARGET vexo-authd)
  set_target_properties(${VEXOCUA_BENCH_TARGET} PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
find_package(nlohmann_json REQUIRED)
pkg_check_modules(OCCAP_BENCH_CURL REQUIRED IMPORTED_TARGET libcurl)
target_sources(${VEXOCUA_BENCH_TARGET} PRIVATE
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapHttpsCodec.cpp
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapHttpsListReader.cpp
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapJsonEvents.cpp
  ${PROJECT_SOURCE_DIR}/outside/OccapClient/OccapHttpsTransport.cpp)
target_include_directories(${VEXOCUA_BENCH_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/outside/OccapClient)
target_link_libraries(${VEXOCUA_BENCH_TARGET} PRIVATE OccapClient CommTDC PkgConfig::OCCAP_BENCH_CURL
                      nlohmann_json::nlohmann_json)
target_compile_definitions(${VEXOCUA_BENCH_TARGET} PRIVATE VEXOAUTHD_BINARY="$<TARGET_FILE:vexo-authd>")
add_dependencies(${VEXOCUA_BENCH_TARGET} vexo-authd)

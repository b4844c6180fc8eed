# Needs the real service; the codec reads the session token.
if(NOT TARGET vexo-authd)
  set_target_properties(${VEXOCUA_BENCH_TARGET} PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
# The codec and transport come from the client's own objects (one copy of
# each static), not compiled a second time.
occap_link_client_internals(${VEXOCUA_BENCH_TARGET})
target_link_libraries(${VEXOCUA_BENCH_TARGET} PRIVATE OccapClient CommTDC)
target_compile_definitions(${VEXOCUA_BENCH_TARGET} PRIVATE VEXOAUTHD_BINARY="$<TARGET_FILE:vexo-authd>")
add_dependencies(${VEXOCUA_BENCH_TARGET} vexo-authd)

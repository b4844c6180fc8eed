# The helper program that the shared-block tests spawn as a second process.
if(NOT TARGET VexoCUAShmTestHelper)
  add_executable(VexoCUAShmTestHelper ${CMAKE_CURRENT_SOURCE_DIR}/support/helpers/VexoCUAShmHelper.cpp)
  target_link_libraries(VexoCUAShmTestHelper PRIVATE VexoCUATestSupport)
endif()
add_dependencies(${VEXOCUA_TEST_TARGET} VexoCUAShmTestHelper)
target_compile_definitions(${VEXOCUA_TEST_TARGET} PRIVATE
  VEXOCUA_SHM_HELPER="$<TARGET_FILE:VexoCUAShmTestHelper>")

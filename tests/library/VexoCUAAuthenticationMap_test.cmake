include(${CMAKE_CURRENT_SOURCE_DIR}/platform/VexoAfxSharedMemory_test.cmake)

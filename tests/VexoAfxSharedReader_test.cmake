include(${CMAKE_CURRENT_SOURCE_DIR}/VexoAfxSharedMemory_test.cmake)

target_sources(archives PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/pattern.cpp)

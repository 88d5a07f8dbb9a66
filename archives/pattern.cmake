target_sources(archives PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/pattern_compile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pattern_search.cpp)

# The ZIP kit, the zip facade and the archive steps; included by CMakeLists.txt into the archives
# library.
target_sources(archives PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/vorna_zip.cpp)

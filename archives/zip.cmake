# The ZIP kit, the zip facade and the archive steps; included by CMakeLists.txt into the archives
# library.
target_sources(archives PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/zipkit/zip_files.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/zipkit/zip_writer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/zipkit/zip_deflate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/zipkit/zip_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/zipkit/zip_unpack.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/zipkit/zip_member_rules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/zipkit/zip_commands.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/vorna_zip.cpp)
if(VORNA_WINDOWS)
  target_sources(archives PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/archive_steps.cpp)
endif()

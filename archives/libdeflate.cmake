# libdeflate for the ZIP kit, as the target vorna_libdeflate. The host build links Debian's
# libdeflate-dev; the Windows build compiles the library from Debian's source package, which
# scripts/setup fetches into a cache folder outside the source tree, with whatever C compiler the
# toolchain file names.
if(VORNA_WINDOWS)
  if(DEFINED ENV{VORNA_CACHE} AND NOT "$ENV{VORNA_CACHE}" STREQUAL "")
    set(vorna_cache_default "$ENV{VORNA_CACHE}")
  else()
    set(vorna_cache_default "$ENV{HOME}/.cache/vorna")
  endif()
  set(VORNA_LIBDEFLATE_SOURCE "${vorna_cache_default}/libdeflate-1.14"
      CACHE PATH "Debian's libdeflate source package, unpacked (scripts/setup fetches it)")
  if(NOT EXISTS "${VORNA_LIBDEFLATE_SOURCE}/lib/deflate_compress.c")
    message(FATAL_ERROR "libdeflate sources not found in ${VORNA_LIBDEFLATE_SOURCE}: run scripts/setup, "
                        "or point VORNA_LIBDEFLATE_SOURCE at an unpacked source package")
  endif()
  set(src "${VORNA_LIBDEFLATE_SOURCE}/lib")
  add_library(vorna_libdeflate STATIC
    ${src}/deflate_compress.c ${src}/deflate_decompress.c ${src}/crc32.c ${src}/utils.c
    ${src}/x86/cpu_features.c)
  target_include_directories(vorna_libdeflate SYSTEM PUBLIC "${VORNA_LIBDEFLATE_SOURCE}")
  set_target_properties(vorna_libdeflate PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  # Its own sources are not ours to keep warning-free; it is built optimized in every build type,
  # as its makefile does.
  target_compile_options(vorna_libdeflate PRIVATE -w -O2 -fomit-frame-pointer)
else()
  find_path(VORNA_LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
  find_library(VORNA_LIBDEFLATE_LIBRARY NAMES deflate REQUIRED)
  add_library(vorna_libdeflate UNKNOWN IMPORTED GLOBAL)
  set_target_properties(vorna_libdeflate PROPERTIES
    IMPORTED_LOCATION "${VORNA_LIBDEFLATE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${VORNA_LIBDEFLATE_INCLUDE}")
endif()

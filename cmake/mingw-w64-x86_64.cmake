# Cross build for 64-bit Windows: Debian's clang and lld for the mingw-w64 target, on the system's
# mingw-w64 headers and libraries and the posix-thread C++ library of mingw-w64's gcc. Clang
# writes CodeView beside DWARF, so each program gets a PDB (what Windows reads) and keeps DWARF
# (what Wine reads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_SYSROOT /usr/${MINGW_PREFIX})

# Clang cannot read gcc's version folder name ("12-posix"), so it finds neither the C++ headers
# nor libstdc++, libgcc and crtbegin.o there; name the folder outright. The posix one, because
# std::thread and std::mutex need the posix thread model.
set(VORNA_MINGW_GCC_DIR /usr/lib/gcc/${MINGW_PREFIX}/12-posix)
if(NOT EXISTS ${VORNA_MINGW_GCC_DIR}/include/c++)
  message(FATAL_ERROR "mingw-w64's posix-thread gcc 12 is missing (${VORNA_MINGW_GCC_DIR}); run scripts/setup")
endif()
set(CMAKE_CXX_FLAGS_INIT
  "-isystem ${VORNA_MINGW_GCC_DIR}/include/c++ -isystem ${VORNA_MINGW_GCC_DIR}/include/c++/${MINGW_PREFIX} -isystem ${VORNA_MINGW_GCC_DIR}/include/c++/backward")
set(VORNA_MINGW_LINK_FLAGS "-fuse-ld=lld -B${VORNA_MINGW_GCC_DIR} -L${VORNA_MINGW_GCC_DIR}")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${VORNA_MINGW_LINK_FLAGS})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${VORNA_MINGW_LINK_FLAGS})
# libstdc++ of the posix thread model calls winpthread; gcc's driver adds it, clang's does not.
set(CMAKE_C_STANDARD_LIBRARIES "-Wl,-Bstatic -lpthread")
set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,-Bstatic -lpthread")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and test discovery run the Windows programs through Wine in the project's private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)

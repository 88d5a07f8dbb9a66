# Helpers shared by every folder's CMakeLists.txt.

# vorna_test(NAME SOURCES src... LIBS lib... [LABELS label...] [TIMEOUT seconds])
# A GoogleTest program; its tests are listed when CTest runs (through Wine in the windows
# build), so a cold Wine prefix never fails the build.
function(vorna_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props})
endfunction()

# vorna_fuzz(NAME SOURCES src... LIBS lib... CORPUS dir)
# A libFuzzer target (host build with clang only) plus a short smoke run as a CTest test.
function(vorna_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT VORNA_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
  # New inputs go to the work folder; the committed seeds are only read.
  add_test(NAME ${name}_smoke
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${name}> -max_total_time=4 -timeout=10 -rss_limit_mb=2048
            -print_final_stats=0 ${work} ${F_CORPUS})
  set_tests_properties(${name}_smoke PROPERTIES LABELS fuzz TIMEOUT 120
    FIXTURES_REQUIRED ${name}_work)
  add_test(NAME ${name}_work COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  set_tests_properties(${name}_work PROPERTIES FIXTURES_SETUP ${name}_work)
endfunction()

# Helpers shared by every folder's CMakeLists.txt.

# vorna_test(NAME SOURCES src... LIBS lib... [LABELS label] [TIMEOUT seconds] [ALONE test...])
# A GoogleTest program; its tests are listed when CTest runs (through Wine in the windows
# build), so a cold Wine prefix never fails the build. One label at most: the discovery step
# flattens a list of properties, so a second label would be read as a property name. The tests
# named after ALONE (Suite.Name) run with no other test beside them.
function(vorna_test name)
  cmake_parse_arguments(T "" "TIMEOUT;LABELS" "SOURCES;LIBS;ALONE" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorna_test(${name}): unexpected arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  set(filter "*")
  if(T_ALONE)
    list(JOIN T_ALONE ":" alone)
    set(filter "-${alone}")
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 120
      TEST_FILTER "${alone}"
      TEST_LIST ${name}_alone
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES ${props} RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 120
    TEST_FILTER "${filter}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props})
endfunction()

# vorna_fuzz(NAME SOURCES src... LIBS lib... CORPUS dir...)
# A libFuzzer target (host build with clang only) plus a short smoke run as a CTest test.
# The project libraries it names (and those they build on) are compiled into it with coverage
# instrumentation; the libraries the unit tests link stay plain, so instrumentation cannot
# change what those tests see (stack depth, for one).
function(vorna_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  if(NOT VORNA_FUZZ)
    return()
  endif()
  set(pending ${F_LIBS})
  set(seen)
  set(sources ${F_SOURCES})
  set(external)
  while(pending)
    list(POP_FRONT pending lib)
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(imported ${lib} IMPORTED)
    if(NOT TARGET ${lib} OR imported)
      list(APPEND external ${lib})
      continue()
    endif()
    get_target_property(dir ${lib} SOURCE_DIR)
    get_target_property(lib_sources ${lib} SOURCES)
    foreach(src ${lib_sources})
      if(NOT IS_ABSOLUTE ${src})
        set(src ${dir}/${src})
      endif()
      list(APPEND sources ${src})
    endforeach()
    get_target_property(deps ${lib} LINK_LIBRARIES)
    if(deps)
      list(APPEND pending ${deps})
    endif()
  endwhile()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${external})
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
  # scripts/fuzz finds every target and its committed seeds here.
  list(JOIN F_CORPUS " " seeds)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets/${name} "${seeds}\n")
endfunction()

# The version text for code: #include "vorna_version.h".
configure_file(${CMAKE_CURRENT_LIST_DIR}/../resources/version.h.in
               ${CMAKE_BINARY_DIR}/generated/vorna_version.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)

# File descriptions in the version resource; a program not named here is described by its name.
set(VORNA_DESCRIPTION_vorna_wrapper "VORNA job wrapper")
set(VORNA_DESCRIPTION_vorna_slot "VORNA slot client")

# vorna_program_resources(): the manifest and a version resource in every Windows program
# defined so far, test programs included, so they all read file names as UTF-8 like the
# shipped ones do. Called once, after every folder is added.
function(vorna_program_resources)
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "EXECUTABLE")
        continue()
      endif()
      set(VORNA_RC_NAME ${target})
      set(VORNA_RC_DESCRIPTION ${target})
      if(DEFINED VORNA_DESCRIPTION_${target})
        set(VORNA_RC_DESCRIPTION ${VORNA_DESCRIPTION_${target}})
      endif()
      set(VORNA_RC_MANIFEST ${CMAKE_SOURCE_DIR}/resources/vorna.manifest)
      set(rc ${CMAKE_BINARY_DIR}/generated/resources/${target}.rc)
      configure_file(${CMAKE_SOURCE_DIR}/resources/program.rc.in ${rc} @ONLY)
      target_sources(${target} PRIVATE ${rc})
      set_property(SOURCE ${rc} DIRECTORY ${dir} APPEND PROPERTY
                   OBJECT_DEPENDS ${VORNA_RC_MANIFEST})
    endforeach()
  endwhile()
endfunction()

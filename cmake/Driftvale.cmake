# Helpers every module folder uses, so that targets look alike.
#
#   dv_library(name SOURCES ... [PUBLIC deps...] [PRIVATE deps...])
#   dv_test(name LABEL subsystem SOURCES ... [LIBS deps...] [OWN_MAIN] [LONG]
#           [THREADS gtest-filter])
#   dv_bench(name SOURCES ... [LIBS deps...])
#   dv_paths(target [PUBLIC] NAME VALUE [NAME VALUE...])
#   dv_objects_but(var target source)
#   dv_write_test_lists()   once, after every dv_test and dv_bench
#   dv_unity(target sources...)
#
# OWN_MAIN: the test has a main of its own (one that must run before any
# thread exists), so gtest_main is not linked. LONG: its tests take tens of
# seconds each, so a parallel CTest starts them before the others (a clean
# folder has no timings of its own to order by). THREADS: the thread checker
# runs the tests the filter selects ("*" for all of them) in a build folder
# of its own (scripts/tsan).
#
# Headers are included from the source root ("lib/log/logger.h"), so a name
# is never ambiguous between folders.

function(dv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  dv_unity(${name} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE})
  # What the fuzz targets link carries libFuzzer's coverage hooks; the
  # tests built beside them need none.
  if(DV_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

function(dv_test name)
  cmake_parse_arguments(A "OWN_MAIN;LONG" "LABEL;THREADS" "SOURCES;LIBS" ${ARGN})
  if(NOT A_LABEL)
    message(FATAL_ERROR "dv_test(${name}) needs a LABEL naming its subsystem")
  endif()
  add_executable(${name} ${A_SOURCES})
  dv_unity(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${DV_TEST_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} dv_testsupport GTest::gmock GTest::gtest)
  if(NOT A_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(cost 0)
  if(A_LONG)
    set(cost 100)
  endif()
  # The tests' certificates are made once for the run's processes in the
  # build folder (tests/libquilcat/lib/bio/test-certificates.h).
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${A_LABEL} COST ${cost} ENVIRONMENT DV_TEST_CERTIFICATES=${CMAKE_BINARY_DIR}/test-certificates
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_property(GLOBAL APPEND PROPERTY DV_TEST_LINES "${A_LABEL} ${name}")
  if(A_THREADS)
    set_property(GLOBAL APPEND PROPERTY DV_THREAD_TARGETS ${name})
    set_property(GLOBAL APPEND PROPERTY DV_THREAD_LINES "$<TARGET_FILE:${name}> ${A_THREADS}")
  endif()
endfunction()

# The checkers' scripts build only what their suites run, from two lists in
# the build folder: "test-targets" (a line "LABEL TARGET" per test program)
# and "thread-suites" (a line "PROGRAM GTEST-FILTER" per THREADS program,
# all of which the target thread-suites builds). The target benchmarks builds
# every dv_bench, which scripts/bench --build-only does outside CI.
function(dv_write_test_lists)
  get_property(tests GLOBAL PROPERTY DV_TEST_LINES)
  get_property(threads GLOBAL PROPERTY DV_THREAD_LINES)
  get_property(thread_targets GLOBAL PROPERTY DV_THREAD_TARGETS)
  list(JOIN tests "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/test-targets "${text}\n")
  list(JOIN threads "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/thread-suites CONTENT "${text}\n")
  add_custom_target(thread-suites DEPENDS ${thread_targets})
  get_property(benchmarks GLOBAL PROPERTY DV_BENCH_TARGETS)
  add_custom_target(benchmarks DEPENDS ${benchmarks})
  dv_check_compile_lines(${PROJECT_SOURCE_DIR})
endfunction()

# A path of this clone or its build folder in a compile definition keeps
# every source of its target from the compiler cache of another clone (CI's
# fresh clone, a second worktree): such a path goes through dv_paths.
function(dv_check_compile_lines dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  # Only those imported where every folder sees them are seen from here.
  get_property(imported DIRECTORY ${dir} PROPERTY IMPORTED_TARGETS)
  foreach(target IN LISTS imported)
    if(TARGET ${target})
      list(APPEND targets ${target})
    endif()
  endforeach()
  foreach(target IN LISTS targets)
    get_property(definitions TARGET ${target} PROPERTY COMPILE_DEFINITIONS)
    get_property(interface TARGET ${target} PROPERTY INTERFACE_COMPILE_DEFINITIONS)
    foreach(definition IN LISTS definitions interface)
      string(FIND "${definition}" "${PROJECT_SOURCE_DIR}/" in_source)
      string(FIND "${definition}" "${PROJECT_BINARY_DIR}" in_build)
      if(in_source GREATER_EQUAL 0 OR in_build GREATER_EQUAL 0 OR definition MATCHES "\\$<TARGET_(FILE|PROPERTY):")
        message(FATAL_ERROR "${target}: the compile definition ${definition} holds a path of this clone; "
                            "give it through dv_paths (cmake/Driftvale.cmake)")
      endif()
    endforeach()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    dv_check_compile_lines(${subdirectory})
  endforeach()
endfunction()

function(dv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  dv_unity(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} dv_testsupport benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY DV_BENCH_TARGETS ${name})
endfunction()

# The sources of every library, test program and benchmark compile a few
# at a time as one translation unit (DV_UNITY): the headers they share,
# GoogleTest's, Qt's and ours, are parsed once per batch instead of once per
# file, some two fifths of a test program's compile time and half of a
# library's. CMake's own unity sources include each file by its absolute
# path, which differs in every clone and keeps the compiler cache from
# sharing them: these include them from the source root, which is on every
# target's include path. The files stay in the target, not compiled on
# their own, so that AUTOMOC still finds what they declare; a source marked
# SKIP_UNITY_BUILD_INCLUSION compiles on its own (each such mark says why).
# The sources of a unit share one translation unit: two file-local names
# alike (helpers in an anonymous namespace, a log component) clash, so what
# several files of a target share is defined once in a header of the target
# ("<folder>-internal.h") and any other such name is named for its file.
# Tools that read each source's own command (scripts/thread-safety)
# configure with DV_UNITY off.
option(DV_UNITY "Compile each target's sources a few at a time as one unit" ON)
set(DV_UNITY_BATCH 8 CACHE STRING "Sources per unit of DV_UNITY")
function(dv_unity target)
  if(NOT DV_UNITY)
    return()
  endif()
  set(sources "")
  foreach(source IN LISTS ARGN)
    if(NOT source MATCHES "[$]<")
      get_filename_component(path ${source} ABSOLUTE)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
      get_source_file_property(apart ${source} SKIP_UNITY_BUILD_INCLUSION)
      # A generated source (packed resources, the text table) stays apart
      # even where the build folder lies in the tree: its path differs with
      # the folder's name, and packed resources carry their files' times,
      # which would keep a whole unit from the cache of another clone.
      file(RELATIVE_PATH in_build ${PROJECT_BINARY_DIR} ${path})
      if(path MATCHES "[.]cpp$" AND NOT relative MATCHES "^[.][.]/" AND in_build MATCHES "^[.][.]/" AND NOT apart)
        list(APPEND sources ${source})
      endif()
    endif()
  endforeach()
  # A program of one source gets a unit too: the source is not compiled on
  # its own in any program of the folder.
  list(LENGTH sources count)
  if(count EQUAL 0)
    return()
  endif()
  # As many units as the batch size needs, the sources shared out evenly.
  math(EXPR units "(${count} + ${DV_UNITY_BATCH} - 1) / ${DV_UNITY_BATCH}")
  math(EXPR last "${units} - 1")
  foreach(unit RANGE ${last})
    set(text "")
    math(EXPR first "${unit} * ${count} / ${units}")
    math(EXPR end "(${unit} + 1) * ${count} / ${units} - 1")
    foreach(index RANGE ${first} ${end})
      list(GET sources ${index} source)
      get_filename_component(path ${source} ABSOLUTE)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
      string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}-unity/unit-${unit}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
    target_sources(${target} PRIVATE ${file})
  endforeach()
  set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

# Sets var to the objects of target but that of source, for a second
# program that differs from target in that source alone (a DPI its main sets
# for good at the start): it compiles its own copy of the source and links
# these, so that the others are compiled once for both. The source is marked
# SKIP_UNITY_BUILD_INCLUSION before target is made, to keep an object of its
# own.
function(dv_objects_but var target source)
  get_source_file_property(apart ${source} SKIP_UNITY_BUILD_INCLUSION)
  if(DV_UNITY AND NOT apart)
    message(FATAL_ERROR "dv_objects_but(${target} ${source}): mark ${source} SKIP_UNITY_BUILD_INCLUSION")
  endif()
  get_filename_component(object ${source} NAME)
  string(REPLACE "." "[.]" object "${object}")
  set(${var} "$<FILTER:$<TARGET_OBJECTS:${target}>,EXCLUDE,/${object}[.]o$>" PARENT_SCOPE)
endfunction()

# The paths a test or benchmark runs or reads (a program of the build
# folder, a file of the tree), each its macro NAME, a char array. A path on
# the compile line differs in every clone and would keep the compiler cache
# from sharing any of the target's objects between clones: the paths are
# defined in one small source generated in the build folder, and declared in
# a header, the same in every clone, that each of the target's sources
# (PUBLIC: also its dependents') includes first. A target may take several
# calls, each with a pair of files of its own.
function(dv_paths target)
  cmake_parse_arguments(A "PUBLIC" "" "" ${ARGN})
  set(scope PRIVATE)
  if(A_PUBLIC)
    set(scope PUBLIC)
  endif()
  set(declarations "#pragma once\n")
  set(definitions "")
  set(pairs ${A_UNPARSED_ARGUMENTS})
  while(pairs)
    list(POP_FRONT pairs name value)
    set(symbol "dv_path_${target}_${name}")
    string(MAKE_C_IDENTIFIER "${symbol}" symbol)
    string(APPEND declarations "extern const char ${symbol}[];\n#define ${name} ${symbol}\n")
    string(APPEND definitions "extern const char ${symbol}[] = \"${value}\";\n")
  endwhile()
  get_property(calls TARGET ${target} PROPERTY DV_PATHS_CALLS)
  if(calls)
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}-paths-${calls})
    math(EXPR calls "${calls} + 1")
  else()
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}-paths)
    set(calls 1)
  endif()
  set_property(TARGET ${target} PROPERTY DV_PATHS_CALLS ${calls})
  file(GENERATE OUTPUT ${base}.h CONTENT "${declarations}")
  file(GENERATE OUTPUT ${base}.cpp CONTENT "${definitions}")
  target_sources(${target} PRIVATE ${base}.cpp)
  target_compile_options(${target} ${scope} "SHELL:-include ${base}.h")
endfunction()

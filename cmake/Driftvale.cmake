# Helpers every module folder uses, so that targets look alike.
#
#   dv_library(name SOURCES ... [PUBLIC deps...] [PRIVATE deps...])
#   dv_test(name LABEL subsystem SOURCES ... [LIBS deps...])
#   dv_bench(name SOURCES ... [LIBS deps...])
#
# Headers are included from the source root ("lib/log/logger.h"), so a name
# is never ambiguous between folders.

function(dv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE})
endfunction()

function(dv_test name)
  cmake_parse_arguments(A "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT A_LABEL)
    message(FATAL_ERROR "dv_test(${name}) needs a LABEL naming its subsystem")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} dv_testsupport GTest::gmock GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${A_LABEL}
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

function(dv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} dv_testsupport benchmark::benchmark benchmark::benchmark_main)
endfunction()

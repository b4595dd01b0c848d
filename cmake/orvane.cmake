# Project-wide helpers. A module is a folder with its sources at the top and its unit tests in
# tests/; orvane_module() turns it into the library orvane_<name> and the test program
# orvane_<name>_tests, so adding a file never means editing a build script.

function(orvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 reports impossible overlaps inside std::string copies at -O2 (a known false
  # positive); keep the warning visible but not fatal.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=stringop-overflow)
  endif()
endfunction()

# orvane_module(<name> [DEPS lib...] [TEST_DEPS lib...])
function(orvane_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(orvane_${name} STATIC ${srcs})
  target_include_directories(orvane_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(orvane_${name} PUBLIC ${M_DEPS})
  orvane_warnings(orvane_${name})
  file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tsrcs)
    add_executable(orvane_${name}_tests ${tsrcs})
    target_link_libraries(orvane_${name}_tests PRIVATE orvane_${name} ${M_TEST_DEPS}
      GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(orvane_${name}_tests PRIVATE
      ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      ORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    orvane_warnings(orvane_${name}_tests)
    gtest_discover_tests(orvane_${name}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${name} ENVIRONMENT "ORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# orvane_fuzzer(<name> <source> DEPS lib...): a libFuzzer harness, built only with ORVANE_FUZZ.
function(orvane_fuzzer name source)
  if(NOT ORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  add_executable(fuzz_${name} ${source})
  target_link_libraries(fuzz_${name} PRIVATE ${F_DEPS})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# Adds every child folder of the current one that has a CMakeLists.txt, in name order, so new
# modules join the build by existing. ORVANE_SKIP_DIRS (folders relative to the top) leaves some
# out, for a partial build while a folder is being reworked.
function(orvane_add_children)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${child})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND
       EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt AND
       NOT rel IN_LIST ORVANE_SKIP_DIRS)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

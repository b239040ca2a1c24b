# One static library per area; every .cpp below src/<area> belongs to it.
function(cantaro_area name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # An area whose code is not written yet still links for its dependents.
    add_library(cantaro_${name} INTERFACE)
    target_include_directories(cantaro_${name} INTERFACE ${CANTARO_SOURCE_DIR}/src)
    target_link_libraries(cantaro_${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(cantaro_${name} STATIC ${sources})
  target_include_directories(cantaro_${name} PUBLIC ${CANTARO_SOURCE_DIR}/src)
  target_link_libraries(cantaro_${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# One GoogleTest executable per area; every .cpp below tests/<area> belongs to it.
# OWN_MAIN: the tests bring their own main (the Qt tests create their application there).
# RUNS_QT: the tests run Qt's code, whose leaks at exit the sanitizer builds
# suppress by names that only stacks unwound in full show
# (SanitizerTestEnvironment.cmake). Without it, a sanitizer build's tests
# unwind the stacks of their allocations the fast way: no suppression names
# a function of theirs, and the full unwinding of every allocation makes a
# test that allocates much run many times as long.
function(cantaro_area_tests name)
  cmake_parse_arguments(ARG "OWN_MAIN;RUNS_QT" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${CANTARO_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE cantaro_${name} ${ARG_DEPENDS} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name}_tests PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name}_tests PRIVATE
    CANTARO_SOURCE_DIR="${CANTARO_SOURCE_DIR}"
    CANTARO_CORPUS_DIR="${CANTARO_SOURCE_DIR}/../shared/corpus")
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if((CANTARO_SANITIZE OR CANTARO_FUZZ) AND NOT ARG_RUNS_QT)
    # A later option overrides an earlier one of the same name.
    list(APPEND properties ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=string_append::fast_unwind_on_malloc=1")
  endif()
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# The environment script that every test of `directory` and of the directories
# below it runs in. ctest reads the directory it is started in and those below,
# never those above, so each one includes the script itself, ahead of the test
# lists that gtest_discover_tests has ctest make by running the test programs.
function(cantaro_test_environment directory script)
  get_property(includes DIRECTORY ${directory} PROPERTY TEST_INCLUDE_FILES)
  set_property(DIRECTORY ${directory} PROPERTY TEST_INCLUDE_FILES ${script} ${includes})
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cantaro_test_environment(${subdirectory} ${script})
  endforeach()
endfunction()

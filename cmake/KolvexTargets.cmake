# kolvex_module(NAME DIR... [LINKS ...]): a static library made of every .cpp in the DIRs.
# A missing folder, or a module without sources, stops the configuration: a renamed folder must
# not leave a module that builds green with something missing. (Interface folders may hold
# headers only.)
function(kolvex_module name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  set(sources "")
  foreach(dir ${ARG_UNPARSED_ARGUMENTS})
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
      message(FATAL_ERROR "${name}: no folder ${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    endif()
    file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "${name}: no sources in ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# kolvex_tests(DIR [LINKS ...] [ONLY NAME...] [SCANS_USERS NAME...]): one GoogleTest executable
# per *Test.cpp in DIR (only those named, with ONLY), named after the file, registered with
# CTest. Helpers shared by the tests of DIR live in DIR/support/. The cases of SCANS_USERS
# executables close real processes of the test users wherever they run, so they never run at
# the same time as each other: one would close what another started.
function(kolvex_tests dir)
  configure_file(${PROJECT_SOURCE_DIR}/tests/support/BuildPaths.hpp.in
                 ${PROJECT_BINARY_DIR}/tests/generated/support/BuildPaths.hpp @ONLY)
  cmake_parse_arguments(ARG "" "LABEL" "LINKS;ONLY;SCANS_USERS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*Test.cpp)
  if(NOT tests)
    message(FATAL_ERROR "no tests in ${dir}")
  endif()
  if(ARG_ONLY)
    set(chosen "")
    foreach(test_source ${tests})
      get_filename_component(test_name ${test_source} NAME_WE)
      if(test_name IN_LIST ARG_ONLY)
        list(APPEND chosen ${test_source})
      endif()
    endforeach()
    set(tests ${chosen})
  endif()
  set(environment "")
  if(KOLVEX_TSAN)
    # A race stops the process that has it, child processes included, so the test fails.
    set(environment ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(${test_name} ${test_source} ${support})
    # Beside each other whichever folder registers them, where the scripts look for them.
    set_target_properties(${test_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    target_include_directories(${test_name} PRIVATE ${PROJECT_SOURCE_DIR}/tests
                               ${PROJECT_BINARY_DIR}/tests/generated)
    target_link_libraries(${test_name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(lock "")
    if(test_name IN_LIST ARG_SCANS_USERS)
      set(lock RESOURCE_LOCK test-users-processes)
    endif()
    gtest_discover_tests(${test_name} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 300 ${environment} ${lock})
  endforeach()
endfunction()

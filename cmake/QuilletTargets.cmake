# Warnings for the project's own code; generated code does not get them.
function(quillet_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Whether each test whose processes take fixed ports can run in a network
# namespace of its own (as root, or in an unprivileged user namespace).
# QUILLET_PRIVATE_LOOPBACK is AUTO (probe at every configure), ON or OFF.
set(QUILLET_PRIVATE_LOOPBACK AUTO CACHE STRING
  "Run the tests that use the agent's fixed ports each in a network namespace of its own (AUTO, ON, OFF)")
function(quillet_probe_private_loopback)
  set(usable ${QUILLET_PRIVATE_LOOPBACK})
  if(QUILLET_PRIVATE_LOOPBACK STREQUAL "AUTO")
    # The same two ways that with_private_loopback tries.
    execute_process(COMMAND unshare --net true RESULT_VARIABLE as_root
      OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND unshare --map-current-user --net true RESULT_VARIABLE as_user
      OUTPUT_QUIET ERROR_QUIET)
    if(as_root EQUAL 0 OR as_user EQUAL 0)
      set(usable ON)
    else()
      set(usable OFF)
    endif()
  endif()
  if(usable)
    message(STATUS "Tests on the agent's ports: each in a network namespace of its own")
  else()
    message(STATUS "Tests on the agent's ports: one after another (no network namespaces here)")
  endif()
  set(QUILLET_TESTS_ON_PRIVATE_LOOPBACK ${usable} PARENT_SCOPE)
endfunction()

# A GoogleTest executable registered with CTest.
#   quillet_test(NAME name SOURCES ... LIBS ... [LOCK resource] [TIMEOUT s]
#                [LABELS ...] [ONE_PROCESS])
# LOCK names the fixed ports that the test's processes take (the agent's);
# each test then runs in a network namespace of its own, or, where none can
# be made, holds the CTest lock of that name. ONE_PROCESS registers the
# whole executable as one test, so that what its suites set up once
# (SetUpTestSuite) serves all of their tests.
function(quillet_test)
  cmake_parse_arguments(T "ONE_PROCESS" "NAME;LOCK;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/IgnoreSigpipe.cpp)
  quillet_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    QUILLET_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    QUILLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(props "")
  if(T_LOCK AND QUILLET_TESTS_ON_PRIVATE_LOOPBACK)
    # A plain path: add_test does not expand generator expressions here.
    set_property(TARGET ${T_NAME} PROPERTY
      CROSSCOMPILING_EMULATOR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/with_private_loopback)
    add_dependencies(${T_NAME} with_private_loopback)
  elseif(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_ONE_PROCESS)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ${props} LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT} ${props} LABELS "${T_LABELS}")
  endif()
endfunction()

# Warnings for the project's own code; generated code does not get them.
function(quillet_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# A GoogleTest executable registered with CTest.
#   quillet_test(NAME name SOURCES ... LIBS ... [LOCK resource] [LABELS ...])
function(quillet_test)
  cmake_parse_arguments(T "" "NAME;LOCK;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/IgnoreSigpipe.cpp)
  quillet_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    QUILLET_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    QUILLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(props "")
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${props} LABELS "${T_LABELS}")
endfunction()

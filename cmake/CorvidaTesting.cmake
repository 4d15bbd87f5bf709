# One GoogleTest binary per test folder, registered with CTest.
#
#   corvida_add_test(NAME <name> SOURCES <files...> LIBRARIES <targets...>
#                    [ONE_PROCESS] [LABELS <labels...>] [TIMEOUT <seconds>])
#
# Every test runs headless (offscreen Qt platform) and finds the program
# folder through CORVIDA_PROGRAM_DIR. By default each test case is its own
# CTest test; ONE_PROCESS runs the whole binary as one CTest test, for
# suites whose fixture is expensive to start (one office per binary).
find_package(GTest REQUIRED)
include(GoogleTest)

function(corvida_add_test)
  cmake_parse_arguments(T "ONE_PROCESS" "NAME;TIMEOUT" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBRARIES} CorvidaTestSupport)
  # A binary that links the program finds its call points filled as start-up
  # fills them.
  if(TARGET CorvidaProgramWired AND ("CorvidaProgram" IN_LIST T_LIBRARIES OR
                                     "CorvidaXlateFromSource" IN_LIST T_LIBRARIES))
    target_link_libraries(${T_NAME} PRIVATE CorvidaProgramWired)
  endif()
  # Names in the stack a crashing test prints.
  set_target_properties(${T_NAME} PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(${T_NAME} PRIVATE
    CORVIDA_PROGRAM_DIR="${CORVIDA_PROGRAM_DIR}"
    CORVIDA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(env "QT_QPA_PLATFORM=offscreen;CORVIDA_PROGRAM_DIR=${CORVIDA_PROGRAM_DIR}")
  if(CORVIDA_SANITIZER_ENV)
    list(APPEND env "${CORVIDA_SANITIZER_ENV}")
  endif()
  if(T_ONE_PROCESS)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES
      ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${T_NAME}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    # The discovered cases' properties are written out one list element to
    # an argument, which leaves ENVIRONMENT with its first variable only:
    # CTest sets them again on every case of the binary once it has read
    # them (the discovery names them in <binary>_TESTS).
    set(properties "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
    file(WRITE "${properties}"
      "if(${T_NAME}_TESTS)\n"
      "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES\n"
      "    ENVIRONMENT \"${env}\" TIMEOUT ${T_TIMEOUT})\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties}")
  endif()
endfunction()

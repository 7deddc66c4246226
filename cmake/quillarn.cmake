# quillarn_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [THREADS_OUTLIVE_TESTS])
# One GoogleTest executable, its tests discovered into CTest.
# THREADS_OUTLIVE_TESTS: the tests leave threads of the code under test
# running at the end (a window's connection thread is never joined), so the
# binary ends without destroying static objects under them
# (quillarn_test_main).
function(quillarn_add_test)
  cmake_parse_arguments(T "THREADS_OUTLIVE_TESTS" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_THREADS_OUTLIVE_TESTS)
    set(main quillarn_test_main)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${main})
  set(properties TIMEOUT 120)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

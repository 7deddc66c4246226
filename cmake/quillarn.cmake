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

# quillarn_use_wayland_session(<target>)
# A test or benchmark that runs the real launcher in a headless compositor
# through WaylandSession (launcher/tests/wayland): its code, and the
# programs the session copies for its user and starts there.
function(quillarn_use_wayland_session target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/launcher/tests/wayland/wayland_session.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/launcher/tests/wayland)
  target_compile_definitions(${target} PRIVATE
    QUILLARN_LAUNCHER_EXE="$<TARGET_FILE:quillarn-launcher>"
    QUILLARN_GUI_MODULE="$<TARGET_FILE:quillarn-launcher-gui>"
    QUILLARN_SIM_EXE="$<TARGET_FILE:quillarnd-sim>"
    QUILLARN_INPUT_INHIBITOR_EXE="$<TARGET_FILE:input_inhibitor>"
    QUILLARN_DEMO_ACTIVITY_EXE="$<TARGET_FILE:quillarn-demo-activity>"
    QUILLARN_SIM_POLICY="${PROJECT_SOURCE_DIR}/tools/quillarnd-sim/example-policy.json"
    QUILLARN_SWAY_SNIPPET="${PROJECT_SOURCE_DIR}/data/sway/quillarn-launcher.conf")
  add_dependencies(${target} quillarn-launcher quillarn-launcher-gui quillarnd-sim input_inhibitor
    quillarn-demo-activity)
endfunction()

# Pilko's tests on Windows, run under Wine (scripts/test-windows):
#   pilko_test      the portable tests of the core (evaluator, number texts,
#                   clsTov with a fake drawing, the form's toolkit-neutral
#                   rules and keys, DXF codec and pick queue, files);
#   pilko_register  registers Pilko.dll with regsvr32 and checks the keys
#                   (register, unregister twice, register again): the
#                   fixture of the tests below;
#   pilko_com_test  a C++ client: CoCreateInstance by ProgID, every member
#                   by name, the type library, errors, LTov.DxfDrawing, the
#                   entry points;
#   pilko_vbscript  a VBScript run by cscript;
#   pilko_form_test the Win32 calculator window driven through its messages;
#   pilko_show_form not a test: shows the window for `make windows-screenshot`.
set(pilko_tests ${CMAKE_CURRENT_SOURCE_DIR})
set(pilko_windows ${CMAKE_CURRENT_LIST_DIR})
zef_test(pilko_test pilko_core
  ${pilko_tests}/evaluator_test.cc
  ${pilko_tests}/number_text_test.cc
  ${pilko_tests}/cls_tov_test.cc
  ${pilko_tests}/form_rules_test.cc
  ${pilko_tests}/form_keys_test.cc
  ${pilko_tests}/reference_evaluator.cc
  ${pilko_tests}/fake_drawing.cc
  ${pilko_tests}/platform/file_access_test.cc
  ${pilko_tests}/dxf/text_codec_test.cc
  ${pilko_tests}/dxf/pick_queue_test.cc)
target_compile_definitions(pilko_test PRIVATE PILKO_TEST_SOURCE_DIR="${pilko_tests}")

math(EXPR pilko_bits "${CMAKE_SIZEOF_VOID_P} * 8")
add_test(NAME pilko_register
  COMMAND bash ${pilko_windows}/register.sh $<TARGET_FILE:pilko_dll> ${pilko_bits})
set_tests_properties(pilko_register PROPERTIES FIXTURES_SETUP pilko_registered
  RESOURCE_LOCK pilko_registry)

add_executable(pilko_com_test ${pilko_windows}/com_client_test.cc ${pilko_tests}/fake_drawing.cc)
target_link_libraries(pilko_com_test PRIVATE pilko_com GTest::gtest_main GTest::gmock)
target_include_directories(pilko_com_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(pilko_com_test PRIVATE PILKO_TEST_SOURCE_DIR="${pilko_tests}")
add_dependencies(pilko_com_test pilko_dll)
gtest_discover_tests(pilko_com_test DISCOVERY_TIMEOUT 120
  PROPERTIES ENVIRONMENT "PILKO_DLL=$<TARGET_FILE:pilko_dll>"
  FIXTURES_REQUIRED pilko_registered RESOURCE_LOCK pilko_registry)

add_test(NAME pilko_vbscript
  COMMAND bash ${pilko_windows}/cscript.sh ${pilko_windows}/evaluate.vbs
    ${pilko_windows}/evaluate.txt)
set_tests_properties(pilko_vbscript PROPERTIES FIXTURES_REQUIRED pilko_registered
  RESOURCE_LOCK pilko_registry)

# The calculator window, driven through its messages (no display: Wine's
# null graphics driver).
zef_test(pilko_form_test pilko_form ${pilko_windows}/tov_form_test.cc ${pilko_tests}/fake_drawing.cc)

# For `make windows-screenshot` (scripts/windows-screenshot): not a test.
add_executable(pilko_show_form ${pilko_windows}/show_form.cc)
target_link_libraries(pilko_show_form PRIVATE ole32 oleaut32 uuid user32)

# AgentDesk's panel side that draws nothing: the project folder listing, scan and text preview,
# the turn view and its events, Send's message text, pasted pictures and the model list job.
pkg_check_modules(AGENT_PANEL_STB REQUIRED IMPORTED_TARGET stb)
workdeck_library(workdeck_agent_desk_panel
  SOURCES panel_files.cpp panel_state.cpp panel_images.cpp panel_models.cpp
  DEPS workdeck_agent_desk workdeck_i18n)
target_link_libraries(workdeck_agent_desk_panel PRIVATE PkgConfig::AGENT_PANEL_STB)

workdeck_tests(workdeck_agent_desk_panel_tests SEPARATE_FILES
  SOURCES ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/panel_files_test.cpp
          ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/panel_state_test.cpp
          ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/panel_store_golden_test.cpp
  DEPS workdeck_agent_desk_panel workdeck_test_support)
if(TARGET workdeck_agent_desk_panel_tests)
  target_compile_definitions(workdeck_agent_desk_panel_tests PRIVATE WD_AGENT_TEST_DIR="${CMAKE_SOURCE_DIR}/core/tests/agent_desk")
endif()

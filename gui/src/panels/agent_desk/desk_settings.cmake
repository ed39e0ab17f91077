# AgentDesk's Options window (agent, permission, Git and sandbox settings, the project's tool
# servers with their Test probes) and the theme picker's window.
add_library(workdeck_agent_desk_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_servers.cpp)
target_include_directories(workdeck_agent_desk_settings PUBLIC "${CMAKE_SOURCE_DIR}/gui/src")
target_link_libraries(workdeck_agent_desk_settings PUBLIC workdeck_gui workdeck_panels workdeck_wd_services workdeck_agent_desk_views
  workdeck_agent_desk_options workdeck_agent_desk_panel workdeck_i18n)
workdeck_warnings(workdeck_agent_desk_settings)

workdeck_tests(workdeck_agent_desk_settings_tests
  SOURCES ${CMAKE_SOURCE_DIR}/gui/tests/agent_desk/settings_window_test.cpp
  DEPS workdeck_agent_desk_settings workdeck_gui_test_support)
if(TARGET workdeck_agent_desk_settings_tests)
  target_compile_definitions(workdeck_agent_desk_settings_tests PRIVATE
    WD_AGENT_TEST_DIR="${CMAKE_SOURCE_DIR}/core/tests/agent_desk")
endif()
target_link_libraries(workdeck_agent_desk_gui PUBLIC workdeck_agent_desk_settings)

# The windows and tabs reached through the whole panel.
workdeck_tests(workdeck_agent_desk_windows_tests
  SOURCES ${CMAKE_SOURCE_DIR}/gui/tests/agent_desk/desk_windows_test.cpp
  DEPS workdeck_agent_desk_gui workdeck_gui_test_support workdeck_test_support)

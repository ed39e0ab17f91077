# AgentDesk's Plan and Circuit tabs.
add_library(workdeck_agent_desk_panes_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/plan_pane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/circuit_pane.cpp)
target_include_directories(workdeck_agent_desk_panes_gui PUBLIC "${CMAKE_SOURCE_DIR}/gui/src")
target_link_libraries(workdeck_agent_desk_panes_gui PUBLIC workdeck_gui workdeck_panels workdeck_wd_services workdeck_agent_desk_panes workdeck_i18n)
workdeck_warnings(workdeck_agent_desk_panes_gui)

workdeck_tests(workdeck_agent_desk_panes_gui_tests SEPARATE_FILES
  SOURCES ${CMAKE_SOURCE_DIR}/gui/tests/agent_desk/plan_pane_test.cpp
          ${CMAKE_SOURCE_DIR}/gui/tests/agent_desk/circuit_pane_test.cpp
  DEPS workdeck_agent_desk_panes_gui workdeck_gui_test_support)
target_link_libraries(workdeck_agent_desk_gui PUBLIC workdeck_agent_desk_panes_gui)

# The two tabs inside AgentDesk's panel.
workdeck_tests(workdeck_agent_desk_panes_panel_tests
  SOURCES ${CMAKE_SOURCE_DIR}/gui/tests/agent_desk/panes_panel_test.cpp
  DEPS workdeck_agent_desk_gui workdeck_gui_test_support)

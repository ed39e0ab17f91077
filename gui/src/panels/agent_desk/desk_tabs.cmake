# AgentDesk's Trace, Review and Rollback tabs of the secondary pane.
add_library(workdeck_agent_desk_tabs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/trace_tab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/review_tab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rollback_tab.cpp)
target_include_directories(workdeck_agent_desk_tabs PUBLIC "${CMAKE_SOURCE_DIR}/gui/src")
target_link_libraries(workdeck_agent_desk_tabs PUBLIC workdeck_gui workdeck_panels workdeck_wd_services workdeck_agent_desk_views workdeck_agent_desk_panel workdeck_i18n)
workdeck_warnings(workdeck_agent_desk_tabs)

workdeck_tests(workdeck_agent_desk_tabs_tests
  SOURCES ${CMAKE_SOURCE_DIR}/gui/tests/agent_desk/desk_tabs_test.cpp
  DEPS workdeck_agent_desk_tabs workdeck_agent_desk_gui workdeck_gui_test_support workdeck_test_support)
target_link_libraries(workdeck_agent_desk_gui PUBLIC workdeck_agent_desk_tabs)

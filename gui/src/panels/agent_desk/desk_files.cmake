# AgentDesk's Files tab (the project tree and its actions) and the Document tab's previews.
target_sources(workdeck_agent_desk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_pane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_previews.cpp)
target_link_libraries(workdeck_agent_desk_gui PUBLIC workdeck_agent_desk_files)

workdeck_tests(workdeck_agent_desk_files_gui_tests
  SOURCES ${CMAKE_SOURCE_DIR}/gui/tests/agent_desk/file_pane_test.cpp
  DEPS workdeck_agent_desk_gui workdeck_gui_test_support workdeck_test_support)

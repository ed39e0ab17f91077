# AgentDesk's project file operations (new folder, delete, move, copies in) and the Files pane's
# tree state that draws nothing.
workdeck_library(workdeck_agent_desk_files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_ops.cpp
  DEPS workdeck_common)

workdeck_tests(workdeck_agent_desk_files_tests
  SOURCES ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/file_ops_test.cpp
  DEPS workdeck_agent_desk_files workdeck_test_support)

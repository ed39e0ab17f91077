# The agent turn's driver: prompt, tool rounds, trace, checks after edits, and its tests.
target_sources(workdeck_agent_desk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/turn_trace.cpp ${CMAKE_CURRENT_LIST_DIR}/verify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skills_prompt.cpp ${CMAKE_CURRENT_LIST_DIR}/prompt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/turn_preface.cpp ${CMAKE_CURRENT_LIST_DIR}/turn_project.cpp ${CMAKE_CURRENT_LIST_DIR}/turn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_lists.cpp)

# The turn as a job of the runner, reporting into the panel's channel.
workdeck_library(workdeck_agent_turn_job
  SOURCES turn_thread.cpp
  DEPS workdeck_agent_desk workdeck_agent_desk_panel)

workdeck_tests(workdeck_agent_turn_tests
  SOURCES ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/turn_trace_test.cpp
          ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/turn_prompt_test.cpp
          ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/turn_live_test.cpp
          ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/turn_lists_test.cpp
  DEPS workdeck_agent_desk workdeck_agent_turn_job workdeck_test_support)
if(TARGET workdeck_agent_turn_tests)
  target_compile_definitions(workdeck_agent_turn_tests PRIVATE WD_AGENT_TEST_DIR="${CMAKE_SOURCE_DIR}/core/tests/agent_desk")
endif()

# AgentDesk's plan and circuit panes without drawing: plan actions, the call analysis, the board
# layout, wires, pins and routing.
workdeck_library(workdeck_agent_desk_panes
  SOURCES plan_pane.cpp circuit.cpp circuit_route.cpp
  DEPS workdeck_agent_desk_panel workdeck_agent_desk workdeck_i18n)

workdeck_tests(workdeck_agent_desk_panes_tests
  SOURCES ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/plan_pane_test.cpp
          ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/circuit_test.cpp
  DEPS workdeck_agent_desk_panes workdeck_test_support)

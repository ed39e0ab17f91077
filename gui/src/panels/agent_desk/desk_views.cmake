# AgentDesk's code colours on screen (coloured code jobs, code blocks) and the theme picker.
add_library(workdeck_agent_desk_views STATIC
  ${CMAKE_CURRENT_LIST_DIR}/code_highlight.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_picker.cpp)
target_include_directories(workdeck_agent_desk_views PUBLIC "${CMAKE_SOURCE_DIR}/gui/src")
target_link_libraries(workdeck_agent_desk_views PUBLIC workdeck_gui workdeck_text_widgets workdeck_agent_desk_highlight workdeck_i18n)
target_compile_definitions(workdeck_agent_desk_views PRIVATE WORKDECK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
workdeck_warnings(workdeck_agent_desk_views)

workdeck_tests(workdeck_agent_desk_views_tests
  SOURCES ${CMAKE_SOURCE_DIR}/gui/tests/agent_desk/desk_views_test.cpp
  DEPS workdeck_agent_desk_views workdeck_gui_test_support)
target_link_libraries(workdeck_agent_desk_gui PUBLIC workdeck_agent_desk_views)

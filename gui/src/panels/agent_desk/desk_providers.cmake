# AgentDesk's provider window (provider cards, base address and sealed API keys, the local model
# server's address, the model picker) and the picture tiles of the conversation.
target_sources(workdeck_agent_desk_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/provider_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/provider_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_picker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_tiles.cpp)
target_link_libraries(workdeck_agent_desk_gui PUBLIC workdeck_agent_desk_options workdeck_list_widget)

workdeck_tests(workdeck_agent_desk_provider_tests
  SOURCES ${CMAKE_SOURCE_DIR}/gui/tests/agent_desk/provider_dialog_test.cpp
          ${CMAKE_SOURCE_DIR}/gui/tests/agent_desk/image_tiles_test.cpp
  DEPS workdeck_agent_desk_gui workdeck_gui_test_support workdeck_test_support)

# AgentDesk code colours (GNU Source-highlight definitions, palettes of ours), the model list
# cache, the provider keys and the tool-server probe: the logic under the panel's dialogs.
# The engine (Source-highlight and Boost.Regex) sits in a library of its own, opened by the
# highlight preload (syntax_engine.hpp): starting the program loads neither.
pkg_check_modules(SOURCE_HIGHLIGHT REQUIRED IMPORTED_TARGET source-highlight)
workdeck_library(workdeck_agent_desk_highlight
  SOURCES highlight.cpp
  DEPS workdeck_agent_desk ${CMAKE_DL_LIBS})
workdeck_loadable_library(workdeck_syntax_engine SOURCES syntax_engine_library.cpp DEPS PkgConfig::SOURCE_HIGHLIGHT
  LOADER workdeck_agent_desk_highlight LOADER_SOURCE highlight.cpp PATH_MACRO WORKDECK_SYNTAX_ENGINE_PATH)

workdeck_tests(workdeck_agent_desk_highlight_tests
  SOURCES ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/highlight_test.cpp
  DEPS workdeck_agent_desk_highlight workdeck_test_support)

workdeck_library(workdeck_agent_desk_options
  SOURCES model_cache.cpp provider_keys.cpp tool_probe.cpp provider_choice.cpp
  DEPS workdeck_agent_desk_panel)

workdeck_tests(workdeck_agent_desk_options_tests
  SOURCES ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/model_cache_test.cpp
          ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/provider_keys_test.cpp
          ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/provider_choice_test.cpp
          ${CMAKE_SOURCE_DIR}/core/tests/agent_desk/tool_probe_test.cpp
  DEPS workdeck_agent_desk_options workdeck_test_support)
if(TARGET workdeck_agent_desk_options_tests)
  target_compile_definitions(workdeck_agent_desk_options_tests PRIVATE WD_AGENT_TEST_DIR="${CMAKE_SOURCE_DIR}/core/tests/agent_desk")
endif()

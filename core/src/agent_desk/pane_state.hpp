#pragma once
// AgentDesk's chat state as the primary status bar reads it.
#include <chrono>
#include <cstdint>
#include <optional>

namespace wd::agent_desk {

struct AgentChatState {
  std::uint8_t running = 0;  // non-zero while a turn runs
  std::optional<std::chrono::steady_clock::time_point> turn_started;
};

}  // namespace wd::agent_desk

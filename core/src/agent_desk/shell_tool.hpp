#pragma once
// The agent's shell: a command line run by bash from a script file inside the project, in its own
// process group, with an environment built from nothing, under a time-out and the turn's Stop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/records.hpp"
#include "common/result.hpp"

namespace wd::agent_desk {

inline constexpr std::size_t kShellStreamKeep = 1u << 20;  // bytes kept of each stream while read
inline constexpr std::size_t kShellTextCap = 80000;        // bytes of text returned per stream
inline constexpr std::chrono::milliseconds kShellKillGrace{2000};

struct ShellOptions {
  // Variable names never handed to the command (key variables of the store).
  std::vector<std::string> hidden_vars;
  // For tests: a shorter wait between TERM and KILL.
  std::chrono::milliseconds kill_grace = kShellKillGrace;
};

// "exit=<code>\n--- stdout ---\n<out>\n--- stderr ---\n<err>", or an error text.
Result<std::string> run_command(const std::string& root, const EnvMap& env, const AgentDeskSettings& settings,
                                const nlohmann::ordered_json& args, const std::atomic<bool>* cancel,
                                const ShellOptions& options = {});

// The code of the first parsable "exit=" line; -1 without one.
std::int32_t parse_exit_code(std::string_view text);
// Output bytes as text: UTF-8 as is, a BOM-marked UTF-8 or UTF-16 stream, else GB18030.
std::string decode_command_output(std::string_view bytes);
// At most 80,000 bytes, cut on a character boundary, with the truncation note counting
// `dropped_before` bytes that were never kept as well.
std::string cap_command_text(std::string text, std::size_t dropped_before = 0);

}  // namespace wd::agent_desk

#pragma once
// The agent turn's records: what a turn is asked (TurnRequest), what it reports while it runs
// (TurnEvent), what it returns (TurnResult / TurnError), its trace lines and the outcome of one
// executed call. Light on includes: the panel keeps these in its state.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "i18n/texts.hpp"
#include "agent_desk/budget.hpp"
#include "agent_desk/records.hpp"

namespace wd::agent_desk {

// One line of a turn's trace: a tool call (model's, the turn's own "auto: ", a check "verify: ")
// or a note / correction ("nudge: …").
struct TurnTraceEntry {
  std::optional<std::uint64_t> elapsed_ms;  // none until the call finished
  std::string summary;
  std::optional<std::string> detail;
  std::optional<std::string> output;
  std::optional<bool> ok;  // none while running and for notes
  bool operator==(const TurnTraceEntry&) const = default;
};

struct TurnRequest {
  std::string message;              // as composed by the chat input (may end with its blocks)
  std::vector<std::string> images;  // handed to the model client unchanged
  std::vector<HistoryMessage> history;  // oldest first
  std::string project_id;
  std::optional<std::string> chat_id;
  const std::atomic<bool>* cancel = nullptr;  // the Stop flag
  std::uint32_t max_turns = 48;
  // The interface language: the texts the turn writes itself (the plan's preface) are in it.
  AppLocale lang = AppLocale::ZhHans;
};

struct TurnResult {
  std::string reply;
  std::vector<TurnTraceEntry> tool_trace;
  std::vector<TerminalSnippet> terminal;
  std::optional<std::string> checkpoint_id;
  std::uint64_t turn_elapsed_ms = 0;
  bool ok = false;
  bool stopped = false;
};

struct TurnError {
  enum class Kind { model, setup, cancelled };
  Kind kind = Kind::setup;
  std::string text;
  // "cancelled" for a cancelled turn, else the text.
  std::string display() const { return kind == Kind::cancelled ? std::string("cancelled") : text; }
};

// Events sent while the turn runs, in order, on the turn's thread.
namespace turn_event {
struct Text {
  std::string text;  // a streamed piece of the reply, or "\n\n" + a report of the turn's own
};
struct Preface {
  std::string text;
};
struct ToolStarted {
  TurnTraceEntry entry;
  std::string name;
};
struct ToolFinished {
  TurnTraceEntry entry;
  std::string name;
  bool ok = false;
};
struct CheckpointStarted {
  std::string id;
};
struct Terminal {
  TerminalSnippet snippet;
};
struct Done {
  TurnResult result;
};
}  // namespace turn_event

using TurnEvent = std::variant<turn_event::Text, turn_event::Preface, turn_event::ToolStarted,
                               turn_event::ToolFinished, turn_event::CheckpointStarted, turn_event::Terminal,
                               turn_event::Done>;
using TurnEventSink = std::function<void(TurnEvent&)>;

// Stored form of a trace line and back. The stored detail is the shown output.
AgentDeskToolTraceEntry trace_entry_to_stored(const TurnTraceEntry& entry);
TurnTraceEntry trace_entry_from_stored(const AgentDeskToolTraceEntry& stored);

}  // namespace wd::agent_desk

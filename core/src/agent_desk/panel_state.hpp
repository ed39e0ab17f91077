#pragma once
// AgentDesk's panel state outside the store: the running turn as the panel sees it (streamed text,
// tool rows, terminal snippets, the live trace), the events a turn reports and how the panel
// merges them, Send's message text (mentions, inline edit, files selection) and its turn request,
// Stop, the chat title of a first message, and the small texts of the panel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/records.hpp"
#include "agent_desk/store.hpp"
#include "common/jobs.hpp"
#include "i18n/texts.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;

// A tool row of the running turn: state 0 running, 1 succeeded, 2 failed.
struct RunningTool {
  std::string name;
  double at = 0;
  std::uint8_t state = 0;
};

inline constexpr std::size_t kMaxRunningTools = 24;
inline constexpr std::size_t kMaxTerminalSnippets = 12;

// What a finished turn hands back: its reply and records, and the few fields of its store copy
// the turn may change (its chat's summary and plan, its project's memory notes).
struct TurnOutcome {
  std::uint64_t turn_id = 0;
  std::string text;
  std::optional<std::string> checkpoint_id;
  std::vector<TerminalSnippet> terminal;
  std::vector<AgentDeskToolTraceEntry> trace;
  std::optional<std::string> summary;
  std::optional<std::vector<PlanItem>> plan;
  std::optional<std::string> memory_notes;
  std::uint64_t elapsed_ms = 0;
  bool completed = false;
  bool cancelled = false;
};

namespace panel_event {
struct Delta { std::string text; };
struct Replace { std::string text; };
// A trace entry whose `ok` is absent is still running.
struct ToolStarted { AgentDeskToolTraceEntry entry; std::string name; };
struct ToolFinished { AgentDeskToolTraceEntry entry; std::string name; bool ok = false; };
struct TerminalOutput { TerminalSnippet snippet; };
struct Finished { TurnOutcome outcome; };
struct Failed { std::uint64_t turn_id = 0; std::string message; };
// The turn opened its checkpoint (it holds files only once the turn writes).
struct CheckpointOpened { std::string id; };
}  // namespace panel_event
using PanelEvent = std::variant<panel_event::Delta, panel_event::Replace, panel_event::ToolStarted, panel_event::ToolFinished,
                               panel_event::TerminalOutput, panel_event::Finished, panel_event::Failed,
                               panel_event::CheckpointOpened>;

// Shared by one turn's job and the panel: the job appends, the panel swaps the list out.
struct TurnChannel {
  std::mutex mu;
  std::vector<PanelEvent> events;
  std::atomic<bool> cancel{false};
  void push(PanelEvent e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
  std::vector<PanelEvent> take() {
    std::lock_guard lock(mu);
    std::vector<PanelEvent> out;
    out.swap(events);
    return out;
  }
};

struct AgentUiState {
  std::optional<double> thinking_since;
  std::vector<AgentDeskToolTraceEntry> last_trace;
  std::vector<AgentDeskToolTraceEntry> live_trace;
  std::string stream_text;
  std::vector<RunningTool> running_tools;
  std::vector<TerminalSnippet> terminal_snippets;
  std::optional<std::chrono::steady_clock::time_point> started_at;
  std::shared_ptr<TurnChannel> channel = std::make_shared<TurnChannel>();
  std::uint64_t turn_id = 0;
  bool running = false;
  // The project and chat selected at Send: the answer goes there.
  std::string turn_project;
  std::optional<std::string> turn_chat;
  // The running turn's checkpoint: kept off the Rollback tab until the turn ends, and given to
  // the stopped answer when the turn had written by then.
  std::optional<std::string> turn_checkpoint;
  // A stopped turn's answer, until the turn says what it kept: the turn goes on until its command
  // has ended, records what the command did, and names that checkpoint in its late Finished on its
  // own channel, which is kept here (a new Send, another chat shown or the module hidden leave it
  // alone). The checkpoints it had listed by the Stop are read on a job of the runner.
  struct StoppedAnswer {
    std::uint64_t turn_id = 0;
    std::shared_ptr<TurnChannel> channel;
    std::string project;
    std::string chat;
    std::size_t message = 0;  // its index in the chat
    std::string content;      // what it says, so another message at that place is left alone
    std::string folder;       // the project's folder at the Stop
    std::optional<std::string> checkpoint;  // the one the turn opened, when known
    bool list_wanted = false;  // a listing is to start (or start again once the turn has ended)
    bool ended = false;        // the turn's Finished or Failed has come
    jobs::Job<bool> listing;   // whether `checkpoint` is listed
  };
  std::vector<StoppedAnswer> stopped_answers;
  // What reads a chat's checkpoints for a stopped answer, on a job (none: list_checkpoints).
  std::function<std::vector<CheckpointSummary>(const std::string& folder, const std::string& chat)> list_fn;
};

// The tool names whose success changes files in the project.
bool tool_changes_files(std::string_view name);

// What one merge did, for the panel to act on.
struct MergeEffects {
  bool changed = false;        // repaint
  bool files_changed = false;  // the file tree should scan again
  bool scroll_to_end = false;
  std::optional<std::string> status;  // the whole new status line
};

// Takes the channel's events and merges them in order (`now`: the GUI clock in seconds). A
// Finished of this turn appends the answer to the chat selected at Send, found by id, and takes
// over only the summary, plan and memory notes the turn changed; everything else edited meanwhile
// stays. Finished and Failed of another turn number are dropped.
// A turn's failure as the interface shows it: what a model server sent wrong, or a reply cut
// short, in the interface language; other failures as they came.
std::string failure_text(AppLocale lang, const std::string& message);
MergeEffects merge_turn_events(AgentUiState& ui, AgentDeskState& state, double now, AppLocale lang);

// The chat selected in the store, or none.
AgentDeskChat* panel_selected_chat_mut(AgentDeskStore& store);
// A chat by project and chat id.
AgentDeskChat* find_chat(AgentDeskStore& store, std::string_view project_id, std::string_view chat_id);

// The title a first user message gives its chat: its first non-blank line, trimmed, cut to 48
// characters with "…"; "Image" for a blank message with images; "New chat" when nothing is left.
std::string chat_title_for(std::string_view content, bool has_images);
// Appends a user message to the chat (titling it on its first user message).
void append_user_message(AgentDeskChat& chat, std::string content, std::vector<std::string> images);
void push_user_message(AgentDeskStore& store, std::string content, std::vector<std::string> images);
void push_assistant_message(AgentDeskChat& chat, std::string content, std::optional<std::string> checkpoint_id,
                            std::vector<TerminalSnippet> terminal, std::vector<AgentDeskToolTraceEntry> trace,
                            std::optional<std::uint64_t> elapsed_ms);

// The words of a message that name files: "@path", brackets and separators trimmed; web
// addresses and a bare "@" name nothing.
std::vector<std::string> message_mentions(std::string_view text);
inline constexpr std::size_t kMentionMaxBytes = 24000;
// The "--- attached files ---" part for the mentions, each read inside the project folder.
std::string attached_files_text(const fs::path& project_folder, const std::vector<std::string>& mentions);

// The selected item of the Files pane.
struct FilesSelection {
  std::string path;
  bool is_dir = false;
};

// The text a Send gives the turn for the trimmed composer text.
std::string build_message_text(std::string_view trimmed, const fs::path& project_folder,
                               const std::optional<FilesSelection>& selection);

// One image pasted into the composer, ready to send.
struct PendingImage {
  std::string jpeg;
  std::vector<std::uint8_t> rgba;  // the scaled picture, for the preview
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t seq = 0;
};
inline constexpr std::size_t kMaxPendingImages = 8;

// Scales a straight RGBA picture to at most 1280 pixels on its longer side and encodes it as
// JPEG (quality 75); none when the buffer is short or encoding fails.
std::optional<PendingImage> prepare_pasted_image(const std::uint8_t* rgba, std::size_t bytes, std::uint32_t width,
                                                 std::uint32_t height);
// Writes the JPEG as "<nanoseconds>.jpg" in `folder` (never over an existing file); its path.
std::optional<std::string> save_pasted_image(const fs::path& folder, const PendingImage& image);

// What the turn job is given.
struct SendRequest {
  std::string message;
  std::vector<std::string> images;  // JPEG bytes, in paste order
  std::vector<std::pair<MessageRole, std::string>> history;
  AgentDeskStore store;  // after the user message was added
  std::string project_id;
  std::optional<std::string> chat_id;
  std::shared_ptr<TurnChannel> channel;
  std::uint64_t turn_id = 0;
  AppLocale lang = AppLocale::ZhHans;  // of the interface at Send
};

struct SendInput {
  std::string composer;  // as typed
  std::vector<PendingImage> images;
  std::optional<FilesSelection> selection;
  std::optional<fs::path> images_folder;  // none: images are not saved
};

// Send up to the start of the turn: on success the user message is stored (dirty set), the UI
// state is running with a new turn number and channel, and the request is returned; otherwise
// the status message (the composer text is then kept).
struct SendRefused {
  std::string status;
};
std::variant<SendRequest, SendRefused> begin_send(AgentDeskState& state, AgentUiState& ui, SendInput input,
                                                  AppLocale lang);

// Stop: cancels the turn, keeps what was streamed as the answer (with "(stopped)") in the chat
// selected at Send, and returns the status line. It reads nothing from disk: the answer waits in
// `stopped_answers` for the checkpoint the turn kept.
std::string stop_turn(AgentDeskState& state, AgentUiState& ui, AppLocale lang);

// Gives the stopped answers the checkpoints their turns kept: takes the events of each stopped
// turn's channel (its late Finished names its checkpoint; a late Failed leaves it to a listing)
// and the listings ended, and starts a listing where one is wanted (none without a runner). An
// answer is done once its turn has ended and nothing is left to read. True when an answer got
// its checkpoint (the store is then dirty).
bool settle_stopped_answers(AgentUiState& ui, AgentDeskState& state, jobs::JobRunner* runner);
// Whether the message at `index` of the chat, saying `content`, is a stopped answer still waiting
// for its checkpoint.
bool stopped_answer_waits(const AgentUiState& ui, std::string_view project, std::string_view chat, std::size_t index,
                          std::string_view content);

// The first non-blank line of a user message, cut to 40 characters with "…"; "…" for none.
std::string quick_nav_label(std::string_view content);
// "AgentDesk: <verb> <counts>[; last error: <error>]".
std::string agent_status_line(std::string_view verb, std::uint64_t files, std::uint64_t folders,
                              const std::optional<std::string>& error);
// The model a chat would use now; "—" when none.
std::string current_model_label(const AgentDeskStore& store);
// The same cut to 20 characters and "…" when longer than 22.
std::string short_model_label(const AgentDeskStore& store);
// The Terminal section's output: at most 4000 bytes, cut at a character boundary with
// "…\n[truncated]".
std::string terminal_output_preview(std::string_view output);
// The composer text "Send to agent" puts in for a snippet.
std::string terminal_send_text(const TerminalSnippet& snippet);

}  // namespace wd::agent_desk

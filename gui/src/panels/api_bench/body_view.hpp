#pragma once
// The Body tab of ApiBench's response pane: WebSocket messages, the in-flight and error cards, the
// large-body guard (Save To File, Show Anyway, Always Show), the folding JSON view, highlighted
// markup and plain text, images through the shared texture cache and hex dumps of binary bodies;
// and saving (file dialog, then a write job) and copying a body. Every function takes the state
// it needs by reference; the panel owns that state.
#include <cstdint>
#include <functional>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <imgui.h>

#include "api_bench/body_view.hpp"
#include "api_bench/json_fold.hpp"
#include "api_bench/runtime.hpp"
#include "common/jobs.hpp"
#include "richtext/text_layout.hpp"

namespace wd::dialogs {
class Dialog;
class DialogService;
}  // namespace wd::dialogs
namespace wd::textures {
class TextureCache;
}

namespace wd::api_bench_ui {

// A coloured text laid out once per key (the response it shows and its kind).
struct TextJobCache {
  std::uint64_t key = 0;
  bool valid = false;
  richtext::LayoutJob job;
  richtext::TextLayout layout;
};

// The JSON view's line table, fold set and visible rows, and the last highlighted row.
struct JsonViewCache {
  // The body the key below was taken from: a body is immutable and shared, so while this
  // reference is held the same object is the same text and is not hashed again.
  api_bench::SharedText held;
  std::uint64_t held_key = 0;
  // The line the user clicked (Ctrl+C copies its text); cleared with another body.
  std::optional<std::uint32_t> selected_line;
  // The size of a line Ctrl+C found too large for the clipboard, to be told in the status line.
  std::optional<std::size_t> copy_refused_bytes;
  bool has_lines = false;
  api_bench::JsonLines lines;
  api_bench::JsonFoldState fold;
  bool has_rows = false;
  api_bench::JsonRows rows;
  // The fold set's fingerprint, recomputed when the set's size changes (every toggle does).
  std::size_t fold_size = 0;
  std::uint64_t fold_key = 0;
  bool fold_key_valid = false;
  // Laid-out visual lines kept between frames for one (body, fold set, wrap width).
  struct Line {
    richtext::LayoutJob job;
    richtext::TextLayout layout;
  };
  std::uint64_t lines_cache_key = 0;
  std::unordered_map<std::uint32_t, Line> line_cache;
  // The vertices and indices (relative to the first vertex) the last frame painted for the
  // visible lines, replayed while nothing that shows has changed (scroll, size, folds, pointer).
  struct Painted {
    std::uint64_t key = 0;
    bool valid = false;
    std::vector<ImDrawVert> vtx;
    std::vector<ImDrawIdx> idx;
  } painted;
  // The highlighted text of one row and the byte offset where each of its visual lines starts.
  struct Row {
    std::uint64_t lines_key = 0;
    std::uint32_t line = 0;
    bool folded = false;
    std::size_t wrap = 0;
    bool valid = false;
    richtext::LayoutJob job;
    std::vector<std::size_t> breaks;
    // A long row: read from the body (not copied) and highlighted per visual line, each found
    // from the line table's marks (no breaks are kept).
    bool piecewise = false;
  } row;
};

// A save in progress: the dialog, then the write job.
struct BodySaveState {
  std::unique_ptr<dialogs::Dialog> dialog;
  std::string bytes;
  // The whole body as received when it is kept: shared, not copied, until the write job ends.
  std::shared_ptr<const Bytes> whole;
  std::string path;
  jobs::Job<void> write;
  bool refused = false;  // only part of the body is at hand: nothing to save, told once
  TextKey refusal = TextKey::only_part_of_this_response;  // why
  bool active() const;
};

// A line table made before the line view shows it, and its rows (nothing folded) for the width
// the view had then.
struct PreparedLines {
  api_bench::JsonLines lines;
  std::optional<api_bench::JsonRows> rows;
};

// The width a line view has, and what sets its characters per visual line.
struct LineViewWidth {
  float width = 0;      // the available width, scroll bar included
  float scrollbar = 0;  // the scroll bar's width
  float advance = 1;    // a monospace digit's advance
};

// A large body made ready for the line view: its text (the received bytes when they are valid
// UTF-8, else one repaired copy) and its line table and rows, all passes over the whole body.
struct PreparedLargeBody {
  bool valid = false;
  std::string repaired;
  // The line view's key for this preparation: one of its own, never another's (a buffer let go
  // can come back holding another body at the same address, so neither is told by its address).
  std::uint64_t key = 0;
  PreparedLines lines;
};

// How a large textual body is shown: its lines fold (JSON) or not, coloured as markup or plain.
enum class LargeBodyKind { Json, Markup, Plain };

// The text of a large body shown in full, prepared by a job (on the spot without a runner) and
// kept for the body and kind it was made from; a frame only takes what the job made.
struct LargeBodyText {
  std::shared_ptr<const Bytes> of;
  LargeBodyKind kind = LargeBodyKind::Plain;
  jobs::Job<PreparedLargeBody> job;
  // Set once the job's result is taken: `error` when it failed, else the text below.
  bool ready = false;
  std::optional<std::string> error;
  bool valid = false;
  std::string repaired;
  std::uint64_t key = 0;
  // The line table and rows until the line view takes them over.
  std::optional<PreparedLines> lines;
  // While the job reads the whole body: its first whole lines (for a body known to be UTF-8,
  // within kLargeBodyFirstScreen bytes), shown meanwhile under a key of their own, with no folds.
  std::size_t first_bytes = 0;
  std::uint64_t first_key = 0;
  std::optional<PreparedLines> first_lines;
};

// The most of a large body the window reads for the first screen shown while the rest is counted.
inline constexpr std::size_t kLargeBodyFirstScreen = 256 * 1024;

struct BodyViewState {
  JsonViewCache json;
  LargeBodyText large;
  TextJobCache text;
  BodySaveState save;
  // The text of a whole large body being made for the clipboard.
  jobs::Job<api_bench::BodyCopy> copy;
  // An HTML or XML body being written to a file and handed to the browser.
  jobs::Job<void> open_in_browser;
  // Set when the view reformatted the shown response's body (kind or pretty JSON): the panel
  // stores the response again in its per-request cache and clears the flag.
  bool response_changed = false;
};

struct BodyViewServices {
  dialogs::DialogService* dialogs = nullptr;
  textures::TextureCache* textures = nullptr;
  jobs::JobRunner* runner = nullptr;  // none: the file is written on the spot (tests)
};

// What the panel knows about the selection.
struct BodyViewSelection {
  std::optional<std::string> request_id;
  bool websocket = false;
};

// A send of the selected request is running.
bool send_in_flight_for(const std::shared_ptr<api_bench::SendSlot>& pending, const std::optional<std::string>& request_id);

// The Body tab; `status` is the panel's status line.
void show_response_body(api_bench::ApiBenchRuntimeState& runtime, const BodyViewSelection& selection,
                        BodyViewState& state, const BodyViewServices& services, std::string& status);

// The folding JSON view of a body, filling the available area. A click on a line selects it
// and Ctrl+C over the view copies the selected line's text.
void show_json_view(const api_bench::SharedText& body, JsonViewCache& cache);
// The same for a text that is not shared (hashed every frame to tell bodies apart).
void show_json_view(std::string_view body, JsonViewCache& cache);

// The colours of one line of a line view.
using LineColourer = richtext::LayoutJob (*)(std::string_view line);
// The line view of any text (the JSON view's machinery): numbered lines wrapped at the view's
// width, only those in view laid out and coloured by `colour`; `foldable` gives JSON's fold
// toggles. `key` tells `text` apart from other texts (a changed key rebuilds the line table).
// `prepared`, when it holds the line table made for `key`, is taken over instead of scanning `text`
// (and its rows, when made for the view's width). `whole_bytes`, when not 0, says `text` is only the
// first lines of a text of that size still being counted: the scroll bar is sized for the whole
// as estimated from them, and the view says the body is still being prepared.
void show_line_view(std::string_view text, std::uint64_t key, JsonViewCache& cache, LineColourer colour, bool foldable,
                    std::optional<PreparedLines>* prepared = nullptr, std::uint64_t whole_bytes = 0);
// The text of a large textual body shown whole, prepared for the view of `kind` by a job of
// `runner` (on the spot when there is none): empty while it is prepared, or when the whole body
// was not kept. A body or kind other than the one prepared or being prepared starts anew. The
// rows are made for `width`, the view's width when the preparation starts. A body known to be
// UTF-8 also gets the table of its first whole lines on the spot (`first_lines`), for the view to
// show while the job runs.
std::optional<std::string_view> large_body_text(const api_bench::HttpResponseView& response, LargeBodyKind kind,
                                                LargeBodyText& cache, jobs::JobRunner* runner,
                                                const LineViewWidth& width);
// Takes a finished preparation into the cache: every frame, and between frames while ApiBench is
// hidden.
void take_prepared_large_body(LargeBodyText& cache);

// A coloured text in a scroll area (both directions), laid out only when `key` changes.
void show_text_job(const char* id, std::uint64_t key, TextJobCache& cache,
                   const std::function<richtext::LayoutJob()>& make_job);

// Save as…: asks for a path (proposed name, confirmation before replacing) and writes the body
// there in a job; poll_save_body, every frame, reports the outcome on the status line.
void start_save_body(const api_bench::HttpResponseView& response, BodySaveState& save, const BodyViewServices& services);
void poll_save_body(BodySaveState& save, const BodyViewServices& services, std::string& status);

// Open in browser: the body (the whole one when kept) is written to a private temporary file and
// handed to the system's program for it by a job of `runner` (on the spot when there is none); a
// body of which only part was kept is not opened, and the status line says why, as it says a
// failure when poll_open_in_browser takes it.
void start_open_in_browser(const api_bench::HttpResponseView& response, jobs::Job<void>& job, jobs::JobRunner* runner,
                           std::string& status);
void poll_open_in_browser(jobs::Job<void>& job, std::string& status);

// Copy: puts the body (the whole one when kept) on the clipboard; the status message.
std::string copy_response_body(const api_bench::HttpResponseView& response);
// Copy from the toolbar: the whole large body's text (repaired when it is not UTF-8) is made by a
// job of `runner` (on the spot when there is none); poll_copy_body, every frame, puts it on the
// clipboard and reports the outcome on the status line.
void start_copy_body(const api_bench::HttpResponseView& response, jobs::Job<api_bench::BodyCopy>& copy,
                     jobs::JobRunner* runner, std::string& status);
void poll_copy_body(jobs::Job<api_bench::BodyCopy>& copy, std::string& status);

}  // namespace wd::api_bench_ui

#pragma once
// The ApiBench files in the data folder: the projects, the send history and the preview flag.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_bench/records.hpp"
#include "api_bench/response.hpp"
#include "common/store.hpp"

namespace wd::api_bench {

inline constexpr const char* kProjectsFile = "api_bench_projects.json";
inline constexpr const char* kSendHistoryFile = "api_bench_send_history.json";
inline constexpr const char* kPreviewFile = "api_bench_preview.json";
inline constexpr std::uint32_t kSeedVersion = 5;
inline constexpr std::size_t kHistoryLimit = 12;
// The history file keeps at most this much of each body inline; a larger body is kept whole in a
// file of its own in kHistoryBodiesFolder beside it.
inline constexpr std::size_t kHistoryBodyCap = 256 * 1024;
inline constexpr const char* kHistoryBodiesFolder = "api_bench_send_history_bodies";

// ---- projects ----

// The seed store: the "ApiBench Playground" project with its "Playground" folder, fresh ids.
ProjectsStore seed_playground_project();
// The 34 demo requests of the seed folder, in order.
std::vector<RequestItem> seed_playground_requests();

// Merges the Playground seed into a store that is empty or older than the seed version, and sets
// the version. Does not save.
void apply_seed_upgrade(ProjectsStore& store);

// Loads the projects file. Never fails: a missing file is seeded and saved; a damaged one is
// moved aside (kept for the user) and the seed is used; one that cannot be read at all is left in
// place, the seed is used and nothing is saved over it; an old one gets the seed merged in; every
// load runs the algorithm and stage repairs and saves when they changed something. `report` says
// what the load found (for the one-time notice); `saved` gets the first failed save of the load.
ProjectsStore load_projects_store(wd::store::LoadReport* report = nullptr, wd::store::SaveResult* saved = nullptr);
// Writes the whole store; an error text to show on failure.
[[nodiscard]] wd::store::SaveResult save_projects_store(const ProjectsStore& store);

// A Cookie header for a send to `host` from a project's cookies: the enabled ones kept for that
// host with a non-blank name as "name=value" joined by "; ", none when there is no such cookie.
// A cookie with no host (typed by hand in an older store) goes nowhere; without `https`, a
// Secure one is left out.
std::optional<std::string> join_cookies(const ProjectItem& project, std::string_view host, bool https = true);

// ---- send history and preview flag ----

struct SendHistoryEntry {
  std::string method;  // as stored in the request
  std::string url;     // after substitution, without the query rows; credentials masked
  std::uint16_t status = 0;
  std::string status_text;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t body_bytes = 0;
  std::optional<std::string> error;
  std::uint64_t at = 0;
  HttpResponseView response;
  // The name of the file in kHistoryBodiesFolder holding the whole body; empty when the history
  // file holds it inline.
  std::string body_file;
  // The SHA-256 of that file's bytes (lower-case hex), checked when it is read; empty until the
  // file is written.
  std::string body_sha256;
};

// The entry recorded for a finished send, `at` now. A user name and password written in the
// URL are masked.
SendHistoryEntry make_history_entry(const std::string& method, const std::string& url,
                                    const HttpResponseView& response);
// Puts an entry at the front and keeps the newest twelve.
void push_history_entry(std::vector<SendHistoryEntry>& history, SendHistoryEntry entry);

// Reads the history, in file order; empty on any problem (an unreadable file is moved aside).
// The body files are not read here: an entry whose body is kept whole in its own file gets the
// file's place in `response.body_file` (read_history_body reads it when the response is shown).
// `unreadable` (when given) tells whether a history file was there but could not be read (it was
// kept aside, or left as it is): the body files beside it are then still its own.
std::vector<SendHistoryEntry> load_send_history(bool* unreadable = nullptr);
// Writes the body files of the entries that hold their whole body and are not on disk yet, then
// the history file, and removes the body files of entries that left it, except those named in
// `still_shown` (a response on screen or kept for a request still reads its body from there) and
// all of them with `keep_unnamed` (they may belong to a history file that could not be read).
// With `ours` (the body files this run wrote or read), a file it does not name is removed only
// when it is older than this run: a newer one is another Workdeck's on the same data folder.
// `digests` (when given) gets the SHA-256 of each body file written, by name.
[[nodiscard]] wd::store::SaveResult save_send_history(
    const std::vector<SendHistoryEntry>& entries,
    std::vector<std::pair<std::string, std::string>>* digests = nullptr,
    const std::vector<std::string>& still_shown = {}, bool keep_unnamed = false,
    const std::vector<std::string>* ours = nullptr);
// Removes the named files of the bodies folder (plain names only).
void remove_history_bodies(const std::vector<std::string>& names);
// Reads a body kept beside the history, checked as a store file is: a regular file of the
// recorded size whose bytes have the recorded digest. A file written before digests were kept
// can be checked only for its size and against the first bytes the history file holds inline;
// the rest of it is unchecked. An error text names what is wrong.
Result<SharedBytes> read_history_body(const HttpResponseView::BodyFile& file);
Result<std::vector<SendHistoryEntry>> parse_send_history(std::string_view text);
std::string serialize_send_history(const std::vector<SendHistoryEntry>& entries);
// The response as the history file keeps it: the body cut to kHistoryBodyCap bytes (text at a
// character boundary), `body_truncated` set when it was cut.
HttpResponseView capped_for_history(const HttpResponseView& response);

bool load_preview_prefs();
// Stores `always_show_large_preview` = true (nothing ever stores false).
[[nodiscard]] wd::store::SaveResult save_preview_prefs();

}  // namespace wd::api_bench

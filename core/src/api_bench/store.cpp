/*
 * Keeps the projects, the send history and the preview flag as JSON in the data folder. Loading
 * the projects reads, parses, merges the seed and repairs, in that order, and saves after a step
 * that changed something. A finished send becomes a masked entry at the front of a bounded list;
 * saving that list writes the large bodies first, then the JSON that names them, then sweeps the
 * leftovers. Loading the history gives each entry only the place, size and digest of its body
 * file, and the bytes are read and checked when the body is asked for.
 */
#include "common/clock.hpp"
#include "api_bench/store.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/json_record.hpp"
#include "common/reseal.hpp"
#include "common/seal.hpp"
#include "api_bench/http_send.hpp"
#include "api_bench/response_json.hpp"
#include "api_bench/text_forms.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "lists/ids.hpp"

namespace wd::api_bench {

namespace fs = std::filesystem;
using json::Json;

namespace {

// The upgrade finds the seed project by this name or the old one below, not by id, because every
// seed is built with fresh ids.
const char* kSeedProjectName = "ApiBench Playground";
// Still looked for, so that a store holding the old name is renamed in place and does not get a
// second seed project.
const char* kOldSeedProjectName = "API Playground";
const char* kSeedFolderName = "Playground";

}  // namespace

// ---- projects ----------------------------------------------------------------------------------

void apply_seed_upgrade(ProjectsStore& store) {
  ProjectsStore seed = seed_playground_project();
  // F points into P, and P is moved away in two of the branches below. Those branches read P.id
  // before the move and do not touch F; the branch that uses F only copies from it.
  ProjectItem& P = seed.items.front();
  FolderItem& F = P.folders.front();
  if (store.items.empty()) {
    store.selected = P.id;
    store.items.push_back(std::move(P));
  } else {
    ProjectItem* Q = nullptr;
    for (auto& p : store.items) {
      if (p.name == kOldSeedProjectName || p.name == kSeedProjectName) {
        Q = &p;
        break;
      }
    }
    if (Q) {
      // The project that was found keeps its id, its cookies and its other folders. Only the name,
      // the seed folder and, when empty, the globals change.
      Q->name = kSeedProjectName;
      FolderItem* folder = nullptr;
      for (auto& f : Q->folders) {
        if (f.name == kSeedFolderName) {
          folder = &f;
          break;
        }
      }
      if (folder) {
        // The lists of the seed folder are replaced whole, so edits made inside that folder do not
        // outlive an upgrade. The selections come along because they belong to the lists that are
        // replaced; the folder keeps its own id.
        folder->requests = F.requests;
        folder->selected_request = F.selected_request;
        folder->locals = F.locals;
        folder->selected_local = F.selected_local;
      } else {
        if (!Q->selected_folder) Q->selected_folder = F.id;
        Q->folders.insert(Q->folders.begin(), F);
      }
      // Filled only when there are none, so globals the user has set are not overwritten.
      if (Q->globals.empty()) Q->globals = P.globals;
    } else {
      if (!store.selected) store.selected = P.id;
      store.items.insert(store.items.begin(), std::move(P));
    }
  }
  // load_projects_store compares against this number, so a store that has projects is merged once
  // per seed version and not at each load.
  store.seed_version = kSeedVersion;
}

// Without a store path nothing is written and the default result goes back, which counts as
// success. The text is complete before the file is touched, so a store that cannot be serialized
// leaves the old file as it was.
wd::store::SaveResult save_projects_store(const ProjectsStore& store) {
  auto path = wd::store::store_path(kProjectsFile);
  if (!path) return {};
  auto text = serialize_projects_store(store);
  if (!text) return fail(text.error());
  return wd::store::write_atomic(*path, *text);
}

ProjectsStore load_projects_store(wd::store::LoadReport* report, wd::store::SaveResult* saved) {
  wd::store::LoadReport local;
  wd::store::LoadReport& r = report ? *report : local;
  r = wd::store::LoadReport{};
  wd::store::SaveResult first_failure;
  // first_failure starts as a success and takes the first error; later results do not replace it.
  // A failed save does not stop the load, since the store in memory can still be used.
  auto save = [&](const ProjectsStore& s) {
    auto st = save_projects_store(s);
    if (!st && first_failure) first_failure = st;
  };
  // Every return below goes through here, so `saved` is filled on each path, also when nothing was
  // saved.
  auto finish = [&](ProjectsStore s) {
    if (saved) *saved = first_failure;
    return s;
  };
  auto path = wd::store::store_path(kProjectsFile);
  if (!path) return finish(seed_playground_project());
  auto text = wd::store::load_text(*path, r);
  // Only a file that was not there at all is seeded and saved at once. A file that exists but gave
  // no text falls to the next branch, which saves nothing.
  if (!text && !r.existed) {
    ProjectsStore seed = seed_playground_project();
    save(seed);
    return finish(std::move(seed));
  }
  if (!text) {
    // Could not be read: the file stays as it is and is not saved over (the store refuses).
    return finish(seed_playground_project());
  }
  ProjectsStore store;
  Result<ProjectsStore> parsed = parse_projects_store(*text);
  if (parsed) {
    store = std::move(*parsed);
    r.loaded = true;
    // Credentials sealed under the built-in key are sealed again under the keyring key now, not
    // at the next edit: until then they open offline with the program alone.
    if (wd::seal::key_source() == wd::seal::KeySource::Keyring)
      if (auto doc = wd::json::parse_strict(*text, wd::json::kStoreDepth); doc && wd::seal::holds_built_in_sealed(*doc)) save(store);
  } else {
    // Keep what the user had: the file is moved aside before anything is saved over it.
    if (!wd::store::set_aside_damaged(r, parsed.error())) return finish(seed_playground_project());
    // This seed is not returned at once: it passes the version check and the repairs below just as
    // a parsed store does.
    store = seed_playground_project();
  }
  // An empty project list counts as outdated whatever its version, so a user who deleted every
  // project finds the seed again at the next load.
  if (store.items.empty() || store.seed_version < kSeedVersion) {
    apply_seed_upgrade(store);
    save(store);
  }
  bool repaired = false;
  // The call stands to the left of || so that it runs for every project. The other way round, the
  // first repaired project would short-circuit the rest and leave them unrepaired.
  for (auto& p : store.items) repaired = ensure_builtin_algorithms(p.algorithms) || repaired;
  if (repaired) save(store);
  // Reset so that the second save happens only when the stages themselves changed; algorithm
  // repairs are on their way to disk already.
  repaired = false;
  for (auto& p : store.items) repaired = ensure_default_stages(p) || repaired;
  if (repaired) save(store);
  return finish(std::move(store));
}

std::optional<std::string> join_cookies(const ProjectItem& project, std::string_view host, bool https) {
  // An empty jar, or a URL without a host, has nothing to send.
  if (project.cookies.empty() || host.empty()) return std::nullopt;
  std::string out;
  for (const KvItem& c : project.cookies) {
    // The host must match byte for byte: a cookie kept for example.com is not sent to
    // api.example.com, nor to Example.com. Two cookies a=1 and b=2 for the same host give "a=1;
    // b=2".
    if (!c.enabled || c.host.empty() || c.host != host || (c.secure && !https)) continue;
    const std::string_view name = trim(c.name);
    if (name.empty()) continue;
    if (!out.empty()) out += "; ";
    out.append(name);
    out += '=';
    out += c.value;
  }
  // A jar with cookies but none for this host gives no value at all, so the caller can leave the
  // header out instead of sending an empty one.
  if (out.empty()) return std::nullopt;
  return out;
}

// ---- send history ----------------------------------------------------------------------------------

SendHistoryEntry make_history_entry(const std::string& method, const std::string& url,
                                    const HttpResponseView& response) {
  SendHistoryEntry e;
  e.method = method;
  e.url = mask_url_credentials(url);
  e.status = response.status;
  e.status_text = response.status_text;
  e.elapsed_ms = response.elapsed_ms;
  e.body_bytes = response.body_bytes;
  e.error = response.error;
  e.at = unix_now_secs();
  // The masking below edits this copy, so the caller's response keeps its real headers and
  // cookies.
  e.response = clone_response_view(response);
  const std::size_t whole = response.body_full && *response.body_full ? (*response.body_full)->size() : 0;
  // A body of exactly the cap stays inline: 262144 bytes give no file name, 262145 bytes do. Only
  // the name is chosen here; save_send_history writes the file.
  if (whole > kHistoryBodyCap) e.body_file = lists::kind_id("body") + ".bin";
  // The history is written to disk: credentials and cookies are kept masked there.
  for (auto& [name, value] : e.response.headers) value = mask_header_value(name, value);
  // These are bare values without a header name, so the name that selects the masking rule is
  // supplied here.
  for (auto& cookie : e.response.set_cookies) cookie = mask_header_value("set-cookie", cookie);
  if (e.response.timeline) {
    // This takes a copy of the lines. A new timeline is built from the masked copy, and the one
    // the response came with is not edited in place.
    auto lines = e.response.timeline->lines();
    for (auto& line : lines)
      if (line.kind == TimelineKind::Request || line.kind == TimelineKind::Response) line.text = mask_header_line(line.text);
    e.response.timeline = make_timeline(std::move(lines));
  }
  return e;
}

// The oldest entries fall off the back: a thirteenth push leaves twelve. Only the list shrinks
// here; the body file of a dropped entry stays until the sweep at the end of save_send_history.
void push_history_entry(std::vector<SendHistoryEntry>& history, SendHistoryEntry entry) {
  history.insert(history.begin(), std::move(entry));
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
}

namespace {

// The response as the history keeps it: its body cut (see capped_for_history).
const auto kHistoryResponse = json::spelling(
    [](const Json& j, HttpResponseView& out) { return read_value(j, out); },
    [](const HttpResponseView& r) { return response_to_json(capped_for_history(r)); });

// These names are the keys in the file on disk, so changing one breaks the reading of histories
// already written. The two body file keys are not required, which lets entries with an inline body
// go without them.
const auto kHistoryEntryFields = json::record<SendHistoryEntry>(
    "SendHistoryEntry", json::required("method", &SendHistoryEntry::method),
    json::required("url", &SendHistoryEntry::url), json::required("status", &SendHistoryEntry::status),
    json::required("status_text", &SendHistoryEntry::status_text),
    json::required("elapsed_ms", &SendHistoryEntry::elapsed_ms),
    json::required("body_bytes", &SendHistoryEntry::body_bytes), json::field("error", &SendHistoryEntry::error),
    json::required("at", &SendHistoryEntry::at),
    json::required("response", &SendHistoryEntry::response, kHistoryResponse),
    json::field("body_file", &SendHistoryEntry::body_file, json::omitted_when_empty),
    json::field("body_sha256", &SendHistoryEntry::body_sha256, json::omitted_when_empty));

struct HistoryFile {
  std::vector<SendHistoryEntry> entries;
};

}  // namespace

// The unnamed pointer carries nothing but a type, which picks the field list for a history entry.
// As the return type is deduced, the body has to be seen before the first use.
const auto& stored_record(const SendHistoryEntry*) { return kHistoryEntryFields; }

namespace {

const auto kHistoryFileFields =
    json::record<HistoryFile>("SendHistoryStore", json::required("entries", &HistoryFile::entries));

// Both parse_send_history and load_send_history come through here, so the name check holds for
// either way in. A name such as "../x.bin" differs from its own file name "x.bin" and is cleared;
// the entry itself stays, with the part of the body held inline.
Result<std::vector<SendHistoryEntry>> history_from_json(const Json& doc) {
  auto file = json::read_new_record(kHistoryFileFields, doc);
  if (!file) return fail(file.error());
  // Only a plain name in the bodies folder is followed.
  for (SendHistoryEntry& e : file->entries)
    if (!e.body_file.empty() && fs::path(e.body_file).filename().string() != e.body_file) e.body_file.clear();
  return std::move(file->entries);
}

}  // namespace

Result<std::vector<SendHistoryEntry>> parse_send_history(std::string_view text) {
  auto doc = json::parse_strict(text, json::kStoreDepth);
  if (!doc) return fail(doc.error());
  return history_from_json(*doc);
}

HttpResponseView capped_for_history(const HttpResponseView& response) {
  HttpResponseView r = clone_response_view(response);
  r.body_full.reset();
  r.body_full_utf8 = false;
  const std::string& text = r.body_text();
  if (text.size() > kHistoryBodyCap) {
    // The text is longer than the cap, so text[cut] exists. If a three-byte character starts at
    // 262143, the byte at 262144 is a continuation byte and the cut steps back to 262143, leaving
    // that character out whole.
    std::size_t cut = kHistoryBodyCap;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    r.body = std::make_shared<const std::string>(text.substr(0, cut));
    r.body_truncated = true;
  }
  const Bytes& raw = r.raw();
  if (raw.size() > kHistoryBodyCap) {
    // Raw bytes are cut at exactly the cap, without regard to characters. For entries without a
    // digest, this is the head that read_history_body compares with the file.
    r.body_raw = std::make_shared<const Bytes>(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(kHistoryBodyCap));
    r.body_truncated = true;
  }
  return r;
}

std::string serialize_send_history(const std::vector<SendHistoryEntry>& entries) {
  return json::to_pretty(json::write_record(kHistoryFileFields, HistoryFile{entries}));
}

std::vector<SendHistoryEntry> load_send_history(bool* unreadable) {
  wd::store::LoadReport report;
  auto loaded = wd::store::load_store<std::vector<SendHistoryEntry>>(kSendHistoryFile, history_from_json, &report);
  // True both for a damaged file and for one that could not be read, but not for a missing one. A
  // caller can turn it into `keep_unnamed` for save_send_history, so that bodies of the unread
  // history are not swept away.
  if (unreadable) *unreadable = report.existed && !report.loaded;
  if (!loaded) return {};
  auto path = wd::store::store_path(kSendHistoryFile);
  for (SendHistoryEntry& e : *loaded) {
    if (e.body_file.empty() || !path) continue;
    auto file = std::make_shared<HttpResponseView::BodyFile>();
    file->path = (path->parent_path() / kHistoryBodiesFolder / e.body_file).string();
    // The size recorded at the time of the send; read_history_body refuses a file of any other
    // length.
    file->size = e.response.body_bytes;
    file->sha256 = e.body_sha256;
    // The inline bytes serve as a check only when the entry has no digest.
    if (file->sha256.empty() && e.response.body_raw && !e.response.body_raw->empty()) file->head = e.response.body_raw;
    e.response.body_file = std::move(file);
  }
  return std::move(*loaded);
}

namespace {

// Writes the high half of each byte first, so 0x0F becomes "0f". The writer and the reader of body
// files both use it, which is why digests can be compared as plain strings.
std::string hex_of(std::string_view digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  return hex_of(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace

Result<SharedBytes> read_history_body(const HttpResponseView::BodyFile& file) {
  // Read into the one buffer the response keeps, hashed as it arrives: memory holds the body once.
  Bytes bytes;
  // The size comes from the history file, so it is used for reserving memory only when it is
  // within the limit for a response.
  if (file.size <= kMaxResponseBody) bytes.reserve(static_cast<std::size_t>(file.size));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const bool hashing = !file.sha256.empty();
  if (hashing && (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1))
    return fail("the kept body " + file.path + " cannot be checked: no SHA-256 at hand");
  std::uint64_t seen = 0;
  auto read = wd::store::read_chunks(
      file.path,
      [&](std::string_view chunk) {
        seen += chunk.size();
        // With a recorded size of 100 and chunks of 64 bytes, the first chunk is kept and the
        // second, which brings the count to 128, is only counted. The size test below then fails,
        // so the incomplete buffer is never handed out.
        if (seen > file.size) return true;  // counted for the message, not kept
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        if (hashing) EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
        return true;
      },
      kMaxResponseBody + 1);
  if (!read) return fail(read.error());
  if (seen != file.size)
    return fail("the kept body " + file.path + " holds " + std::to_string(seen) + " bytes instead of " +
                std::to_string(file.size));
  bool changed = false;
  if (hashing) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    changed = EVP_DigestFinal_ex(digest.get(), out, &len) != 1 ||
              hex_of(std::string_view(reinterpret_cast<const char*>(out), len)) != file.sha256;
  } else if (file.head) {
    // The length is compared first, so that memcmp does not read past the end of a body shorter
    // than its head.
    changed = file.head->size() > bytes.size() || std::memcmp(file.head->data(), bytes.data(), file.head->size()) != 0;
  }
  if (changed) return fail("the kept body " + file.path + " was changed since it was written");
  return std::make_shared<const Bytes>(std::move(bytes));
}

// The files in the bodies folder that no entry names and that are not still shown go; with
// `ours`, only those and the ones older than this run (another Workdeck on the same data folder
// writes its own).
void remove_stray_history_bodies(const std::vector<SendHistoryEntry>& entries,
                                 const std::vector<std::string>& still_shown, const std::vector<std::string>* ours);

// When this run began: a body file written since, that this run did not write, is another run's.
const fs::file_time_type kRunStart = fs::file_time_type::clock::now();

wd::store::SaveResult save_send_history(const std::vector<SendHistoryEntry>& entries,
                                        std::vector<std::pair<std::string, std::string>>* digests,
                                        const std::vector<std::string>& still_shown, bool keep_unnamed,
                                        const std::vector<std::string>* ours) {
  auto path = wd::store::store_path(kSendHistoryFile);
  if (!path) return {};
  // The large bodies first, each once: the history file never names a body that is not there.
  const fs::path folder = path->parent_path() / kHistoryBodiesFolder;
  std::vector<SendHistoryEntry> stored = entries;  // shares the bodies; gets the digests
  for (SendHistoryEntry& e : stored) {
    if (e.body_file.empty()) continue;
    const fs::path file = folder / e.body_file;
    std::error_code ec;
    // An entry loaded from disk does not hold its whole body in memory. Its file is there already,
    // and it goes into the new history with the name and digest it came with.
    if (!e.response.body_full || !*e.response.body_full) continue;
    const Bytes& whole = **e.response.body_full;
    const std::string_view bytes(reinterpret_cast<const char*>(whole.data()), whole.size());
    if (e.body_sha256.empty()) e.body_sha256 = sha256_hex(bytes);
    // The digest is filled in on the local copy, so this is how the caller learns it for its own
    // entries. It is reported also when the file turns out to be on disk already.
    if (digests) digests->emplace_back(e.body_file, e.body_sha256);
    if (fs::exists(file, ec) && fs::file_size(file, ec) == whole.size()) continue;
    auto written = wd::store::write_atomic(file, bytes);
    // Returning here leaves the previous history file in place, still naming the bodies it had.
    if (!written) return written;
  }
  auto saved = wd::store::write_atomic(*path, serialize_send_history(stored));
  if (!saved) return saved;
  // The sweep comes last: had the history not been saved, the old one on disk would still name the
  // files removed here.
  if (!keep_unnamed) remove_stray_history_bodies(entries, still_shown, ours);
  return saved;
}

void remove_stray_history_bodies(const std::vector<SendHistoryEntry>& entries,
                                 const std::vector<std::string>& still_shown, const std::vector<std::string>* ours) {
  auto path = wd::store::store_path(kSendHistoryFile);
  if (!path) return;
  const fs::path folder = path->parent_path() / kHistoryBodiesFolder;
  std::vector<std::string> kept = still_shown;
  for (const SendHistoryEntry& e : entries)
    if (!e.body_file.empty()) kept.push_back(e.body_file);
  std::error_code ec;
  std::vector<fs::path> gone;
  // Files are gathered first and removed after the loop, because removing them during the walk
  // leaves open what the iterator still visits. A missing folder sets `ec`, and the loop does not
  // run.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    if (ours && std::find(ours->begin(), ours->end(), name) == ours->end()) {
      std::error_code time_ec;
      const auto written = fs::last_write_time(it->path(), time_ec);
      // A file whose time cannot be read is kept as if it were new. With `ours` holding only
      // a.bin, an unnamed b.bin written after the start stays, while one left from the day before
      // goes.
      if (time_ec || written >= kRunStart) continue;
    }
    gone.push_back(it->path());
  }
  for (const fs::path& file : gone) {
    fs::remove(file, ec);
    wd::store::forget_pending_save(file);
  }
}

void remove_history_bodies(const std::vector<std::string>& names) {
  auto path = wd::store::store_path(kSendHistoryFile);
  if (!path) return;
  for (const std::string& name : names) {
    // The same test as in history_from_json keeps the removal inside the bodies folder:
    // "sub/a.bin" and "../a.bin" are passed over.
    if (name.empty() || fs::path(name).filename().string() != name) continue;
    const fs::path file = path->parent_path() / kHistoryBodiesFolder / name;
    std::error_code ec;
    fs::remove(file, ec);
    wd::store::forget_pending_save(file);
  }
}

namespace {

struct PreviewPrefs {
  bool always_show_large_preview = false;
};
const auto kPreviewFields = json::record<PreviewPrefs>(
    "ApiBenchPreviewPrefs", json::field("always_show_large_preview", &PreviewPrefs::always_show_large_preview));

}  // namespace

bool load_preview_prefs() {
  auto loaded = wd::store::load_store<PreviewPrefs>(
      kPreviewFile, [](const Json& doc) { return json::read_new_record(kPreviewFields, doc); });
  // A missing or unreadable file reads as false, the same as the field's default.
  return loaded && loaded->always_show_large_preview;
}

wd::store::SaveResult save_preview_prefs() {
  return wd::store::save_store_queued(kPreviewFile, json::write_record(kPreviewFields, PreviewPrefs{true}));
}

}  // namespace wd::api_bench

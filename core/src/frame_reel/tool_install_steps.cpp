// The three installs: voice change (sherpa-onnx's speech program, a ZipVoice model, the vocoder),
// Whisper (a GGML model, whisper-cli) and the foreground split (the separator, a Spleeter model).
#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>
#include <vector>

#include "common/archive.hpp"
#include "common/download.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/store.hpp"
#include "frame_reel/separate.hpp"
#include "frame_reel/speech_models.hpp"
#include "frame_reel/tool_install.hpp"
#include "frame_reel/voice_tools.hpp"
#include "platform/platform.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

// ---- settings ----------------------------------------------------------------------------------

Result<ToolSources> read_tool_sources(std::string_view text) {
  // Starts from the default sources and overwrites only the members present, so a partial file is
  // enough. The first wrong member ends the read with an error, and nothing of the half-filled
  // value reaches the caller.
  auto doc = json::parse_strict(text, json::kStoreDepth);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("tool sources: not an object");
  ToolSources s;
  auto text_member = [&](const char* name, std::string& out) -> std::string {
    auto it = doc->find(name);
    if (it == doc->end()) return {};
    if (!it->is_string()) return std::string(name) + ": not a text";
    out = it->get<std::string>();
    while (!out.empty() && out.back() == '/' && std::string_view(name) != "mirrors") out.pop_back();
    return {};
  };
  // Pairs each member name with the field it fills, so a new text setting needs one more pair
  // here. A present member that is not a string, null included, is an error and does not fall back
  // to the default.
  for (auto [name, field] : {std::pair{"sherpa_releases", &s.sherpa_releases}, std::pair{"whisper_hub", &s.whisper_hub},
                             std::pair{"whisper_hub_mirror", &s.whisper_hub_mirror},
                             std::pair{"whisper_release_list", &s.whisper_release_list},
                             std::pair{"whisper_releases", &s.whisper_releases},
                             std::pair{"whisper_asset", &s.whisper_asset},
                             std::pair{"voice_program_asset", &s.voice_program_asset},
                             std::pair{"split_program_asset", &s.split_program_asset},
                             std::pair{"platform", &s.platform}}) {
    if (auto e = text_member(name, *field); !e.empty()) return fail(e);
  }
  if (auto it = doc->find("mirrors"); it != doc->end()) {
    if (auto e = json::read_value(*it, s.mirror_prefixes); !e.empty()) return fail("mirrors: " + e);
  }
  if (auto it = doc->find("pins"); it != doc->end()) {
    if (!it->is_array()) return fail("pins: not a list");
    for (const auto& p : *it) {
      PinnedAsset pin;
      if (!p.is_object()) return fail("pins: an entry is not an object");
      // All four members are required for a pin. Only their type is checked here; the digest's
      // length is tested where pins are looked up, so an entry with a short digest loads but is
      // never matched.
      for (auto [name, field] : {std::pair{"platform", &pin.platform}, std::pair{"asset", &pin.asset},
                                 std::pair{"url", &pin.url}, std::pair{"sha256", &pin.sha256}}) {
        auto f = p.find(name);
        if (f == p.end() || !f->is_string()) return fail(std::string("pins: ") + name + " missing");
        *field = f->get<std::string>();
      }
      s.pins.push_back(std::move(pin));
    }
  }
  return s;
}

ToolSources load_tool_sources() {
  // Without a store path, or when loading fails, the built-in defaults are returned, so callers
  // always get usable values and no error.
  auto path = store::store_path(kToolSourcesFile);
  if (!path) return {};
  // The store hands over a parsed document, which is written back to text so that
  // read_tool_sources stays the one place that checks the members.
  auto loaded = store::load_json<ToolSources>(*path, [](const json::Json& doc) {
    return read_tool_sources(json::to_compact(doc));
  });
  return loaded ? *loaded : ToolSources{};
}

std::optional<fs::path> tool_folder(std::string_view tool) {
  auto data = platform::data_dir();
  if (!data) return std::nullopt;
  return *data / "tools" / std::string(tool);
}

// ---- shared steps ------------------------------------------------------------------------------

namespace {

// Carries over what all downloads of one install share. The URLs and the target are left empty for
// the caller or for fetch_pinned_program to fill, and min_bytes keeps its default of 1,000,000
// unless the caller changes it.
FetchRequest fetch_request(const InstallRun& run, const std::string& prefix) {
  FetchRequest r;
  r.progress_prefix = prefix;
  r.on_progress = run.progress;
  r.cancel = run.cancel;
  return r;
}

void say(const InstallRun& run, const std::string& text) {
  if (run.progress) run.progress(text);
}

// Drops the error code on purpose: it is called for clean-up, where the result or error already in
// hand matters more than a file that could not be deleted.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// A model archive's digest, checked only when one is pinned for it.
Status check_model_pin(const ToolSources& sources, const std::string& name, const fs::path& file) {
  // The lookup fails when no pin fits this name and platform, which here means there is nothing to
  // compare, so the check passes. With a pin, a file that cannot be hashed fails just like a wrong
  // digest, with the hashing error in place of the digest.
  auto pin = pinned_asset(sources, name);
  if (!pin) return {};
  auto digest = download::sha256_file(file);
  if (digest && download::same_digest(*digest, pin->sha256)) return {};
  return fail(digest_mismatch_text(name, pin->sha256, digest ? *digest : digest.error()));
}

// Downloads a tar.bz2 from `url` (and its mirrors) into `tools`, checks its pin when it has one,
// unpacks it into `into` and removes it.
Status fetch_and_untar(const InstallRun& run, const std::string& prefix, const std::string& url,
                       const std::string& name, const fs::path& tools, const fs::path& into,
                       const std::string& small_word, const std::string& unpack_detail) {
  FetchRequest req = fetch_request(run, prefix);
  req.urls = mirror_candidates(url, run.sources.mirror_prefixes);
  req.target = tools / name;
  // Captures the word by value because the callback is stored in the request; it also leaves out
  // the URL that the default text would name.
  req.too_small_text = [small_word](std::uint64_t n, const std::string&) {
    return small_word + " too small (" + std::to_string(n) + ")";
  };
  auto got = download_first(req, run.sources);
  if (!got) return fail(got.error());
  // The check has to come before unpacking, so that nothing from a mismatched archive lands in
  // `into`. The archive is deleted on a mismatch.
  if (auto st = check_model_pin(run.sources, name, req.target); !st) {
    remove_quietly(req.target);
    return st;
  }
  auto unpacked = archive::untar_bz2(req.target, into, run.cancel);
  // Removed before the outcome is looked at, so the archive goes away on success and on failure
  // alike and the next run downloads it afresh.
  remove_quietly(req.target);
  if (!unpacked) return fail(unpack_detail + ": " + unpacked.error());
  return {};
}

// Downloads the pinned program archive, checks its digest and unpacks it into <tools>/program.
Status fetch_program(const InstallRun& run, const std::string& prefix, const std::string& asset, const fs::path& tools,
                     const std::string& small_word, const std::string& unpack_detail) {
  FetchRequest req = fetch_request(run, prefix);
  req.too_small_text = [small_word](std::uint64_t n, const std::string&) {
    return small_word + " too small (" + std::to_string(n) + ")";
  };
  // URLs and target stay unset here because fetch_pinned_program fills them from the pin. An asset
  // without a pin therefore fails before any download, unlike the model archives of
  // fetch_and_untar, whose pin is optional.
  auto archive_path = fetch_pinned_program(run.sources, asset, tools, req);
  if (!archive_path) return fail(archive_path.error());
  auto unpacked = archive::untar_bz2(*archive_path, tools / "program", run.cancel);
  remove_quietly(*archive_path);
  if (!unpacked) return fail(unpack_detail + ": " + unpacked.error());
  return {};
}

// What an install puts into its folders, taken away again unless the install succeeds: a failed
// install leaves the folders as it found them.
class NewEntries {
 public:
  // Records the folders' direct children at this moment. It must be created before anything is
  // unpacked, since whatever is already there counts as belonging to the user and is left alone by
  // the destructor.
  explicit NewEntries(std::vector<fs::path> folders) : folders_(std::move(folders)) {
    for (const auto& f : folders_) before_.push_back(entries_of(f));
  }
  // Not copyable: a copy would carry its own kept_ flag, and its destructor could delete entries
  // that the other object was told to keep.
  NewEntries(const NewEntries&) = delete;
  NewEntries& operator=(const NewEntries&) = delete;
  // Runs on every early return of the install. It lists the folders again and deletes each child
  // that was not in the first listing, with its whole content: if "models" held {a} and now holds
  // {a, b}, only b goes. Errors are ignored, as a destructor has no way to report them.
  ~NewEntries() {
    if (kept_) return;
    for (std::size_t i = 0; i < folders_.size(); ++i)
      for (const auto& e : entries_of(folders_[i]))
        if (!before_[i].contains(e)) {
          std::error_code ec;
          fs::remove_all(e, ec);
        }
  }
  void keep() { kept_ = true; }

 private:
  // Lists one level only and does not descend. The error-code overloads keep it from throwing on a
  // folder that is missing or unreadable, which gives an empty set.
  static std::set<fs::path> entries_of(const fs::path& folder) {
    std::set<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.insert(it->path());
    return out;
  }
  std::vector<fs::path> folders_;
  std::vector<std::set<fs::path>> before_;
  bool kept_ = false;
};

// Folders that already exist are no error for create_directories, so a repeated install passes
// here. The second call is skipped after a failure so that it cannot overwrite the first error
// code.
Status make_tools(const fs::path& tools) {
  std::error_code ec;
  fs::create_directories(tools / "program", ec);
  if (!ec) fs::create_directories(tools / "models", ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

// ---- voice change ------------------------------------------------------------------------------

Result<std::string> install_voice_tool(const fs::path& tools, std::string_view model_id, const InstallRun& run) {
  const AppLocale lang = run.lang;
  // Wraps a detail in the translated failure text; each error exit below goes through it, so the
  // details themselves stay untranslated.
  auto failed = [&](const std::string& detail) { return fail(tr_fmt(lang, TextKey::voice_change_install_failed, {detail})); };
  if (tools.empty()) return failed("no app data dir");
  if (auto st = make_tools(tools); !st) return failed(st.error());
  const std::string prefix(lookup_text(lang, TextKey::downloading_the_voice_model));
  say(run, prefix);
  const VoiceModelSpec& spec = voice_model_spec(model_id);

  // Downloads only when the look-up misses, then looks again: a cleanly unpacked archive may still
  // lack the program, and that should be named here and not as a later model error.
  if (!find_tool_program(tools, "sherpa-onnx-offline-tts")) {
    if (auto st = fetch_program(run, prefix, run.sources.voice_program_asset, tools, "voice tool archive",
                                "could not unpack the voice tool");
        !st)
      return failed(st.error());
    if (!find_tool_program(tools, "sherpa-onnx-offline-tts")) return failed("archive had no sherpa-onnx-offline-tts");
  }

  auto lookup = find_voice_tool_files(tools, spec);
  // The look-up names one missing thing as text, and only these three call for the model archive.
  // If something else is missing, such as the vocoder, the large archive is not fetched again. The
  // strings must match those of find_voice_tool_files exactly.
  const bool model_there = lookup.files || (lookup.missing != "encoder missing" && lookup.missing != "decoder missing" &&
                                            lookup.missing != "tts missing");
  if (!model_there) {
    const std::string name(spec.archive);
    if (auto st = fetch_and_untar(run, prefix, run.sources.sherpa_releases + "/tts-models/" + name, name, tools,
                                  tools / "models", "model archive", "could not unpack the voice model");
        !st)
      return failed(st.error());
    lookup = find_voice_tool_files(tools, spec);
    if (lookup.missing == "encoder missing") return failed("model archive had no encoder");
  }

  const fs::path vocoder = tools / "models" / "vocos_24khz.onnx";
  std::error_code ec;
  // A copy anywhere the search in the models folder reaches counts too, so a vocoder placed
  // elsewhere than the default path is not downloaded a second time.
  if (!fs::is_regular_file(vocoder, ec) && !find_file_named(tools / "models", "vocos_24khz.onnx")) {
    FetchRequest req = fetch_request(run, prefix);
    req.urls = mirror_candidates(run.sources.sherpa_releases + "/vocoder-models/vocos_24khz.onnx",
                                 run.sources.mirror_prefixes);
    req.target = vocoder;
    auto got = download_first(req, run.sources);
    if (!got) return failed(got.error());
    // The vocoder is a single file written straight to its final place, so a mismatched one must
    // be deleted; otherwise the next run would find it by name and skip both download and check.
    if (auto st = check_model_pin(run.sources, "vocos_24khz.onnx", vocoder); !st) {
      remove_quietly(vocoder);
      return failed(st.error());
    }
  }
  // Looked up again because the vocoder may have arrived since the last look-up. Success is
  // reported only when the complete set of files is found.
  lookup = find_voice_tool_files(tools, spec);
  if (!lookup.files) return failed("voice model missing (" + lookup.missing + ")");
  return std::string(lookup_text(lang, TextKey::voice_change_installed));
}

// ---- Whisper -----------------------------------------------------------------------------------

std::vector<std::string> whisper_archive_urls(const ToolSources& sources, std::string_view list_json) {
  // Yields three or four URLs: at most one from the release list, then the fixed tags that differ
  // from it. If the list gives the v1.9.0 address, the order is v1.9.0, v1.9.2, b4938. A list that
  // does not parse or is not an array just leaves the fixed ones.
  std::vector<std::string> urls;
  const std::string& asset = sources.whisper_asset;
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      if (low(a[i]) != low(b[i])) return false;
    }
    return true;
  };
  if (!list_json.empty()) {
    auto doc = json::parse_strict(list_json, json::kPeerDepth);
    if (doc && doc->is_array()) {
      for (const auto& release : *doc) {
        // Stops at the first release that has the asset, in the order the list gives them; the
        // inner break leaves only that release's assets. Malformed releases and assets are skipped
        // one by one, so a single bad entry does not spoil the rest.
        if (!urls.empty()) break;
        if (!release.is_object()) continue;
        auto assets = release.find("assets");
        if (assets == release.end() || !assets->is_array()) continue;
        for (const auto& a : *assets) {
          if (!a.is_object()) continue;
          auto name = a.find("name");
          auto url = a.find("browser_download_url");
          if (name == a.end() || url == a.end() || !name->is_string() || !url->is_string()) continue;
          if (same(name->get<std::string>(), asset)) {
            urls.push_back(url->get<std::string>());
            break;
          }
        }
      }
    }
  }
  for (const char* tag : {"v1.9.2", "v1.9.0", "b4938"}) {
    std::string u = sources.whisper_releases + "/" + tag + "/" + asset;
    if (std::find(urls.begin(), urls.end(), u) == urls.end()) urls.push_back(std::move(u));
  }
  return urls;
}

namespace {

// The list is optional: a transport error or a status outside 200 to 299 gives an empty text, and
// whisper_archive_urls then works from its fixed tags. A cancel during this request also comes
// back as empty and is noticed by the caller's loop.
std::string fetch_release_list(const ToolSources& sources, const std::atomic<bool>* cancel) {
  http::Request req;
  req.url = sources.whisper_release_list + "?per_page=20";
  req.headers = {{"Accept", "application/vnd.github+json"},
                 {"X-GitHub-Api-Version", "2022-11-28"},
                 {"User-Agent", sources.user_agent}};
  req.connect_timeout = sources.connect_timeout;
  req.total_timeout = sources.timeout;
  req.cancel = cancel;
  auto r = http::send(req);
  if (!r || r->status < 200 || r->status > 299) return {};
  return std::move(r->body);
}

}  // namespace

Result<std::string> install_whisper(const fs::path& tools, std::string_view model_id, const InstallRun& run) {
  const AppLocale lang = run.lang;
  auto failed = [&](const std::string& detail) { return fail(tr_fmt(lang, TextKey::whisper_install_failed, {detail})); };
  if (tools.empty()) return failed("no app data dir");
  if (auto st = make_tools(tools); !st) return failed(st.error());
  const std::string prefix(lookup_text(lang, TextKey::installing_whisper));
  say(run, prefix);
  const WhisperModelSpec& spec = whisper_model_spec(model_id);
  const char* path_env = std::getenv("PATH");

  const fs::path model = tools / "models" / std::string(spec.file);
  std::error_code ec;
  // The trailing !ec is needed: on failure file_size returns the largest possible value, which
  // would pass the size comparison. A file below the minimum counts as absent and is downloaded
  // again.
  const bool have_model = fs::is_regular_file(model, ec) && fs::file_size(model, ec) >= spec.min_bytes && !ec;
  if (!have_model) {
    FetchRequest req = fetch_request(run, prefix);
    const std::string tail = "/resolve/main/" + std::string(spec.file);
    // Four addresses: the hub with and without the download query, then the mirror in the same two
    // forms. The mirror prefixes of the settings are not applied here.
    req.urls = {run.sources.whisper_hub + tail + "?download=true", run.sources.whisper_hub + tail,
                run.sources.whisper_hub_mirror + tail + "?download=true", run.sources.whisper_hub_mirror + tail};
    req.target = model;
    req.min_bytes = spec.min_bytes;
    req.too_small_text = [](std::uint64_t n, const std::string& url) {
      return "model too small (" + std::to_string(n) + " from " + url + ")";
    };
    auto got = download_first(req, run.sources);
    if (!got) return failed(got.error());
  }

  // The model is fetched before this step and stays if it fails, so a user who then puts
  // whisper-cli on PATH and runs the install again does not download the model twice.
  if (!whisper_cli_path(tools, path_env)) {
    if (run.sources.whisper_asset.empty())
      return failed("no whisper-cli build is published for " + run.sources.platform +
                    ": put whisper-cli on PATH or in " + (tools / "program").string());
    const auto urls = whisper_archive_urls(run.sources, fetch_release_list(run.sources, run.cancel));
    // Holds the reason of the latest failed candidate; it is shown only when no URL leads to a
    // working program.
    std::string last = "no " + run.sources.whisper_asset;
    const fs::path zip = tools / "whisper-bin.zip";
    bool found = false;
    for (const auto& url : urls) {
      if (run.cancel && run.cancel->load()) return failed("cancelled");
      FetchRequest req = fetch_request(run, prefix);
      // One URL per request, because the pin below is matched by the exact URL it came from. With
      // the whole list in one request, the loop could not tell which address delivered the file.
      req.urls = {url};
      req.target = zip;
      req.min_bytes = 100'001;
      req.too_small_text = [](std::uint64_t n, const std::string& u) {
        return "zip too small (" + std::to_string(n) + " from " + u + ")";
      };
      auto got = download_first(req, run.sources);
      if (!got) {
        if (got.error() == "cancelled") return failed("cancelled");
        last = got.error();
        continue;
      }
      const PinnedAsset* pin = nullptr;
      // Matches on platform and URL, not on the asset name as pinned_asset does, since the builds
      // under different tags share one file name but not one digest. Each candidate address
      // therefore needs its own pin.
      for (const auto& p : run.sources.pins)
        if (p.platform == run.sources.platform && p.url == url && p.sha256.size() == 64) pin = &p;
      auto digest = download::sha256_file(zip);
      // A missing pin, an unreadable file and a wrong digest all delete the zip and move on to the
      // next URL, so nothing is unpacked without a match.
      if (!pin || !digest || !download::same_digest(*digest, pin->sha256)) {
        remove_quietly(zip);
        last = !pin ? url + " is not pinned for " + run.sources.platform + ": add its SHA-256 to the setting " +
                          std::string(kPinsSetting)
                    : digest_mismatch_text(run.sources.whisper_asset, pin->sha256, digest ? *digest : digest.error());
        continue;
      }
      archive::UnpackOptions o;
      o.unsafe = archive::UnpackOptions::Unsafe::Skip;
      o.cancel = run.cancel;
      auto unpacked = archive::unpack(zip, tools / "program", o);
      remove_quietly(zip);
      // A failed unpack ends the install, whereas a failed download, a failed check or a zip
      // without the program lets the next URL have its turn.
      if (!unpacked) return failed(unpacked.error());
      if (whisper_cli_path(tools, path_env)) {
        found = true;
        break;
      }
      last = "zip had no whisper-cli";
    }
    if (!found) return failed(last);
  }
  if (!whisper_cli_path(tools, path_env) || !whisper_model_path(tools, spec)) return failed("whisper-cli or model missing");
  return std::string(lookup_text(lang, TextKey::whisper_installed));
}

// ---- foreground split --------------------------------------------------------------------------

Result<std::string> install_splitter(const fs::path& tools, std::string_view model_id, const InstallRun& run) {
  const AppLocale lang = run.lang;
  auto failed = [&](const std::string& detail) {
    return fail(tr_fmt(lang, TextKey::foreground_split_install_failed, {detail}));
  };
  if (tools.empty()) return failed("no app data dir");
  if (auto st = make_tools(tools); !st) return failed(st.error());
  const std::string prefix(lookup_text(lang, TextKey::installing_foreground_split));
  say(run, prefix);
  const SplitModelSpec& spec = split_model_spec(model_id);
  // Comes after make_tools so that both folders exist when they are listed. From here on, each
  // failing return removes the new entries in them, including a program that unpacked well before
  // the model step failed.
  NewEntries undo({tools / "program", tools / "models"});

  if (!find_separator(tools)) {
    if (auto st = fetch_program(run, prefix, run.sources.split_program_asset, tools, "separator archive",
                                "could not unpack the separator");
        !st)
      return failed(st.error());
    if (!find_separator(tools)) return failed("archive had no sherpa-onnx-offline-source-separation");
  }
  const fs::path models = tools / "models";
  // Both halves of the model are needed, so one missing file fetches the whole archive again. The
  // second look-up catches an archive that unpacked without them.
  if (!find_file_named(models, spec.vocals) || !find_file_named(models, spec.accompaniment)) {
    const std::string name(spec.archive);
    if (auto st = fetch_and_untar(run, prefix, run.sources.sherpa_releases + "/source-separation-models/" + name, name,
                                  tools, models, "model archive", "could not unpack the separation model");
        !st)
      return failed(st.error());
    if (!find_file_named(models, spec.vocals) || !find_file_named(models, spec.accompaniment))
      return failed("model archive had no vocals and accompaniment files");
  }
  if (!split_tool_ready(tools, spec)) return failed("separator or model missing");
  // Must stay after the last check: any return before this line lets the destructor take the new
  // files away, and a return after it keeps them.
  undo.keep();
  return std::string(lookup_text(lang, TextKey::foreground_split_installed));
}

}  // namespace wd::frame_reel

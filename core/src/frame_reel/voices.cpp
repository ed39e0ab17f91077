/*
 * Keeps a stored list of voice files and one selection, reading the store at the start of each
 * operation and writing it back after a change. The rule it upholds is that a selection is one of
 * the listed paths, so dropping a path also clears a selection that pointed at it. Callers that
 * pass a SaveResult get the outcome of a write; when no write happens, their value is left as it
 * was.
 */
#include "frame_reel/voices.hpp"

#include <algorithm>
#include <filesystem>

#include "frame_reel/records.hpp"

namespace wd::frame_reel {

namespace {

bool regular_file(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

void save(const VoiceStore& store, store::SaveResult* saved) {
  auto r = save_voice_sources(store);
  if (saved) *saved = r;
}

}  // namespace

std::vector<std::string> voice_source_paths(store::SaveResult* saved) {
  VoiceStore store = load_voice_sources();
  const std::size_t before = store.paths.size();
  std::erase_if(store.paths, [](const std::string& p) { return !regular_file(p); });
  bool changed = store.paths.size() != before;
  if (store.selected && std::find(store.paths.begin(), store.paths.end(), *store.selected) == store.paths.end()) {
    store.selected.reset();
    changed = true;
  }
  if (changed) save(store, saved);
  return store.paths;
}

std::optional<std::string> selected_voice_source() {
  const auto paths = voice_source_paths();
  // The reload picks up the selection; it is still checked against the returned list, because a
  // failed save would leave a vanished path selected in the store.
  const VoiceStore store = load_voice_sources();
  if (store.selected && std::find(paths.begin(), paths.end(), *store.selected) != paths.end()) return store.selected;
  return std::nullopt;
}

bool pick_voice_source(const std::string& path, store::SaveResult* saved) {
  VoiceStore store = load_voice_sources();
  std::erase_if(store.paths, [](const std::string& p) { return !regular_file(p); });
  const bool known = std::find(store.paths.begin(), store.paths.end(), path) != store.paths.end();
  if (!known) store.paths.push_back(path);
  store.selected = path;
  save(store, saved);
  return known;
}

void select_voice_source(const std::string& path, store::SaveResult* saved) {
  VoiceStore store = load_voice_sources();
  if (std::find(store.paths.begin(), store.paths.end(), path) == store.paths.end() || !regular_file(path)) return;
  store.selected = path;
  save(store, saved);
}

void remove_voice_source(const std::string& path, store::SaveResult* saved) {
  VoiceStore store = load_voice_sources();
  std::erase(store.paths, path);
  // An unset selection compares unequal to a path, so it needs no test of its own.
  if (store.selected == path) store.selected.reset();
  save(store, saved);
}

}  // namespace wd::frame_reel

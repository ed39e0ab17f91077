/*
 * Turns the reel editor's state and the user's caption presets into stored text and back, and
 * decides when the state needs saving. Tables of field names drive both directions through the
 * records helpers. Loading reads the document, or takes defaults when there is none, and then
 * forces the numbers into range. EditStateSaver remembers the last state it wrote and skips a save
 * that would change nothing, or, if asked, nothing but the view. The lane key functions pack a
 * path and its stream into one string and take it apart again.
 */
#include "frame_reel/edit_state.hpp"

#include <algorithm>
#include <cmath>

#include "frame_reel/records_json.hpp"

namespace wd::frame_reel {

using records::Json;

namespace {

// These spellings are what the stored file holds, so changing one changes the file format, whereas
// the enumerators can be renamed freely.
constexpr json::EnumName<CuePlace> kPlaces[] = {
    {CuePlace::Top, "top"}, {CuePlace::Middle, "middle"}, {CuePlace::Bottom, "bottom"}};
constexpr json::EnumName<CueFont> kFonts[] = {{CueFont::Default, "default"},
                                              {CueFont::Sans, "sans"},
                                              {CueFont::Cjk, "cjk"},
                                              {CueFont::Japanese, "japanese"},
                                              {CueFont::Korean, "korean"}};

}  // namespace

const auto kCueStyleFields = json::record<CueStyle>(
    "CueStyle", json::field("font", &CueStyle::font, json::spelt_by(kFonts)),
    json::field("size_px", &CueStyle::size_px, json::shortest_float), json::field("text", &CueStyle::text),
    json::field("bg", &CueStyle::bg), json::field("outline_px", &CueStyle::outline_px, json::shortest_float),
    json::field("outline", &CueStyle::outline));
// The unnamed pointer only selects the overload by record type; its value cannot be used.
const auto& stored_record(const CueStyle*) { return kCueStyleFields; }

const auto kMarkerFields =
    json::record<Marker>("Marker", json::required("id", &Marker::id), json::required("at_ms", &Marker::at_ms));
const auto& stored_record(const Marker*) { return kMarkerFields; }

const auto kCueFields = json::record<Cue>("Cue", json::required("id", &Cue::id),
                                          json::required("start_ms", &Cue::start_ms),
                                          json::required("end_ms", &Cue::end_ms), json::field("text", &Cue::text));
const auto& stored_record(const Cue*) { return kCueFields; }

const auto kBlockFields = json::record<Block>(
    "Block", json::required("id", &Block::id), json::required("lane", &Block::lane),
    json::required("path", &Block::path), json::required("start_ms", &Block::start_ms),
    json::required("source_ms", &Block::source_ms), json::required("len_ms", &Block::len_ms));
const auto& stored_record(const Block*) { return kBlockFields; }

// This table and the preset store's are the document roots, passed by name to the read and write
// calls, so neither has a stored_record overload.
const auto kEditFields = json::record<EditPersist>(
    "EditPersist", json::field("playhead_ms", &EditPersist::playhead_ms),
    json::field("markers", &EditPersist::markers), json::field("cues", &EditPersist::cues),
    json::field("order", &EditPersist::order), json::field("blocks", &EditPersist::blocks),
    json::field("primed", &EditPersist::primed), json::field("place", &EditPersist::place, json::spelt_by(kPlaces)),
    json::field("side_pad", &EditPersist::side_pad, json::shortest_float),
    json::field("cue_style", &EditPersist::cue_style), json::field("next_id", &EditPersist::next_id),
    json::field("zoom", &EditPersist::zoom, json::shortest_float),
    json::field("view_start_ms", &EditPersist::view_start_ms), json::field("selected_cue", &EditPersist::selected_cue),
    json::field("selected_marker", &EditPersist::selected_marker),
    json::field("selected_track", &EditPersist::selected_track),
    json::field("selected_block", &EditPersist::selected_block),
    json::field("source_paths", &EditPersist::source_paths),
    json::field("label_w", &EditPersist::label_w, json::shortest_float),
    json::field("track_names", &EditPersist::track_names));

const auto kPresetFields = json::record<CueUserPreset>("CueUserPreset", json::required("name", &CueUserPreset::name),
                                                       json::required("style", &CueUserPreset::style));
const auto& stored_record(const CueUserPreset*) { return kPresetFields; }

const auto kPresetStoreFields =
    json::record<CuePresetStore>("CuePresetStore", json::field("presets", &CuePresetStore::presets));

// Works on copies in which the view fields are made equal, so the final comparison sees only the
// rest. The selections are not neutralised: picking another cue counts as a change.
bool same_apart_from_view(const EditPersist& a, const EditPersist& b) {
  EditPersist x = a;
  EditPersist y = b;
  x.playhead_ms = y.playhead_ms = 0;
  x.zoom = y.zoom = 1.0f;
  x.view_start_ms = y.view_start_ms = 0;
  x.label_w = y.label_w = 0.0f;
  // The negated form makes a NaN on either side count as a difference. Once within the tolerance,
  // both pads are zeroed, or the exact comparison below would still tell them apart.
  if (!(std::fabs(x.side_pad - y.side_pad) < 1.1920929e-7f)) return false;
  x.side_pad = y.side_pad = 0.0f;
  return x == y;
}

// Numbers are not brought into range here; load_edit_state does that afterwards with
// clamp_edit_state.
Result<EditPersist> read_edit_state(std::string_view text) {
  // Track names are a map: a later duplicate name of a lane replaces the earlier one.
  return records::read_document<EditPersist>(text, json::kStoreDepth, kEditFields, "track_names");
}

std::string write_edit_state(const EditPersist& in) {
  // Clamps a copy, so the caller's state stays as it is while the file gets, for example, a
  // caption size of 64 for 100. Side pad, zoom and label width are written as given.
  EditPersist s = in;
  s.cue_style.size_px = std::clamp(s.cue_style.size_px, 14.0f, 64.0f);
  s.cue_style.outline_px = std::clamp(s.cue_style.outline_px, 0.0f, 8.0f);
  s.next_id = std::max<std::uint64_t>(s.next_id, 1);
  return records::write_document(kEditFields, s);
}

Result<CuePresetStore> read_cue_presets(std::string_view text) {
  return records::read_document<CuePresetStore>(text, json::kStoreDepth, kPresetStoreFields);
}

std::string write_cue_presets(const CuePresetStore& store) {
  return records::write_document(kPresetStoreFields, store);
}

void clamp_edit_state(EditPersist& s) {
  // NaN stays out of every range check below: replace it by the default first.
  auto clampf = [](float v, float lo, float hi, float dflt) { return std::isnan(v) ? dflt : std::clamp(v, lo, hi); };
  s.cue_style.size_px = clampf(s.cue_style.size_px, 14.0f, 64.0f, 20.0f);
  s.cue_style.outline_px = clampf(s.cue_style.outline_px, 0.0f, 8.0f, 0.0f);
  if (s.next_id == 0) s.next_id = 1;
  s.side_pad = clampf(s.side_pad, 0.0f, 40.0f, 8.0f);
  s.zoom = clampf(s.zoom, 1.0f, 32.0f, 1.0f);
  s.label_w = clampf(s.label_w, 72.0f, 280.0f, 120.0f);
}

// A leading byte 1 marks a key for one stream of a file, followed by v or a; a whole file's key is
// the plain path. parse_lane_key must change together with this.
std::string lane_key(std::string_view path, LaneStream stream) {
  switch (stream) {
    case LaneStream::Video:
      return std::string("\x01v") + std::string(path);
    case LaneStream::Audio:
      // The literal is split because a is a hexadecimal digit: written together, the escape would
      // swallow it and give the single character 0x1A. The v above is no such digit and needs no
      // split.
      return std::string("\x01" "a") + std::string(path);
    case LaneStream::Whole:
      break;
  }
  return std::string(path);
}

LaneKeyParts parse_lane_key(std::string_view key) {
  LaneKeyParts out;
  if (!key.empty() && key[0] == '\x01') {
    // Any second character but a reads as video, and so does a lone marker byte, which gives an
    // empty path. The length test keeps the index and substr(2) within the key.
    out.stream = key.size() >= 2 && key[1] == 'a' ? LaneStream::Audio : LaneStream::Video;
    out.path = std::string(key.size() >= 2 ? key.substr(2) : std::string_view{});
  } else {
    out.path = std::string(key);
  }
  return out;
}

EditPersist load_edit_state(store::LoadReport* report) {
  auto rec = records::load_data_file<EditPersist>(kEditStateFile, read_edit_state, report);
  EditPersist s = rec ? std::move(*rec) : EditPersist{};
  // Runs on defaults too, so whatever the source, callers get numbers in range and a next_id of at
  // least 1.
  clamp_edit_state(s);
  return s;
}

std::optional<store::SaveResult> EditStateSaver::save_to(const store::fs::path& file, const EditPersist& state,
                                                         bool view_only_quiet) {
  // With nothing remembered yet, the first call always writes. None as the result means that no
  // write was tried, which differs from a write that failed.
  if (last_) {
    if (*last_ == state) return std::nullopt;
    // The remembered state is left alone here, so view changes keep counting against what was last
    // written, and a later call without view_only_quiet still saves them.
    if (view_only_quiet && same_apart_from_view(*last_, state)) return std::nullopt;
  }
  auto res = store::write_atomic(file, write_edit_state(state));
  // Remembered only after a successful write, so a failed one is tried again at the next call even
  // if the state is the same. It is the caller's state, not the clamped copy, so the equality test
  // above compares like with like.
  if (res) last_ = state;
  return res;
}

std::optional<store::SaveResult> EditStateSaver::save(const EditPersist& state, bool view_only_quiet) {
  auto path = store::store_path(kEditStateFile);
  // Also none when the store has no path for the file, so a caller cannot tell this from an
  // unchanged state.
  if (!path) return std::nullopt;
  return save_to(*path, state, view_only_quiet);
}

// A missing record gives an empty list of presets. Unlike the edit state, the styles in it are not
// clamped after loading.
CuePresetStore load_cue_presets(store::LoadReport* report) {
  auto rec = records::load_data_file<CuePresetStore>(kCuePresetsFile, read_cue_presets, report);
  return rec ? std::move(*rec) : CuePresetStore{};
}

// Writes on each call, without comparing to what was saved before.
store::SaveResult save_cue_presets(const CuePresetStore& store) {
  return records::save_data_file(kCuePresetsFile, write_cue_presets(store));
}

}  // namespace wd::frame_reel

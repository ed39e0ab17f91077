#include "frame_reel/edit_state.hpp"

#include <algorithm>
#include <cmath>

#include "frame_reel/records_json.hpp"

namespace wd::frame_reel {

using records::Json;

namespace {

constexpr json::EnumName<CuePlace> kPlaces[] = {
    {CuePlace::Top, "top"}, {CuePlace::Middle, "middle"}, {CuePlace::Bottom, "bottom"}};
constexpr json::EnumName<CueFont> kFonts[] = {{CueFont::Default, "default"},
                                              {CueFont::Sans, "sans"},
                                              {CueFont::Cjk, "cjk"},
                                              {CueFont::Japanese, "japanese"},
                                              {CueFont::Korean, "korean"}};

std::string read_rgba(const Json& v, Rgba& out) {
  if (!v.is_array()) return std::string("expected a colour list, found ") + v.type_name();
  if (v.size() != 4) return "a colour holds exactly four values";
  Rgba c{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto err = json::read_value(v[i], c[i]);
    if (!err.empty()) return err;
  }
  out = c;
  return {};
}

Json rgba_json(const Rgba& c) { return Json::array({c[0], c[1], c[2], c[3]}); }

std::string read_style(const Json& v, CueStyle& s) {
  s = CueStyle{};
  json::Reader r(v, "CueStyle");
  r.with("font", [&](const Json& j) { return json::enum_from_json(j, s.font, kFonts); })
      .field("size_px", s.size_px)
      .with("text", [&](const Json& j) { return read_rgba(j, s.text); })
      .with("bg", [&](const Json& j) { return read_rgba(j, s.bg); })
      .field("outline_px", s.outline_px)
      .with("outline", [&](const Json& j) { return read_rgba(j, s.outline); });
  return r.error();
}

Json style_json(const CueStyle& s) {
  Json o = Json::object();
  o["font"] = json::enum_to_name(s.font, kFonts);
  o["size_px"] = records::f32_json(s.size_px);
  o["text"] = rgba_json(s.text);
  o["bg"] = rgba_json(s.bg);
  o["outline_px"] = records::f32_json(s.outline_px);
  o["outline"] = rgba_json(s.outline);
  return o;
}

template <class T, class Fn>
std::string read_list(const Json& v, std::vector<T>& out, Fn&& one) {
  if (!v.is_array()) return std::string("expected a list, found ") + v.type_name();
  std::vector<T> items(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto err = one(v[i], items[i]);
    if (!err.empty()) return "[" + std::to_string(i) + "]: " + err;
  }
  out = std::move(items);
  return {};
}

std::string read_marker(const Json& v, Marker& m) {
  json::Reader r(v, "Marker");
  r.required("id", m.id).required("at_ms", m.at_ms);
  return r.error();
}

std::string read_cue(const Json& v, Cue& c) {
  json::Reader r(v, "Cue");
  r.required("id", c.id).required("start_ms", c.start_ms).required("end_ms", c.end_ms).field("text", c.text);
  return r.error();
}

std::string read_block(const Json& v, Block& b) {
  json::Reader r(v, "Block");
  r.required("id", b.id)
      .required("lane", b.lane)
      .required("path", b.path)
      .required("start_ms", b.start_ms)
      .required("source_ms", b.source_ms)
      .required("len_ms", b.len_ms);
  return r.error();
}

template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json strings_json(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

bool same_apart_from_view(const EditPersist& a, const EditPersist& b) {
  EditPersist x = a;
  EditPersist y = b;
  x.playhead_ms = y.playhead_ms = 0;
  x.zoom = y.zoom = 1.0f;
  x.view_start_ms = y.view_start_ms = 0;
  x.label_w = y.label_w = 0.0f;
  if (!(std::fabs(x.side_pad - y.side_pad) < 1.1920929e-7f)) return false;
  x.side_pad = y.side_pad = 0.0f;
  return x == y;
}

Result<EditPersist> read_edit_state(std::string_view text) {
  auto doc = records::parse_document(text, json::kStoreDepth, "track_names");
  if (!doc) return fail(doc.error());
  EditPersist s;
  json::Reader r(*doc, "EditPersist");
  r.field("playhead_ms", s.playhead_ms)
      .with("markers", [&](const Json& j) { return read_list(j, s.markers, read_marker); })
      .with("cues", [&](const Json& j) { return read_list(j, s.cues, read_cue); })
      .field("order", s.order)
      .with("blocks", [&](const Json& j) { return read_list(j, s.blocks, read_block); })
      .field("primed", s.primed)
      .with("place", [&](const Json& j) { return json::enum_from_json(j, s.place, kPlaces); })
      .field("side_pad", s.side_pad)
      .with("cue_style", [&](const Json& j) { return read_style(j, s.cue_style); })
      .field("next_id", s.next_id)
      .field("zoom", s.zoom)
      .field("view_start_ms", s.view_start_ms)
      .field("selected_cue", s.selected_cue)
      .field("selected_marker", s.selected_marker)
      .field("selected_track", s.selected_track)
      .field("selected_block", s.selected_block)
      .field("source_paths", s.source_paths)
      .field("label_w", s.label_w)
      .field("track_names", s.track_names);
  if (!r.ok()) return fail(r.error());
  return s;
}

std::string write_edit_state(const EditPersist& in) {
  EditPersist s = in;
  s.cue_style.size_px = std::clamp(s.cue_style.size_px, 14.0f, 64.0f);
  s.cue_style.outline_px = std::clamp(s.cue_style.outline_px, 0.0f, 8.0f);
  s.next_id = std::max<std::uint64_t>(s.next_id, 1);
  Json o = Json::object();
  o["playhead_ms"] = s.playhead_ms;
  Json markers = Json::array();
  for (const auto& m : s.markers) markers.push_back(Json{{"id", m.id}, {"at_ms", m.at_ms}});
  o["markers"] = std::move(markers);
  Json cues = Json::array();
  for (const auto& c : s.cues)
    cues.push_back(Json{{"id", c.id}, {"start_ms", c.start_ms}, {"end_ms", c.end_ms}, {"text", c.text}});
  o["cues"] = std::move(cues);
  o["order"] = strings_json(s.order);
  Json blocks = Json::array();
  for (const auto& b : s.blocks)
    blocks.push_back(Json{{"id", b.id},
                          {"lane", b.lane},
                          {"path", b.path},
                          {"start_ms", b.start_ms},
                          {"source_ms", b.source_ms},
                          {"len_ms", b.len_ms}});
  o["blocks"] = std::move(blocks);
  o["primed"] = strings_json(s.primed);
  o["place"] = json::enum_to_name(s.place, kPlaces);
  o["side_pad"] = records::f32_json(s.side_pad);
  o["cue_style"] = style_json(s.cue_style);
  o["next_id"] = s.next_id;
  o["zoom"] = records::f32_json(s.zoom);
  o["view_start_ms"] = s.view_start_ms;
  o["selected_cue"] = opt_json(s.selected_cue);
  o["selected_marker"] = opt_json(s.selected_marker);
  o["selected_track"] = opt_json(s.selected_track);
  o["selected_block"] = opt_json(s.selected_block);
  o["source_paths"] = strings_json(s.source_paths);
  o["label_w"] = records::f32_json(s.label_w);
  Json names = Json::object();  // std::map: ascending byte order
  for (const auto& [k, v] : s.track_names) names[k] = v;
  o["track_names"] = std::move(names);
  return json::to_pretty(o);
}

Result<CuePresetStore> read_cue_presets(std::string_view text) {
  auto doc = records::parse_document(text, json::kStoreDepth);
  if (!doc) return fail(doc.error());
  CuePresetStore out;
  json::Reader r(*doc, "CuePresetStore");
  r.with("presets", [&](const Json& j) {
    return read_list(j, out.presets, [](const Json& v, CueUserPreset& p) {
      json::Reader pr(v, "CueUserPreset");
      pr.required("name", p.name).required_with("style", [&](const Json& s) { return read_style(s, p.style); });
      return pr.error();
    });
  });
  if (!r.ok()) return fail(r.error());
  return out;
}

std::string write_cue_presets(const CuePresetStore& store) {
  Json list = Json::array();
  for (const auto& p : store.presets) {
    Json o = Json::object();
    o["name"] = p.name;
    o["style"] = style_json(p.style);
    list.push_back(std::move(o));
  }
  Json o = Json::object();
  o["presets"] = std::move(list);
  return json::to_pretty(o);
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

std::string lane_key(std::string_view path, LaneStream stream) {
  switch (stream) {
    case LaneStream::Video:
      return std::string("\x01v") + std::string(path);
    case LaneStream::Audio:
      return std::string("\x01" "a") + std::string(path);
    case LaneStream::Whole:
      break;
  }
  return std::string(path);
}

LaneKeyParts parse_lane_key(std::string_view key) {
  LaneKeyParts out;
  if (!key.empty() && key[0] == '\x01') {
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
  clamp_edit_state(s);
  return s;
}

std::optional<store::SaveResult> EditStateSaver::save_to(const store::fs::path& file, const EditPersist& state,
                                                         bool view_only_quiet) {
  if (last_) {
    if (*last_ == state) return std::nullopt;
    if (view_only_quiet && same_apart_from_view(*last_, state)) return std::nullopt;
  }
  auto res = store::write_atomic(file, write_edit_state(state));
  if (res) last_ = state;
  return res;
}

std::optional<store::SaveResult> EditStateSaver::save(const EditPersist& state, bool view_only_quiet) {
  auto path = store::store_path(kEditStateFile);
  if (!path) return std::nullopt;
  return save_to(*path, state, view_only_quiet);
}

CuePresetStore load_cue_presets(store::LoadReport* report) {
  auto rec = records::load_data_file<CuePresetStore>(kCuePresetsFile, read_cue_presets, report);
  return rec ? std::move(*rec) : CuePresetStore{};
}

store::SaveResult save_cue_presets(const CuePresetStore& store) {
  return records::save_data_file(kCuePresetsFile, write_cue_presets(store));
}

}  // namespace wd::frame_reel

#include "frame_reel/records.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "frame_reel/records_json.hpp"
#include "lists/filter.hpp"

namespace wd::frame_reel {

using records::Json;
using records::kUnknown;

namespace {

// ---- shared pieces --------------------------------------------------------------------------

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

Json strings_json(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// ---- filter tree ----------------------------------------------------------------------------

constexpr json::EnumName<lists::FilterCombine> kCombines[] = {{lists::FilterCombine::And, "And"},
                                                              {lists::FilterCombine::Or, "Or"}};
constexpr json::EnumName<lists::FilterOp> kOps[] = {
    {lists::FilterOp::Contains, "Contains"},     {lists::FilterOp::NotContains, "NotContains"},
    {lists::FilterOp::StartsWith, "StartsWith"}, {lists::FilterOp::EndsWith, "EndsWith"},
    {lists::FilterOp::IsEmpty, "IsEmpty"},       {lists::FilterOp::IsNotEmpty, "IsNotEmpty"}};
constexpr const char* kFields[] = {"file_name", "stem", "extension", "rel_path"};

std::string read_field_name(const Json& v, std::string& out) {
  const std::string* name = nullptr;
  if (v.is_string()) name = &v.get_ref<const std::string&>();
  else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) name = &v.begin().key();
  else return std::string("expected a field name, found ") + v.type_name();
  for (const char* f : kFields)
    if (*name == f) {
      out = *name;
      return {};
    }
  return "unknown field `" + *name + "`";
}

std::string read_condition(const Json& v, lists::FilterCondition& c) {
  c = lists::FilterCondition{};
  c.field = "file_name";
  json::Reader r(v, "FilterCondition");
  r.required("id", c.id)
      .with("field", [&](const Json& j) { return read_field_name(j, c.field); })
      .required_with("op", [&](const Json& j) { return json::enum_from_json(j, c.op, kOps); })
      .field("value", c.value);
  return r.error();
}

std::string read_group(const Json& v, lists::FilterGroup& g);

std::string read_node(const Json& v, lists::FilterNode& n) {
  if (!v.is_object() || v.size() != 1) return "a filter node is an object with one member, Cond or Group";
  const std::string& key = v.begin().key();
  if (key == "Cond") {
    lists::FilterCondition c;
    auto err = read_condition(v.begin().value(), c);
    if (err.empty()) n.node = std::move(c);
    return err;
  }
  if (key == "Group") {
    lists::FilterGroup g;
    auto err = read_group(v.begin().value(), g);
    if (err.empty()) n.node = std::move(g);
    return err;
  }
  return "unknown filter node `" + key + "`";
}

std::string read_group(const Json& v, lists::FilterGroup& g) {
  g = lists::FilterGroup{1, lists::FilterCombine::And, {}};
  json::Reader r(v, "FilterGroup");
  r.field("id", g.id)
      .with("combine", [&](const Json& j) { return json::enum_from_json(j, g.combine, kCombines); })
      .with("children", [&](const Json& j) { return read_list(j, g.children, read_node); });
  return r.error();
}

Json group_json(const lists::FilterGroup& g) {
  Json o = Json::object();
  o["id"] = g.id;
  o["combine"] = json::enum_to_name(g.combine, kCombines);
  Json kids = Json::array();
  for (const auto& child : g.children) {
    Json wrap = Json::object();
    if (const auto* c = std::get_if<lists::FilterCondition>(&child.node)) {
      Json co = Json::object();
      co["id"] = c->id;
      co["field"] = c->field;
      co["op"] = json::enum_to_name(c->op, kOps);
      co["value"] = c->value;
      wrap["Cond"] = std::move(co);
    } else {
      wrap["Group"] = group_json(std::get<lists::FilterGroup>(child.node));
    }
    kids.push_back(std::move(wrap));
  }
  o["children"] = std::move(kids);
  return o;
}

std::string read_prefs(const Json& v, ReelPrefs& p) {
  p = ReelPrefs{};
  p.next_filter_id = 0;  // missing: the upgrade raises it to 2
  json::Reader r(v, "ReelPrefs");
  r.field("show_audio", p.show_audio)
      .field("show_video", p.show_video)
      .field("show_image", p.show_image)
      .field("show_subtitle", p.show_subtitle)
      .field("strip_prefix", p.strip_prefix)
      .field("strip_prefixes", p.strip_prefixes)
      .field("filter_and", p.filter_and)
      .with("filters",
            [&](const Json& j) {
              return read_list(j, p.filters, [](const Json& c, NameCond& n) {
                json::Reader cr(c, "NameCond");
                cr.required("id", n.id)
                    .required_with("op", [&](const Json& o) { return json::enum_from_json(o, n.op, kOps); })
                    .field("value", n.value);
                return cr.error();
              });
            })
      .with("filter_root", [&](const Json& j) { return read_group(j, p.filter_root); })
      .field("next_filter_id", p.next_filter_id);
  return r.error();
}

Json prefs_json(const ReelPrefs& p) {
  Json o = Json::object();
  o["show_audio"] = p.show_audio;
  o["show_video"] = p.show_video;
  o["show_image"] = p.show_image;
  o["show_subtitle"] = p.show_subtitle;
  o["strip_prefixes"] = strings_json(p.strip_prefixes);
  o["filter_root"] = group_json(p.filter_root);
  o["next_filter_id"] = p.next_filter_id;
  return o;
}

// ---- library items --------------------------------------------------------------------------

std::string read_folder(const Json& v, FolderItem& f) {
  json::Reader r(v, "FolderItem");
  r.required("id", f.id).required("name", f.name).required("created", f.created).field("path", f.path);
  return r.error();
}

std::string read_span(const Json& v, MediaSpan& s) {
  json::Reader r(v, "MediaSpan");
  r.field("path", s.path).field("start_ms", s.start_ms).field("end_ms", s.end_ms);
  return r.error();
}

std::string read_clip(const Json& v, ClipItem& c) {
  json::Reader r(v, "ClipItem");
  r.required("id", c.id)
      .required("name", c.name)
      .required("created", c.created)
      .field("path", c.path)
      .field("start_ms", c.start_ms)
      .field("end_ms", c.end_ms);
  return r.error();
}

std::string read_comp(const Json& v, CompositionItem& c) {
  json::Reader r(v, "CompositionItem");
  r.required("id", c.id)
      .required("name", c.name)
      .required("created", c.created)
      .with("spans", [&](const Json& j) { return read_list(j, c.spans, read_span); });
  return r.error();
}

Json span_json(const std::string& path, std::uint64_t start, std::uint64_t end) {
  Json o = Json::object();
  o["path"] = path;
  o["start_ms"] = start;
  o["end_ms"] = end;
  return o;
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// ---- library store -------------------------------------------------------------------------

Result<ReelStore> read_reel_store(std::string_view text) {
  auto doc = records::parse_document(text, kReelStoreMaxNesting);
  if (!doc) return fail(doc.error());
  ReelStore s;
  json::Reader r(*doc, "ReelStore");
  r.with("folders", [&](const Json& j) { return read_list(j, s.folders, read_folder); })
      .field("selected_folder", s.selected_folder)
      .with("clips", [&](const Json& j) { return read_list(j, s.clips, read_clip); })
      .field("selected_clip", s.selected_clip)
      .with("compositions", [&](const Json& j) { return read_list(j, s.compositions, read_comp); })
      .field("selected_composition", s.selected_composition)
      .with("prefs", [&](const Json& j) { return read_prefs(j, s.prefs); });
  if (!r.ok()) return fail(r.error());
  return s;
}

std::string write_reel_store(const ReelStore& s) {
  Json o = Json::object();
  Json folders = Json::array();
  for (const auto& f : s.folders) {
    Json fo = Json::object();
    fo["id"] = f.id;
    fo["name"] = f.name;
    fo["created"] = f.created;
    fo["path"] = f.path;
    folders.push_back(std::move(fo));
  }
  o["folders"] = std::move(folders);
  o["selected_folder"] = opt_text(s.selected_folder);
  Json clips = Json::array();
  for (const auto& c : s.clips) {
    Json co = Json::object();
    co["id"] = c.id;
    co["name"] = c.name;
    co["created"] = c.created;
    co["path"] = c.path;
    co["start_ms"] = c.start_ms;
    co["end_ms"] = c.end_ms;
    clips.push_back(std::move(co));
  }
  o["clips"] = std::move(clips);
  o["selected_clip"] = opt_text(s.selected_clip);
  Json comps = Json::array();
  for (const auto& c : s.compositions) {
    Json co = Json::object();
    co["id"] = c.id;
    co["name"] = c.name;
    co["created"] = c.created;
    Json spans = Json::array();
    for (const auto& sp : c.spans) spans.push_back(span_json(sp.path, sp.start_ms, sp.end_ms));
    co["spans"] = std::move(spans);
    comps.push_back(std::move(co));
  }
  o["compositions"] = std::move(comps);
  o["selected_composition"] = opt_text(s.selected_composition);
  o["prefs"] = prefs_json(s.prefs);
  return json::to_pretty(o);
}

void normalize_reel_store(ReelStore& store) {
  ReelPrefs& p = store.prefs;
  // 1-2: prefixes trimmed, the older single prefix carried over when the list is empty.
  if (!p.strip_prefixes.empty()) {
    std::vector<std::string> kept;
    for (const auto& e : p.strip_prefixes) {
      std::string_view t = lists::trim_unicode(e);
      if (!t.empty()) kept.emplace_back(t);
    }
    p.strip_prefixes = std::move(kept);
  } else {
    std::string_view t = lists::trim_unicode(p.strip_prefix);
    if (!t.empty()) p.strip_prefixes.emplace_back(t);
  }
  p.strip_prefix.clear();
  // 3-4: the older flat conditions become the root's children when the tree is empty.
  if (p.filter_root.children.empty() && !p.filters.empty()) {
    std::uint64_t counter = p.filter_root.id == 0 ? 1 : p.filter_root.id;
    for (const NameCond& n : p.filters) {
      lists::FilterCondition c;
      c.id = n.id;
      c.field = "file_name";
      c.op = n.op;
      c.value = n.value;
      p.filter_root.children.push_back(lists::FilterNode{std::move(c)});
      counter = std::max(counter, n.id);
    }
    p.filter_root.combine = p.filter_and ? lists::FilterCombine::And : lists::FilterCombine::Or;
    const std::uint64_t after = counter == std::numeric_limits<std::uint64_t>::max() ? counter : counter + 1;
    p.next_filter_id = std::max(p.next_filter_id, after);
  }
  p.filters.clear();
  p.filter_and = true;
  // 5.
  p.next_filter_id = std::max<std::uint64_t>(p.next_filter_id, 2);
}

ReelStore load_reel_store(store::LoadReport* report) {
  auto rec = records::load_data_file<ReelStore>(kReelStoreFile, read_reel_store, report);
  ReelStore s = rec ? std::move(*rec) : ReelStore{};
  normalize_reel_store(s);
  return s;
}

store::SaveResult save_reel_store(const ReelStore& store) {
  return records::save_data_file(kReelStoreFile, write_reel_store(store));
}

// ---- export history ------------------------------------------------------------------------

Result<ExportHistoryStore> read_export_history(std::string_view text) {
  auto doc = records::parse_document(text, json::kStoreDepth);
  if (!doc) return fail(doc.error());
  ExportHistoryStore h;
  json::Reader r(*doc, "ExportHistoryStore");
  r.required_with("entries", [&](const Json& j) {
    return read_list(j, h.entries, [](const Json& e, ExportHistoryEntry& out) {
      json::Reader er(e, "ExportHistoryEntry");
      er.required("path", out.path).field("at", out.at);
      return er.error();
    });
  });
  if (!r.ok()) return fail(r.error());
  return h;
}

std::string write_export_history(const ExportHistoryStore& h) {
  Json entries = Json::array();
  for (const auto& e : h.entries) {
    Json o = Json::object();
    o["path"] = e.path;
    o["at"] = e.at;
    entries.push_back(std::move(o));
  }
  Json o = Json::object();
  o["entries"] = std::move(entries);
  return json::to_pretty(o);
}

ExportHistoryStore load_export_history(store::LoadReport* report) {
  auto rec = records::load_data_file<ExportHistoryStore>(kExportHistoryFile, read_export_history, report);
  return rec ? std::move(*rec) : ExportHistoryStore{};
}

store::SaveResult save_export_history(const ExportHistoryStore& history) {
  return records::save_data_file(kExportHistoryFile, write_export_history(history));
}

void record_export_paths(ExportHistoryStore& history, std::string_view result_text, std::uint64_t at) {
  std::vector<ExportHistoryEntry> added;
  std::size_t pos = 0;
  while (pos <= result_text.size()) {
    std::size_t nl = result_text.find('\n', pos);
    if (nl == std::string_view::npos) nl = result_text.size();
    std::string_view piece = lists::trim_unicode(result_text.substr(pos, nl - pos));
    if (!piece.empty()) added.push_back({std::string(piece), at});
    pos = nl + 1;
  }
  history.entries.insert(history.entries.begin(), added.begin(), added.end());
  if (history.entries.size() > kExportHistoryLimit) history.entries.resize(kExportHistoryLimit);
}

// ---- interface state -----------------------------------------------------------------------

Result<ReelUiPersist> read_reel_ui(std::string_view text) {
  auto doc = records::parse_document(text, json::kStoreDepth);
  if (!doc) return fail(doc.error());
  ReelUiPersist u;
  json::Reader r(*doc, "ReelUiPersist");
  r.field("carousel_selected", u.carousel_selected)
      .field("tree_file", u.tree_file)
      .field("tree_expanded", u.tree_expanded)
      .with("slicer",
            [&](const Json& j) {
              SlicerPersist& s = u.slicer;
              s = SlicerPersist{};
              json::Reader sr(j, "SlicerPersist");
              sr.field("bound_clip", s.bound_clip)
                  .field("path", s.path)
                  .field("start_ms", s.start_ms)
                  .field("end_ms", s.end_ms)
                  .field("playhead_ms", s.playhead_ms)
                  .field("thumb_order", s.thumb_order)
                  .field("zoom", s.zoom)
                  .field("view_start_ms", s.view_start_ms);
              return sr.error();
            })
      .with("compositor", [&](const Json& j) {
        CompPersist& c = u.compositor;
        json::Reader cr(j, "CompPersist");
        cr.field("bound", c.bound)
            .with("clips",
                  [&](const Json& l) {
                    return read_list(l, c.clips, [](const Json& e, CompClipPersist& out) {
                      json::Reader er(e, "CompClipPersist");
                      er.required("path", out.path).field("start_ms", out.start_ms).field("end_ms", out.end_ms);
                      return er.error();
                    });
                  })
            .field("active", c.active)
            .field("playhead_ms", c.playhead_ms);
        return cr.error();
      });
  if (!r.ok()) return fail(r.error());
  return u;
}

std::string write_reel_ui(const ReelUiPersist& u) {
  Json o = Json::object();
  o["carousel_selected"] = strings_json(u.carousel_selected);
  o["tree_file"] = opt_text(u.tree_file);
  o["tree_expanded"] = strings_json(u.tree_expanded);
  Json s = Json::object();
  s["bound_clip"] = opt_text(u.slicer.bound_clip);
  s["path"] = u.slicer.path;
  s["start_ms"] = u.slicer.start_ms;
  s["end_ms"] = u.slicer.end_ms;
  s["playhead_ms"] = u.slicer.playhead_ms;
  s["thumb_order"] = strings_json(u.slicer.thumb_order);
  s["zoom"] = records::f32_json(u.slicer.zoom);
  s["view_start_ms"] = u.slicer.view_start_ms;
  o["slicer"] = std::move(s);
  Json c = Json::object();
  c["bound"] = opt_text(u.compositor.bound);
  Json clips = Json::array();
  for (const auto& e : u.compositor.clips) clips.push_back(span_json(e.path, e.start_ms, e.end_ms));
  c["clips"] = std::move(clips);
  c["active"] = u.compositor.active;
  c["playhead_ms"] = u.compositor.playhead_ms;
  o["compositor"] = std::move(c);
  return json::to_pretty(o);
}

ReelUiPersist load_reel_ui(store::LoadReport* report) {
  auto rec = records::load_data_file<ReelUiPersist>(kReelUiFile, read_reel_ui, report);
  return rec ? std::move(*rec) : ReelUiPersist{};
}

std::optional<store::SaveResult> ReelUiKeeper::store_to(const store::fs::path& file, const ReelUiPersist& ui) {
  if (ui == kept_) return std::nullopt;
  auto res = store::write_atomic(file, write_reel_ui(ui));
  if (res) kept_ = ui;
  return res;
}

std::optional<store::SaveResult> ReelUiKeeper::store(const ReelUiPersist& ui) {
  auto path = store::store_path(kReelUiFile);
  if (!path) return std::nullopt;
  return store_to(*path, ui);
}

SlicerPersist restored_slicer(SlicerPersist s) {
  if (!is_file(s.path)) {
    s.path.clear();
    s.bound_clip.reset();
  }
  s.zoom = std::isnan(s.zoom) ? 1.0f : std::clamp(s.zoom, 1.0f, 32.0f);
  return s;
}

CompPersist restored_compositor(CompPersist c) {
  std::erase_if(c.clips, [](const CompClipPersist& e) { return !is_file(e.path); });
  c.active = c.clips.empty() ? 0 : std::min<std::uint64_t>(c.active, c.clips.size() - 1);
  return c;
}

// ---- voice sources and script models -------------------------------------------------------

Result<VoiceStore> read_voice_store(std::string_view text) {
  auto doc = records::parse_document(text, json::kStoreDepth);
  if (!doc) return fail(doc.error());
  VoiceStore v;
  std::string err;
  if (doc->is_array()) {
    if (doc->empty()) return fail("VoiceStore: an empty list has no paths");
    if (doc->size() > 2) return fail("VoiceStore: more than two values");
    err = json::read_value((*doc)[0], v.paths);
    if (err.empty() && doc->size() > 1) err = json::read_value((*doc)[1], v.selected);
  } else {
    json::Reader r(*doc, "VoiceStore");
    r.required("paths", v.paths).field("selected", v.selected);
    err = r.error();
  }
  if (!err.empty()) return fail(err);
  return v;
}

std::string write_voice_store(const VoiceStore& v) {
  Json o = Json::object();
  o["paths"] = strings_json(v.paths);
  o["selected"] = opt_text(v.selected);
  return json::to_pretty(o);
}

Result<ScriptModels> read_script_models(std::string_view text) {
  auto doc = records::parse_document(text, json::kStoreDepth);
  if (!doc) return fail(doc.error());
  ScriptModels m;
  std::string err;
  if (doc->is_array()) {
    if (doc->size() > 3) return fail("ScriptModels: more than three values");
    std::string* fields[] = {&m.whisper, &m.split, &m.voice};
    for (std::size_t i = 0; i < doc->size() && err.empty(); ++i) err = json::read_value((*doc)[i], *fields[i]);
  } else {
    json::Reader r(*doc, "ScriptModels");
    r.field("whisper", m.whisper).field("split", m.split).field("voice", m.voice);
    err = r.error();
  }
  if (!err.empty()) return fail(err);
  return m;
}

std::string write_script_models(const ScriptModels& m) {
  Json o = Json::object();
  o["whisper"] = m.whisper;
  o["split"] = m.split;
  o["voice"] = m.voice;
  return json::to_pretty(o);
}

VoiceStore load_voice_sources(store::LoadReport* report) {
  auto rec = records::load_data_file<VoiceStore>(kVoiceSourcesFile, read_voice_store, report);
  return rec ? std::move(*rec) : VoiceStore{};
}

store::SaveResult save_voice_sources(const VoiceStore& store) {
  return records::save_data_file(kVoiceSourcesFile, write_voice_store(store));
}

ScriptModels load_script_models(store::LoadReport* report) {
  auto rec = records::load_data_file<ScriptModels>(kScriptModelsFile, read_script_models, report);
  return rec ? std::move(*rec) : ScriptModels{};
}

store::SaveResult save_script_models(const ScriptModels& models) {
  return records::save_data_file(kScriptModelsFile, write_script_models(models));
}

namespace {
std::string choice_or(const std::string& stored, const char* dflt) { return stored.empty() ? dflt : stored; }
}  // namespace

std::string whisper_model_choice() { return choice_or(load_script_models().whisper, "tiny"); }
std::string split_model_choice() { return choice_or(load_script_models().split, "spleeter-fp16"); }
std::string voice_model_choice() { return choice_or(load_script_models().voice, "zipvoice-distill-int8"); }

store::SaveResult set_whisper_model_choice(std::string id) {
  ScriptModels m = load_script_models();
  m.whisper = std::move(id);
  return save_script_models(m);
}
store::SaveResult set_split_model_choice(std::string id) {
  ScriptModels m = load_script_models();
  m.split = std::move(id);
  return save_script_models(m);
}
store::SaveResult set_voice_model_choice(std::string id) {
  ScriptModels m = load_script_models();
  m.voice = std::move(id);
  return save_script_models(m);
}

}  // namespace wd::frame_reel

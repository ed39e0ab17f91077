/*
 * Describes how the reel's saved records look as JSON and loads, upgrades and saves them. Tables
 * of fields, one per record type, drive both the reading and the writing, and nested records refer
 * to each other's tables, so a table has to be defined before the one that uses it. Loading falls
 * back to default records when no file can be read. The library store is also passed through
 * normalize_reel_store, which moves values of older files into their present places. The interface
 * state is written through ReelUiKeeper, which skips unchanged state, and the restored functions
 * repair its values against the files on disk.
 */
#include "frame_reel/records.hpp"
#include "frame_reel/edit_state.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "frame_reel/records_json.hpp"
#include "lists/filter.hpp"

namespace wd::frame_reel {

using records::Json;

namespace {

// ---- filter tree ----------------------------------------------------------------------------

constexpr json::EnumName<lists::FilterCombine> kCombines[] = {{lists::FilterCombine::And, "And"},
                                                              {lists::FilterCombine::Or, "Or"}};
// These spellings are the file format for tree conditions and for the older flat ones alike;
// changing one makes stored filters unreadable.
constexpr json::EnumName<lists::FilterOp> kOps[] = {
    {lists::FilterOp::Contains, "Contains"},     {lists::FilterOp::NotContains, "NotContains"},
    {lists::FilterOp::StartsWith, "StartsWith"}, {lists::FilterOp::EndsWith, "EndsWith"},
    {lists::FilterOp::IsEmpty, "IsEmpty"},       {lists::FilterOp::IsNotEmpty, "IsNotEmpty"}};
constexpr const char* kFields[] = {"file_name", "stem", "extension", "rel_path"};

// Takes "stem" as well as {"stem": null}, an object whose single key is the name. Returns an empty
// string on success and the error text otherwise; out is written only on success.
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

// A group's children: each {"Cond": condition} or {"Group": group}.
std::string read_children(const Json& v, std::vector<lists::FilterNode>& out);
// Declared ahead because the tables and these functions need each other: kGroupFields names
// read_children and children_json, and both reach kGroupFields again for nested groups.
Json children_json(const std::vector<lists::FilterNode>& children);

const auto kConditionFields = json::record<lists::FilterCondition>(
    "FilterCondition", json::required("id", &lists::FilterCondition::id),
    json::field("field", &lists::FilterCondition::field,
                json::spelling(read_field_name, [](const std::string& f) { return Json(f); })),
    json::required("op", &lists::FilterCondition::op, json::spelt_by(kOps)),
    json::field("value", &lists::FilterCondition::value));

const auto kGroupFields = json::record<lists::FilterGroup>(
    "FilterGroup", json::field("id", &lists::FilterGroup::id),
    json::field("combine", &lists::FilterGroup::combine, json::spelt_by(kCombines)),
    json::field("children", &lists::FilterGroup::children, json::spelling(read_children, children_json)));

// A stored group without an id or a combination is the root's default.
lists::FilterGroup fresh_group() { return lists::FilterGroup{1, lists::FilterCombine::And, {}}; }

// The member's key tells which kind of node follows, so {"Cond": {...}, "Group": {...}} is
// refused, as is an empty object. n is assigned only after the inner record was read without
// error.
std::string read_node(const Json& v, lists::FilterNode& n) {
  if (!v.is_object() || v.size() != 1) return "a filter node is an object with one member, Cond or Group";
  const std::string& key = v.begin().key();
  if (key == "Cond") {
    lists::FilterCondition c;
    // Set before reading, so a condition stored without a "field" tests the file name.
    c.field = "file_name";
    auto err = json::read_record_fields(kConditionFields, v.begin().value(), c);
    if (err.empty()) n.node = std::move(c);
    return err;
  }
  if (key == "Group") {
    lists::FilterGroup g = fresh_group();
    auto err = json::read_record_fields(kGroupFields, v.begin().value(), g);
    if (err.empty()) n.node = std::move(g);
    return err;
  }
  return "unknown filter node `" + key + "`";
}

// Fills a local list and moves it to out at the end, so out stays as it was when an item fails.
// The first bad item ends the reading, and its index goes into the message.
std::string read_children(const Json& v, std::vector<lists::FilterNode>& out) {
  if (!v.is_array()) return json::PlainWords::not_list(v);
  std::vector<lists::FilterNode> nodes(v.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    if (auto err = read_node(v[i], nodes[i]); !err.empty()) return json::PlainWords::in_item(i, err);
  out = std::move(nodes);
  return {};
}

// Counterpart of read_node: the wrapper's key records the node's kind. A node that is not a
// condition is taken for a group, so a third kind would need its own branch here and in read_node.
Json children_json(const std::vector<lists::FilterNode>& children) {
  Json kids = Json::array();
  for (const auto& child : children) {
    Json wrap = Json::object();
    if (const auto* c = std::get_if<lists::FilterCondition>(&child.node))
      wrap["Cond"] = json::write_record(kConditionFields, *c);
    else
      wrap["Group"] = json::write_record(kGroupFields, std::get<lists::FilterGroup>(child.node));
    kids.push_back(std::move(wrap));
  }
  return kids;
}

}  // namespace

// ---- library records -----------------------------------------------------------------------

const auto kNameCondFields =
    json::record<NameCond>("NameCond", json::required("id", &NameCond::id),
                           json::required("op", &NameCond::op, json::spelt_by(kOps)), json::field("value", &NameCond::value));
// The unnamed pointer is there to choose the overload by its type; its value is never read, so
// null will do. The overloads below work the same way.
const auto& stored_record(const NameCond*) { return kNameCondFields; }

// The single prefix, the flat conditions and how they combine come from older files only.
const auto kPrefsFields = json::record<ReelPrefs>(
    "ReelPrefs", json::field("show_audio", &ReelPrefs::show_audio), json::field("show_video", &ReelPrefs::show_video),
    json::field("show_image", &ReelPrefs::show_image), json::field("show_subtitle", &ReelPrefs::show_subtitle),
    json::read_only("strip_prefix", &ReelPrefs::strip_prefix),
    json::field("strip_prefixes", &ReelPrefs::strip_prefixes), json::read_only("filter_and", &ReelPrefs::filter_and),
    json::read_only("filters", &ReelPrefs::filters),
    json::field("filter_root", &ReelPrefs::filter_root, json::fresh_record(kGroupFields, fresh_group)),
    json::field("next_filter_id", &ReelPrefs::next_filter_id));

// Stored prefs without "next_filter_id" read it as 0; the upgrade raises it to 2.
ReelPrefs fresh_prefs() {
  ReelPrefs p;
  p.next_filter_id = 0;
  return p;
}

const auto kFolderFields = json::record<FolderItem>(
    "FolderItem", json::required("id", &FolderItem::id), json::required("name", &FolderItem::name),
    json::required("created", &FolderItem::created), json::field("path", &FolderItem::path));
const auto& stored_record(const FolderItem*) { return kFolderFields; }

// No field is required in a span, unlike kCompClipFields, which has the same three names but
// insists on the path.
const auto kSpanFields =
    json::record<MediaSpan>("MediaSpan", json::field("path", &MediaSpan::path),
                            json::field("start_ms", &MediaSpan::start_ms), json::field("end_ms", &MediaSpan::end_ms));
const auto& stored_record(const MediaSpan*) { return kSpanFields; }

// The path and the times may be missing from a stored clip; id, name and created may not.
const auto kClipFields = json::record<ClipItem>(
    "ClipItem", json::required("id", &ClipItem::id), json::required("name", &ClipItem::name),
    json::required("created", &ClipItem::created), json::field("path", &ClipItem::path),
    json::field("start_ms", &ClipItem::start_ms), json::field("end_ms", &ClipItem::end_ms));
const auto& stored_record(const ClipItem*) { return kClipFields; }

const auto kCompositionFields = json::record<CompositionItem>(
    "CompositionItem", json::required("id", &CompositionItem::id), json::required("name", &CompositionItem::name),
    json::required("created", &CompositionItem::created), json::field("spans", &CompositionItem::spans));
const auto& stored_record(const CompositionItem*) { return kCompositionFields; }

const auto kReelStoreFields = json::record<ReelStore>(
    "ReelStore", json::field("folders", &ReelStore::folders),
    json::field("selected_folder", &ReelStore::selected_folder), json::field("clips", &ReelStore::clips),
    json::field("selected_clip", &ReelStore::selected_clip), json::field("compositions", &ReelStore::compositions),
    json::field("selected_composition", &ReelStore::selected_composition),
    json::field("prefs", &ReelStore::prefs, json::fresh_record(kPrefsFields, fresh_prefs)));

const auto kExportEntryFields =
    json::record<ExportHistoryEntry>("ExportHistoryEntry", json::required("path", &ExportHistoryEntry::path),
                                     json::field("at", &ExportHistoryEntry::at));
const auto& stored_record(const ExportHistoryEntry*) { return kExportEntryFields; }

// The list itself is required here, whereas the time of a single entry may be missing.
const auto kExportHistoryFields = json::record<ExportHistoryStore>(
    "ExportHistoryStore", json::required("entries", &ExportHistoryStore::entries));

// The values are taken as stored. Zoom limits and the existence of the file are dealt with later
// by restored_slicer.
const auto kSlicerFields = json::record<SlicerPersist>(
    "SlicerPersist", json::field("bound_clip", &SlicerPersist::bound_clip), json::field("path", &SlicerPersist::path),
    json::field("start_ms", &SlicerPersist::start_ms), json::field("end_ms", &SlicerPersist::end_ms),
    json::field("playhead_ms", &SlicerPersist::playhead_ms), json::field("thumb_order", &SlicerPersist::thumb_order),
    json::field("zoom", &SlicerPersist::zoom, json::shortest_float),
    json::field("view_start_ms", &SlicerPersist::view_start_ms));

const auto kCompClipFields = json::record<CompClipPersist>(
    "CompClipPersist", json::required("path", &CompClipPersist::path),
    json::field("start_ms", &CompClipPersist::start_ms), json::field("end_ms", &CompClipPersist::end_ms));
const auto& stored_record(const CompClipPersist*) { return kCompClipFields; }

// The stored active index is not compared with the number of clips here; restored_compositor does
// that.
const auto kCompPersistFields = json::record<CompPersist>(
    "CompPersist", json::field("bound", &CompPersist::bound), json::field("clips", &CompPersist::clips),
    json::field("active", &CompPersist::active), json::field("playhead_ms", &CompPersist::playhead_ms));
const auto& stored_record(const CompPersist*) { return kCompPersistFields; }

// A file without a slicer keeps the unset one (zoom 0); a stored slicer starts from the defaults.
const auto kReelUiFields = json::record<ReelUiPersist>(
    "ReelUiPersist", json::field("carousel_selected", &ReelUiPersist::carousel_selected),
    json::field("tree_file", &ReelUiPersist::tree_file), json::field("tree_expanded", &ReelUiPersist::tree_expanded),
    json::field("slicer", &ReelUiPersist::slicer, json::fresh_record(kSlicerFields, [] { return SlicerPersist{}; })),
    json::field("compositor", &ReelUiPersist::compositor));

// Both may also come as a list of their values in field order.
const auto kVoiceStoreFields = json::record<VoiceStore>("VoiceStore", json::required("paths", &VoiceStore::paths),
                                                        json::field("selected", &VoiceStore::selected))
                                   .also_as_list();
// Because a plain list is read by position, the order of the fields belongs to the file format:
// ["a", "b", "c"] is whisper, split, voice. Reordering them would swap choices in such files.
const auto kScriptModelsFields =
    json::record<ScriptModels>("ScriptModels", json::field("whisper", &ScriptModels::whisper),
                               json::field("split", &ScriptModels::split), json::field("voice", &ScriptModels::voice))
        .also_as_list();

namespace {

// The error_code form does not throw on a file system error; an unreachable path simply counts as
// no file. Directories do not count either.
bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// ---- library store -------------------------------------------------------------------------

Result<ReelStore> read_reel_store(std::string_view text) {
  // Filter groups can nest, and this store has its own depth limit where the other records use
  // json::kStoreDepth. The result is still in the stored shape; load_reel_store does the upgrade.
  return records::read_document<ReelStore>(text, kReelStoreMaxNesting, kReelStoreFields);
}

std::string write_reel_store(const ReelStore& s) {
  return records::write_document(kReelStoreFields, s);
}

// Brings a store of any age into the present shape, in place. Running it again changes nothing,
// since the older fields are emptied once their content has been moved.
void normalize_reel_store(ReelStore& store) {
  ReelPrefs& p = store.prefs;
  // 1-2: prefixes trimmed, the older single prefix carried over when the list is empty.
  if (!p.strip_prefixes.empty()) {
    // Trimmed views point into the old strings, so the results are copied to a second list before
    // the old one is replaced. Entries of nothing but white space disappear. The branch was chosen
    // on the list before trimming, so a list of blanks ends up empty and does not bring back the
    // single prefix.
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
  // Comes after the carry-over, which still reads the old value.
  p.strip_prefix.clear();
  // 3-4: the older flat conditions become the root's children when the tree is empty.
  if (p.filter_root.children.empty() && !p.filters.empty()) {
    // Follows the highest id in use, starting from the root's, with 1 standing in for a root id of
    // 0. Root 1 with conditions 3 and 7 ends at 7, so next_filter_id becomes at least 8; a stored
    // 12 would stay 12.
    std::uint64_t counter = p.filter_root.id == 0 ? 1 : p.filter_root.id;
    for (const NameCond& n : p.filters) {
      lists::FilterCondition c;
      c.id = n.id;
      // The older conditions had no field of their own and become tests of the file name.
      c.field = "file_name";
      c.op = n.op;
      c.value = n.value;
      p.filter_root.children.push_back(lists::FilterNode{std::move(c)});
      counter = std::max(counter, n.id);
    }
    // The older flag decides only when flat conditions were moved; a tree that already had
    // children keeps its own combination.
    p.filter_root.combine = p.filter_and ? lists::FilterCombine::And : lists::FilterCombine::Or;
    // Stays at the largest value instead of wrapping round to 0.
    const std::uint64_t after = counter == std::numeric_limits<std::uint64_t>::max() ? counter : counter + 1;
    p.next_filter_id = std::max(p.next_filter_id, after);
  }
  // Done even when nothing was moved: if the tree already has children it wins and the flat
  // conditions are dropped.
  p.filters.clear();
  p.filter_and = true;
  // 5.
  p.next_filter_id = std::max<std::uint64_t>(p.next_filter_id, 2);
}

ReelStore load_reel_store(store::LoadReport* report) {
  auto rec = records::load_data_file<ReelStore>(kReelStoreFile, read_reel_store, report);
  // A default store goes through the same normalizing, so callers get one shape whether or not a
  // file was read.
  ReelStore s = rec ? std::move(*rec) : ReelStore{};
  normalize_reel_store(s);
  return s;
}

std::optional<std::string> take_store_save_failure() {
  // The interface state file is not among these names: ReelUiKeeper writes it with
  // store::write_atomic and hands the outcome straight to its caller.
  return records::take_data_file_failure(
      {kReelStoreFile, kExportHistoryFile, kVoiceSourcesFile, kScriptModelsFile, kCuePresetsFile});
}

store::SaveResult save_reel_store(const ReelStore& store) {
  return records::save_data_file(kReelStoreFile, write_reel_store(store));
}

// ---- export history ------------------------------------------------------------------------

Result<ExportHistoryStore> read_export_history(std::string_view text) {
  return records::read_document<ExportHistoryStore>(text, json::kStoreDepth, kExportHistoryFields);
}

std::string write_export_history(const ExportHistoryStore& h) {
  return records::write_document(kExportHistoryFields, h);
}

ExportHistoryStore load_export_history(store::LoadReport* report) {
  auto rec = records::load_data_file<ExportHistoryStore>(kExportHistoryFile, read_export_history, report);
  // Without a readable record the history starts empty; the report parameter is passed on to the
  // loader.
  return rec ? std::move(*rec) : ExportHistoryStore{};
}

store::SaveResult save_export_history(const ExportHistoryStore& history) {
  return records::save_data_file(kExportHistoryFile, write_export_history(history));
}

// Puts one entry per non-blank line of result_text at the front of the history, all with the same
// time. The lines "a.mp4", "" and " b.mp4 " give a.mp4 and then b.mp4, ahead of the older entries.
// A path that is already in the history is added again.
void record_export_paths(ExportHistoryStore& history, std::string_view result_text, std::uint64_t at) {
  std::vector<ExportHistoryEntry> added;
  std::size_t pos = 0;
  // Position size() is still allowed, where substr gives an empty piece. A last line without a
  // newline sets nl to size(), so pos ends one past it and the loop stops.
  while (pos <= result_text.size()) {
    std::size_t nl = result_text.find('\n', pos);
    if (nl == std::string_view::npos) nl = result_text.size();
    std::string_view piece = lists::trim_unicode(result_text.substr(pos, nl - pos));
    if (!piece.empty()) added.push_back({std::string(piece), at});
    pos = nl + 1;
  }
  history.entries.insert(history.entries.begin(), added.begin(), added.end());
  // Cuts from the end, so the oldest entries go first.
  if (history.entries.size() > kExportHistoryLimit) history.entries.resize(kExportHistoryLimit);
}

// ---- interface state -----------------------------------------------------------------------

Result<ReelUiPersist> read_reel_ui(std::string_view text) {
  return records::read_document<ReelUiPersist>(text, json::kStoreDepth, kReelUiFields);
}

std::string write_reel_ui(const ReelUiPersist& u) {
  return records::write_document(kReelUiFields, u);
}

ReelUiPersist load_reel_ui(store::LoadReport* report) {
  // Gives the state as stored; restored_slicer and restored_compositor are separate steps for the
  // two parts that depend on files.
  auto rec = records::load_data_file<ReelUiPersist>(kReelUiFile, read_reel_ui, report);
  return rec ? std::move(*rec) : ReelUiPersist{};
}

// Writes only when ui differs from the last state written successfully; nullopt means there was
// nothing to do. A failed write leaves kept_ alone, so the next call with the same state tries
// again.
std::optional<store::SaveResult> ReelUiKeeper::store_to(const store::fs::path& file, const ReelUiPersist& ui) {
  if (ui == kept_) return std::nullopt;
  auto res = store::write_atomic(file, write_reel_ui(ui));
  if (res) kept_ = ui;
  return res;
}

std::optional<store::SaveResult> ReelUiKeeper::store(const ReelUiPersist& ui) {
  auto path = store::store_path(kReelUiFile);
  // Here nullopt means that no path for the file could be had, so a caller cannot tell this from
  // unchanged state.
  if (!path) return std::nullopt;
  return store_to(*path, ui);
}

// Works on its own copy and returns it. When the media file is gone, the path and the bound clip
// are dropped together, while the times and the playhead stay.
SlicerPersist restored_slicer(SlicerPersist s) {
  if (!is_file(s.path)) {
    s.path.clear();
    s.bound_clip.reset();
  }
  // NaN is handled apart because std::clamp compares, and every comparison with NaN is false, so
  // it would pass through. An unset zoom of 0 becomes 1, and 50 becomes 32.
  s.zoom = std::isnan(s.zoom) ? 1.0f : std::clamp(s.zoom, 1.0f, 32.0f);
  return s;
}

CompPersist restored_compositor(CompPersist c) {
  // Clips go first, as the limit for active depends on how many are left: active 2 of three clips
  // becomes 1 when one is removed.
  std::erase_if(c.clips, [](const CompClipPersist& e) { return !is_file(e.path); });
  // The test for an empty list also keeps size() - 1 from wrapping round to a huge number.
  c.active = c.clips.empty() ? 0 : std::min<std::uint64_t>(c.active, c.clips.size() - 1);
  return c;
}

// ---- voice sources and script models -------------------------------------------------------

Result<VoiceStore> read_voice_store(std::string_view text) {
  // Accepts the object form and, through also_as_list, a list with the paths first and the
  // selection second.
  return records::read_document<VoiceStore>(text, json::kStoreDepth, kVoiceStoreFields);
}

std::string write_voice_store(const VoiceStore& v) {
  return records::write_document(kVoiceStoreFields, v);
}

Result<ScriptModels> read_script_models(std::string_view text) {
  return records::read_document<ScriptModels>(text, json::kStoreDepth, kScriptModelsFields);
}

std::string write_script_models(const ScriptModels& m) {
  return records::write_document(kScriptModelsFields, m);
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
  // Default models stand for no choice made; choice_or then supplies the names.
  return rec ? std::move(*rec) : ScriptModels{};
}

store::SaveResult save_script_models(const ScriptModels& models) {
  return records::save_data_file(kScriptModelsFile, write_script_models(models));
}

namespace {
// Only an empty string counts as unset. A stored id that is not known is returned as it is, so
// callers have to cope with it.
std::string choice_or(const std::string& stored, const char* dflt) { return stored.empty() ? dflt : stored; }
}  // namespace

// Reads the file anew on each call, as do the two below, so a choice saved a moment ago is seen at
// once, at the price of a file read.
std::string whisper_model_choice() { return choice_or(load_script_models().whisper, "tiny"); }
std::string split_model_choice() { return choice_or(load_script_models().split, "spleeter-fp16"); }
std::string voice_model_choice() { return choice_or(load_script_models().voice, "zipvoice-distill-int8"); }

// Loads the whole record first because the file is written as a whole; saving a fresh ScriptModels
// would wipe the split and voice choices.
store::SaveResult set_whisper_model_choice(std::string id) {
  ScriptModels m = load_script_models();
  m.whisper = std::move(id);
  return save_script_models(m);
}
// An empty id returns to the default: split_model_choice then gives "spleeter-fp16" again.
store::SaveResult set_split_model_choice(std::string id) {
  ScriptModels m = load_script_models();
  m.split = std::move(id);
  return save_script_models(m);
}
// As with the other two setters, loading and saving are separate steps without a lock here, so
// calls must not overlap or one choice may be lost.
store::SaveResult set_voice_model_choice(std::string id) {
  ScriptModels m = load_script_models();
  m.voice = std::move(id);
  return save_script_models(m);
}

}  // namespace wd::frame_reel

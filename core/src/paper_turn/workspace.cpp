/*
 * Backs a document conversion workspace: it loads and saves the persisted state, puts text edits
 * back onto pages, names folders and links, and runs conversion, extraction, import and preview.
 * The loader accepts two JSON shapes and repairs folder ids, while the writer emits the object
 * shape. Edits leave a paged document as places plus source texts and are matched against the
 * fields found when the source is read again. Results that need a free name are first written to a
 * temporary file in the destination folder and then claimed by hard link, so a name that is
 * already in use is passed over. Job contexts may be null throughout.
 */
#include "paper_turn/workspace.hpp"
#include "common/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/blocking_read.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "paper_turn/convert.hpp"
#include "paper_turn/markdown_view.hpp"
#include "paper_turn/pdf.hpp"
#include "paper_turn/pdf_pages.hpp"

namespace wd::paper_turn {

namespace {

using json::Json;

// Returns an empty string on success and the reason otherwise, as the other readers here do. Two
// shapes are accepted: a list such as ["folder_100", "Work", 100, "/home/work"], whose path may be
// missing, and an object with the same fields. On failure `out` may be half filled, so the caller
// has to throw it away.
std::string read_folder(const Json& v, FolderItem& out) {
  if (v.is_array()) {
    if (v.size() < 3) return "a folder needs id, name and created";
    if (!v[0].is_string() || !v[1].is_string()) return "folder id and name are texts";
    // Only a non-negative integer passes this test; a negative or fractional number makes the
    // folder unreadable.
    if (!v[2].is_number_unsigned()) return "folder created is a whole number";
    out.id = v[0].get<std::string>();
    out.name = v[1].get<std::string>();
    out.created = v[2].get<std::uint64_t>();
    if (v.size() > 3) {
      if (!v[3].is_string()) return "folder path is a text";
      out.path = v[3].get<std::string>();
    }
    return {};
  }
  if (!v.is_object()) return "a folder is an object";
  const auto id = v.find("id");
  const auto name = v.find("name");
  const auto created = v.find("created");
  if (id == v.end() || !id->is_string()) return "folder without id";
  if (name == v.end() || !name->is_string()) return "folder without name";
  if (created == v.end() || !created->is_number_unsigned()) return "folder without created";
  out.id = id->get<std::string>();
  out.name = name->get<std::string>();
  out.created = created->get<std::uint64_t>();
  // The path is optional, but one that is present with another type still fails the folder.
  if (const auto path = v.find("path"); path != v.end()) {
    if (!path->is_string()) return "folder path is a text";
    out.path = path->get<std::string>();
  }
  return {};
}

std::string read_text_field(const Json& v, std::string& out) {
  if (!v.is_string()) return "expected a text";
  out = v.get<std::string>();
  return {};
}

// Reads the record; damaged folder records are counted and left out.
std::string read_persist(const Json& doc, PaperPersist& out, std::size_t& dropped) {
  // The position in this table is the case number in `field` below and also the position in the
  // list form, so a new key goes at the end and needs its own case.
  static constexpr const char* kKeys[] = {"folders", "selected_folder", "folder",   "selected",
                                          "target",  "hub_md",          "hub_edits", "kept_apart"};
  // Handles one entry by its index, for both shapes of the record. An entry that is absent is
  // never passed in, so its member keeps the default value of `out`.
  auto field = [&](std::size_t i, const Json& v) -> std::string {
    switch (i) {
      case 0: {
        if (!v.is_array()) return "folders is a list";
        // One bad folder costs that folder alone. A bad element in the edits or the kept texts, by
        // contrast, makes the whole record unreadable.
        for (const Json& f : v) {
          FolderItem item;
          if (read_folder(f, item).empty()) out.folders.push_back(std::move(item));
          else ++dropped;
        }
        return {};
      }
      case 1:
        // Null means that no folder is selected, which is not the same as an empty text; the
        // writer emits null for the same case.
        if (v.is_null()) out.selected_folder.reset();
        else if (v.is_string()) out.selected_folder = v.get<std::string>();
        else return "selected_folder is a text or null";
        return {};
      case 2: return read_text_field(v, out.folder);
      case 3: return read_text_field(v, out.selected);
      case 4: return read_text_field(v, out.target);
      case 5: return read_text_field(v, out.hub_md);
      case 6: {
        if (!v.is_array()) return "hub_edits is a list";
        for (const Json& e : v) {
          if (!e.is_object()) return "an edit is an object";
          PageFieldEdit edit;
          const auto page = e.find("page"), element = e.find("element"), text = e.find("text");
          if (page == e.end() || !page->is_number_unsigned() || element == e.end() || !element->is_number_unsigned() ||
              text == e.end() || !text->is_string())
            return "an edit has a page, an element and a text";
          edit.page = page->get<std::size_t>();
          edit.element = element->get<std::size_t>();
          edit.text = text->get<std::string>();
          if (const auto before = e.find("before"); before != e.end()) {
            if (!before->is_string()) return "an edit's before is a text";
            edit.before = before->get<std::string>();
          }
          // The pair is taken only when both numbers are present and the first is below the
          // second. 1 of 3 is kept, while 3 of 3 is ignored; the edit itself is still accepted and
          // is later placed by its position and text.
          const auto occurrence = e.find("occurrence"), occurrences = e.find("occurrences");
          if (occurrence != e.end() && occurrences != e.end() && occurrence->is_number_unsigned() &&
              occurrences->is_number_unsigned() && occurrence->get<std::size_t>() < occurrences->get<std::size_t>()) {
            edit.occurrence = occurrence->get<std::size_t>();
            edit.occurrences = occurrences->get<std::size_t>();
          }
          out.hub_edits.push_back(std::move(edit));
        }
        return {};
      }
      default: {
        if (!v.is_array()) return "kept_apart is a list";
        for (const Json& item : v) {
          if (!item.is_object()) return "a kept edit is an object";
          KeptApart k;
          const auto source = item.find("source"), markdown = item.find("markdown"), fields = item.find("fields");
          if (source == item.end() || !source->is_string() || markdown == item.end() || !markdown->is_string())
            return "a kept edit has a source and a markdown text";
          k.source = source->get<std::string>();
          k.markdown = markdown->get<std::string>();
          // The field count is optional: a missing or unsuitable one leaves the default and does
          // not fail the entry.
          if (fields != item.end() && fields->is_number_unsigned()) k.fields = fields->get<std::size_t>();
          out.kept_apart.push_back(std::move(k));
        }
        return {};
      }
    }
  };
  // The list form goes by position and stops after seven entries, so `kept_apart` is read only
  // from the object form. A shorter list is fine; the members it does not reach keep their
  // defaults.
  if (doc.is_array()) {
    for (std::size_t i = 0; i < doc.size() && i < 7; ++i)
      if (auto e = field(i, doc[i]); !e.empty()) return e;
    return {};
  }
  if (!doc.is_object()) return "the state is an object";
  // Unknown keys are ignored. An error carries its key in front, for example "folders: folders is
  // a list".
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (const auto it = doc.find(kKeys[i]); it != doc.end())
      if (auto e = field(i, *it); !e.empty()) return std::string(kKeys[i]) + ": " + e;
  }
  return {};
}

// Beside the file `target` really names (its links followed), within the 255-byte limit.
fs::path temp_beside(const fs::path& target) { return store::temp_path_for(target, ".paper_turn-"); }

// Turns an errno value into the system's message. The caller must pick up errno before another
// call can change it.
std::string io_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Does nothing without a job, so the operations below can also be called directly.
void report(jobs::JobContext* ctx, std::uint64_t done, std::uint64_t total, std::string text = {}) {
  if (ctx) ctx->report(done, total, std::move(text));
}

// A name that is empty or not valid UTF-8 gives the fallback, because the result goes on as text.
std::string stem_text(const fs::path& p, std::string_view fallback) {
  const std::string s = p.stem().string();
  if (s.empty() || !utf8_valid(s)) return std::string(fallback);
  return s;
}

// A bare file name such as "a.md" has an empty parent; "." names the current directory in its
// place.
fs::path parent_or_dot(const fs::path& p) {
  const fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Writes the converted text to a temporary file beside `target`; the caller gives it its name.
Result<fs::path> write_temp(std::optional<std::string>& markdown, const fs::path& source, DocFormat format,
                            const fs::path& target, jobs::JobContext* ctx) {
  // The text is converted from the source only when the caller did not bring it. `markdown` is a
  // reference, so the text read here also lands in the caller's variable.
  if (!markdown) {
    auto read = read_as_markdown(source);
    if (!read) return fail(format_conversion_error(read.error()));
    markdown = std::move(*read);
  }
  if (ctx && ctx->cancelled()) return fail("cancelled");
  report(ctx, 0, 1);
  std::error_code ec;
  // Missing parent folders are created first, since the temporary file is placed in the same
  // folder as the target. With a bare file name there is nothing to create and `ec` stays clear.
  if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec.message());
  const fs::path temp = temp_beside(target);
  // From here on each failing exit removes the temporary file. On success the file passes to the
  // caller, which has to rename or delete it.
  if (auto st = write_from_markdown(*markdown, format, temp); !st) {
    fs::remove(temp, ec);
    return fail(format_conversion_error(st.error()));
  }
  // Checked a second time because the job may have been cancelled during the conversion. After
  // this point the callers do not look at the flag again.
  if (ctx && ctx->cancelled()) {
    fs::remove(temp, ec);
    return fail("cancelled");
  }
  return temp;
}

}  // namespace

PersistLoad load_paper_persist(const fs::path& path) {
  blocking_read::note_blocking_read("paper_turn store");
  PersistLoad out;
  std::size_t dropped = 0;
  const bool ok = store::load_json_document(
      path,
      [&](const Json& doc) -> std::string {
        // The record is built in a local value and moved out only when all of it was readable, so
        // a failure part way leaves nothing behind in `out`. The count restarts with it for the
        // same reason.
        PaperPersist value;
        dropped = 0;
        if (auto e = read_persist(doc, value, dropped); !e.empty()) return e;
        out.value = std::move(value);
        return {};
      },
      out.report);
  // An unreadable record gives the defaults and a count of zero: dropped folders are counted only
  // for a record that was otherwise accepted.
  if (!ok) out.value = PaperPersist{};
  out.dropped_folders = ok ? dropped : 0;
  if (out.dropped_folders > 0) {
    // Keep what the user had before the next save replaces the file.
    fs::path aside = path;
    // The time in the name tells one copy from another. With `copy_options::none` an existing file
    // is not overwritten, and `kept_as` is set only when the copy was really made.
    aside += ".unreadable-" + std::to_string(unix_now_secs());
    std::error_code ec;
    if (fs::copy_file(path, aside, fs::copy_options::none, ec)) out.kept_as = aside;
  }
  // Runs on every load, so later code can find a folder by its id. New ids live in memory until
  // the next save.
  repair_folder_ids(out.value.folders, unix_now_secs());
  return out;
}

// Writes the object form with the key names that `read_persist` looks up. A key renamed here
// without the reader would be silently ignored at the next load.
std::string paper_persist_json(const PaperPersist& v) {
  Json folders = Json::array();
  for (const auto& f : v.folders) {
    Json item = Json::object();
    item["id"] = f.id;
    item["name"] = f.name;
    item["created"] = f.created;
    item["path"] = f.path;
    folders.push_back(std::move(item));
  }
  Json doc = Json::object();
  doc["folders"] = std::move(folders);
  doc["selected_folder"] = v.selected_folder ? Json(*v.selected_folder) : Json(nullptr);
  doc["folder"] = v.folder;
  doc["selected"] = v.selected;
  doc["target"] = v.target;
  doc["hub_md"] = v.hub_md;
  Json edits = Json::array();
  for (const auto& e : v.hub_edits) {
    Json item = Json::object();
    item["page"] = e.page;
    item["element"] = e.element;
    item["text"] = e.text;
    if (e.before) item["before"] = *e.before;
    // The pair is written only when the edit has a counted source text; zero occurrences means
    // there is nothing to tell apart.
    if (e.occurrences > 0) {
      item["occurrence"] = e.occurrence;
      item["occurrences"] = e.occurrences;
    }
    edits.push_back(std::move(item));
  }
  doc["hub_edits"] = std::move(edits);
  Json kept = Json::array();
  for (const auto& k : v.kept_apart) {
    Json item = Json::object();
    item["source"] = k.source;
    item["markdown"] = k.markdown;
    item["fields"] = k.fields;
    kept.push_back(std::move(item));
  }
  doc["kept_apart"] = std::move(kept);
  return json::to_pretty(doc);
}

store::SaveResult save_paper_persist(const fs::path& path, const PaperPersist& value) {
  return store::write_atomic(path, paper_persist_json(value));
}

namespace {

using FieldTexts = std::vector<std::vector<std::optional<std::string>>>;

// Which of the fields holding `text`, in reading order, the one at (page, element) is, and how
// many there are.
void count_occurrence(const FieldTexts& fields, std::size_t page, std::size_t element, const std::string& text,
                      std::size_t& occurrence, std::size_t& occurrences) {
  // Both results start at zero, and `occurrence` takes the number of matches seen before the
  // place. With "n/a" in three fields and the place being the second of them, the result is
  // occurrence 1 of 3.
  occurrence = occurrences = 0;
  for (std::size_t p = 0; p < fields.size(); ++p)
    for (std::size_t e = 0; e < fields[p].size(); ++e)
      if (fields[p][e] && *fields[p][e] == text) {
        if (p == page && e == element) occurrence = occurrences;
        ++occurrences;
      }
}

}  // namespace

// Collects the edited text fields in a form that outlives the document. `place_field_edits` later
// uses the before text and the occurrence counted here to find each field again.
std::vector<PageFieldEdit> page_field_edits(const PagedDoc& doc) {
  // Each field's text in the source: an edited one's text before its edit.
  FieldTexts source(doc.pages.size());
  for (std::size_t p = 0; p < doc.pages.size(); ++p)
    for (const auto& el : doc.pages[p].elements) {
      const auto* t = std::get_if<PageText>(&el);
      // Elements that are not text still get an empty entry, so that the index in `source` stays
      // the element index on the page.
      source[p].push_back(!t ? std::nullopt : std::optional<std::string>(t->edited && t->before_edit ? *t->before_edit : t->text));
    }
  std::vector<PageFieldEdit> out;
  for (std::size_t p = 0; p < doc.pages.size(); ++p)
    for (std::size_t e = 0; e < doc.pages[p].elements.size(); ++e)
      if (const auto* t = std::get_if<PageText>(&doc.pages[p].elements[e]); t && t->edited) {
        PageFieldEdit edit{p, e, t->text, t->before_edit};
        // Counted against the source texts and not the current ones; otherwise edits to other
        // fields with the same wording would shift the number.
        if (t->before_edit) count_occurrence(source, p, e, *t->before_edit, edit.occurrence, edit.occurrences);
        out.push_back(std::move(edit));
      }
  return out;
}

// Gives each edit at most one field and each field at most one edit. An edit is tried by its
// occurrence among equal texts, then at its old place, then at the nearest field with the same
// before text. An edit that finds none goes to `left`, so the caller can keep it.
FieldPlacement place_field_edits(const FieldTexts& fields, const std::vector<PageFieldEdit>& edits) {
  FieldPlacement out;
  // Marks the fields already given to an edit, in the same shape as `fields`. Without it two edits
  // with the same before text could land on one field and the later would overwrite the earlier.
  std::vector<std::vector<bool>> taken(fields.size());
  for (std::size_t p = 0; p < fields.size(); ++p) taken[p].assign(fields[p].size(), false);
  // The bounds come first because an edit's place is from an earlier reading, and the source may
  // have fewer pages or elements now.
  auto holds = [&](std::size_t p, std::size_t e, const std::string& text) {
    return p < fields.size() && e < fields[p].size() && !taken[p][e] && fields[p][e] && *fields[p][e] == text;
  };
  // The free field holding `text` nearest to the edit's place: pages first, then elements.
  auto nearest = [&](const PageFieldEdit& edit, const std::string& text) -> std::optional<std::pair<std::size_t, std::size_t>> {
    std::optional<std::pair<std::size_t, std::size_t>> best;
    std::pair<std::size_t, std::size_t> best_distance{SIZE_MAX, SIZE_MAX};
    for (std::size_t p = 0; p < fields.size(); ++p)
      for (std::size_t e = 0; e < fields[p].size(); ++e) {
        if (!holds(p, e, text)) continue;
        // Subtracts the smaller from the larger, since these are unsigned and would wrap around.
        // Pairs compare by page first: for an edit at page 2, element 5, a match at (2, 9) has
        // distance (0, 4) and beats one at (3, 5) with (1, 0).
        const std::pair<std::size_t, std::size_t> d{p > edit.page ? p - edit.page : edit.page - p,
                                                    e > edit.element ? e - edit.element : edit.element - e};
        // Strictly less, so of two equally near fields the one earlier in reading order is kept.
        if (d < best_distance) {
          best_distance = d;
          best = std::make_pair(p, e);
        }
      }
    return best;
  };
  // Edits that know their field's text go first, so that an older one cannot take their field.
  std::vector<const PageFieldEdit*> order;
  // Two passes keep the given order within each group. The pointers refer into `edits`, which is
  // not changed while they are in use.
  for (const auto& e : edits)
    if (e.before) order.push_back(&e);
  for (const auto& e : edits)
    if (!e.before) order.push_back(&e);
  // The field that is the edit's occurrence of its before text, when the source holds as many of
  // them as it did (a paragraph added or removed elsewhere leaves the count as it was).
  auto same_occurrence = [&](const PageFieldEdit& edit) -> std::optional<std::pair<std::size_t, std::size_t>> {
    // With a single occurrence the number says nothing, so such an edit is left to the tests by
    // place and distance.
    if (!edit.before || edit.occurrences < 2) return std::nullopt;
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t p = 0; p < fields.size(); ++p)
      for (std::size_t e = 0; e < fields[p].size(); ++e)
        if (fields[p][e] && *fields[p][e] == *edit.before) found.emplace_back(p, e);
    // A different count means that equal fields came or went and the number can no longer be
    // trusted. Taken fields are still counted here, because leaving them out would shift the
    // numbering.
    if (found.size() != edit.occurrences || edit.occurrence >= found.size()) return std::nullopt;
    const auto at = found[edit.occurrence];
    if (taken[at.first][at.second]) return std::nullopt;
    return at;
  };
  for (const PageFieldEdit* edit : order) {
    std::optional<std::pair<std::size_t, std::size_t>> at;
    // Goes before the test by place, which can be fooled by equal neighbours. Say "n/a" stood at
    // elements 2, 3 and 4 and the edit was at 3, the second. With a paragraph inserted above they
    // stand at 3, 4 and 5: element 3 still reads "n/a" but is now the first, while the occurrence
    // leads to element 4.
    if (const auto same = same_occurrence(*edit)) {
      at = same;
    } else if (!edit->before) {
      // Without a before text only the old place is left to go by: any free text field there is
      // accepted, whatever it says.
      if (edit->page < fields.size() && edit->element < fields[edit->page].size() && fields[edit->page][edit->element] &&
          !taken[edit->page][edit->element])
        at = std::make_pair(edit->page, edit->element);
    } else if (holds(edit->page, edit->element, *edit->before)) {
      at = std::make_pair(edit->page, edit->element);
    } else if (holds(edit->page, edit->element, edit->text)) {
      // The source was given this very edit at its place. Elsewhere the same words are no sign of
      // the edit's own field: taking one would drop the edit unsaid.
      at = std::make_pair(edit->page, edit->element);
    } else {
      at = nearest(*edit, *edit->before);
    }
    if (!at) {
      out.left.push_back(*edit);
      continue;
    }
    // Marked at once, before the next edit is looked at.
    taken[at->first][at->second] = true;
    PageFieldEdit moved = *edit;
    moved.page = at->first;
    moved.element = at->second;
    moved.before = fields[at->first][at->second];  // the field's source text now, found by the next load
    // The occurrence is counted afresh for the new place, so the placed edit describes the source
    // as it is now and can be saved as it stands.
    count_occurrence(fields, at->first, at->second, *moved.before, moved.occurrence, moved.occurrences);
    out.placed.push_back(std::move(moved));
  }
  return out;
}

FieldPlacement apply_page_field_edits(PagedDoc& doc, const std::vector<PageFieldEdit>& edits) {
  std::vector<std::vector<std::optional<std::string>>> fields(doc.pages.size());
  for (std::size_t p = 0; p < doc.pages.size(); ++p)
    for (const auto& el : doc.pages[p].elements) {
      const auto* t = std::get_if<PageText>(&el);
      // Non-text elements become empty entries and so are never chosen, which is what makes the
      // `std::get` below valid for each placed edit.
      fields[p].push_back(t ? std::optional<std::string>(t->text) : std::nullopt);
    }
  FieldPlacement placement = place_field_edits(fields, edits);
  for (const auto& e : placement.placed) {
    auto& t = std::get<PageText>(doc.pages[e.page].elements[e.element]);
    // The order matters: the old text is kept first, the ranges are then worked out from the old
    // and the new text, and only after that is the text replaced.
    t.before_edit = t.text;
    t.ranges = ranges_after_edit(t.ranges, t.text, e.text);
    t.text = e.text;
    t.edited = true;
  }
  return placement;
}

// Tries "folder_100", then "folder_100_1", "folder_100_2" and so on. The loop ends because `taken`
// is finite.
std::string unique_folder_id(std::uint64_t seconds, const std::vector<std::string>& taken) {
  const std::string base = "folder_" + std::to_string(seconds);
  auto free = [&](const std::string& id) { return std::find(taken.begin(), taken.end(), id) == taken.end(); };
  if (free(base)) return base;
  for (std::uint64_t n = 1;; ++n)
    if (std::string id = base + "_" + std::to_string(n); free(id)) return id;
}

// The first folder with an id keeps it and later ones get a new id. Three folders "a", "a", "a"
// repaired at second 100 become "a", "folder_100" and "folder_100_1". Returns whether anything
// changed.
bool repair_folder_ids(std::vector<FolderItem>& folders, std::uint64_t seconds) {
  bool changed = false;
  std::vector<std::string> seen;
  for (auto& f : folders) {
    if (std::find(seen.begin(), seen.end(), f.id) != seen.end()) {
      std::vector<std::string> taken;
      // Gathered again for each duplicate and from all folders, so the new id collides neither
      // with one made a moment ago nor with one further down the list.
      for (const auto& g : folders) taken.push_back(g.id);
      f.id = unique_folder_id(seconds, taken);
      changed = true;
    }
    seen.push_back(f.id);
  }
  return changed;
}

// Gives nothing for a path that is no directory or cannot be examined. Links are followed, so a
// link to a directory counts.
std::optional<FolderItem> folder_item_from_path(const fs::path& path, const std::vector<FolderItem>& folders) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::nullopt;
  return folder_item_for(path, folders);
}

// Keeps the order and the exact texts it was given; paths that cannot be examined are left out
// without an error.
std::vector<std::string> directories_among(const std::vector<std::string>& paths) {
  blocking_read::note_blocking_read("paper_turn folder check");
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) out.push_back(p);
  }
  return out;
}

FolderItem folder_item_for(const fs::path& path, const std::vector<FolderItem>& folders) {
  FolderItem f;
  std::vector<std::string> taken;
  for (const auto& g : folders) taken.push_back(g.id);
  f.created = unix_now_secs();
  f.id = unique_folder_id(f.created, taken);
  fs::path trimmed = path;
  // "/home/work/" ends in a separator and has no file name, so one step up gives "/home/work" and
  // the name "work". For "/" there is still no last part, and the name falls back to "Folder".
  if (!trimmed.has_filename() && trimmed.has_parent_path()) trimmed = trimmed.parent_path();
  const std::string last = trimmed.filename().string();
  f.name = (!last.empty() && utf8_valid(last)) ? last : "Folder";
  f.path = utf8_lossy(path.string());
  return f;
}

// The label comes from the path, and the stored name serves only when the path has no usable last
// part. An empty path, "/", "." and ".." all lead to the stored name.
std::string folder_label(const FolderItem& folder) {
  fs::path p(folder.path);
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  const std::string last = p.filename().string();
  if (!last.empty() && last != "." && last != ".." && utf8_valid(last)) return last;
  return folder.name;
}

// Sorts by the label that is shown, not by the stored name. Folders with equal labels keep their
// order.
void sort_folders(std::vector<FolderItem>& folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const FolderItem& a, const FolderItem& b) { return natural_less(folder_label(a), folder_label(b)); });
}

// Compares the texts only: the disk is not asked and links are not resolved. "/a/./b/" equals
// "/a/b", since "." and the empty part after a final separator are dropped, but a relative path
// never equals an absolute one.
bool same_path(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p.lexically_normal()) {
      const std::string s = c.string();
      if (s.empty() || s == ".") continue;
      out.push_back(s);
    }
    return out;
  };
  return parts(a) == parts(b);
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // A negative duration is shown as zero.
  const auto ns = std::max<std::int64_t>(0, elapsed.count());
  const std::int64_t ms = ns / 1'000'000;
  char buf[32];
  // The range is chosen from whole milliseconds: 2,340 gives "2.3s", 59,999 gives "59s" and
  // 125,000 gives "2:05". From ten seconds on fractions are cut off, not rounded.
  if (ms < 10'000) {
    std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(ns) / 1e9);
    // 9.96 seconds round to "10.0s", as the rule says; nothing more to do.
  } else if (ms < 60'000) {
    std::snprintf(buf, sizeof buf, "%llds", static_cast<long long>(ms / 1000));
  } else {
    const long long s = ms / 1000;
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  }
  return buf;
}

// Units are steps of 1024, with one decimal above plain bytes: 1023 gives "1023 B" and 1536 gives
// "1.5 KB".
std::string format_file_size(std::uint64_t bytes) {
  char buf[40];
  const double b = static_cast<double>(bytes);
  if (bytes >= (1ULL << 30)) std::snprintf(buf, sizeof buf, "%.1f GB", b / double(1ULL << 30));
  else if (bytes >= (1ULL << 20)) std::snprintf(buf, sizeof buf, "%.1f MB", b / double(1ULL << 20));
  else if (bytes >= 1024) std::snprintf(buf, sizeof buf, "%.1f KB", b / 1024.0);
  else std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  return buf;
}

// Each code point outside the kept set becomes one underscore, however many bytes it has, so "a
// b.c" gives "a_b.c". Dots stay, and an empty text gives "converted".
std::string safe_file_stem(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8_next(text, pos);
    // Makes sure of at least one byte of progress per round, so the loop ends whatever the decoder
    // does with damaged input.
    if (pos <= start) pos = start + 1;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out.empty() ? std::string("converted") : out;
}

// An index out of range falls back to Markdown. This table, the labels below and the numbers in
// `target_index` share one order and have to be changed together.
std::string_view target_extension(std::size_t index) {
  static constexpr std::string_view k[] = {"md", "docx", "xlsx", "pptx", "pdf"};
  return k[index < kTargetCount ? index : 0];
}

std::string_view target_label(std::size_t index) {
  static constexpr std::string_view k[] = {"Markdown", "Word (.docx)", "Excel (.xlsx)", "PowerPoint (.pptx)", "PDF"};
  return k[index < kTargetCount ? index : 0];
}

// Accepts the extension as well as the label, so either form can be turned back into an index.
// Unknown text gives 0, the same as Markdown.
std::size_t target_index(std::string_view t) {
  if (t == "docx" || t == "Word (.docx)") return 1;
  if (t == "xlsx" || t == "Excel (.xlsx)") return 2;
  if (t == "pptx" || t == "PowerPoint (.pptx)") return 3;
  if (t == "pdf" || t == "PDF") return 4;
  return 0;
}

Result<std::vector<fs::path>> list_source_files(const fs::path& folder) {
  blocking_read::note_blocking_read("paper_turn folder listing");
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return tl::unexpected(ec.message());
  for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return tl::unexpected(ec.message());
    // A separate error code, so that one entry that cannot be examined is passed over without
    // failing the whole listing.
    std::error_code e2;
    if (!it->is_regular_file(e2) || e2) continue;  // follows links
    const fs::path& p = it->path();
    if (!is_supported_source(p)) continue;
    std::string name = p.filename().string();
    // A file with an undecodable name stays in the list but sorts under an empty name; the path
    // itself is untouched.
    if (!utf8_valid(name)) name.clear();
    found.emplace_back(std::move(name), p);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return natural_less(a.first, b.first); });
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::string display_name(const fs::path& path) {
  const std::string last = path.filename().string();
  if (!last.empty() && utf8_valid(last)) return last;
  return utf8_lossy(path.string());
}

// Takes over `temp`: it is unlinked on success, on error and when the tries run out, so callers do
// not clean up after it. Both names must be on one file system, which is why the temporary file is
// made beside its target.
Result<fs::path> claim_free_name(const fs::path& temp, const std::function<fs::path(std::uint64_t)>& candidate,
                                 std::uint64_t tries) {
  for (std::uint64_t n = 0; n < tries; ++n) {
    const fs::path name = candidate(n);
    // `link` refuses a name that exists, in one step. Testing first and renaming afterwards would
    // leave a gap in which another program's file could be replaced.
    if (::link(temp.c_str(), name.c_str()) == 0) {
      ::unlink(temp.c_str());
      return name;
    }
    // Only a taken name is a reason to try the next one; other errors would come back for each
    // candidate.
    if (errno != EEXIST) {
      // Saved before the unlink, which may set errno itself.
      const int err = errno;
      ::unlink(temp.c_str());
      return fail(io_text(err));
    }
  }
  ::unlink(temp.c_str());
  return fail("no free name for " + path_text(candidate(0)));
}

namespace {
// Lower case for the alphabets with a plain one-to-one mapping (Latin, Greek, Cyrillic).
char32_t lower_letter(char32_t c) {
  // In these blocks the small letter lies 32 above the capital. 0xD7 is the multiplication sign
  // and 0x3A2 is unassigned, so both are left as they are.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F))
    return c + 32;
  // This Cyrillic row lies 80 below its small letters: 0x401 becomes 0x451.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x178) {
    const bool even_upper = (c < 0x138) || (c > 0x149);
    if (even_upper ? (c % 2 == 0) : (c % 2 == 1)) return c + 1;
  }
  return c;
}
}  // namespace

// Builds the key by which a link finds its heading; `link_action` runs anchors through it too, so
// both sides meet in the same form. "Hello,  World_2" gives "hello-world-2".
std::string anchor_slug(std::string_view text) {
  const std::string_view t = trim(text);
  std::string out;
  bool dash = false;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8_next(t, pos);
    if (pos <= start) pos = start + 1;
    const bool space = (c >= 0x09 && c <= 0x0D) || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                       c == 0x3000;
    if (space || c == '-' || c == '_') {
      // A run of spaces, dashes and underscores is only remembered here and written as one dash
      // before the next kept letter. That way the slug neither begins nor ends with a dash.
      if (!out.empty()) dash = true;
      continue;
    }
    // This range also contains "-" and "_", so the separator test above has to come first.
    // Punctuation leaves a pending dash alone: "C++ / Rust" gives "c-rust".
    const bool punct = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                       (c >= 0x7B && c <= 0x7E);
    if (punct) continue;
    if (dash) out.push_back('-');
    dash = false;
    utf8_append(out, lower_letter(c));
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes only a percent sign followed by two hex digits, so "%41" becomes "A" while "100%"
    // and "%zz" stay as they are. The result is raw bytes and need not be valid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Sorts a link target into a fold, an anchor or an address to open. Anything else, such as a
// relative path or another scheme, gives a default action.
LinkAction link_action(std::string_view target) {
  const std::string_view t = trim(target);
  if (t.size() > 4 && t.substr(0, 5) == "fold:") {
    const std::string_view rest = trim(t.substr(5));
    if (!rest.empty()) return {LinkAction::Kind::Fold, std::string(rest)};
    return {};
  }
  if (!t.empty() && t[0] == '#') {
    // Decoded before the slug is made, so "#my%20part" leads to "my-part". When the decoded bytes
    // are not valid UTF-8, the text as written is used.
    std::string decoded = percent_decode(t.substr(1));
    if (!utf8_valid(decoded)) decoded = std::string(t.substr(1));
    if (decoded.empty()) return {};
    return {LinkAction::Kind::Anchor, anchor_slug(decoded)};
  }
  if (t.size() > 6) {
    std::string lower(t.substr(0, 8));
    for (char& c : lower) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("mailto:", 0) == 0)
      return {LinkAction::Kind::Open, std::string(t)};
  }
  return {};
}

ExportOutcome convert_to(const fs::path& source, std::optional<std::string> markdown, DocFormat format,
                         const fs::path& target, jobs::JobContext* ctx) {
  auto temp = write_temp(markdown, source, format, target, ctx);
  if (!temp) return {ExportOutcome::Kind::Failed, temp.error()};
  // On the disk, bytes and name, before it is said to be saved.
  if (auto moved = store::rename_synced(*temp, target); !moved) {
    std::error_code ec;
    fs::remove(*temp, ec);
    return {ExportOutcome::Kind::Failed, moved.error()};
  }
  report(ctx, 1, 1);
  return {ExportOutcome::Kind::Saved, utf8_lossy(target.string())};
}

ExportOutcome convert_beside(const fs::path& source, std::optional<std::string> markdown, DocFormat format,
                             jobs::JobContext* ctx) {
  // The name is cleaned before it is used, so "my notes.docx" converted to Markdown becomes
  // "my_notes.md".
  const std::string stem = safe_file_stem(stem_text(source, "converted"));
  // The enum value serves as index into the extension table, so the order of `DocFormat` has to
  // match it.
  const std::string ext(target_extension(static_cast<std::size_t>(format)));
  const fs::path folder = parent_or_dot(source);
  auto temp = write_temp(markdown, source, format, folder / (stem + "." + ext), ctx);
  if (!temp) return {ExportOutcome::Kind::Failed, temp.error()};
  // On the disk, bytes and name, before it is said to be saved.
  if (auto flushed = store::sync_file(*temp); !flushed) {
    std::error_code ec;
    fs::remove(*temp, ec);
    return {ExportOutcome::Kind::Failed, flushed.error()};
  }
  auto name = claim_free_name(
      *temp,
      [&](std::uint64_t n) { return folder / (n == 0 ? stem + "." + ext : stem + "_" + std::to_string(n) + "." + ext); },
      UINT64_MAX);
  if (!name) return {ExportOutcome::Kind::Failed, name.error()};
  if (auto flushed = store::sync_folder_of(*name); !flushed) return {ExportOutcome::Kind::Failed, flushed.error()};
  report(ctx, 1, 1);
  return {ExportOutcome::Kind::Saved, utf8_lossy(name->string())};
}

ExportOutcome extract_into(const fs::path& archive, const fs::path& out_dir, const Password& password,
                           const ExtractLimits& limits, jobs::JobContext* ctx) {
  report(ctx, 0, 1);
  // `file_size` gives its error through `ec`, so only a size that was really read as zero counts
  // as empty.
  if (std::error_code ec; fs::is_regular_file(archive, ec) && fs::file_size(archive, ec) == 0 && !ec)
    return {ExportOutcome::Kind::Failed, "the file is empty"};
  const std::string name = safe_file_stem(stem_text(archive, "archive"));
  const fs::path dest = unique_extract_dir(out_dir, name);
  // A copy, since the caller's limits are const. Its progress and skip callbacks are replaced by
  // the ones below, and these refer to locals, so the copy must not outlive this call.
  ExtractLimits with_job = limits;
  std::uint64_t begun = 0;
  if (ctx) with_job.cancel = &ctx->cancel_flag();
  // Told before each entry, with the number begun before it.
  with_job.on_progress = [ctx, &begun](std::uint64_t entries, std::uint64_t) {
    begun = entries + 1;
    if (ctx) ctx->report(entries, 0);
  };
  std::vector<std::string> skipped;
  std::uint64_t skipped_count = 0;
  with_job.on_skipped = [&](const std::string& entry) {
    // The first 20 skipped names are kept for display, while the count goes on, so a large archive
    // cannot fill the list.
    if (++skipped_count <= 20) skipped.push_back(utf8_lossy(entry));
  };
  auto st = extract_archive(archive, dest, password, with_job);
  if (!st) {
    switch (st.error().kind) {
      case ArchiveError::Kind::NeedPassword: return {ExportOutcome::Kind::NeedPassword, {}};
      case ArchiveError::Kind::WrongPassword: return {ExportOutcome::Kind::WrongPassword, {}};
      default: return {ExportOutcome::Kind::Failed, format_archive_error(st.error())};
    }
  }
  report(ctx, 1, 1);
  // Entries written are those begun less those skipped. With five entries the last progress call
  // says 4, so `begun` is 5, and two skipped leave 3. The minimum keeps the unsigned subtraction
  // from wrapping.
  return {ExportOutcome::Kind::Saved, utf8_lossy(dest.string()), begun - std::min(begun, skipped_count), std::move(skipped),
          skipped_count};
}

namespace {

// A copy of a regular file into a new one, synced; the error is the failing call's own ("No space
// left on device"), which the standard library's copy reports as a generic input/output error.
std::error_code copy_bytes(const fs::path& src, const fs::path& dst) {
  // Reads errno, so it has to be called right after the failing call and before any `close`.
  const auto last = [] { return std::error_code(errno, std::generic_category()); };
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return last();
  struct stat st{};
  // Asked of the open descriptor and not the path, so the file that is checked is the one that is
  // read.
  const bool stated = ::fstat(in, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    const auto ec = !stated ? last() : std::make_error_code(std::errc::invalid_argument);
    ::close(in);
    return ec;
  }
  // `O_EXCL` fails on an existing file instead of overwriting it. The permission bits follow the
  // source, as far as the umask lets them.
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const auto ec = last();
    ::close(in);
    return ec;
  }
  std::error_code ec;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ec = last();
      break;
    }
    if (n == 0) break;
    // A write may take only part of the buffer, so it goes on from `done` until all `n` bytes are
    // out. An interrupted call is simply repeated.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ec = last();
        break;
      }
      done += w;
    }
    if (ec) break;
  }
  if (!ec && ::fsync(out) != 0) ec = last();
  // Closing can bring up a late write error, so its result counts too, unless an earlier error is
  // already held. A half-written `dst` is left for the caller to remove.
  if (::close(out) != 0 && !ec) ec = last();
  ::close(in);
  return ec;
}

}  // namespace

// Copies the files one by one, and a failure ends only its own file. `not_copied` lists what
// stayed behind: with a reason for failures and cancellation, and without one for unsupported or
// non-regular files. `error` holds the latest failure's reason.
ImportOutcome import_files(const std::vector<std::string>& paths, const fs::path& folder, jobs::JobContext* ctx) {
  ImportOutcome out;
  std::uint64_t index = 0;
  for (const std::string& raw : paths) {
    ++index;
    // Goes on through the rest of the list after a cancel, so that each remaining file is
    // recorded.
    if (ctx && ctx->cancelled()) {
      out.not_copied.push_back({display_name(fs::path(raw)), std::string("cancelled")});
      continue;
    }
    report(ctx, index - 1, paths.size(), raw);
    const fs::path src(raw);
    std::error_code ec;
    const std::string shown = display_name(src);
    auto not_copied = [&](std::string reason) {
      out.error = reason;
      out.not_copied.push_back({shown, std::move(reason)});
    };
    // The link itself is examined, not its target. A dangling link therefore does not count as
    // gone; it falls to the next test and is skipped as no regular file.
    if (!fs::exists(fs::symlink_status(src, ec)) && ec == std::errc::no_such_file_or_directory) {
      not_copied("the file is gone");
      continue;
    }
    if (!fs::is_regular_file(src, ec) || !is_supported_source(src)) {
      ++out.skipped;
      out.not_copied.push_back({shown, std::nullopt});
      continue;
    }
    const auto a = fs::weakly_canonical(fs::absolute(src.parent_path(), ec), ec);
    const auto b = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    // Links are resolved on both sides before the comparison. Without this test a file would be
    // copied next to itself as "name_1". Such a file is neither counted nor listed.
    if (!ec && same_path(a, b)) continue;  // already lives in the folder
    const std::string name = src.filename().string();
    if (!utf8_valid(name)) {
      not_copied("invalid name");
      continue;
    }
    const fs::path fname(name);
    std::string stem = fname.stem().string();
    if (stem.empty()) stem = name;
    const std::string suffix = fname.has_extension() ? fname.extension().string() : std::string();
    const fs::path temp = temp_beside(folder / name);
    if (const std::error_code copy_ec = copy_bytes(src, temp)) {
      not_copied(copy_ec == std::errc::no_such_file_or_directory ? std::string("the file is gone") : copy_ec.message());
      fs::remove(temp, ec);
      continue;
    }
    auto claimed = claim_free_name(
        temp,
        [&](std::uint64_t n) -> fs::path {
          // For "a.pdf" the order is "a.pdf", "a_1.pdf" up to "a_9999.pdf", then "a_copy.pdf",
          // "a_copy_1.pdf" and so on.
          if (n == 0) return folder / name;
          if (n <= 9999) return folder / (stem + "_" + std::to_string(n) + suffix);
          return folder / (stem + "_copy" + (n == 10000 ? std::string() : "_" + std::to_string(n - 10000)) + suffix);
        },
        UINT64_MAX);
    if (!claimed) {
      not_copied(claimed.error());
      continue;
    }
    ++out.copied;
    out.written.push_back(*claimed);
  }
  report(ctx, paths.size(), paths.size());
  return out;
}

// Turns a source into the preview that fits its kind. Failures come back as values, and the catch
// blocks turn exceptions from the loaders into messages as well. `on_page` is passed on only for
// PDF sources.
PreviewOutcome load_preview(const fs::path& source, const Password& password, const PageSink& on_page) {
  using K = PreviewFailure::Kind;
  try {
    // An empty file is no document and no archive; only Markdown may be empty.
    if (std::error_code ec; doc_format_of(source) != DocFormat::Markdown && fs::is_regular_file(source, ec) &&
                            fs::file_size(source, ec) == 0 && !ec)
      return PreviewFailure{K::Message, "the file is empty"};
    if (archive_kind_of(source)) {
      // An empty password is passed on as none.
      Password pw = (password && !password->empty()) ? password : std::nullopt;
      auto listing = inspect_archive(source, pw);
      if (listing) return PreviewArchive{std::move(*listing)};
      switch (listing.error().kind) {
        case ArchiveError::Kind::NeedPassword: return PreviewFailure{K::NeedPassword, {}};
        case ArchiveError::Kind::WrongPassword: return PreviewFailure{K::WrongPassword, {}};
        default: return PreviewFailure{K::Message, format_archive_error(listing.error())};
      }
    }
    const auto format = doc_format_of(source);
    auto pages = [](ConvResult<PagedDoc> r) -> PreviewOutcome {
      if (!r) return PreviewFailure{K::Message, format_conversion_error(r.error())};
      return PreviewDocPages{std::make_shared<const PagedDoc>(std::move(*r)), {}};
    };
    // A source with no document format of its own is shown as plain converted text.
    if (!format) {
      auto text = read_as_markdown(source);
      if (!text) return PreviewFailure{K::Message, format_conversion_error(text.error())};
      return PreviewText{std::move(*text)};
    }
    switch (*format) {
      case DocFormat::Docx: return pages(layout_docx_pages(source));
      case DocFormat::Xlsx: return pages(load_xlsx_view(source));
      case DocFormat::Pdf: {
        PdfRenderOptions options;
        options.on_page = on_page;
        auto doc = render_pdf_pages(source, options);
        if (!doc) return pages(std::move(doc));
        // Read before the document is moved away in the next line. The `std::get` there holds
        // because the failure case has already returned.
        const std::size_t shown = doc->pages.size();
        auto out = std::get<PreviewDocPages>(pages(std::move(doc)));
        // When the page limit was reached, the text from page index `shown` onwards is added as
        // Markdown, so a long document is not cut off at the last drawn page.
        if (shown >= kPdfMaxPages) {
          auto rest = read_pdf_text_from(source, shown);
          if (!rest) return PreviewFailure{K::Message, format_conversion_error(rest.error())};
          out.rest_markdown = std::move(*rest);
        }
        return out;
      }
      case DocFormat::Pptx: {
        auto deck = load_pptx_view(source);
        if (!deck) return PreviewFailure{K::Message, format_conversion_error(deck.error())};
        return PreviewDeck{std::make_shared<const PptxView>(std::move(*deck))};
      }
      case DocFormat::Markdown: {
        std::ifstream f(source, std::ios::binary);
        if (!f) return PreviewFailure{K::Message, io_text(errno)};
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Laid out before the text is moved into the result; the other way round the layout would
        // see a moved-from string.
        auto doc = std::make_shared<const PagedDoc>(layout_markdown_pages(text, {}));
        return PreviewMarkdownDoc{std::move(text), std::move(doc)};
      }
    }
    return PreviewFailure{K::Message, "unsupported source: " + path_text(source)};
  } catch (const std::exception& e) {
    return PreviewFailure{K::Message, e.what()};
  } catch (...) {
    return PreviewFailure{K::Message, "preview failed"};
  }
}

}  // namespace wd::paper_turn

#include "panels/paper_turn/panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <thread>

#include "common/blocking_read.hpp"
#include "common/clock.hpp"
#include "i18n/notices.hpp"
#include "common/text.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/workspace/left_rail.hpp"
#include "panels/list_widget/items_paper_turn.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/paper_turn/color_glyphs.hpp"
#include "panels/paper_turn/doc_views.hpp"
#include "paper_turn/convert.hpp"
#include "paper_turn/slide_text.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "wd/buttons.hpp"
#include "wd/drops.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"
#include "wd/window_keys.hpp"

namespace wd::paper_turn_gui {

namespace fs = std::filesystem;
using K = TextKey;
using panels::RailPanel;
using panels::RailTab;

namespace {

constexpr std::string_view kModule = "paper_turn";
constexpr ImU32 kErrorLine = IM_COL32(220, 120, 100, 255);

constexpr RailPanel kSourcePanels[] = {
    {"folders", K::folders_488, K::no_folders_178, K::drop_or_browse_to_add_179},
    {"files", K::files_175, K::no_folders_178, K::add_and_select_a_folder},
};
constexpr RailPanel kThumbPanels[] = {
    {"pages", K::pages_195, K::no_thumbnails, K::choose_a_document_to_list},
};
constexpr RailTab kRailTabs[] = {
    {"sources", kSourcePanels, K::sources},
    {"thumbs", kThumbPanels, K::thumbnails},
};
constexpr panels::PaneTab kPrimaryTabs[] = {{"preview", K::preview_171}, {"edit", K::edit_172}};
constexpr panels::PaneTab kSecondaryTabs[] = {{"export", K::export_text_85}};

std::string tf(K key, std::initializer_list<std::string_view> args) { return tr_fmt(current_lang(), key, args); }

dialogs::DialogRequest dialog_request(dialogs::DialogKind kind) {
  dialogs::DialogRequest r;
  r.kind = kind;
  return r;
}

std::string secs_text(Clock::time_point started) { return pt::format_elapsed(Clock::now() - started); }

const pt::FolderItem* selected_folder(const pt::PaperPersist& p) {
  if (!p.selected_folder) return nullptr;
  for (const auto& f : p.folders)
    if (f.id == *p.selected_folder) return f.path.empty() ? nullptr : &f;
  return nullptr;
}

// The listing is read again as soon as no read of it runs (after a copy or a save into it).
void want_fresh_listing(PaperTurnState& s) { s.listing.fresh = true; }

// Takes a finished read of the selected folder and starts the next one when it is due. A read
// whose own result matches what is shown ends without asking for a frame.
void refresh_listing(PaperTurnState& s, jobs::JobRunner& runner) {
  FolderListing& l = s.listing;
  const pt::FolderItem* item = selected_folder(s.persist);
  const std::string folder = item ? item->path : std::string();
  if (l.job.valid()) {
    if (auto r = l.job.take()) {
      const std::string read_folder = std::exchange(l.job_folder, {});
      l.job = {};
      FolderListing::Known got;
      if (*r) got.files = std::move(**r);
      else got.error = r->error();
      // A listing of a folder no longer selected is not shown; it is kept for when it is again.
      if (read_folder == folder) {
        l.read = true;
        l.read_at = Clock::now();
        l.files = got.files;
        l.error = got.error;
      }
      l.known[read_folder] = std::move(got);
    }
  }
  if (l.folder != folder) {
    l.folder = folder;
    const auto it = l.known.find(folder);
    l.read = it != l.known.end();
    l.files = l.read ? it->second.files : std::vector<fs::path>{};
    l.error = l.read ? it->second.error : std::nullopt;
    l.fresh = true;
    // Only the folders of the list keep a listing.
    std::erase_if(l.known, [&](const auto& k) {
      return std::none_of(s.persist.folders.begin(), s.persist.folders.end(),
                          [&](const pt::FolderItem& f) { return f.path == k.first; });
    });
  }
  if (folder.empty() || l.job.valid()) return;
  if (!l.fresh && Clock::now() - l.read_at <= std::chrono::seconds(1)) return;
  l.fresh = false;
  l.job_folder = folder;
  l.job = runner.start_unseen("PaperTurn folder listing",
                              [dir = fs::path(folder), shown = l.read ? std::optional(l.files) : std::nullopt,
                               had_error = l.error.has_value()](jobs::JobContext& ctx) -> Result<std::vector<fs::path>> {
                                auto files = pt::list_source_files(dir);
                                if (files && (!shown || had_error || *files != *shown)) ctx.wake();
                                return files;
                              });
}

// Takes a finished file check and starts the next one: at once for a path not checked yet,
// else once a second while frames ask. A check whose answers match what is known ends without
// asking for a frame.
void refresh_file_checks(PaperTurnState& s, jobs::JobRunner& runner) {
  FileChecks& c = s.file_checks;
  if (c.job.valid()) {
    auto r = c.job.take();
    if (!r) return;
    c.job = {};
    if (*r) c.known = std::move(**r);
  }
  if (c.asked.empty()) return;
  const bool unseen = std::any_of(c.asked.begin(), c.asked.end(), [&](const std::string& p) { return !c.known.count(p); });
  if (!unseen && Clock::now() - c.started <= std::chrono::seconds(1)) return;
  c.started = Clock::now();
  c.job = runner.start_unseen("PaperTurn file check", [paths = std::exchange(c.asked, {}), known = c.known](jobs::JobContext& ctx) {
    std::map<std::string, bool> found;
    for (const std::string& p : paths) {
      blocking_read::note_blocking_read("paper_turn file check");
      std::error_code ec;
      found[p] = fs::is_regular_file(p, ec);
    }
    if (found != known) ctx.wake();
    return found;
  });
}

void reset_document(PaperTurnState& s) {
  s.archive_listing.reset();
  s.pending_extract.reset();
  s.archive_password.clear();
  s.password_input.clear();
  s.password_message.clear();
  s.password_prompt_open = false;
}

void clear_preview_caches(PaperTurnState& s) {
  clear_slide_model();
  s.pages.reset();
  s.outline.reset();
  s.focused_run.reset();
  s.selected_shape.reset();
  s.anchor_request.reset();
  s.source_markdown.clear();
}

void drop_preview_load(PaperTurnState& s) {
  s.preview.job.reset();
  s.preview = PreviewLoad{};
}

void open_password_prompt(PaperTurnState& s, ExtractTarget target, bool wrong) {
  s.pending_extract = std::move(target);
  s.password_prompt_open = true;
  s.focus_password = true;
  s.password_input.clear();
  s.password_message = std::string(tr(wrong ? K::wrong_password : K::password_required));
  s.status = s.password_message;
}

void start_preview(PaperTurnState& s, jobs::JobRunner& runner, const std::string& path, const std::string& name) {
  s.preview.job.reset();
  const pt::Password pw = s.archive_password.empty() ? pt::Password{} : pt::Password{s.archive_password};
  PreviewLoad load;
  load.path = path;
  load.name = name;
  load.generation = s.generation;
  load.started = Clock::now();
  load.running = true;
  load.arriving = std::make_shared<ArrivingPages>();
  load.job = runner.start("PaperTurn preview", [p = fs::path(path), pw, arriving = load.arriving](jobs::JobContext& ctx) {
    return pt::load_preview(p, pw, [&](const pt::DocPage& page, const pt::PageAnchor& anchor) {
      {
        std::lock_guard lock(arriving->mu);
        arriving->pages.push_back(page);
        arriving->anchors.push_back(anchor);
      }
      ctx.wake();
    });
  });
  s.preview = std::move(load);
  s.status = tf(K::loading_189, {name, "0.0s"});
}

// Everything of the open document goes: its text, preview, listing, password and edit counts.
void forget_edits(PaperTurnState& s) {
  s.edit_count = s.exported_edit_count = 0;
  s.export_edit_count.reset();
}

void close_document(PaperTurnState& s) {
  s.persist.selected.clear();
  s.persist.hub_md.clear();
  s.persist.hub_edits.clear();
  reset_document(s);
  ++s.generation;
  drop_preview_load(s);
  clear_preview_caches(s);
  forget_edits(s);
  s.dirty = true;
}

// Runs a road that closes the document at once, or, while the document holds edits no export
// has written, keeps it until the user answers (the newest road wins).
void leave_document(PaperTurnState& s, jobs::JobRunner& runner, CloseRoad road) {
  if (has_unexported_edits(s)) {
    s.pending_close = std::move(road);
    return;
  }
  road(s, runner);
}

void select_source(PaperTurnState& s, jobs::JobRunner& runner, const fs::path& path) {
  s.persist.selected = pt::utf8_lossy(path.string());
  s.persist.hub_md.clear();
  s.persist.hub_edits.clear();
  s.preview_error.clear();
  reset_document(s);
  clear_preview_caches(s);
  forget_edits(s);
  ++s.generation;
  s.dirty = true;
  start_preview(s, runner, s.persist.selected, pt::display_name(path));
}

// Keeps an edited text apart from the document, told, until the user saves it or lets it go.
void keep_apart(PaperTurnState& s, std::string markdown, std::size_t fields, K told) {
  const std::string name = pt::display_name(s.persist.selected);
  s.persist.kept_apart.push_back(pt::KeptApart{s.persist.selected, std::move(markdown), fields});
  s.status = tf(told, {name, std::to_string(fields)});
  s.dirty = true;
}

// The kept edits put back into a source read again: what found its field is the document's edit
// (its text made from the source as it is now), and what did not is kept apart with the whole
// text as it was kept.
void settle_kept_edits(PaperTurnState& s, const pt::FieldPlacement& placement, std::string edited_markdown) {
  if (!placement.left.empty()) keep_apart(s, s.persist.hub_md, placement.left.size(), K::kept_apart_as_the_file);
  s.persist.hub_edits = placement.placed;
  if (placement.placed.empty()) {
    s.persist.hub_md.clear();
    forget_edits(s);
  } else {
    s.persist.hub_md = std::move(edited_markdown);
  }
  s.dirty = true;
}

// A kept text without the fields behind it (written by an older version) that differs from the
// source as read now: it cannot be put back, so it is kept apart rather than exported over it.
void keep_apart_unplaced_text(PaperTurnState& s) {
  if (s.persist.hub_md.empty() || s.persist.hub_md == s.source_markdown) return;
  keep_apart(s, std::exchange(s.persist.hub_md, {}), 0, K::kept_apart_as_the_file);
  forget_edits(s);
}

void install_preview(PaperTurnState& s, pt::PreviewOutcome outcome) {
  const std::string loaded = tf(K::loaded_188, {s.preview.name, secs_text(s.preview.started)});
  std::visit(
      [&](auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, pt::PreviewText>) {
          s.source_markdown = o.text;
          s.persist.hub_md = std::move(o.text);
          forget_edits(s);  // the source's own text, not an edit
          s.preview_error.clear();
          s.dirty = true;
          s.status = loaded;
        } else if constexpr (std::is_same_v<T, pt::PreviewArchive>) {
          s.archive_listing = std::move(o.listing);
          s.preview_error.clear();
          s.password_message.clear();
          s.password_prompt_open = false;
          s.pending_extract.reset();
          s.status = loaded;
        } else if constexpr (std::is_same_v<T, pt::PreviewDeck>) {
          s.pages.reset();
          s.focused_run.reset();
          s.outline.reset();
          if (!o.deck->slides.empty()) s.outline = OutlineSelection{s.persist.selected, 0, true};
          s.source_markdown = pt::slides_to_markdown(o.deck->slides);
          // An edit kept from before a restart: its text boxes are put back into the slides shown,
          // each into the box that held its text before the edit.
          std::shared_ptr<const pt::PptxView> deck = o.deck;
          s.status = loaded;
          if (!s.persist.hub_md.empty() && !s.persist.hub_edits.empty()) {
            std::vector<std::vector<std::optional<std::string>>> fields(o.deck->slides.size());
            for (std::size_t n = 0; n < o.deck->slides.size(); ++n)
              for (const auto& sh : o.deck->slides[n].shapes)
                fields[n].push_back(pt::slide_shape_has_field(sh) ? std::optional<std::string>(pt::slide_shape_text(sh))
                                                                  : std::nullopt);
            const pt::FieldPlacement placement = pt::place_field_edits(fields, s.persist.hub_edits);
            auto edited = std::make_shared<pt::PptxView>(*o.deck);
            for (const auto& e : placement.placed)
              pt::update_slide_text_box(edited->slides[e.page].shapes[e.element].paragraphs, e.text);
            settle_kept_edits(s, placement, pt::slides_to_markdown(edited->slides));
            if (!placement.placed.empty()) deck = std::move(edited);
          } else {
            keep_apart_unplaced_text(s);
          }
          store_slide_model(s.persist.selected, deck);
          s.selected_shape.reset();
          s.preview_error.clear();
        } else if constexpr (std::is_same_v<T, pt::PreviewDocPages> || std::is_same_v<T, pt::PreviewMarkdownDoc>) {
          clear_slide_model();
          s.selected_shape.reset();
          s.outline.reset();
          // Pages shown while they arrived keep the place the user scrolled to.
          const bool shown_before = s.pages && s.pages->path == s.persist.selected && s.pages->partial;
          PagesState ps;
          ps.path = s.persist.selected;
          ps.pages = o.doc;
          if constexpr (std::is_same_v<T, pt::PreviewMarkdownDoc>) ps.markdown = std::move(o.text);
          if constexpr (std::is_same_v<T, pt::PreviewDocPages>) ps.rest_markdown = std::move(o.rest_markdown);
          if (!o.doc->pages.empty() && !(shown_before && s.outline && s.outline->path == s.persist.selected))
            s.outline = OutlineSelection{s.persist.selected, 0, true};
          s.source_markdown = ps.markdown ? *ps.markdown : pages_markdown(*ps.pages, ps.rest_markdown);
          s.status = loaded;
          // An edit kept from before a restart is what the editor shows, and what a new edit adds to;
          // the text kept is made again from the source as it is now, so that what changed in it
          // meanwhile stays.
          if (!s.persist.hub_md.empty() && !s.persist.hub_edits.empty()) {
            auto edited = std::make_shared<pt::PagedDoc>(*ps.pages);
            const pt::FieldPlacement placement = pt::apply_page_field_edits(*edited, s.persist.hub_edits);
            settle_kept_edits(s, placement, pages_markdown(*edited, ps.rest_markdown));
            if (!placement.placed.empty()) ps.pages = std::move(edited);
          } else {
            keep_apart_unplaced_text(s);
          }
          s.pages = std::move(ps);
          s.focused_run.reset();
          s.preview_error.clear();
        } else {
          using FK = pt::PreviewFailure::Kind;
          if (o.kind == FK::NeedPassword) open_password_prompt(s, ExtractTarget{}, false);
          else if (o.kind == FK::WrongPassword) open_password_prompt(s, ExtractTarget{}, true);
          else {
            s.preview_error = tf(K::cannot_read, {s.preview.name, o.text});
            s.status = s.preview_error;
            // A kept edit of a source that cannot be read is set apart and told, to be saved as a
            // file of its own, rather than waiting unseen behind the error.
            if (!s.persist.hub_md.empty()) {
              keep_apart(s, std::exchange(s.persist.hub_md, {}), s.persist.hub_edits.size(), K::kept_apart_the_file_cannot);
              s.persist.hub_edits.clear();
              forget_edits(s);
            }
          }
        }
      },
      outcome);
}

// Pages a running load has made are shown at once: the first page of a long PDF does not wait
// for the others. Only this thread touches the growing document, so it is extended in place.
void show_arriving_pages(PaperTurnState& s) {
  if (!s.preview.arriving || s.preview.path != s.persist.selected || s.preview.generation != s.generation) return;
  std::vector<pt::DocPage> pages;
  std::vector<pt::PageAnchor> anchors;
  {
    std::lock_guard lock(s.preview.arriving->mu);
    pages.swap(s.preview.arriving->pages);
    anchors.swap(s.preview.arriving->anchors);
  }
  if (pages.empty()) return;
  auto& doc = s.preview.shown;
  const bool first = !doc;
  if (!doc || doc.use_count() > 2) doc = std::make_shared<pt::PagedDoc>(doc ? *doc : pt::PagedDoc{});
  for (auto& p : pages) doc->pages.push_back(std::move(p));
  for (auto& a : anchors) doc->anchors.push_back(std::move(a));
  if (first || !s.pages || s.pages->path != s.persist.selected) {
    clear_slide_model();
    PagesState ps;
    ps.path = s.persist.selected;
    ps.partial = true;
    s.pages = std::move(ps);
    s.outline = OutlineSelection{s.persist.selected, 0, true};
  }
  s.pages->pages = doc;
}

void collect_preview(PaperTurnState& s, std::string& shell_status) {
  if (!s.preview.running) return;
  if (!s.preview.name.empty()) {
    s.status = tf(K::loading_189, {s.preview.name, secs_text(s.preview.started)});
    shell_status = s.status;
  }
  auto r = s.preview.job.take();
  if (!r) {
    show_arriving_pages(s);
    request_repaint_after(std::chrono::milliseconds(33));
    return;
  }
  PreviewLoad done = std::move(s.preview);
  s.preview = PreviewLoad{};
  if (done.generation != s.generation || done.path != s.persist.selected) return;
  s.preview = std::move(done);  // the name and start time for the message
  s.preview.running = false;
  pt::PreviewOutcome outcome = *r ? std::move(**r) : pt::PreviewOutcome(pt::PreviewFailure{pt::PreviewFailure::Kind::Message, r->error()});
  install_preview(s, std::move(outcome));
  s.preview = PreviewLoad{};
  shell_status = s.status;
}

void start_extract_job(PaperTurnState& s, jobs::JobRunner& runner, std::string& shell_status, const fs::path& archive,
                       const fs::path& out_dir, const pt::Password& password) {
  const std::string text(tr(K::exporting_954));
  shell_status = "PaperTurn: " + text;
  if (s.export_job.running()) return;
  s.job_status = text;
  s.job_status_folder = s.persist.selected_folder;
  s.extracting = pt::display_name(archive);
  s.export_job = runner.start("PaperTurn extraction", [archive, out_dir, password, limits = s.limits](jobs::JobContext& ctx) {
    return pt::extract_into(archive, out_dir, password, limits, &ctx);
  });
}

fs::path parent_or_dot(const fs::path& p) {
  const fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

void request_extract(PaperTurnState& s, jobs::JobRunner& runner, std::string& shell_status, const fs::path& archive,
                     const fs::path& out_dir, ExtractTarget target) {
  if (s.archive_listing && s.archive_listing->encrypted && s.archive_password.empty()) {
    open_password_prompt(s, std::move(target), false);
    return;
  }
  const pt::Password pw = s.archive_password.empty() ? pt::Password{} : pt::Password{s.archive_password};
  s.remembered_extract = std::move(target);
  start_extract_job(s, runner, shell_status, archive, out_dir, pw);
}

void start_convert(PaperTurnState& s, jobs::JobRunner& runner, const std::string& source, std::size_t format,
                   std::optional<fs::path> target) {
  if (s.export_job.running()) return;
  std::optional<std::string> md;
  if (!s.persist.hub_md.empty()) md = s.persist.hub_md;
  s.job_status = std::string(tr(K::exporting_954));
  s.job_status_folder = s.persist.selected_folder;
  s.export_edit_count.reset();
  s.extracting.reset();
  if (md && source == s.persist.selected) s.export_edit_count = s.edit_count;
  const auto fmt = static_cast<pt::DocFormat>(format);
  s.export_job = runner.start("PaperTurn conversion", [src = fs::path(source), md, fmt, target](jobs::JobContext& ctx) {
    if (target) return pt::convert_to(src, md, fmt, *target, &ctx);
    return pt::convert_beside(src, md, fmt, &ctx);
  });
}

void collect_export(PaperTurnState& s, jobs::JobRunner& runner, std::string& shell_status) {
  if (!s.export_job.valid()) return;
  auto r = s.export_job.take();
  if (!r) {
    if (!s.export_job.running()) return;
    const jobs::Progress p = s.export_job.progress();
    std::string text = p.total > 0 ? tf(K::exporting_356, {std::to_string(p.done), std::to_string(p.total)})
                                   : std::string(tr(K::exporting_954));
    s.job_status = text;
    s.job_status_folder = s.persist.selected_folder;
    shell_status = "PaperTurn: " + text;
    request_repaint_after(std::chrono::milliseconds(200));
    return;
  }
  s.export_job = {};
  pt::ExportOutcome out = *r ? std::move(**r) : pt::ExportOutcome{pt::ExportOutcome::Kind::Failed, r->error()};
  using OK = pt::ExportOutcome::Kind;
  const std::optional<std::uint64_t> exported_from = std::exchange(s.export_edit_count, std::nullopt);
  std::string text;
  if (out.kind == OK::NeedPassword || out.kind == OK::WrongPassword) {
    const bool wrong = out.kind == OK::WrongPassword;
    open_password_prompt(s, s.remembered_extract.value_or(ExtractTarget{}), wrong);
    text = s.password_message;
  } else if (out.kind == OK::Failed) {
    text = s.extracting         ? tf(K::could_not_extract, {*s.extracting, out.text})
           : s.close_export     ? tf(K::could_not_export_so_it, {pt::display_name(s.persist.selected), out.text})
                                : tf(K::convert_failed, {out.text});
  } else {
    if (exported_from) s.exported_edit_count = *exported_from;
    const fs::path p(out.text);
    const std::string shown = pt::display_name(p);
    // An extraction writes a folder, a conversion a file.
    text = s.extracting ? tf(K::extracted_to, {shown}) : tf(K::saved_190, {shown});
    if (out.skipped_count > 0) {
      std::string names;
      for (const std::string& n : out.skipped) names += (names.empty() ? "" : ", ") + n;
      if (out.skipped_count > out.skipped.size()) names += ", …";
      text += " \u00b7 " + tf(K::copied_skipped, {std::to_string(out.unpacked), std::to_string(out.skipped_count)}) + ": " + names;
    }
    want_fresh_listing(s);
  }
  s.job_status = text;
  s.job_status_folder = s.persist.selected_folder;
  s.status = text;
  shell_status = text;
  // The close question's Export: the road is taken once the edit is in a file, never before.
  if (std::exchange(s.close_export, false) && s.pending_close) {
    CloseRoad road = std::move(*s.pending_close);
    s.pending_close.reset();
    if (out.kind == OK::Saved) road(s, runner);
  }
}

// ---- edits kept apart ----

void start_save_kept(PaperTurnState& s, jobs::JobRunner& runner, const pt::KeptApart& kept) {
  if (s.kept_job.running()) return;
  s.kept_saving = kept;
  // "<stem>_kept_edit.md" beside the document it was made in, never over another file.
  const fs::path source(kept.source);
  std::string stem = source.stem().string();
  if (stem.empty() || !utf8_valid(stem)) stem = "document";
  const fs::path named = source.parent_path() / (stem + "_kept_edit");
  s.kept_job = runner.start("PaperTurn kept edit", [named, md = kept.markdown](jobs::JobContext& ctx) {
    return pt::convert_beside(named, md, pt::DocFormat::Markdown, &ctx);
  });
}

void collect_kept(PaperTurnState& s, std::string& shell_status) {
  if (!s.kept_job.valid()) return;
  auto r = s.kept_job.take();
  if (!r) {
    if (s.kept_job.running()) request_repaint_after(std::chrono::milliseconds(200));
    return;
  }
  s.kept_job = {};
  const std::optional<pt::KeptApart> kept = std::exchange(s.kept_saving, std::nullopt);
  pt::ExportOutcome out = *r ? std::move(**r) : pt::ExportOutcome{pt::ExportOutcome::Kind::Failed, r->error()};
  if (!kept) return;
  if (out.kind == pt::ExportOutcome::Kind::Saved) {
    // Only now, with the file written, does the kept text leave the store.
    auto& list = s.persist.kept_apart;
    if (auto it = std::find(list.begin(), list.end(), *kept); it != list.end()) list.erase(it);
    s.dirty = true;
    s.status = tf(K::saved_190, {pt::display_name(out.text)});
  } else {
    s.status = tf(K::could_not_save_the_kept, {pt::display_name(kept->source), out.text});
  }
  shell_status = s.status;
  want_fresh_listing(s);
}

// The edits kept apart, each with Save as a file and Discard, above the Convert card.
void show_kept_apart(PaperTurnState& s, shell::ModulePanelArgs& args) {
  if (s.persist.kept_apart.empty()) return;
  const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  std::optional<std::size_t> save, discard;
  for (std::size_t i = 0; i < s.persist.kept_apart.size(); ++i) {
    const pt::KeptApart& k = s.persist.kept_apart[i];
    ImGui::PushID(static_cast<int>(i));
    const bool gone = !file_is_there(s, k.source);
    paint::wrapped_label(gone ? tf(K::kept_apart_the_file_is, {pt::display_name(k.source)})
                              : tf(K::kept_apart_as_the_file, {pt::display_name(k.source), std::to_string(k.fields)}),
                         12, kErrorLine, wrap);
    ImGui::BeginDisabled(s.kept_job.running());
    if (accent_button(tr(K::save_as_a_file), 20)) save = i;
    ImGui::SameLine();
    if (danger_button(tr(K::discard))) discard = i;
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  if (save) start_save_kept(s, args.jobs, s.persist.kept_apart[*save]);
  else if (discard) {
    s.persist.kept_apart.erase(s.persist.kept_apart.begin() + static_cast<std::ptrdiff_t>(*discard));
    s.dirty = true;
  }
}

void collect_import(PaperTurnState& s) {
  if (!s.import_job.valid()) return;
  auto r = s.import_job.take();
  if (!r) {
    if (s.import_job.running()) {
      const jobs::Progress p = s.import_job.progress();
      if (p.total > 0) s.status = tf(K::exporting_356, {std::to_string(p.done), std::to_string(p.total)});
      request_repaint_after(std::chrono::milliseconds(200));
    }
    return;
  }
  s.import_job = {};
  if (!*r) {
    s.status = tf(K::copy_failed, {r->error()});
    return;
  }
  const pt::ImportOutcome& o = **r;
  if (o.error && o.copied == 0) s.status = tf(K::copy_failed, {*o.error});
  else if (o.copied > 0 && o.skipped > 0) s.status = tf(K::copied_skipped, {std::to_string(o.copied), std::to_string(o.skipped)});
  else if (o.copied > 0) s.status = tf(K::copied_file_s, {std::to_string(o.copied)});
  else if (o.skipped > 0) s.status = std::string(tr(K::these_files_cannot_be_added));
  // A count alone hides which files are missing: every one not copied is named with its reason.
  if (!o.not_copied.empty()) {
    std::string names;
    for (const auto& n : o.not_copied) {
      if (!names.empty()) names += ", ";
      names += n.name + " (" + (n.reason ? *n.reason : std::string(tr(K::not_a_document_or_archive))) + ")";
    }
    s.status += " \u00b7 " + tf(K::not_copied, {names});
  }
  want_fresh_listing(s);
  request_repaint();
}

// Adds a folder to `p` and selects it, unless its path is registered already; the caller closes
// the document the record no longer selects.
bool add_folder(pt::PaperPersist& p, pt::FolderItem item) {
  for (const auto& f : p.folders)
    if (pt::same_path(f.path, item.path)) return false;
  p.selected_folder = item.id;
  p.folders.push_back(std::move(item));
  p.selected.clear();
  p.hub_md.clear();
  p.hub_edits.clear();
  return true;
}

// A folder picked or dropped in the Add folder window: added and selected, closing the document.
void add_picked_folder(PaperTurnState& s, jobs::JobRunner& runner, pt::FolderItem item) {
  s.add_folder_error.reset();
  s.folder_list.new_open = false;
  leave_document(s, runner, [item = std::move(item)](PaperTurnState& st, jobs::JobRunner&) {
    pt::PaperPersist p = st.persist;
    if (!add_folder(p, item)) return;
    pt::sort_folders(p.folders);
    close_document(st);
    st.persist = std::move(p);
    st.dirty = true;
  });
}

void start_folder_check(PaperTurnState& s, jobs::JobRunner& runner) {
  FolderCheck& c = s.folder_check;
  if (c.job.valid() || c.waiting.empty()) return;
  FolderCheck::Batch next = std::move(c.waiting.front());
  c.waiting.erase(c.waiting.begin());
  c.running_from = next.from;
  c.job = runner.start("PaperTurn folder check",
                       [paths = std::move(next.paths)](jobs::JobContext&) { return pt::directories_among(paths); });
}

// Paths given as folders: a job finds which are; collect_folder_check adds them.
void check_folders(PaperTurnState& s, jobs::JobRunner& runner, std::vector<std::string> paths, FolderCheck::From from) {
  if (paths.empty()) return;
  s.folder_check.waiting.push_back(FolderCheck::Batch{std::move(paths), from});
  start_folder_check(s, runner);
}

// Folders dropped on the list are added and the last one selected, which closes the document
// (once the user answered about its edits).
void add_dropped_folders(PaperTurnState& s, jobs::JobRunner& runner, const std::vector<std::string>& folders) {
  pt::PaperPersist copy = s.persist;
  bool changed = false;
  for (const std::string& f : folders) changed |= add_folder(copy, pt::folder_item_for(f, copy.folders));
  if (!changed) return;
  pt::sort_folders(copy.folders);
  if (!s.persist.selected.empty() || !s.persist.hub_md.empty()) {
    leave_document(s, runner, [copy](PaperTurnState& st, jobs::JobRunner&) {
      close_document(st);
      st.persist = copy;
    });
  } else {
    s.persist = std::move(copy);
    s.dirty = true;
  }
}

void collect_folder_check(PaperTurnState& s, jobs::JobRunner& runner) {
  FolderCheck& c = s.folder_check;
  auto r = c.job.take();
  if (!r) return;
  c.job = {};
  const std::vector<std::string> folders = *r ? std::move(**r) : std::vector<std::string>{};
  const std::string refused(tr(K::drop_a_folder_not_a));
  switch (c.running_from) {
    case FolderCheck::From::Picker:
      // A pick that is no folder by the time the job looks (gone, or a file in its place) is
      // told where it was asked for, as a drop is.
      if (!folders.empty()) add_picked_folder(s, runner, pt::folder_item_for(folders.front(), s.persist.folders));
      else if (s.folder_list.new_open) s.add_folder_error = refused;
      else s.status = refused;
      break;
    case FolderCheck::From::AddWindow:
      if (!s.folder_list.new_open) break;  // the window was closed meanwhile
      if (folders.empty()) s.add_folder_error = refused;
      else add_picked_folder(s, runner, pt::folder_item_for(folders.front(), s.persist.folders));
      break;
    case FolderCheck::From::List:
      if (folders.empty()) s.status = refused;
      else add_dropped_folders(s, runner, folders);
      break;
  }
  start_folder_check(s, runner);
}

void open_dialog(PaperTurnState& s, dialogs::DialogService& service, DialogPurpose purpose, dialogs::DialogRequest request) {
  if (s.dialog) return;  // one at a time
  s.dialog = service.open(request);
  s.dialog_purpose = purpose;
}

void poll_dialog(PaperTurnState& s, shell::ModulePanelArgs& args) {
  if (!s.dialog) return;
  auto r = s.dialog->poll();
  if (!r) return;
  const DialogPurpose purpose = s.dialog_purpose;
  s.dialog.reset();
  s.dialog_purpose = DialogPurpose::None;
  if (!*r) {
    s.status = r->error();
    return;
  }
  if ((*r)->cancelled()) return;
  const fs::path chosen = (*r)->paths.front();
  switch (purpose) {
    case DialogPurpose::AddFolder:
      check_folders(s, args.jobs, {chosen.string()}, FolderCheck::From::Picker);
      break;
    case DialogPurpose::ConvertSaveAs:
      start_convert(s, args.jobs, s.dialog_source, s.dialog_format, chosen);
      break;
    case DialogPurpose::ExtractFolder:
      request_extract(s, args.jobs, args.status, s.dialog_source, chosen, ExtractTarget{ExtractTarget::Kind::Folder, chosen});
      break;
    case DialogPurpose::None: break;
  }
}

// ---- the left rail ----

ImRect body_rect(ImVec2 start) {
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  const ImVec2 end = ImGui::GetCursorScreenPos();
  return ImRect(start, ImVec2(start.x + w, std::max(end.y, start.y + 64)));
}

void show_add_folder_window(PaperTurnState& s, shell::ModulePanelArgs& args) {
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 180, centre.y - 80), ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(320, 0), ImVec2(FLT_MAX, FLT_MAX));
  ImGui::SetNextWindowSize(ImVec2(360, 0), ImGuiCond_Appearing);
  const std::string title = std::string(tr(K::add_folder)) + "###paper_turn_new_folder_window";
  bool cancel = false;
  ImRect zone;
  // The window fits its content, so a refusal's line never pushes the buttons past its edge.
  if (ImGui::Begin(title.c_str(), nullptr,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    paint::wrapped_label(tr(K::drop_or_browse_to_add_179), 12, palette::kMutedText, w);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    zone = ImRect(a, ImVec2(a.x + w, a.y + 120));
    ImGui::Dummy(ImVec2(w, 120));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(zone.Min, zone.Max, IM_COL32(24, 27, 33, 255), 12);
    draw->AddRect(zone.Min, zone.Max, palette::kStroke, 12);
    paint::text_centred(draw, zone.GetCenter(), palette::kMutedText, tr(K::drag_drop_a_folder), 13);
    if (s.add_folder_error) paint::label(*s.add_folder_error, 12, kErrorLine);
    const float bw = 90;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.f, w - 2 * bw - 8));
    if (ghost_button(tr(K::browse), 28))
      open_dialog(s, args.dialogs, DialogPurpose::AddFolder, dialog_request(dialogs::DialogKind::Folder));
    ImGui::SameLine();
    if (cancel_button(tr(K::cancel), 28)) cancel = true;
    // It grows from the frame after the content did: while the buttons lie past its edge, that
    // frame is drawn without waiting for input.
    if (ImGui::GetItemRectMax().y > ImGui::GetWindowPos().y + ImGui::GetWindowSize().y) request_repaint();
    ImGui::PopStyleVar();
  }
  ImGui::End();
  if (cancel) {
    s.add_folder_error.reset();
    s.folder_list.new_open = false;
    return;
  }
  if (zone.GetWidth() <= 0) return;
  for (const auto& drop : drops::take_in(zone.Min, zone.Max))
    check_folders(s, args.jobs, drop.paths, FolderCheck::From::AddWindow);
}

bool show_folders_panel(PaperTurnState& s, shell::ModulePanelArgs& args) {
  pt::PaperPersist copy = s.persist;
  std::vector<std::string> stored_ids;
  for (const auto& f : copy.folders) stored_ids.push_back(f.id);
  pt::sort_folders(copy.folders);
  bool already_sorted = true;
  for (std::size_t i = 0; i < copy.folders.size(); ++i) already_sorted &= copy.folders[i].id == stored_ids[i];
  const ImVec2 start = ImGui::GetCursorScreenPos();
  bool changed = lists::show_paper_folders_list(copy.folders, copy.selected_folder, s.folder_list);
  changed |= pt::repair_folder_ids(copy.folders, unix_now_secs());
  if (!s.folder_list.new_open) {
    const ImRect area = body_rect(start);
    for (const auto& drop : drops::take_in(area.Min, area.Max)) check_folders(s, args.jobs, drop.paths, FolderCheck::From::List);
  }
  pt::sort_folders(copy.folders);
  if (already_sorted && !changed) {
    if (copy.selected_folder != s.persist.selected_folder) {
      leave_document(s, args.jobs, [folder = copy.selected_folder](PaperTurnState& st, jobs::JobRunner&) {
        close_document(st);
        st.persist.selected_folder = folder;
      });
    }
  } else {
    bool keep = false;
    if (!copy.selected.empty() && copy.selected_folder) {
      for (const auto& f : copy.folders)
        if (f.id == *copy.selected_folder && !f.path.empty())
          keep = pt::same_path(fs::path(copy.selected).parent_path(), f.path);
    }
    if (!keep && (!s.persist.selected.empty() || !s.persist.hub_md.empty())) {
      // The change takes the document away: it waits for the answer about the document's edits.
      leave_document(s, args.jobs, [copy](PaperTurnState& st, jobs::JobRunner&) {
        close_document(st);
        st.persist = copy;
        st.persist.selected.clear();
        st.persist.hub_md.clear();
        st.persist.hub_edits.clear();
      });
    } else {
      s.persist = std::move(copy);
      s.dirty = true;
    }
  }
  if (s.folder_list.new_open) show_add_folder_window(s, args);
  return true;
}

bool show_files_panel(PaperTurnState& s, shell::ModulePanelArgs& args) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  const pt::FolderItem* folder = selected_folder(s.persist);
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  if (!folder) {
    paint::wrapped_label(tr(K::add_and_select_a_folder), 12, palette::kMutedText, w);
    ImGui::PopStyleVar();
    return true;
  }
  const std::string folder_path = folder->path;
  const FolderListing& listing = s.listing;
  const bool listed = listing.folder == folder_path && listing.read;
  const auto files = listed ? listing.files : std::vector<fs::path>{};  // a copy: a click may close the document
  if (listed && listing.error) {
    paint::wrapped_label(tf(K::cannot_read, {folder->name, *listing.error}), 12, kErrorLine, w);
  } else if (!listed) {
    paint::wrapped_label(tr(K::loading_2605), 12, palette::kMutedText, w);
  }
  ImRect zone;
  if (!files.empty()) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path& p = files[i];
      const std::string key = pt::utf8_lossy(p.string());
      const std::string name = pt::display_name(p);
      const bool selected = key == s.persist.selected;
      const bool busy = selected && s.preview.running && s.preview.path == key;
      ImGui::PushID(static_cast<int>(i));
      const bool clicked = ImGui::InvisibleButton("##source_row", ImVec2(w, 22));
      ImGui::PopID();
      const ImRect row(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      const bool hovered = ImGui::IsItemHovered();
      if (selected) draw->AddRectFilled(row.Min, row.Max, IM_COL32(24, 27, 33, 255), 8);
      else if (hovered) draw->AddRectFilled(row.Min, row.Max, IM_COL32(24, 27, 33, 140), 8);
      const ImU32 colour = selected ? palette::kText : palette::kMutedText;
      const float x = row.Min.x + 8, y = (row.Min.y + row.Max.y) / 2;
      if (busy) {
        paint_spinner(draw, ImVec2(x + 6.5f, y), 13, palette::kAccent);
        request_repaint_after(std::chrono::milliseconds(33));
      } else {
        paint::icon_centred(draw, ImVec2(x + 6.5f, y), colour, 0xE0CC, 13);
      }
      paint::text_left_centred(draw, x + 19, y, colour, name, 13);
      if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (clicked)
        leave_document(s, args.jobs, [p](PaperTurnState& st, jobs::JobRunner& runner) { select_source(st, runner, p); });
    }
    ImGui::PopStyleVar();
    zone = body_rect(start);
  } else {
    const ImVec2 a = ImGui::GetCursorScreenPos();
    zone = ImRect(a, ImVec2(a.x + w, a.y + 64));
    ImGui::Dummy(ImVec2(w, 64));
    const float wrap = std::max(1.f, w - 16);
    const ImVec2 ts = ImGui::CalcTextSize(tr(K::drop_a_document_here_to).data(), nullptr, false, wrap);
    ImGui::GetWindowDrawList()->AddText(paint::text_font(12), 12,
                                        ImVec2(a.x + std::max(0.f, (w - ts.x) / 2), a.y + std::max(0.f, (64 - ts.y) / 2)),
                                        palette::kMutedText, tr(K::drop_a_document_here_to).data(),
                                        tr(K::drop_a_document_here_to).data() + tr(K::drop_a_document_here_to).size(), wrap);
  }
  if (!s.folder_list.new_open) {
    std::vector<std::string> paths;
    for (auto& d : drops::take_in(zone.Min, zone.Max))
      for (auto& p : d.paths) paths.push_back(std::move(p));
    if (!paths.empty() && !s.import_job.running()) {
      s.import_job = args.jobs.start("PaperTurn copy", [paths, f = fs::path(folder_path)](jobs::JobContext& ctx) {
        return pt::import_files(paths, f, &ctx);
      });
    }
  }
  ImGui::PopStyleVar();
  return true;
}

void update_badges(PaperTurnState& s) {
  const std::string folders = std::to_string(s.persist.folders.size());
  panels::set_rail_panel_note(kModule, "sources", "folders", folders, tf(K::folders_1642, {folders}));
  const pt::FolderItem* folder = selected_folder(s.persist);
  const std::string files =
      std::to_string(folder && s.listing.folder == folder->path ? s.listing.files.size() : std::size_t{0});
  panels::set_rail_panel_note(kModule, "sources", "files", files, tf(K::files_1641, {files}));
  std::optional<std::string> pages;
  if (auto deck = slide_model_for(s.persist.selected)) pages = std::to_string(deck->slides.size());
  else if (s.pages && s.pages->path == s.persist.selected) pages = std::to_string(s.pages->pages->pages.size());
  panels::set_rail_panel_note(kModule, "thumbs", "pages", pages, pages);
}

// ---- the password window ----

void show_password_window(PaperTurnState& s, shell::ModulePanelArgs& args) {
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 160, centre.y - 70), ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(280, 0), ImVec2(320, FLT_MAX));
  ImGui::SetNextWindowSize(ImVec2(320, 0), ImGuiCond_Appearing);
  const std::string title = std::string(tr(K::archive_password)) + "###paper_turn_password";
  bool submit = false, cancel = false;
  if (ImGui::Begin(title.c_str(), nullptr,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    const float w = std::max(ImGui::GetContentRegionAvail().x, 264.f);
    paint::wrapped_label(tr(K::this_archive_requires_a_password), 12, palette::kMutedText, w);
    ImGui::SetNextItemWidth(w);
    if (s.focus_password) {
      ImGui::SetKeyboardFocusHere();
      s.focus_password = false;
    }
    const std::string hint(tr(K::password));
    window_keys::first_field();
    if (ImGui::InputTextWithHint("##paper_turn_password", hint.c_str(), &s.password_input,
                                 ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue))
      submit = true;
    if (!s.password_message.empty()) paint::label(s.password_message, 12, kErrorLine);
    if (cancel_button(tr(K::cancel), 28)) cancel = true;
    ImGui::SameLine();
    if (accent_button(tr(K::apply), 28)) submit = true;
    ImGui::PopStyleVar();
  }
  ImGui::End();
  if (cancel) {
    s.password_prompt_open = false;
    s.password_input.clear();
    s.password_message.clear();
    s.pending_extract.reset();
    return;
  }
  if (!submit) return;
  if (s.password_input.empty()) {
    s.password_message = std::string(tr(K::password_required));
    return;
  }
  s.archive_password = s.password_input;
  s.password_input.clear();
  s.password_prompt_open = false;
  s.password_message.clear();
  const ExtractTarget target = s.pending_extract.value_or(ExtractTarget{});
  s.pending_extract.reset();
  const fs::path source(s.persist.selected);
  const pt::Password pw{s.archive_password};
  switch (target.kind) {
    case ExtractTarget::Kind::ReloadPreview:
      ++s.generation;
      start_preview(s, args.jobs, s.persist.selected, pt::display_name(source));
      break;
    case ExtractTarget::Kind::Beside:
      s.remembered_extract = target;
      start_extract_job(s, args.jobs, args.status, source, parent_or_dot(source), pw);
      break;
    case ExtractTarget::Kind::Folder:
      s.remembered_extract = target;
      start_extract_job(s, args.jobs, args.status, source, target.folder, pw);
      break;
  }
}

// ---- the question before unexported edits are dropped ----

void show_close_question(PaperTurnState& s, shell::ModulePanelArgs& args) {
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 170, centre.y - 70), ImGuiCond_Appearing);
  const std::string title = std::string(tr(K::unexported_edits)) + "###paper_turn_close_question";
  const std::size_t target = pt::target_index(s.persist.target);
  bool open = true, keep = false, discard = false, export_them = false;
  if (ImGui::Begin(title.c_str(), &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    paint::wrapped_label(tf(K::the_edits_to_are_not, {pt::display_name(s.persist.selected), pt::target_label(target)}),
                         12.5f, palette::kText, 320);
    // While the question's own export runs, the answer is given: the road waits for its end.
    ImGui::BeginDisabled(s.close_export);
    if (cancel_button(tr(K::keep_editing), 28)) keep = true;
    ImGui::SameLine();
    ImGui::BeginDisabled(s.export_job.running());
    if (accent_button(tr(K::export_text_85), 28)) export_them = true;
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (danger_button(tr(K::discard))) discard = true;
    ImGui::EndDisabled();
    if (s.close_export) paint::label(tr(K::exporting_954), 12, palette::kMutedText);
    ImGui::PopStyleVar();
  }
  ImGui::End();
  if (s.close_export) return;
  if (keep || !open) {
    s.pending_close.reset();
    return;
  }
  if (export_them) {
    const auto format = static_cast<pt::DocFormat>(target);
    if (!pt::format_holds_edit(s.source_markdown, s.persist.hub_md, format)) {
      // Exporting would report success while the edit reaches no file: the document stays open.
      s.pending_close.reset();
      s.status = s.job_status =
          tf(K::could_not_export_so_it, {pt::display_name(s.persist.selected), tr(K::the_excel_file_would_keep)});
      s.job_status_folder = s.persist.selected_folder;
      args.status = s.status;
      return;
    }
    start_convert(s, args.jobs, s.persist.selected, target, std::nullopt);
    s.close_export = s.export_job.valid();
    return;
  }
  if (!discard) return;
  CloseRoad road = std::move(*s.pending_close);
  s.pending_close.reset();
  road(s, args.jobs);
}

// ---- the action area ----

// The width that shows the longest target name whole, in the font the combo draws with, beside
// the arrow button.
float target_combo_width() {
  float widest = 0;
  for (std::size_t i = 0; i < pt::kTargetCount; ++i) {
    const std::string label(pt::target_label(i));
    widest = std::max(widest, ImGui::CalcTextSize(label.c_str()).x);
  }
  return std::max(widest + ImGui::GetStyle().FramePadding.x * 2 + ImGui::GetFrameHeight() + 4, 48.f);
}

bool show_target_combo(bool enabled, std::size_t& index) {
  ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, target_combo_width()));
  ImGui::BeginDisabled(!enabled);
  bool picked = false;
  const std::string current(pt::target_label(index));
  if (ImGui::BeginCombo("##paper_turn_target", current.c_str())) {
    for (std::size_t i = 0; i < pt::kTargetCount; ++i) {
      const std::string label(pt::target_label(i));
      if (ImGui::Selectable(label.c_str(), i == index)) {
        index = i;
        picked = true;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  return picked;
}

void show_action_bar(PaperTurnState& s, shell::ModulePanelArgs& args) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  const std::string selected = s.persist.selected;
  const bool job_busy = s.export_job.running();
  const bool busy = job_busy || preview_running_for(s, selected);
  if (busy) request_repaint_after(std::chrono::milliseconds(200));
  show_kept_apart(s, args);
  // A refusal can name many characters: it wraps within the pane.
  if (!s.job_status.empty())
    paint::wrapped_label(s.job_status, 12.5f, palette::kText, std::max(ImGui::GetContentRegionAvail().x, 1.f));
  if (job_busy && ghost_button(tr(K::cancel), 20)) s.export_job.cancel();
  paint::CardStyle card;
  card.margin_left = card.margin_right = card.margin_top = card.margin_bottom = 8;
  card.fill = palette::kCard;
  card.stroke = palette::kStroke;
  card.width = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  paint::begin_card(card);
  const bool ready = !selected.empty();
  const bool enabled = ready && !busy;
  const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  const fs::path source(selected);
  if (pt::archive_kind_of(source)) {
    paint::label(tr(K::extract_200), 12, palette::kText);
    // An archive its preview could not read cannot be extracted either.
    const bool readable = s.archive_listing.has_value() || s.preview_error.empty();
    ImGui::BeginDisabled(!enabled || !readable);
    if (accent_button(tr(K::save_as_92), 20)) {
      s.dialog_source = selected;
      dialogs::DialogRequest req = dialog_request(dialogs::DialogKind::Folder);
      req.folder = source.parent_path();
      open_dialog(s, args.dialogs, DialogPurpose::ExtractFolder, req);
    }
    ImGui::SameLine();
    if (ghost_button(tr(K::export_beside_source), 20))
      request_extract(s, args.jobs, args.status, source, parent_or_dot(source), ExtractTarget{ExtractTarget::Kind::Beside, {}});
    ImGui::EndDisabled();
    if (!ready) paint::wrapped_label(tr(K::select_an_archive_to_inspect), 12, palette::kMutedText, wrap);
  } else {
    if (s.persist.target.empty()) {
      s.persist.target = "md";
      s.dirty = true;
    }
    std::size_t index = pt::target_index(s.persist.target);
    paint::label(tr(K::convert), 12, palette::kText);
    paint::label(tr(K::target_format), 12, palette::kMutedText);
    // Beside its label when both fit, else on the next line.
    ImGui::SameLine();
    if (ImGui::GetContentRegionAvail().x < target_combo_width()) ImGui::NewLine();
    show_target_combo(enabled, index);
    ImGui::BeginDisabled(!enabled);
    if (accent_button(tr(K::save_as_92), 20)) {
      std::string stem = source.stem().string();
      if (stem.empty() || !utf8_valid(stem)) stem = "converted";
      dialogs::DialogRequest req = dialog_request(dialogs::DialogKind::Save);
      req.file_name = pt::safe_file_stem(stem) + "." + std::string(pt::target_extension(index));
      req.folder = source.parent_path();
      req.confirm_overwrite = true;
      s.dialog_source = selected;
      s.dialog_format = index;
      open_dialog(s, args.dialogs, DialogPurpose::ConvertSaveAs, req);
    }
    ImGui::SameLine();
    if (ghost_button(tr(K::export_beside_source), 20)) start_convert(s, args.jobs, selected, index, std::nullopt);
    ImGui::EndDisabled();
    if (!ready) paint::wrapped_label(tr(K::add_and_select_a_folder), 12, palette::kMutedText, wrap);
    if (std::string(pt::target_extension(index)) != s.persist.target) {
      s.persist.target = std::string(pt::target_extension(index));
      s.dirty = true;
    }
  }
  paint::end_card();
  ImGui::PopStyleVar();
}

// ---- loading and saving ----

// Everything the first frame needs from the disk, read off the frame: the store, the folder an
// older store names alone, and whether the source selected before the restart is still there.
PaperTurnState::StoreRead read_store(std::optional<fs::path> file) {
  PaperTurnState::StoreRead r;
  r.file = file ? std::move(file) : store::store_path(pt::kPaperStoreName);
  if (!r.file) return r;
  r.load = pt::load_paper_persist(*r.file);
  pt::PaperPersist& p = r.load.value;
  if (!p.folder.empty() && p.folders.empty()) {
    if (auto item = pt::folder_item_from_path(p.folder, {})) {
      p.selected_folder = item->id;
      p.folders.push_back(std::move(*item));
    }
  }
  p.folder.clear();
  std::error_code ec;
  r.selected_present = !p.selected.empty() && fs::is_regular_file(p.selected, ec);
  return r;
}

void start_store_read(PaperTurnState& s, jobs::JobRunner& jobs) {
  s.load_job = jobs.start("PaperTurn store", [file = s.store_file](jobs::JobContext&) { return read_store(file); });
}

// The store as it was read becomes the state.
void apply_store_read(PaperTurnState& s, jobs::JobRunner& jobs, Result<PaperTurnState::StoreRead> r) {
  s.loaded = true;
  if (!r) {  // the job was stopped (the window closing): the defaults stand and nothing is saved
    s.store_file.reset();
    return;
  }
  PaperTurnState::StoreRead& read = *r;
  s.store_file = read.file;
  if (!s.store_file) return;
  s.persist = std::move(read.load.value);
  if (read.load.dropped_folders > 0) {
    s.status = tf(K::folder_record_s_could_not, {std::to_string(read.load.dropped_folders),
                                                  read.load.kept_as ? read.load.kept_as->filename().string() : std::string()});
  }
  // The source selected before a restart shows again.
  if (!s.persist.selected.empty() && !read.selected_present && !s.persist.hub_md.empty()) {
    // The document of a kept edit is gone: the edit is kept apart, not dropped with it.
    keep_apart(s, std::exchange(s.persist.hub_md, {}), s.persist.hub_edits.size(), K::kept_apart_the_file_is);
    s.persist.hub_edits.clear();
  }
  if (read.selected_present) {
    const std::string keep_md = s.persist.hub_md;
    start_preview(s, jobs, s.persist.selected, pt::display_name(s.persist.selected));
    if (!keep_md.empty()) {
      s.persist.hub_md = keep_md;
      s.edit_count = 1;  // edited before the restart and not known to be exported
    }
  }
}

void put_up_quit_question(PaperTurnState& s);

// Starts the store's read once; true once its end is taken and the state is the stored one.
bool ensure_loaded(PaperTurnState& s, jobs::JobRunner& jobs) {
  if (s.loaded) return true;
  if (!s.landed_read) {
    if (!s.load_job.valid()) {
      start_store_read(s, jobs);
      return false;
    }
    auto r = s.load_job.take();
    if (!r) return false;
    s.load_job = {};
    s.landed_read = std::move(*r);
  }
  Result<PaperTurnState::StoreRead> read = std::move(*s.landed_read);
  s.landed_read.reset();
  apply_store_read(s, jobs, std::move(read));
  // A close that waited for the read goes on, or asks first about the edit the store kept.
  if (std::exchange(s.quit_waits_load, false)) {
    if (has_unexported_edits(s)) put_up_quit_question(s);
    else close_window();
  }
  return true;
}

// `from_frame`: run by a frame (a state without a save runner), which asks for the frame that
// starts the save once it is due; the background step needs none, it runs at every turn.
void run_save(PaperTurnState& s, jobs::JobRunner& jobs, bool from_frame) {
  if (s.save_job.valid()) {
    auto r = s.save_job.take();
    if (!r) return;
    s.save_job = {};
    if (!*r) {
      s.status = r->error();
      s.save_error = r->error();
      s.save_failed = true;
      s.dirty = true;
    } else if (s.save_failed) {
      // Written after all: the error no longer holds.
      if (s.status == s.save_error) s.status.clear();
      s.save_failed = false;
      s.save_error.clear();
      request_repaint();
    }
  }
  // A state not read yet is never written over the store.
  if (!s.loaded || !s.dirty || !s.store_file) return;
  const auto now = Clock::now();
  if (now - s.last_save < std::chrono::seconds(1)) {
    if (from_frame) request_repaint_after(std::chrono::seconds(1) - (now - s.last_save));
    return;
  }
  s.dirty = false;
  s.last_save = now;
  s.save_job = jobs.start_unseen("PaperTurn save", [snapshot = s.persist, path = *s.store_file](jobs::JobContext&) {
    return pt::save_paper_persist(path, snapshot);
  });
}

}  // namespace

void show_paper_turn(PaperTurnState& s, shell::ModulePanelArgs& args) {
  if (!ensure_loaded(s, args.jobs)) {
    card_frame("PaperTurn", tr(K::loading_2605));
    return;
  }
  // The pages draw colour emoji once the font's job has opened it.
  load_system_color_glyphs(args.jobs);
  collect_preview(s, args.status);
  collect_export(s, args.jobs, args.status);
  // A finished job's line ("Extracted to …") belongs to the folder it was made in.
  if (!s.export_job.running() && !s.job_status.empty() && s.job_status_folder != s.persist.selected_folder)
    s.job_status.clear();
  collect_import(s);
  collect_kept(s, args.status);
  poll_dialog(s, args);
  collect_folder_check(s, args.jobs);
  refresh_listing(s, args.jobs);
  refresh_file_checks(s, args.jobs);
  update_badges(s);
  if (s.password_prompt_open) show_password_window(s, args);
  if (s.pending_close) show_close_question(s, args);

  const panels::RailDescription rail{kModule, kRailTabs, [&](std::string_view group, std::string_view panel) {
                                       if (group == "sources" && panel == "folders") return show_folders_panel(s, args);
                                       if (group == "sources" && panel == "files") return show_files_panel(s, args);
                                       if (group == "thumbs" && panel == "pages") return show_thumbnails(s, args.textures);
                                       return false;
                                     }};
  panels::PaneArgs primary;
  primary.tabs = kPrimaryTabs;
  primary.title_bar = [&] {
    panels::bar_title(s.persist.selected.empty() ? std::string("PaperTurn") : pt::display_name(s.persist.selected));
  };
  primary.content = [&](std::size_t tab) {
    if (tab == 1) show_edit_view(s, args.textures);
    else show_preview_hub(s, args.textures);
  };
  panels::PaneArgs secondary;
  secondary.tabs = kSecondaryTabs;
  secondary.title_bar = [] { panels::bar_title(tr(K::export_text_85)); };
  secondary.content = [&](std::size_t) { show_action_bar(s, args); };
  panels::show_workspace_left_rail(rail, primary, secondary);

  // Paths this frame asked about for the first time are checked now, not at the next input.
  refresh_file_checks(s, args.jobs);
  if (!s.status.empty()) args.status = s.status;
  if (!s.save_runner) run_save(s, args.jobs, true);
}

void paper_turn_background(PaperTurnState& s, bool) {
  if (!s.save_runner) return;
  // The store is read from the start, so a close knows at once whether it keeps an edit.
  if (!s.loaded && !s.load_job.valid() && !s.landed_read) start_store_read(s, *s.save_runner);
  run_save(s, *s.save_runner, false);
}

bool file_is_there(PaperTurnState& s, const std::string& path) {
  if (path.empty()) return false;
  s.file_checks.asked.insert(path);
  const auto it = s.file_checks.known.find(path);
  return it == s.file_checks.known.end() || it->second;
}

bool has_unexported_edits(const PaperTurnState& s) {
  return !s.persist.selected.empty() && !s.persist.hub_md.empty() && s.edit_count != s.exported_edit_count;
}

namespace {

// Whether a store read keeps an edit that applying it brings back (its document still there).
bool stored_edit_waits(const Result<PaperTurnState::StoreRead>& r) {
  if (!r || !r->file) return false;
  const pt::PaperPersist& stored = r->load.value;
  return !stored.selected.empty() && !stored.hub_md.empty() && r->selected_present;
}

// The close question with a road that closes the window (Export, once written; Discard, dropping
// the edits); Keep editing leaves the window open.
void put_up_quit_question(PaperTurnState& s) {
  s.pending_close = [](PaperTurnState& st, jobs::JobRunner&) {
    // Exported or discarded: the next start opens the source as it is, with no kept edit.
    st.persist.hub_md.clear();
    st.persist.hub_edits.clear();
    forget_edits(st);
    st.dirty = true;
    close_window();
  };
  request_repaint();
}

}  // namespace

bool hold_close_for_quit(PaperTurnState& s) {
  if (s.loaded) {
    if (!has_unexported_edits(s)) return false;
    put_up_quit_question(s);
    return true;
  }
  // Not read yet (the module not shown since the start, or its read still running): the store is
  // read by its job, never here. A read that ended is looked at; one that runs is waited for by
  // the module's frame, which then closes the window or asks.
  if (!s.landed_read) {
    if (!s.load_job.valid() && s.save_runner) start_store_read(s, *s.save_runner);
    if (s.load_job.finished()) {
      s.landed_read = s.load_job.take();
      s.load_job = {};
    }
  }
  if (s.landed_read) {
    if (!stored_edit_waits(*s.landed_read)) return false;
    put_up_quit_question(s);
    return true;
  }
  s.quit_waits_load = true;
  request_repaint();
  return true;
}

void flush_paper_state(PaperTurnState& s) {
  // A read still running is stopped and joined by the runner's close; a state it never filled
  // is not written over the store.
  if (!s.loaded) return;
  s.save_job.wait();
  if (auto r = s.save_job.take(); r && !*r) s.dirty = true;
  s.save_job = {};
  if (!s.dirty || !s.store_file) return;
  if (pt::save_paper_persist(*s.store_file, s.persist)) s.dirty = false;
}

}  // namespace wd::paper_turn_gui

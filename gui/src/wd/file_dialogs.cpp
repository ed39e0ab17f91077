/*
 * Provides file dialogs that the caller opens through a factory and then polls until an answer
 * comes. Slow work (listing a folder, running zenity, waiting for a test's answer file) goes to
 * jobs on the runner, and `poll` collects the results. The in-app picker also draws itself in
 * `poll`, so it must be polled in each frame, inside the frame. A cancelled dialog answers with an
 * empty `DialogChoice`, not with an error. Dialogs keep a plain pointer to the runner where they
 * may start more jobs, so the runner has to outlive them.
 */
#include "wd/file_dialogs.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i18n.hpp"
#include "palette.hpp"
#include "platform/child_process.hpp"
#include "wd/buttons.hpp"
#include "wd/window_keys.hpp"

namespace wd::dialogs {

namespace fs = std::filesystem;
using platform::FilePicker;
using namespace wd::palette;

// An unset or empty HOME gives the root folder, so the result is not an empty path.
fs::path home_folder() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/");
}

namespace {

// The number goes into the window's id, so a new dialog does not inherit the toolkit's position
// and size of an earlier one.
int next_dialog_number() {
  static int n = 0;
  return ++n;
}

std::string_view accept_label(DialogKind kind) {
  switch (kind) {
    case DialogKind::Save: return tr(TextKey::save);       // "Save"
    case DialogKind::Folder: return tr(TextKey::select);   // "Select"
    default: return tr(TextKey::open_703);                    // "Open"
  }
}

std::string_view default_title(DialogKind kind) {
  switch (kind) {
    case DialogKind::Save: return tr(TextKey::save_as_92);       // "Save as…"
    case DialogKind::Folder: return tr(TextKey::choose_folder);    // "Choose folder"
    default: return tr(TextKey::open_703);                    // "Open"
  }
}

// The in-app picker: a window with the open branch of the folder tree on the left, the current
// folder's entries on the right, and the name field, the filter and the buttons below.
class InAppDialog final : public Dialog {
 public:
  InAppDialog(jobs::JobRunner& runner, const DialogRequest& request, fs::path home)
      : runner_(&runner), picker_(request, std::move(home)), number_(next_dialog_number()) {}

  std::optional<Result<DialogChoice>> poll() override {
    // The order matters: an outcome left by `cancel` is delivered without drawing again, `pump`
    // brings in a finished listing before a held-back accept is tried, and nothing is drawn once
    // there is an outcome. The last `take` hands over what a button in `draw` decided, in the same
    // frame.
    if (outcome_) return take();
    // Set each time, so a language switched while the dialog is open takes effect.
    picker_.lang = current_lang();
    pump();
    if (picker_.take_pending_accept()) handle(picker_.accept());
    if (!outcome_) draw();
    return take();
  }
  void cancel() override {
    listing_.reset();
    // An outcome that is already there wins over a cancel. The empty choice is not returned here;
    // the next `poll` delivers it.
    if (!outcome_ && !delivered_) outcome_ = DialogChoice{};
  }

 private:
  std::optional<Result<DialogChoice>> take() {
    if (!outcome_ || delivered_) return std::nullopt;
    // Moving from an optional leaves it engaged, so `outcome_` still looks set afterwards; this
    // flag is what stops a second delivery.
    delivered_ = true;
    return std::move(outcome_);
  }

  // Takes in a finished listing, then starts a new one if the picker asks for it. Doing both in
  // one call means that a listing for a folder the user has left is replaced without waiting a
  // frame.
  void pump() {
    if (listing_.valid() && listing_.finished()) {
      // The folder goes along with the entries, because the picker may have moved to another one
      // since the job began.
      if (auto r = listing_.take()) picker_.set_listing(listing_folder_, std::move(*r));
      listing_ = {};
    }
    if (picker_.needs_listing()) {
      listing_.reset();
      listing_folder_ = picker_.folder();
      picker_.listing_started();
      // The job gets its own copies of the folder and the language: it runs apart from the dialog,
      // whose fields may change meanwhile.
      listing_ = runner_->start("list folder", [folder = listing_folder_, lang = current_lang()](jobs::JobContext&) {
        return platform::list_folder(folder, lang);
      });
    }
  }

  void handle(const FilePicker::Outcome& o) {
    // Both texts describe the previous attempt, so they go before the new step sets at most one of
    // them.
    message_.clear();
    confirm_.clear();
    switch (o.step) {
      case FilePicker::Step::Done: outcome_ = o.choice; break;
      case FilePicker::Step::ConfirmOverwrite: confirm_ = o.message; break;
      case FilePicker::Step::Invalid: message_ = o.message; break;
      case FilePicker::Step::EnteredFolder:
      case FilePicker::Step::Waiting: break;
    }
    // The picker may have changed its name field, so the edit buffer is refilled from it at the
    // next draw. `pump` then starts the listing at once if the step entered a folder.
    sync_name_ = true;
    pump();
  }

  void draw() {
    const DialogRequest& r = picker_.request();
    // With "###" the toolkit takes the window's id from that part on, so a title in another
    // language still belongs to the same window.
    const std::string title = (r.title.empty() ? std::string(default_title(r.kind)) : r.title) + "###wd_file_picker_" +
                              std::to_string(number_);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowSize(ImVec2(720, 460), ImGuiCond_Appearing);
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!shown_) ImGui::SetNextWindowFocus();  // once: a focus every frame would close the filter list
    shown_ = true;
    bool open = true;
    if (!ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
      // `End` is due even when `Begin` returns false, as it does for a collapsed or fully clipped
      // window.
      ImGui::End();
      if (!open) cancel();
      return;
    }
    // Escape does nothing while the overwrite question is up, so it cannot throw away the whole
    // dialog there; the close box still cancels.
    if (!open || (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
                  ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) && confirm_.empty())) {
      ImGui::End();
      cancel();
      return;
    }

    ImGui::PushStyleColor(ImGuiCol_Text, kMutedText);
    ImGui::TextUnformatted(picker_.folder().string().c_str());
    ImGui::PopStyleColor();

    // Room for two framed rows plus 44 pixels. With rows of 23 that is 90, so 400 available pixels
    // leave 310 for the lists, which do not shrink below 80.
    const float bottom = ImGui::GetFrameHeightWithSpacing() * 2 + 44;
    const float list_height = std::max(80.0f, ImGui::GetContentRegionAvail().y - bottom);
    draw_tree(list_height);
    ImGui::SameLine();
    draw_entries(list_height);
    draw_bottom();
    ImGui::End();
  }

  void draw_tree(float height) {
    ImGui::BeginChild("tree", ImVec2(200, height), true);
    const auto branch = picker_.branch();
    // The move is noted and made after the loops, so the picker does not change folder while its
    // subfolders are being walked.
    std::optional<fs::path> go;
    const float indent = 10;
    for (std::size_t i = 0; i < branch.size(); ++i) {
      const fs::path& p = branch[i];
      // The root has no file name, so it is shown as its whole path.
      std::string name = p.has_relative_path() ? p.filename().string() : p.string();
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent * static_cast<float>(i));
      ImGui::PushID(static_cast<int>(i));
      // The last part of the branch is the current folder: it is highlighted, and a click on it
      // does nothing.
      if (ImGui::Selectable(name.c_str(), i + 1 == branch.size()) && i + 1 != branch.size()) go = p;
      ImGui::PopID();
    }
    int n = 0;
    for (const auto& sub : picker_.subfolders()) {
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent * static_cast<float>(branch.size()));
      // Ids from 1000 up keep the subfolders apart from the branch entries, which use their index.
      ImGui::PushID(1000 + n++);
      if (ImGui::Selectable(sub.name.c_str(), false)) go = picker_.folder() / sub.name;
      ImGui::PopID();
    }
    ImGui::EndChild();
    if (go) {
      picker_.go_to(*go);
      message_.clear();
      confirm_.clear();
      pump();
    }
  }

  void draw_entries(float height) {
    ImGui::BeginChild("entries", ImVec2(0, height), true);
    // As in the tree, moving and accepting wait until the list is drawn.
    std::optional<fs::path> go;
    bool accept = false;
    if (!picker_.listed()) {
      ImGui::PushStyleColor(ImGuiCol_Text, kMutedText);
      ImGui::TextUnformatted("…");
      ImGui::PopStyleColor();
    } else {
      // The root has no parent and so no ".." row. A single click on the row has no effect; it
      // takes a double click to go up.
      if (picker_.folder().has_relative_path() && ImGui::Selectable("..", false, ImGuiSelectableFlags_AllowDoubleClick) &&
          ImGui::IsMouseDoubleClicked(0)) {
        go = picker_.folder().parent_path();
      }
      if (!picker_.listing_error().empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, kError);
        ImGui::TextWrapped("%s", picker_.listing_error().c_str());
        ImGui::PopStyleColor();
      }
      const auto entries = picker_.visible();
      if (entries.empty() && picker_.listing_error().empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, kMutedText);
        ImGui::TextUnformatted(tr(TextKey::no_files).data());  // "No files"
        ImGui::PopStyleColor();
      }
      const auto& sel = picker_.selected();
      for (const auto& e : entries) {
        const bool selected = std::find(sel.begin(), sel.end(), e.name) != sel.end();
        // The slash is for display; the picker is given the bare name.
        const std::string label = e.folder ? e.name + "/" : e.name;
        if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
          // With this flag the row reports both presses of a double click: the first takes the
          // single-click branch and selects, the second opens the folder or accepts the file.
          if (ImGui::IsMouseDoubleClicked(0)) {
            if (e.folder) {
              go = picker_.folder() / e.name;
            } else {
              // Clicked again without the Ctrl state, so that the accept below is for this file.
              picker_.click(e.name);
              accept = true;
            }
          } else {
            picker_.click(e.name, ImGui::GetIO().KeyCtrl);
            message_.clear();
            confirm_.clear();
          }
          sync_name_ = true;
        }
      }
    }
    ImGui::EndChild();
    if (go) {
      picker_.go_to(*go);
      message_.clear();
      confirm_.clear();
      pump();
    }
    if (accept) handle(picker_.accept());
  }

  void draw_bottom() {
    const DialogRequest& r = picker_.request();
    bool accept = false;
    {
      // The buffer is overwritten just when the picker's name changed; doing it in each frame
      // would fight the user's typing.
      if (sync_name_) {
        std::snprintf(name_buf_, sizeof name_buf_, "%s", picker_.name_field.c_str());
        sync_name_ = false;
      }
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(tr(TextKey::file_name).data());  // "File name"
      ImGui::SameLine();
      const float filter_width = r.filters.empty() ? 0.0f : 200.0f;
      ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - filter_width - 8));
      // A save starts in its name: typing goes there and Enter saves, as the window opens.
      if (r.kind == DialogKind::Save) window_keys::first_field();
      if (ImGui::InputText("##name", name_buf_, sizeof name_buf_, ImGuiInputTextFlags_EnterReturnsTrue)) accept = true;
      // Copied back in each frame and before `accept` is looked at, so the picker judges what was
      // typed last.
      picker_.name_field = name_buf_;
      if (!r.filters.empty()) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(filter_width);
        // The index is used unchecked, which relies on the picker keeping it within the filters;
        // this branch runs with at least one filter.
        const auto& current = r.filters[static_cast<std::size_t>(picker_.filter_index())];
        if (ImGui::BeginCombo("##filter", current.name.c_str())) {
          for (std::size_t i = 0; i < r.filters.size(); ++i) {
            if (ImGui::Selectable(r.filters[i].name.c_str(), static_cast<int>(i) == picker_.filter_index())) {
              picker_.set_filter(static_cast<int>(i));
            }
          }
          ImGui::EndCombo();
        }
      }
    }

    if (!message_.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, kError);
      ImGui::TextUnformatted(message_.c_str());
      ImGui::PopStyleColor();
    }
    if (!confirm_.empty()) {
      // Saving over an existing file: its name, then "Replace" or "Cancel".
      ImGui::PushStyleColor(ImGuiCol_Text, kWarning);
      ImGui::TextUnformatted(confirm_.c_str());
      ImGui::PopStyleColor();
      if (wd::accent_button_28(std::string(tr(TextKey::replace)) + "##replace")) handle(picker_.confirm_overwrite());
      ImGui::SameLine();
      // This answers the question and leaves the dialog open, unlike the Cancel button further
      // down.
      if (wd::ghost_button_28(std::string(tr(TextKey::cancel)) + "##keep")) confirm_.clear();
      // The usual buttons are left out while the question is up, and an Enter from the name field
      // is dropped, so a file is replaced through its own button.
      return;
    }
    const std::string cancel_label = std::string(tr(TextKey::cancel)) + "##cancel";
    const std::string accept_text = std::string(accept_label(r.kind)) + "##accept";
    if (wd::ghost_button_28(cancel_label)) {
      cancel();
      return;
    }
    ImGui::SameLine();
    // Enter outside the name field presses the default button too (a focused entry or button
    // takes it itself).
    if (wd::accent_button_28(accept_text) || window_keys::enter_pressed()) accept = true;
    // Enter in the name field, Enter elsewhere and the button all meet in one flag, so a frame
    // makes at most one accept here.
    if (accept) handle(picker_.accept());
  }

  jobs::JobRunner* runner_;
  FilePicker picker_;
  int number_;
  jobs::Job<std::vector<platform::FolderEntry>> listing_;
  // The folder `listing_` was started for, which can differ from the picker's current one.
  fs::path listing_folder_;
  std::string message_;
  // Not empty means the overwrite question is showing, which changes what Escape and the buttons
  // do.
  std::string confirm_;
  char name_buf_[1024] = {};
  // Starts true so that the first draw fills in the name the picker begins with.
  bool sync_name_ = true;
  std::optional<Result<DialogChoice>> outcome_;
  bool delivered_ = false;
  bool shown_ = false;
};

// zenity in a job; the in-app picker takes over when zenity cannot show itself.
class ZenityDialog final : public Dialog {
 public:
  ZenityDialog(jobs::JobRunner& runner, const DialogRequest& request) : runner_(&runner), request_(request) {
    platform::ProcessSpec spec;
    spec.argv = platform::zenity_argv(request);
    job_ = runner.start("file dialog", [spec, kind = request.kind](jobs::JobContext& ctx) -> Result<DialogChoice> {
      auto run = platform::run_child(spec, ctx.cancel_flag());
      if (!run) return fail(run.error());
      // The cancel flag ended the child process; that counts as the user choosing nothing.
      if (run->cancelled) return DialogChoice{};
      return platform::read_zenity_answer(run->result, kind);
    });
  }
  ~ZenityDialog() override { job_.reset(); }  // kills zenity when its owner goes

  std::optional<Result<DialogChoice>> poll() override {
    // Once the in-app picker has taken over, it answers for this dialog until the end.
    if (fallback_) return fallback_->poll();
    auto r = job_.take();
    if (!r) return std::nullopt;
    if (!*r && !platform::answer_refused(r->error())) {
      // zenity is there but could not show itself (no display it can open, for one); an answer
      // it gave that cannot be taken goes to the caller as the error it is.
      fallback_ = std::make_unique<InAppDialog>(*runner_, request_, home_folder());
      // Polled at once, so the picker appears in this frame.
      return fallback_->poll();
    }
    return r;
  }
  void cancel() override {
    // With the picker up, its own cancel supplies the empty choice; without it, the job does so
    // when its flag stops zenity.
    if (fallback_) fallback_->cancel();
    job_.cancel();
  }

 private:
  jobs::JobRunner* runner_;
  DialogRequest request_;
  jobs::Job<DialogChoice> job_;
  std::unique_ptr<InAppDialog> fallback_;
};

// Tests of the real program answer dialogs through a file (WORKDECK_TEST_DIALOG_ANSWER): the
// dialog writes "<file>.asked" with its title when it opens, then waits on a job, as zenity
// would, until the test writes the file (one path a line; none: cancelled), which it takes.
class FileAnsweredDialog final : public Dialog {
 public:
  FileAnsweredDialog(jobs::JobRunner& runner, const DialogRequest& request, fs::path answer) {
    // The title is passed as the request has it: without one the ".asked" file is written empty,
    // as no default is filled in.
    job_ = runner.start("file dialog", [answer = std::move(answer), title = request.title](
                                           jobs::JobContext& ctx) -> Result<DialogChoice> {
      {
        std::FILE* asked = std::fopen((answer.string() + ".asked").c_str(), "wb");
        if (asked) {
          std::fputs(title.c_str(), asked);
          std::fclose(asked);
        }
      }
      std::error_code ec;
      // The `ec` form does not throw; a failed check counts as "not there yet" and is repeated
      // after 20 ms.
      while (!fs::exists(answer, ec)) {
        if (ctx.sleep_for(std::chrono::milliseconds(20))) return DialogChoice{};
      }
      DialogChoice choice;
      if (std::FILE* in = std::fopen(answer.c_str(), "rb")) {
        std::string text;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
        std::fclose(in);
        std::size_t start = 0;
        // Empty lines are skipped and the last line needs no newline: "a\n\nb" gives the paths a
        // and b. An empty file gives no paths, which is the cancelled answer.
        while (start < text.size()) {
          std::size_t end = text.find('\n', start);
          if (end == std::string::npos) end = text.size();
          if (end > start) choice.paths.emplace_back(text.substr(start, end - start));
          start = end + 1;
        }
      }
      // Removed so that the next dialog waits for an answer of its own.
      fs::remove(answer, ec);
      return choice;
    });
  }
  ~FileAnsweredDialog() override { job_.reset(); }
  std::optional<Result<DialogChoice>> poll() override { return job_.take(); }
  void cancel() override { job_.cancel(); }

 private:
  jobs::Job<DialogChoice> job_;
};

// Answers from memory after a set number of empty polls: with `polls` = 2 the first two calls
// return nothing and the third the answer; with 0 the first call answers.
class FakeDialog final : public Dialog {
 public:
  FakeDialog(Result<DialogChoice> answer, int polls) : answer_(std::move(answer)), polls_(polls) {}
  std::optional<Result<DialogChoice>> poll() override {
    if (done_) return std::nullopt;
    if (polls_-- > 0) return std::nullopt;
    done_ = true;
    return std::move(answer_);
  }
  void cancel() override {
    // A cancel before delivery replaces the prepared answer and ends the wait, so the next poll
    // gives the empty choice.
    if (!done_) answer_ = DialogChoice{};
    polls_ = 0;
  }

 private:
  Result<DialogChoice> answer_;
  int polls_;
  bool done_ = false;
};

}  // namespace

InAppDialogs::InAppDialogs(jobs::JobRunner& runner, fs::path home)
    : runner_(&runner), home_(home.empty() ? home_folder() : std::move(home)) {}

std::unique_ptr<Dialog> InAppDialogs::open(const DialogRequest& request) {
  return std::make_unique<InAppDialog>(*runner_, request, home_);
}

SystemDialogs::SystemDialogs(jobs::JobRunner& runner) : runner_(&runner) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool has_display = (display && *display) || (wayland && *wayland);
  // Looked up once, here: a display or a zenity that appears later is not noticed by this object.
  // A display variable that is set but empty counts as none.
  zenity_ = has_display && platform::find_program("zenity").has_value();
}

std::unique_ptr<Dialog> SystemDialogs::open(const DialogRequest& request) {
  // Read at each `open`, unlike the zenity lookup, and put first so that a test's answer file wins
  // over a real dialog.
  if (const char* answer = std::getenv("WORKDECK_TEST_DIALOG_ANSWER"); answer && *answer)
    return std::make_unique<FileAnsweredDialog>(*runner_, request, fs::path(answer));
  if (zenity_) return std::make_unique<ZenityDialog>(*runner_, request);
  return std::make_unique<InAppDialog>(*runner_, request, home_folder());
}

std::unique_ptr<Dialog> FakeDialogs::open(const DialogRequest& request) {
  requests_.push_back(request);
  Result<DialogChoice> answer = DialogChoice{};
  // Answers are used up in the order they were queued; with none left, the dialog reports a
  // cancel.
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  return std::make_unique<FakeDialog>(std::move(answer), polls_before_answer);
}

}  // namespace wd::dialogs

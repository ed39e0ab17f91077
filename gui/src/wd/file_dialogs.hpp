#pragma once
// File dialogs: open one file or several (with name filters), save (proposed name, confirmation
// before replacing), pick a folder. A panel opens one through the DialogService it was given and
// polls it every frame; the frame never waits on it.
//
//   dialog_ = services.dialogs.open({.kind = DialogKind::OpenFiles, .filters = {{"CSV", {"csv"}}}});
//   ...each frame: if (dialog_) if (auto r = dialog_->poll()) { dialog_.reset(); if (*r && !(*r)->cancelled()) add((*r)->paths); }
//
// SystemDialogs shows zenity's dialog (a child program run with an argument array in a job) and
// falls back to the in-app picker (a window drawn by poll(): folder tree, file list, name field,
// filters) when zenity is missing or cannot show itself. FakeDialogs answers from a script, for tests.
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "platform/file_dialog.hpp"

namespace wd::dialogs {

using platform::DialogChoice;
using platform::DialogKind;
using platform::DialogRequest;
using platform::FileFilter;

// One open dialog.
class Dialog {
 public:
  virtual ~Dialog() = default;
  // Call once a frame while the dialog is open (it draws there when it is an in-app window).
  // Returns the outcome once: the chosen paths, an empty choice for a cancel, or an error.
  virtual std::optional<Result<DialogChoice>> poll() = 0;
  // Closes the dialog without a choice.
  virtual void cancel() = 0;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  virtual std::unique_ptr<Dialog> open(const DialogRequest& request) = 0;
};

// The in-app picker, drawn by poll() as a window of the current GUI context.
class InAppDialogs final : public DialogService {
 public:
  // `home`: where a request without a folder starts (the home folder when empty).
  explicit InAppDialogs(jobs::JobRunner& runner, std::filesystem::path home = {});
  std::unique_ptr<Dialog> open(const DialogRequest& request) override;

 private:
  jobs::JobRunner* runner_;
  std::filesystem::path home_;
};

// zenity's file selection dialog in a job; the in-app picker when zenity is missing, there is no
// display, or zenity fails to show.
class SystemDialogs final : public DialogService {
 public:
  explicit SystemDialogs(jobs::JobRunner& runner);
  std::unique_ptr<Dialog> open(const DialogRequest& request) override;
  bool uses_zenity() const { return zenity_; }

 private:
  jobs::JobRunner* runner_;
  bool zenity_ = false;
};

// Answers dialogs from a script and records what was asked (tests of panels that open dialogs).
class FakeDialogs final : public DialogService {
 public:
  // The next dialog ends with these paths (an empty list: cancelled), or with an error.
  void answer(std::vector<std::filesystem::path> paths) { answers_.push_back(DialogChoice{std::move(paths)}); }
  void answer_cancel() { answers_.push_back(DialogChoice{}); }
  void answer_error(std::string error) { answers_.push_back(fail(std::move(error))); }
  // The outcome comes at the first poll() (default) or only after this many polls.
  int polls_before_answer = 0;

  std::unique_ptr<Dialog> open(const DialogRequest& request) override;
  const std::vector<DialogRequest>& requests() const { return requests_; }

 private:
  std::deque<Result<DialogChoice>> answers_;
  std::vector<DialogRequest> requests_;
};

// The home folder ($HOME), or "/".
std::filesystem::path home_folder();

}  // namespace wd::dialogs

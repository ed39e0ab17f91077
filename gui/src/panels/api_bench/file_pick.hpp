#pragma once
// One file-open dialog of the ApiBench panel at a time (a multipart file field's Browse…, the
// program path of a custom algorithm). The button that opens it names what the chosen path is
// for; the panel polls the dialog every frame and hands the path to that target when it comes.
#include <memory>
#include <optional>
#include <string>

#include "wd/file_dialogs.hpp"

namespace wd::api_bench_ui {

struct FilePick {
  std::unique_ptr<dialogs::Dialog> dialog;
  std::string target;  // who asked: "multipart:<field id>", "algorithm_program"
};

// A chosen file for its target.
struct PickedFile {
  std::string target;
  std::string path;
  // Set instead of `path` for a name that cannot be kept as text (not UTF-8): the file is not
  // taken under another name.
  std::string error;
};

// Opens a one-file dialog without filters for `target`; does nothing while one is open or
// without a dialog service.
void start_file_pick(FilePick& pick, dialogs::DialogService* service, std::string target);
// Polls the open dialog: the chosen file once; none while it is open, after a cancel or a
// failure (which change nothing).
std::optional<PickedFile> poll_file_pick(FilePick& pick);

// The target text of a multipart field.
std::string multipart_pick_target(const std::string& field_id);
inline constexpr const char* kAlgorithmProgramTarget = "algorithm_program";

}  // namespace wd::api_bench_ui

#include "panels/api_bench/file_pick.hpp"

#include <utility>

#include "common/text.hpp"

namespace wd::api_bench_ui {

void start_file_pick(FilePick& pick, dialogs::DialogService* service, std::string target) {
  if (pick.dialog || !service) return;
  dialogs::DialogRequest request;
  request.kind = dialogs::DialogKind::OpenFile;
  pick.dialog = service->open(request);
  pick.target = pick.dialog ? std::move(target) : std::string();
}

std::optional<PickedFile> poll_file_pick(FilePick& pick) {
  if (!pick.dialog) return std::nullopt;
  auto outcome = pick.dialog->poll();
  if (!outcome) return std::nullopt;
  pick.dialog.reset();
  std::string target = std::move(pick.target);
  pick.target.clear();
  if (!*outcome || (*outcome)->paths.empty()) return std::nullopt;
  // The path as text: bytes that are not UTF-8 become U+FFFD.
  const std::string raw = (*outcome)->paths.front().string();
  std::string path;
  for (std::size_t at = 0; at < raw.size();) utf8_append(path, utf8_next(raw, at));
  return PickedFile{std::move(target), std::move(path)};
}

std::string multipart_pick_target(const std::string& field_id) { return "multipart:" + field_id; }

}  // namespace wd::api_bench_ui

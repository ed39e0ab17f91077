#include "panels/api_bench/file_pick.hpp"

#include <utility>

#include "common/text.hpp"
#include "i18n.hpp"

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
  // A dialog that failed, or whose answer was refused, says why; a cancel says nothing.
  if (!*outcome) return PickedFile{std::move(target), {}, outcome->error()};
  if ((*outcome)->paths.empty()) return std::nullopt;
  // The path is kept as text: a name that is not UTF-8 would name another file once mended, so it
  // is refused in words (with its bytes shown as well as they can be).
  const std::string raw = (*outcome)->paths.front().string();
  if (!utf8_valid(raw)) {
    std::string shown;
    for (std::size_t at = 0; at < raw.size();) utf8_append(shown, utf8_next(raw, at));
    return PickedFile{std::move(target), {}, tr_fmt(current_lang(), TextKey::the_picked_files_name_is, {shown})};
  }
  return PickedFile{std::move(target), raw, {}};
}

std::string multipart_pick_target(const std::string& field_id) { return "multipart:" + field_id; }

}  // namespace wd::api_bench_ui

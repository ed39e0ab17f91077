#include "flow_yard/hub_jobs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"
#include "flow_yard/engine.hpp"
#include "flow_yard/records_json.hpp"
#include "platform/platform.hpp"

namespace wd::flow_yard {

namespace fs = std::filesystem;

std::optional<fs::path> default_job_inbox() {
  auto data = platform::data_dir();
  if (!data) return std::nullopt;
  return data->parent_path() / "yard_inbox";
}

namespace {

std::vector<std::string> components(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto next = text.find_first_of("/\\", pos);
    std::string_view part = text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (!part.empty()) out.emplace_back(part);
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

bool inside(const fs::path& base, const fs::path& p) {
  auto b = base.lexically_normal();
  auto q = p.lexically_normal();
  auto rel = q.lexically_relative(b);
  if (rel.empty()) return false;
  for (const auto& part : rel)
    if (part == "..") return false;
  return true;
}

}  // namespace

std::optional<fs::path> free_name_in(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::path first = folder / name;
  if (!fs::exists(fs::symlink_status(first, ec))) return first;
  fs::path n(name);
  std::string stem = n.stem().string();
  if (stem.empty()) stem = "drop";
  std::string ext = n.extension().string();
  for (int i = 1; i <= 999; ++i) {
    fs::path candidate = folder / fmt::format("{}_{}{}", stem, i, ext);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return std::nullopt;
}

Result<fs::path> materialize_job_file(const fs::path& inbox, std::string_view watch_dir, std::string_view file_name,
                                      std::string_view bytes) {
  auto parts = components(trim(watch_dir));
  if (!parts.empty() && (parts.front() == "~" || parts.front() == "$HOME" || parts.front() == "%USERPROFILE%"))
    parts.erase(parts.begin());
  if (!parts.empty() && parts.front().size() == 2 && parts.front()[1] == ':') parts.erase(parts.begin());  // "C:"
  fs::path folder = inbox;
  for (const auto& part : parts) {
    if (part == ".") continue;
    if (part == "..") return fail(fmt::format("folder template {} leaves the inbox", watch_dir));
    folder /= part;
  }
  auto name_parts = components(file_name);
  if (name_parts.empty() || name_parts.back() == "." || name_parts.back() == "..") return fail("invalid file_name");
  const std::string name = name_parts.back();

  std::error_code ec;
  fs::create_directories(inbox, ec);
  if (ec) return fail(fmt::format("create inbox {}: {}", inbox.string(), ec.message()));
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("create folder {}: {}", folder.string(), ec.message()));
  // Links inside the inbox must not lead out of it.
  auto real_inbox = fs::canonical(inbox, ec);
  if (ec) return fail(ec.message());
  auto real_folder = fs::canonical(folder, ec);
  if (ec) return fail(ec.message());
  if (real_folder != real_inbox && !inside(real_inbox, real_folder))
    return fail(fmt::format("folder template {} leaves the inbox", watch_dir));

  for (int attempt = 0; attempt < 3; ++attempt) {
    auto target = free_name_in(real_folder, name);
    if (!target) return fail(fmt::format("no free name for {} in {}", name, real_folder.string()));
    int fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken meanwhile
      return fail(fmt::format("write {}: {}", target->string(), std::strerror(errno)));
    }
    std::string_view left = bytes;
    while (!left.empty()) {
      ssize_t n = ::write(fd, left.data(), left.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        std::string err = std::strerror(errno);
        ::close(fd);
        return fail(fmt::format("write {}: {}", target->string(), err));
      }
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return *target;
  }
  return fail(fmt::format("no free name for {}", name));
}

std::string hub_workflow_problem(const json::Json& workflow) {
  Workflow wf;
  if (std::string err = from_json(workflow, wf); !err.empty()) return err;
  return graph_problem(wf);
}

}  // namespace wd::flow_yard

#pragma once
// A whole file mapped read-only, for large files read once or kept while in use (font files,
// the baked font atlas): no copy into memory, and pages are read only where they are touched.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace wd::platform {

struct MappedFile {
  std::span<const unsigned char> bytes;
  std::shared_ptr<const void> owner;  // the mapping ends with its last copy

  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// None for a missing, unreadable, empty or non-regular file (opened without blocking, so a FIFO
// cannot hold the caller), and for one larger than `limit` bytes.
std::optional<MappedFile> map_file_readonly(const std::filesystem::path& path,
                                            std::size_t limit = std::size_t{1} << 30);

}  // namespace wd::platform

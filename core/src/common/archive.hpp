#pragma once
// Unpacking downloaded archives (tar with any compression, ZIP) with libarchive, for files that
// come from outside: only plain files and folders are written, never links, devices or pipes, and
// never a name that is absolute or climbs out through "..". Everything is unpacked into a private
// folder beside the destination first and moved into place at the end, so a refused or broken
// archive leaves the destination as it was.
//
//   auto r = wd::archive::untar_bz2(dir / "tool.tar.bz2", dir / "program");
//   if (!r) show(r.error());
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expansion.hpp"
#include "common/result.hpp"

namespace wd::archive {

struct UnpackOptions {
  // Refuse: an unsafe entry fails the whole unpacking ("unsafe entry in archive: <name>").
  // Skip: unsafe entries are left out and listed in the report.
  enum class Unsafe : std::uint8_t { Refuse, Skip };
  Unsafe unsafe = Unsafe::Refuse;
  std::uint64_t max_bytes = 64ULL << 30;  // written in all; more fails the unpacking
  ExpansionLimit expansion;
  const std::atomic<bool>* cancel = nullptr;
  // Told the bytes written so far after every block written (for cheap observers only).
  std::function<void(std::uint64_t bytes)> on_written;
};

struct UnpackReport {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> skipped;  // entry names left out (Skip mode)
};

// Unpacks every entry into `dest` (created when missing). Top-level entries of the archive
// replace files or folders of the same name in `dest`; other content of `dest` stays.
Result<UnpackReport> unpack(const std::filesystem::path& archive, const std::filesystem::path& dest,
                            const UnpackOptions& options = {});

// A bzip2-compressed tar archive unpacked as above, unsafe entries refused.
Result<UnpackReport> untar_bz2(const std::filesystem::path& archive, const std::filesystem::path& dest,
                               const std::atomic<bool>* cancel = nullptr);

// Whether an entry name is a plain relative path: not empty, not absolute (no leading "/" or "\",
// no drive letter) and without any ".." part.
bool safe_entry_name(std::string_view name);

}  // namespace wd::archive

#pragma once
// The state of a whole project folder, kept before each shell command so that a rollback can
// give back whatever the command did, whatever it is spelt: every file, link, pipe and folder
// with its permission bits, and each file's bytes in a store of contents named by their
// SHA-256, kept once however many names or keeps share them. The store lives in the user's
// private data folder (0700), where no command run in a project reaches it.
//
// A keep compares what it finds with the project's last keep by size, times and inode, and reads
// only the files that differ, so a keep of a project where nothing changed costs a walk of its
// names. What a keep must newly copy is bounded; past the bound it is refused before anything
// is copied, with the reason.
//
// AgentDesk's own files in the project (its checkpoint copies and command scripts in the
// project's top `.agentdesk/checkpoints` and `.agentdesk/tmp`) are left out; everything else is
// kept, `.git`, the user's rules and skills and a vendored project's `.agentdesk` included. An
// entry the user cannot read is named and left out (never taken for one a command made); a
// sparse file is counted by its blocks and kept sparse; the objects of `.git`, which git never
// changes once written, are kept as second names of the same file where the store shares its
// file system, so they cost no copy.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::agent_desk {

// The most bytes one keep copies into the store.
inline constexpr std::uint64_t kKeepNewBytes = 512ull << 20;
// The bound in force: kKeepNewBytes unless a test set a smaller one (0 sets it back).
std::uint64_t keep_bound();
void set_keep_bound(std::uint64_t bytes);

enum class KeptKind : std::uint8_t { file, link, dir, fifo, socket, device };

struct KeptEntry {
  std::string rel;  // project-relative, "/" separated
  KeptKind kind = KeptKind::file;
  std::uint32_t mode = 0;  // permission bits (07777)
  std::uint64_t size = 0;
  std::uint64_t ino = 0, dev = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  std::string digest;  // a file's contents in the store; empty when not read
  std::string link;    // a link's target text
  // Seen too soon after a write to trust its times next time: read again at the next keep.
  bool recheck = false;
  // Could not be read: a folder not entered, a file not opened. Nothing at or below its name is
  // kept or recorded as a command's change.
  bool unread = false;
  std::uint64_t blocks = 0;  // bytes the file takes on disk (a sparse file takes fewer); not kept
  // Whether what is at the name is the same entry as `o` by everything a walk sees.
  bool same_as(const KeptEntry& o) const {
    return kind == o.kind && mode == o.mode && size == o.size && ino == o.ino && dev == o.dev && mtime_ns == o.mtime_ns &&
           ctime_ns == o.ctime_ns && link == o.link;
  }
};

// Entries sorted by rel.
struct ProjectState {
  std::vector<KeptEntry> entries;
  const KeptEntry* find(std::string_view rel) const;
  // Whether `rel` is, or lies below, an entry that could not be read.
  bool hidden(std::string_view rel) const;
  // The names of the entries that could not be read, in order.
  std::vector<std::string> unread_names() const;
};

// The private folder of AgentDesk's keeps in the data folder: made 0700 where it is missing; one
// that is a link, not the user's own or open to others is refused.
Result<std::filesystem::path> keep_root();
// The private folder of one project (by its canonical path) below keep_root.
Result<std::filesystem::path> project_keep_dir(const std::filesystem::path& project);

// Puts the bytes of a file into the store, read through a descriptor that does not follow a
// link; its digest. `expect` (when set) is what the file must still be as it is read.
Result<std::string> store_file_contents(int dir_fd, const char* name, const KeptEntry* expect = nullptr);
Result<std::string> store_path_contents(const std::filesystem::path& path);
// The stored bytes of a digest; none when the store lacks them.
Result<std::filesystem::path> stored_contents(std::string_view digest);
// The digest of a file as it is now, nothing stored.
Result<std::string> digest_of_path(const std::filesystem::path& path);

// Walks the project (links never followed) and keeps the contents of every file that differs
// from its last keep. An entry that cannot be read is marked `unread` and left out. A keep that
// would copy more than kKeepNewBytes fails before anything is copied, with an error that starts
// with "refused: " and names where the bytes lie. The result is the project's last keep from
// then on.
Result<ProjectState> keep_project(const std::filesystem::path& project);
// Takes out of the project's last keep the contents of files that are no longer in the project as
// kept (gone or changed since), so a collection frees them; nothing is read or copied.
Status drop_gone_from_last_keep(const std::filesystem::path& project);
// Forgets the last keeps held in memory, as a start of Workdeck finds them: the next keep of a
// project reads its last keep from its file.
void forget_kept_in_memory();
// The project's last keep as written in the data folder (none kept yet: no entries).
Result<ProjectState> last_kept_state(const std::filesystem::path& project);
// The text of a kept state as the project's last keep is written, and back: none for a text that
// is not a whole one.
std::string encode_kept_state(const ProjectState& state);
std::optional<ProjectState> decode_kept_state(std::string_view text);
// The files below a project's keep folder that mark a command running in the project, each
// holding the state kept before its command (see mark_command_running in checkpoints.hpp).
inline constexpr std::string_view kRunningMarkPrefix = "running ";
// The same walk with nothing read or copied: what is there now, each file's digest taken over
// from `before` where the entry is the same.
Result<ProjectState> look_at_project(const std::filesystem::path& project, const ProjectState& before);

// Removes from the store the contents that no project's last keep and no checkpoint's manifest
// names any more, once they are older than `min_age` (a keep or a turn under way uses only
// contents it has just written or marked as used). At most once per `every` per process; the
// count removed.
std::size_t collect_unused_contents(std::chrono::seconds min_age = std::chrono::hours(1),
                                    std::chrono::seconds every = std::chrono::minutes(10));

// Copies the bytes of one open file into another, holes left as holes (a sparse file stays sparse).
Status copy_file_bytes(int in_fd, int out_fd);
// The bytes a file of this size and these 512-byte blocks costs to keep.
inline std::uint64_t kept_cost(std::uint64_t size, std::uint64_t blocks) { return blocks * 512 < size ? blocks * 512 : size; }
// A size as the refusals tell it: "612.4 MiB", "12.0 KiB", "900 bytes".
std::string size_text(std::uint64_t bytes);

// Held while contents just put into the store are not yet named by a keep or a manifest: a
// collection meanwhile frees only what is older than an hour.
class ContentsInUse {
 public:
  ContentsInUse();
  ~ContentsInUse();
  ContentsInUse(const ContentsInUse&) = delete;
  ContentsInUse& operator=(const ContentsInUse&) = delete;
};

// Whether a command runs in the project now (its keep taken, its changes not yet recorded).
class CommandInProject {
 public:
  explicit CommandInProject(const std::filesystem::path& project);
  ~CommandInProject();
  CommandInProject(const CommandInProject&) = delete;
  CommandInProject& operator=(const CommandInProject&) = delete;
  static bool running(const std::filesystem::path& project);

 private:
  std::string key_;
};

}  // namespace wd::agent_desk

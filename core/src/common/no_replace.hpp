#pragma once
// File moves and copies that never replace an entry: the new name is claimed by the system call
// itself (renameat2 with RENAME_NOREPLACE, open with O_EXCL), so an entry that appears between a
// check and the call is never overwritten; the caller sees EEXIST and picks another name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace wd::files {

enum class CopyFlush { none, fsync };

// Where a failed copy went wrong.
struct CopyFailure {
  int code = 0;            // errno; 0: the copy succeeded
  bool at_source = false;  // reading `from` failed (otherwise creating or writing `to`)
  explicit operator bool() const { return code != 0; }
};

// Copies a file's bytes to a new file `to` (created with O_EXCL and the source's permission bits
// under the umask), in the kernel where it can (copy_file_range) and by read/write otherwise. A
// failed copy removes its own half-written file, never one that was there before.
inline CopyFailure copy_file_exclusive(const std::filesystem::path& from, const std::filesystem::path& to,
                                       CopyFlush flush = CopyFlush::none);

// 0, or the errno of the rename: EEXIST when `to` exists, EXDEV across file systems, EINVAL or
// ENOSYS where the file system has no no-replace rename. Works for files, folders and links.
inline int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

inline int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

namespace detail {

// Copies what is left of `in` by read/write; 0 or the failure.
inline CopyFailure copy_by_buffer(int in, int out) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, true};
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return {w < 0 ? errno : EIO, false};
      done += w;
    }
  }
}

inline CopyFailure copy_bytes(int in, int out, off_t size) {
  // copy_file_range lets the kernel move the bytes (or share extents); file systems without it
  // answer at the first call and the rest goes through a buffer.
  bool first = true;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size > 0 ? static_cast<std::size_t>(size) : (1u << 30), 0);
    if (n == 0) return {};
    if (n < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      if (first && (e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EPERM || e == EBADF))
        return copy_by_buffer(in, out);
      return {e, e == EIO};
    }
    first = false;
  }
}

}  // namespace detail

inline CopyFailure copy_file_exclusive(const std::filesystem::path& from, const std::filesystem::path& to, CopyFlush flush) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {errno, true};
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int e = errno;
    ::close(in);
    return {e, true};
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return {e, false};
  }
  CopyFailure failure = detail::copy_bytes(in, out, st.st_size);
  if (!failure && flush == CopyFlush::fsync && ::fsync(out) != 0) failure = {errno, false};
  if (::close(out) != 0 && !failure) failure = {errno, false};
  ::close(in);
  if (failure) ::unlink(to.c_str());  // our own half copy, made with O_EXCL
  return failure;
}

}  // namespace wd::files

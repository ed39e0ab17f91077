#include "platform/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace wd::platform {

std::optional<MappedFile> map_file_readonly(const std::filesystem::path& path, std::size_t limit) {
  // Without blocking: a FIFO in the file's place would hold the open for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  void* mapped = MAP_FAILED;
  std::size_t size = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uintmax_t>(st.st_size) <= limit) {
    size = static_cast<std::size_t>(st.st_size);
    mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);  // the mapping stays valid without the descriptor
  if (mapped == MAP_FAILED) return std::nullopt;
  MappedFile file;
  file.bytes = std::span<const unsigned char>(static_cast<const unsigned char*>(mapped), size);
  file.owner = std::shared_ptr<const void>(mapped, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
  return file;
}

}  // namespace wd::platform

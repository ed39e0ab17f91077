// A ZIP archive's directory walked entry by entry from the file and each entry's data unpacked,
// as PaperTurn unpacks archives of the common form. The walk ends (an entry count the end record
// gives is bounded by the file), and an entry's data never comes out larger than it says.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "paper_turn/zip_directory.hpp"

namespace pt = wd::paper_turn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  char name[] = "/tmp/zip_fuzz_XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return 0;
  ::unlink(name);
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  if (auto directory = pt::ZipDirectory::open(fd)) {
    pt::ZipDirEntry entry;
    std::uint64_t walked = 0;
    pt::ZipUnpacker unpacker;
    while (directory->next(entry) == pt::ZipDirectory::Step::Entry) {
      // Every entry takes at least its 46-byte header from the directory.
      if (++walked > size / 46) __builtin_trap();
      std::uint64_t out = 0;
      auto r = unpacker.unpack(fd, *directory, entry, [&](const char*, std::size_t n, std::uint64_t offset, std::uint64_t) {
        if (offset != out) __builtin_trap();
        out += n;
        return out <= (1u << 20);  // a bomb is stopped here
      });
      if (r && *r && out != entry.size) __builtin_trap();
    }
  }
  ::close(fd);
  return 0;
}

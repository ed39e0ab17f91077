#pragma once
// SHA-256 of bytes handed in pieces, as lower-case hex: the one digest of content that names
// downloads, kept files and the like.
#include <cstddef>
#include <string>
#include <string_view>

namespace wd {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const void* data, std::size_t size);
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  // The digest of everything added; the object is spent afterwards.
  std::string hex();

 private:
  void* ctx_;
};

}  // namespace wd

#pragma once
// ZIP packages and their XML parts, as the Office readers and writers use them.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "paper_turn/formats.hpp"

struct zip;
struct zip_source;

namespace wd::paper_turn {

// A package part larger than this counts as missing.
inline constexpr std::uint64_t kMaxPartBytes = 33'554'432;

struct ZipEntryInfo {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t packed_size = 0;
  bool encrypted = false;
  std::uint16_t method = 0;  // the entry's compression method as stored (0 stored, 8 deflated)
  bool directory = false;    // the name ends with "/" or a backslash
  bool aes = false;          // encrypted with AES (WinZip's form), not the traditional cipher
  std::uint32_t unix_mode = 0;  // the file type and permission bits, for an entry made on Unix; else 0
};

// A read-only ZIP archive. open() fails with Io when the file cannot be opened and with Message
// (the ZIP reader's text, e.g. "Not a zip archive") when it is not a readable archive.
class ZipReader {
 public:
  static ConvResult<ZipReader> open(const fs::path& path);
  // An archive held in memory (the reader keeps its own copy of the bytes).
  static ConvResult<ZipReader> open_bytes(std::string bytes);
  ZipReader(ZipReader&&) noexcept = default;
  ZipReader& operator=(ZipReader&&) noexcept = default;
  ~ZipReader();

  std::uint64_t count() const;
  ZipEntryInfo info(std::uint64_t index) const;
  // The index of the entry with exactly this name (byte for byte).
  std::optional<std::uint64_t> locate(std::string_view name) const;

  enum class ReadStatus { Ok, TooLarge, WrongPassword, Failed };
  struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    std::string data;
    std::string error;  // the ZIP reader's text when Failed
  };
  // Reads an entry whole. Beyond `cap` bytes: TooLarge, or the first `cap` bytes when `truncate`.
  ReadResult read(std::uint64_t index, std::uint64_t cap = kMaxPartBytes, bool truncate = false,
                  const char* password = nullptr) const;
  // A package part by name: none when missing, unreadable or over the part limit.
  std::optional<std::string> part(std::string_view name) const;

  zip* handle() const { return zip_.get(); }
  // The bytes the reader has taken from the archive file so far (0 for an archive in memory).
  std::uint64_t bytes_read() const;

 private:
  struct Closer {
    void operator()(zip* z) const;
  };
  explicit ZipReader(zip* z) : zip_(z) {}
  std::unique_ptr<std::string> bytes_;  // the archive of open_bytes; outlives zip_
  std::unique_ptr<zip, Closer> zip_;
  const std::uint64_t* read_count_ = nullptr;  // kept by the file source, which zip_ owns
};

// Writes a new ZIP archive; entries are deflated and stamped with the current time.
class ZipWriter {
 public:
  // Creates (or truncates) the file: Io on failure.
  static ConvResult<ZipWriter> create(const fs::path& path);
  // An archive built in memory and handed back by finish_bytes().
  static ConvResult<ZipWriter> create_in_memory();
  ZipWriter(ZipWriter&&) noexcept = default;
  ZipWriter& operator=(ZipWriter&&) noexcept = default;
  ~ZipWriter();

  // Starts an entry holding these bytes: Message with the ZIP writer's text on failure.
  ConvStatus add(const std::string& name, std::string data);
  // The same with this compression method (ZIP method number) at its default level.
  ConvStatus add(const std::string& name, std::string data, std::uint16_t method);
  // Writes the archive and its central directory.
  ConvStatus finish();
  // Finishes an in-memory archive and gives its bytes.
  ConvResult<std::string> finish_bytes();

 private:
  struct Closer {
    void operator()(zip* z) const;
  };
  explicit ZipWriter(zip* z) : zip_(z), data_(std::make_unique<std::deque<std::string>>()) {}
  std::unique_ptr<zip, Closer> zip_;
  std::unique_ptr<std::deque<std::string>> data_;  // entry bytes must live until finish()
  struct SourceFree {
    void operator()(::zip_source* s) const;
  };
  std::unique_ptr<::zip_source, SourceFree> memory_;  // the buffer of create_in_memory, kept past zip_close
};

// The ZIP writer's current error text.
std::string zip_error_text(zip* archive);

// Parses a whole XML text; none when it does not parse or holds a document type declaration.
std::optional<pugi::xml_document> parse_xml(const std::string& text);
// The same, giving the XML reader's error text (or a refusal of the type declaration) on failure.
std::unique_ptr<pugi::xml_document> parse_xml_or_error(const std::string& text, std::string& error);
// An element or attribute name without its namespace prefix.
inline const char* local_name(const char* name) {
  const char* last = name;
  for (const char* p = name; *p; ++p) {
    if (*p == ':') last = p + 1;
  }
  return last;
}
inline bool is_local(const pugi::xml_node& node, std::string_view name) { return local_name(node.name()) == name; }
// The first element named `name` (local name) in document order: the node itself or a descendant.
inline pugi::xml_node first_within(const pugi::xml_node& n, std::string_view name) {
  if (!n) return {};
  if (n.type() == pugi::node_element && is_local(n, name)) return n;
  for (auto c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (auto d = first_within(c, name)) return d;
  }
  return {};
}
// The first child element with this local name.
pugi::xml_node child_local(const pugi::xml_node& node, std::string_view name);
// The attribute with this local name; empty when absent.
pugi::xml_attribute attr_local(const pugi::xml_node& node, std::string_view name);

}  // namespace wd::paper_turn

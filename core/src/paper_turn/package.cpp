/*
 * Wraps libzip for reading and writing archives, and pugixml for the XML inside them. A reader is
 * opened from a file, through a callback source that counts the bytes taken, or from a string;
 * locate() then finds an entry and read() unpacks it, and part() combines the two. A writer
 * gathers entries through add() and keeps their bytes alive until finish() or finish_bytes()
 * builds the archive. The XML helpers parse a text whole and look up elements and attributes
 * without regard to namespace prefixes.
 */
#include "paper_turn/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <zip.h>

namespace wd::paper_turn {

void ZipReader::Closer::operator()(zip* z) const {
  if (z) zip_discard(z);
}

ZipReader::~ZipReader() = default;

namespace {

// The archive file as the ZIP reader's source, counting the bytes the reader takes from it.
struct CountedFile {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  std::uint64_t read = 0;
  zip_error_t error;
};

// libzip drives the archive file through this callback. The position lives in `at` and is passed
// to pread, so the descriptor's own offset plays no part. `read` only grows, so bytes read again
// after a seek or a reopen are counted again.
zip_int64_t counted_file(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* f = static_cast<CountedFile*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      f->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      for (;;) {
        const ssize_t n = ::pread(f->fd, data, len, static_cast<off_t>(f->at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          zip_error_set(&f->error, ZIP_ER_READ, errno);
          return -1;
        }
        f->at += static_cast<std::uint64_t>(n);
        f->read += static_cast<std::uint64_t>(n);
        return n;
      }
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = f->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&f->error, data, len);
    case ZIP_SOURCE_FREE:
      ::close(f->fd);
      zip_error_fini(&f->error);
      delete f;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to = zip_source_seek_compute_offset(f->at, f->size, data, len, &f->error);
      if (to < 0) return -1;
      f->at = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(f->at);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;  // open, read, close, stat, error, free, seek, tell, supports
    default:
      zip_error_set(&f->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

// The duty to close the descriptor moves along: first it lies with this function, then with the
// CountedFile, and once the source exists, freeing the source closes it.
ConvResult<ZipReader> ZipReader::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return conv_errno();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // Saved before close(), which may change errno. If fstat fails, st is still zeroed, so S_ISDIR
    // is false and fstat's errno is taken.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = err;
    return conv_errno();
  }
  auto* file = new CountedFile{fd, static_cast<std::uint64_t>(st.st_size), 0, 0, {}};
  zip_error_init(&file->error);
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_function_create(counted_file, file, &e);
  if (!src) {
    // There is no source yet that could send the free command, so it is sent by hand to close the
    // descriptor and delete the record.
    counted_file(file, nullptr, 0, ZIP_SOURCE_FREE);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return conv_message(std::move(text));
  }
  zip* z = zip_open_from_source(src, ZIP_RDONLY, &e);
  if (!z) {
    zip_source_free(src);  // frees the file too
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return conv_message(std::move(text));
  }
  zip_error_fini(&e);
  ZipReader r(z);
  // The counter sits in the heap record that the archive's source holds, so the pointer stays
  // valid when the reader is moved.
  r.read_count_ = &file->read;
  return r;
}

std::uint64_t ZipReader::bytes_read() const { return read_count_ ? *read_count_ : 0; }

ConvResult<ZipReader> ZipReader::open_bytes(std::string bytes) {
  // libzip reads straight from this buffer and, with the 0 flag below, does not free it. Holding
  // the string on the heap keeps the buffer's address fixed when the reader is moved, even for a
  // short string stored inside the string object.
  auto owned = std::make_unique<std::string>(std::move(bytes));
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_buffer_create(owned->data(), owned->size(), 0, &e);
  zip* z = src ? zip_open_from_source(src, ZIP_RDONLY, &e) : nullptr;
  if (!z) {
    if (src) zip_source_free(src);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return conv_message(std::move(text));
  }
  zip_error_fini(&e);
  ZipReader r(z);
  r.bytes_ = std::move(owned);
  return r;
}

std::uint64_t ZipReader::count() const {
  const auto n = zip_get_num_entries(zip_.get(), 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Copies just the fields libzip marks as valid and leaves the others at their defaults, so an
// index out of range gives an empty name and zeros.
ZipEntryInfo ZipReader::info(std::uint64_t index) const {
  ZipEntryInfo out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), index, 0, &st) != 0) return out;
  if (st.valid & ZIP_STAT_NAME) out.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) out.size = st.size;
  if (st.valid & ZIP_STAT_COMP_SIZE) out.packed_size = st.comp_size;
  if (st.valid & ZIP_STAT_ENCRYPTION_METHOD) out.encrypted = st.encryption_method != ZIP_EM_NONE;
  if (st.valid & ZIP_STAT_COMP_METHOD) out.method = st.comp_method;
  out.directory = !out.name.empty() && (out.name.back() == '/' || out.name.back() == '\\');
  out.aes = out.encrypted && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_TRAD_PKWARE;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // The Unix mode is in the upper 16 bits: attributes of 0x81A40000 give 0x81A4, which is octal
  // 100644, a regular file.
  if (zip_file_get_external_attributes(zip_.get(), index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX)
    out.unix_mode = attributes >> 16;
  return out;
}

std::optional<std::uint64_t> ZipReader::locate(std::string_view name) const {
  const std::string n(name);
  const auto idx = zip_name_locate(zip_.get(), n.c_str(), ZIP_FL_ENC_RAW);
  if (idx < 0) return std::nullopt;
  return static_cast<std::uint64_t>(idx);
}

// Unpacks in steps of 64 KiB and holds the bytes really produced against `cap`, not the size the
// archive states, so a wrong stated size cannot push the result past the limit.
ZipReader::ReadResult ZipReader::read(std::uint64_t index, std::uint64_t cap, bool truncate,
                                      const char* password) const {
  ReadResult out;
  zip_file_t* f = password ? zip_fopen_index_encrypted(zip_.get(), index, 0, password)
                           : zip_fopen_index(zip_.get(), index, 0);
  if (!f) {
    zip_error_t* e = zip_get_error(zip_.get());
    out.status = zip_error_code_zip(e) == ZIP_ER_WRONGPASSWD ? ReadStatus::WrongPassword : ReadStatus::Failed;
    out.error = zip_error_strerror(e);
    zip_error_clear(zip_.get());
    return out;
  }
  char buf[65536];
  while (true) {
    const auto n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      out.status = ReadStatus::Failed;
      out.error = zip_error_strerror(zip_file_get_error(f));
      zip_fclose(f);
      out.data.clear();
      return out;
    }
    if (n == 0) break;
    // data never grows beyond cap, so this cannot wrap. With a cap of 100000 and full chunks,
    // 65536 bytes go in first and room is then 34464. An entry of exactly cap bytes still ends as
    // Ok, because the next read gives 0.
    const auto room = cap - out.data.size();
    if (static_cast<std::uint64_t>(n) > room) {
      out.data.append(buf, static_cast<std::size_t>(room));
      zip_fclose(f);
      if (!truncate) {
        out.data.clear();
        out.status = ReadStatus::TooLarge;
        return out;
      }
      out.status = ReadStatus::Ok;
      return out;
    }
    out.data.append(buf, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  out.status = ReadStatus::Ok;
  return out;
}

std::optional<std::string> ZipReader::part(std::string_view name) const {
  const auto idx = locate(name);
  if (!idx) return std::nullopt;
  auto r = read(*idx);
  if (r.status != ReadStatus::Ok) return std::nullopt;
  return std::move(r.data);
}

// Discarding drops everything that finish() has not written. After create() this leaves the empty
// file its probe made.
void ZipWriter::Closer::operator()(zip* z) const {
  if (z) zip_discard(z);
}

ZipWriter::~ZipWriter() = default;

ConvResult<ZipWriter> ZipWriter::create(const fs::path& path) {
  {
    // The ZIP writer writes its file only when finishing; creating it here reports a missing
    // folder or missing rights as an I/O error before any work is done.
    std::ofstream probe(path, std::ios::binary | std::ios::trunc);
    if (!probe) return conv_errno();
  }
  int err = 0;
  zip* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, err);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return conv_message(std::move(text));
  }
  return ZipWriter(z);
}

void ZipWriter::SourceFree::operator()(zip_source_t* s) const {
  if (s) zip_source_free(s);
}

ConvResult<ZipWriter> ZipWriter::create_in_memory() {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &e);
  // One reference goes to the archive, which gives it up when closed; the second is kept in
  // memory_ so that the finished bytes can still be read.
  if (src) zip_source_keep(src);
  zip* z = src ? zip_open_from_source(src, ZIP_TRUNCATE, &e) : nullptr;
  if (!z) {
    if (src) {
      // A failed open takes over no reference, so both are dropped here.
      zip_source_free(src);
      zip_source_free(src);
    }
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return conv_message(std::move(text));
  }
  zip_error_fini(&e);
  ZipWriter w(z);
  w.memory_.reset(src);
  return w;
}

ConvStatus ZipWriter::add(const std::string& name, std::string data, std::uint16_t method) {
  if (auto s = add(name, std::move(data)); !s) return s;
  // The other add() does not pass the new index back, so the entry is looked up by name. If this
  // step fails, the entry is already in the archive.
  const auto idx = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_ENC_RAW);
  if (idx < 0 || zip_set_file_compression(zip_.get(), static_cast<zip_uint64_t>(idx), method, 0) != 0)
    return conv_message(zip_error_text(zip_.get()));
  return {};
}

ConvResult<std::string> ZipWriter::finish_bytes() {
  // Held locally so that the buffer is released on every way out. finish() has to come before the
  // reading, since closing the archive is what fills the buffer.
  std::unique_ptr<zip_source_t, SourceFree> owned = std::move(memory_);
  zip_source_t* src = owned.get();
  if (auto s = finish(); !s) return tl::unexpected(s.error());
  if (!src) return conv_message("not an in-memory archive");
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) != 0 || zip_source_open(src) != 0)
    return conv_message(zip_error_strerror(zip_source_error(src)));
  out.resize(static_cast<std::size_t>(st.size));
  const auto n = zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  if (n < 0) return conv_message(zip_error_strerror(zip_source_error(src)));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

ConvStatus ZipWriter::add(const std::string& name, std::string data) {
  // libzip reads these bytes when the archive is closed, not now. push_back on a deque leaves
  // earlier elements in place, so the pointers handed over for previous entries stay valid.
  data_->push_back(std::move(data));
  const std::string& bytes = data_->back();
  zip_source_t* src = zip_source_buffer(zip_.get(), bytes.data(), bytes.size(), 0);
  if (!src) return conv_message(zip_error_text(zip_.get()));
  // An entry with the same name is replaced. The archive owns src once this succeeds, so src is
  // freed here only on failure.
  if (zip_file_add(zip_.get(), name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    zip_source_free(src);
    return conv_message(zip_error_text(zip_.get()));
  }
  return {};
}

ConvStatus ZipWriter::finish() {
  // zip_close frees the handle on success but leaves it open on failure. Taking it out of zip_
  // first prevents a second free, and the failure path discards it. No entry can be added after
  // this.
  zip* z = zip_.release();
  if (zip_close(z) != 0) {
    std::string text = zip_error_text(z);
    zip_discard(z);
    return conv_message(std::move(text));
  }
  data_->clear();
  return {};
}

std::string zip_error_text(zip* archive) { return zip_error_strerror(zip_get_error(archive)); }

std::optional<pugi::xml_document> parse_xml(const std::string& text) {
  std::optional<pugi::xml_document> doc(std::in_place);
  // By default pugixml skips a document type declaration; parse_doctype puts it in the tree, where
  // the loop below can find it. parse_ws_pcdata_single keeps text made only of spaces when it is
  // an element's sole child. The bytes are read as UTF-8 whatever encoding the XML declares.
  const auto res = doc->load_buffer(text.data(), text.size(),
                                    pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single,
                                    pugi::encoding_utf8);
  if (!res) return std::nullopt;
  // Office parts never declare a document type; refusing one keeps entity tricks out.
  for (auto c = doc->first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_doctype) return std::nullopt;
  }
  return doc;
}

// `error` is written only when the result is null; the offset in it counts bytes of `text`.
std::unique_ptr<pugi::xml_document> parse_xml_or_error(const std::string& text, std::string& error) {
  auto doc = std::make_unique<pugi::xml_document>();
  const auto res = doc->load_buffer(text.data(), text.size(),
                                    pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single,
                                    pugi::encoding_utf8);
  if (!res) {
    error = std::string(res.description()) + " at offset " + std::to_string(res.offset);
    return nullptr;
  }
  for (auto c = doc->first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_doctype) {
      error = "document type declarations are not allowed";
      return nullptr;
    }
  }
  return doc;
}

// Looks at direct children only and passes over text and comments. An empty node has no children,
// so lookups can be chained without checking each step.
pugi::xml_node child_local(const pugi::xml_node& node, std::string_view name) {
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && is_local(c, name)) return c;
  }
  return {};
}

// The first match in document order wins whatever its prefix: with both id and r:id present, the
// one written first is returned.
pugi::xml_attribute attr_local(const pugi::xml_node& node, std::string_view name) {
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    if (local_name(a.name()) == name) return a;
  }
  return {};
}

}  // namespace wd::paper_turn

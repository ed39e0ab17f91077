#pragma once
// A request ready to send or export: every variable reference replaced.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_bench/records.hpp"

namespace wd::api_bench {

struct NameValueRow {
  std::string name;
  std::string value;
  bool enabled = true;
  bool operator==(const NameValueRow&) const = default;
};

struct MultipartRow {
  std::string name;
  std::string value;
  std::string file_path;
  bool is_file = false;
  bool enabled = true;
  bool operator==(const MultipartRow&) const = default;
};

struct ResolvedRequest {
  std::string method = "GET";
  std::string url;
  std::vector<NameValueRow> headers;
  std::vector<NameValueRow> query;
  std::string body_json;
  std::string body_raw;
  std::vector<NameValueRow> form_fields;
  std::vector<MultipartRow> multipart_fields;
  std::string auth_token;
  std::string auth_username;
  std::string auth_password;
  std::optional<std::string> cookie_header;
  AuthKind auth_kind = AuthKind::None;
  BodyKind body_kind = BodyKind::None;
  // The clear texts that came from sealed values (a sealed variable the request uses, the
  // stored token and password): masked wherever the send's timeline or the history keeps them.
  std::vector<std::string> secrets;
  // A credential the request uses is held only sealed and did not open with the keys at hand:
  // the send and the export are refused with unopened_credentials_error().
  bool credentials_unopened = false;
  bool operator==(const ResolvedRequest&) const = default;
};

// The refusal of a request whose credentials did not open.
std::string unopened_credentials_error();

// Variables by name. Ordered by the bytes of the names, so that substitution gives the same
// result on every run; looked up by the name as it stands in the text, without a copy. The map
// owns its names and values, all in one buffer behind a table of where each lies: a small map
// is held in the map itself and a larger one in one allocation, and it stays whole when the store
// it was read from changes (a send takes it along to its job). An entry reads as a pair of views into the map, valid while the
// map lives unchanged.
class VarMap {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = VarMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type entry;
      const value_type* operator->() const { return &entry; }
    };
    const_iterator() = default;
    value_type operator*() const { return map_->entry(at_); }
    pointer operator->() const { return {map_->entry(at_)}; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { const_iterator was = *this; ++at_; return was; }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class VarMap;
    const_iterator(const VarMap* map, std::uint32_t at) : map_(map), at_(at) {}
    const VarMap* map_ = nullptr;
    std::uint32_t at_ = 0;
  };
  using iterator = const_iterator;

  VarMap() = default;
  // A name given twice keeps its first value, as a map built from a list does.
  VarMap(std::initializer_list<value_type> entries);
  VarMap(const VarMap& o);
  VarMap& operator=(const VarMap& o);
  // The map moved from is left empty.
  VarMap(VarMap&& o) noexcept;
  VarMap& operator=(VarMap&& o) noexcept;
  ~VarMap() { release(); }

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  const_iterator find(std::string_view name) const;
  bool operator==(const VarMap& o) const;

  // Room for `entries` more names and `text` more bytes of names and values: a map filled within
  // it is not moved again.
  void reserve(std::size_t entries, std::size_t text);
  // Gives `name` the value (a name already held gets the new one).
  void assign(std::string_view name, std::string_view value);

 private:
  // Where an entry's name and value lie, from the start of the text (after the table).
  struct Slot {
    std::uint32_t name_at, name_size, value_at, value_size;
  };
  // The buffer in the map: a few variables with short names and values (one base URL) need no
  // allocation.
  static constexpr std::size_t kInlineSlots = 8;
  const char* text() const { return reinterpret_cast<const char*>(data_ + slots_); }
  char* text() { return reinterpret_cast<char*>(data_ + slots_); }
  bool is_inline() const { return data_ == inline_; }
  void release();
  std::string_view name_of(const Slot& s) const { return {text() + s.name_at, s.name_size}; }
  value_type entry(std::uint32_t i) const {
    const Slot& s = data_[i];
    return {{text() + s.name_at, s.name_size}, {text() + s.value_at, s.value_size}};
  }
  // The entry of `name`, or where it would go, and whether it is there.
  std::pair<std::uint32_t, bool> search(std::string_view name) const;
  // Where `piece`, appended to the text, starts.
  std::uint32_t append_text(std::string_view piece);
  // Moves the map into a buffer of `slots` slots and `room` bytes of text (neither below what is held).
  void reallocate(std::size_t slots, std::size_t room);
  void insert_at(std::uint32_t at, std::string_view name, std::string_view value);

  // `slots_` slots (the first `count_` in use, in the order of the names), then the names and
  // values: `text_size_` bytes of room for `text_room_`. In `inline_` or owned.
  Slot inline_[kInlineSlots];
  Slot* data_ = inline_;
  std::uint32_t count_ = 0;
  std::uint32_t slots_ = 0;
  std::uint32_t text_size_ = 0;
  std::uint32_t text_room_ = 0;
};

// Replaces every "{{name}}" of a variable by its value, in one pass over the text: a value is
// inserted as it stands, never read for references itself. `used` gets the name of each
// variable inserted.
std::string substitute_vars(std::string_view text, const VarMap& vars, std::vector<std::string>* used = nullptr);

// The variables of the selected folder, then of the project, then of its selected stage (a later
// scope wins), enabled and with a non-blank name, under their trimmed names.
VarMap collect_request_vars(const ProjectsStore& store);

// The variables of collect_request_vars whose value is sealed in the file (read sealed, or named
// by an algorithm's key): true for one whose sealed value did not open here.
using SealedVars = std::map<std::string, bool, std::less<>>;
SealedVars collect_sealed_vars(const ProjectsStore& store);

// Copies a request with every text substituted (the method and file paths as stored). A Bearer
// token or Basic password that is held only as an unopened sealed text, or a sealed variable
// that did not open, marks the copy `credentials_unopened` (and leaves it without
// authorization); the values of the sealed variables it uses are listed in `secrets`.
ResolvedRequest resolve_request(const RequestItem& request, const VarMap& vars,
                                const std::optional<std::string>& cookie_header, const SealedVars& sealed = {});

// The request's URL substituted: for a caller that needs the URL (whose host picks the cookies
// sent) before the rest, so that it is substituted once.
struct ResolvedUrl {
  std::string text;
};
ResolvedUrl resolve_url(const RequestItem& request, const VarMap& vars);

// As above, going on from the URL resolve_url gave for the same request and variables.
ResolvedRequest resolve_request(const RequestItem& request, const VarMap& vars, ResolvedUrl url,
                                const std::optional<std::string>& cookie_header, const SealedVars& sealed = {});

}  // namespace wd::api_bench

#include "api_bench/resolve.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/seal.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

// ---- the variable map ----

VarMap::VarMap(std::initializer_list<value_type> entries) {
  std::size_t text = 0;
  for (const auto& [name, value] : entries) text += name.size() + value.size();
  reserve(entries.size(), text);
  for (const auto& [name, value] : entries)
    if (const auto [at, found] = search(name); !found) insert_at(at, name, value);
}

VarMap::VarMap(const VarMap& o) { *this = o; }

void VarMap::release() {
  if (!is_inline()) delete[] data_;
  data_ = inline_;
  count_ = slots_ = text_size_ = text_room_ = 0;
}

VarMap& VarMap::operator=(const VarMap& o) {
  if (this == &o) return *this;
  // The copy holds just what is in use: its table and text as they stand.
  release();
  if (o.count_ == 0) return *this;
  reallocate(o.count_, o.text_size_);
  std::memcpy(data_, o.data_, std::size_t{o.count_} * sizeof(Slot));
  std::memcpy(text(), o.text(), o.text_size_);
  count_ = o.count_;
  text_size_ = o.text_size_;
  return *this;
}

VarMap::VarMap(VarMap&& o) noexcept { *this = std::move(o); }

VarMap& VarMap::operator=(VarMap&& o) noexcept {
  if (this == &o) return *this;
  release();
  if (o.is_inline()) {
    std::memcpy(inline_, o.inline_, sizeof inline_);
  } else {
    data_ = o.data_;
    o.data_ = o.inline_;
  }
  count_ = std::exchange(o.count_, 0);
  slots_ = std::exchange(o.slots_, 0);
  text_size_ = std::exchange(o.text_size_, 0);
  text_room_ = std::exchange(o.text_room_, 0);
  return *this;
}

std::pair<std::uint32_t, bool> VarMap::search(std::string_view name) const {
  std::uint32_t lo = 0, hi = count_;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const int c = name_of(data_[mid]).compare(name);
    if (c == 0) return {mid, true};
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return {lo, false};
}

VarMap::const_iterator VarMap::find(std::string_view name) const {
  const auto [at, found] = search(name);
  return found ? const_iterator(this, at) : end();
}

bool VarMap::operator==(const VarMap& o) const {
  if (count_ != o.count_) return false;
  for (std::uint32_t i = 0; i < count_; ++i)
    if (entry(i) != o.entry(i)) return false;
  return true;
}

void VarMap::reallocate(std::size_t slots, std::size_t room) {
  if (slots > UINT32_MAX || room > UINT32_MAX) throw std::length_error("variables too large");
  std::size_t units = slots + (room + sizeof(Slot) - 1) / sizeof(Slot);
  if (units <= kInlineSlots && is_inline()) {
    // Still in the map: the text moves up past the larger table.
    units = kInlineSlots;
    if (text_size_) std::memmove(reinterpret_cast<char*>(inline_ + slots), text(), text_size_);
  } else {
    Slot* data = new Slot[units];
    if (count_) std::memcpy(data, data_, std::size_t{count_} * sizeof(Slot));
    if (text_size_) std::memcpy(reinterpret_cast<char*>(data + slots), text(), text_size_);
    if (!is_inline()) delete[] data_;
    data_ = data;
  }
  slots_ = static_cast<std::uint32_t>(slots);
  text_room_ = static_cast<std::uint32_t>((units - slots) * sizeof(Slot));
}

void VarMap::reserve(std::size_t entries, std::size_t text) {
  const std::size_t slots = std::max<std::size_t>(slots_, std::size_t{count_} + entries);
  const std::size_t room = std::max<std::size_t>(text_room_, std::size_t{text_size_} + text);
  if (slots > slots_ || room > text_room_) reallocate(slots, room);
}

std::uint32_t VarMap::append_text(std::string_view piece) {
  const std::uint32_t at = text_size_;
  if (std::size_t{at} + piece.size() > text_room_)
    reallocate(slots_, std::max<std::size_t>({std::size_t{text_room_} * 2, std::size_t{at} + piece.size(), 64}));
  if (!piece.empty()) std::memcpy(text() + at, piece.data(), piece.size());
  text_size_ = static_cast<std::uint32_t>(at + piece.size());
  return at;
}

void VarMap::insert_at(std::uint32_t at, std::string_view name, std::string_view value) {
  if (count_ == slots_) reallocate(std::max<std::size_t>(4, std::size_t{slots_} * 2), text_room_);
  // The name and its value lie together at the end of the text.
  const std::size_t end = std::size_t{text_size_} + name.size() + value.size();
  if (end > text_room_) reallocate(slots_, std::max<std::size_t>({std::size_t{text_room_} * 2, end, 64}));
  char* t = text() + text_size_;
  if (!name.empty()) std::memcpy(t, name.data(), name.size());
  if (!value.empty()) std::memcpy(t + name.size(), value.data(), value.size());
  const Slot s{text_size_, static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(text_size_ + name.size()),
               static_cast<std::uint32_t>(value.size())};
  text_size_ = static_cast<std::uint32_t>(end);
  if (at < count_) std::memmove(data_ + at + 1, data_ + at, std::size_t{count_ - at} * sizeof(Slot));
  data_[at] = s;
  ++count_;
}

void VarMap::assign(std::string_view name, std::string_view value) {
  const auto [at, found] = search(name);
  if (!found) return insert_at(at, name, value);
  Slot& s = data_[at];
  // The new value goes where the old one lies when it fits there.
  if (value.size() <= s.value_size) {
    if (!value.empty()) std::memmove(text() + s.value_at, value.data(), value.size());
  } else {
    const std::uint32_t value_at = append_text(value);  // may move the table
    data_[at].value_at = value_at;
  }
  data_[at].value_size = static_cast<std::uint32_t>(value.size());
}

// ---- substitution ----

namespace {

// Where the first "cc" at or after `from` starts (as text.find of the two would say).
std::size_t find_pair(std::string_view text, char c, std::size_t from) {
  while (from + 1 < text.size()) {
    const void* hit = std::memchr(text.data() + from, c, text.size() - from - 1);
    if (!hit) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (text[at + 1] == c) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

// One pass over the text as written: `on_value` gets each variable referenced (its map entry),
// `on_kept` each stretch of text between references; nothing inside an inserted value is read as
// a reference again (a value may come from a server's answer through a listen rule). Returns
// false, calling neither, when the text has no reference to a variable.
template <class Kept, class Value>
bool scan_references(std::string_view text, const VarMap& vars, Kept on_kept, Value on_value) {
  if (vars.empty()) return false;
  std::size_t pos = find_pair(text, '{', 0);
  if (pos == std::string_view::npos) return false;
  std::size_t from = 0;
  bool any = false;
  while (pos != std::string_view::npos) {
    const std::size_t close = find_pair(text, '}', pos + 2);
    if (close == std::string_view::npos) break;
    auto it = vars.find(text.substr(pos + 2, close - pos - 2));
    if (it == vars.end()) {
      // Not a variable: the next reference may start inside it ("{{{a}}}").
      pos = find_pair(text, '{', pos + 1);
      continue;
    }
    any = true;
    const VarMap::value_type var = *it;
    on_kept(text.substr(from, pos - from), text.size() - close - 2, var.second.size());
    on_value(var);
    from = close + 2;
    pos = find_pair(text, '{', from);
  }
  if (any) on_kept(text.substr(from), 0, 0);
  return any;
}

// The text with its references replaced; `on_value` is told of each variable inserted.
template <class Value>
std::string substitute(std::string_view text, const VarMap& vars, Value on_value) {
  std::string out;
  const auto kept = [&](std::string_view piece, std::size_t rest, std::size_t value) {
    // Room for this piece, the value after it and the rest of the text as written: a text with
    // one reference is written into one allocation.
    const std::size_t need = out.size() + piece.size() + value + rest;
    if (need > out.capacity()) out.reserve(need);
    out.append(piece);
  };
  const auto inserted = [&](const VarMap::value_type& var) {
    out += var.second;
    on_value(var);
  };
  if (!scan_references(text, vars, kept, inserted)) return std::string(text);
  return out;
}

}  // namespace

std::string substitute_vars(std::string_view text, const VarMap& vars, std::vector<std::string>* used) {
  return substitute(text, vars, [&](const VarMap::value_type& var) {
    if (used) used->emplace_back(var.first);
  });
}

std::string unopened_credentials_error() {
  const std::string_view why = wd::seal::unopened_reason();
  if (why.empty()) return "Not sent: the request's credentials do not open here (sealed on another system or altered)";
  return "Not sent: the request's credentials are " + std::string(why);
}

namespace {

// The variable scopes of the selected project, in the order a later one wins: the selected
// folder's locals, the project's globals, the selected stage's variables.
template <class Each>
void for_each_scope(const ProjectsStore& store, Each each) {
  if (!store.selected) return;
  const ProjectItem* project = nullptr;
  for (const auto& p : store.items)
    if (p.id == *store.selected) project = &p;
  if (!project) return;
  if (project->selected_folder) {
    for (const auto& f : project->folders)
      if (f.id == *project->selected_folder) {
        each(*project, f.locals);
        break;
      }
  }
  each(*project, project->globals);
  if (project->selected_stage) {
    for (const auto& s : project->stages)
      if (s.id == *project->selected_stage) {
        each(*project, s.vars);
        break;
      }
  }
}

// Substitutes while noting, where the request has sealed variables to look for, which variables
// were used (their entries of the map, in the order of use).
struct Substituter {
  const VarMap& vars;
  std::vector<VarMap::value_type>* used;
  std::string operator()(const std::string& text) const {
    if (text.size() < 4) return text;  // too short for a reference
    return substitute(text, vars, [this](const VarMap::value_type& var) {
      if (used) used->push_back(var);
    });
  }
};

std::vector<NameValueRow> resolve_rows(const std::vector<KvItem>& rows, const Substituter& sub) {
  std::vector<NameValueRow> out;
  out.reserve(rows.size());
  for (const auto& k : rows) out.push_back({sub(k.name), sub(k.value), k.enabled});
  return out;
}

std::vector<MultipartRow> resolve_multipart(const std::vector<MultipartField>& fields, const Substituter& sub) {
  std::vector<MultipartRow> out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back({sub(f.name), sub(f.value), f.file_path, f.is_file, f.enabled});
  return out;
}

ResolvedRequest resolve_rest(const RequestItem& r, const VarMap& vars, std::string url,
                             const std::optional<std::string>& cookie_header, const SealedVars& sealed) {
  std::vector<VarMap::value_type> used;
  const Substituter sub{vars, sealed.empty() ? nullptr : &used};
  // The URL's variables come first, as it was substituted first.
  if (sub.used) scan_references(r.url, vars, [](std::string_view, std::size_t, std::size_t) {},
                                [&](const VarMap::value_type& var) { used.push_back(var); });
  // Each field is made in place, in the order of the record (the order its variables are noted
  // in) up to the multipart fields; fields left empty in the request stay as the record starts
  // them. The method and URL are taken as they are (the default method is not made first).
  ResolvedRequest out{.method = r.method,
                      .url = std::move(url),
                      .headers = r.headers.empty() ? std::vector<NameValueRow>() : resolve_rows(r.headers, sub),
                      .query = r.query.empty() ? std::vector<NameValueRow>() : resolve_rows(r.query, sub),
                      .body_json = r.body_json.empty() ? std::string() : sub(r.body_json),
                      .body_raw = r.body_raw.empty() ? std::string() : sub(r.body_raw),
                      .form_fields = r.form_fields.empty() ? std::vector<NameValueRow>() : resolve_rows(r.form_fields, sub),
                      .multipart_fields = r.multipart_fields.empty() ? std::vector<MultipartRow>()
                                                                     : resolve_multipart(r.multipart_fields, sub),
                      .auth_token = {},
                      .auth_username = {},
                      .auth_password = {},
                      .cookie_header = {},
                      .auth_kind = r.auth_kind,
                      .body_kind = r.body_kind,
                      .secrets = {}};
  if (cookie_header) out.cookie_header = sub(*cookie_header);
  const bool bearer = r.auth_kind == AuthKind::Bearer, basic = r.auth_kind == AuthKind::Basic;
  const std::size_t before_auth = used.size();
  if (!r.auth_token.empty()) out.auth_token = sub(r.auth_token);
  if (!r.auth_username.empty()) out.auth_username = sub(r.auth_username);
  if (!r.auth_password.empty()) out.auth_password = sub(r.auth_password);
  // The credentials of another kind than the one selected are not sent: their variables do not count.
  if (!bearer && !basic) used.resize(before_auth);
  // The stored token and password are sealed in the file.
  if (bearer && !out.auth_token.empty()) out.secrets.push_back(out.auth_token);
  if (basic && !out.auth_password.empty()) out.secrets.push_back(out.auth_password);
  for (const auto& [name, value] : used) {
    auto it = sealed.find(name);
    if (it == sealed.end()) continue;
    if (it->second) out.credentials_unopened = true;
    if (!value.empty() && std::find(out.secrets.begin(), out.secrets.end(), value) == out.secrets.end())
      out.secrets.emplace_back(value);
  }
  // A stored secret that cannot be opened here is not sent, neither as the secret nor in part.
  if ((bearer && r.auth_token.empty() && !r.auth_token_unopened.empty()) ||
      (basic && r.auth_password.empty() && !r.auth_password_unopened.empty())) {
    out.auth_kind = AuthKind::None;
    out.credentials_unopened = true;
  }
  return out;
}

}  // namespace

VarMap collect_request_vars(const ProjectsStore& store) {
  // The scopes are found once; the room their rows could take (every row, names untrimmed) is
  // made first, so that the map is made in one allocation, or none while it fits in itself.
  const std::vector<KvItem>* scopes[3];
  std::size_t n = 0, rows = 0, text = 0;
  for_each_scope(store, [&](const ProjectItem&, const std::vector<KvItem>& items) {
    scopes[n++] = &items;
    rows += items.size();
    for (const auto& k : items) text += k.name.size() + k.value.size();
  });
  VarMap map;
  if (rows == 0) return map;
  map.reserve(rows, text);
  for (std::size_t i = 0; i < n; ++i)
    for (const auto& k : *scopes[i])
      if (k.enabled)
        if (const std::string_view name = trim(k.name); !name.empty()) map.assign(name, k.value);
  return map;
}

SealedVars collect_sealed_vars(const ProjectsStore& store) {
  SealedVars map;
  // Every scope is of the one selected project: its key names are read once.
  std::vector<std::string> keys;
  const ProjectItem* keys_of = nullptr;
  for_each_scope(store, [&](const ProjectItem& project, const std::vector<KvItem>& items) {
    if (keys_of != &project) keys = key_variable_names(project), keys_of = &project;
    for (const auto& k : items) {
      if (!k.enabled) continue;
      const std::string_view name = trim(k.name);
      if (name.empty()) continue;
      const bool sealed = k.sealed || !k.value_unopened.empty() || std::find(keys.begin(), keys.end(), name) != keys.end();
      // A later scope's row replaces the earlier one, sealed or not.
      if (sealed) {
        const bool unopened = k.value.empty() && !k.value_unopened.empty();
        if (auto it = map.find(name); it != map.end()) it->second = unopened;
        else map.emplace(name, unopened);
      } else if (auto it = map.find(name); it != map.end()) {
        map.erase(it);
      }
    }
  });
  return map;
}

ResolvedUrl resolve_url(const RequestItem& r, const VarMap& vars) {
  return {substitute(r.url, vars, [](const VarMap::value_type&) {})};
}

ResolvedRequest resolve_request(const RequestItem& r, const VarMap& vars,
                                const std::optional<std::string>& cookie_header, const SealedVars& sealed) {
  return resolve_rest(r, vars, resolve_url(r, vars).text, cookie_header, sealed);
}

ResolvedRequest resolve_request(const RequestItem& r, const VarMap& vars, ResolvedUrl url,
                                const std::optional<std::string>& cookie_header, const SealedVars& sealed) {
  return resolve_rest(r, vars, std::move(url.text), cookie_header, sealed);
}

}  // namespace wd::api_bench

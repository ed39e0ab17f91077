#pragma once
// Helpers of AgentDesk's record readers (included by their .cpp files only): a record may be
// stored as an object or as an array of its values in stored order.
#include <initializer_list>
#include <string>

#include "common/json.hpp"

namespace wd::agent_desk::detail {

// The object form of a record: an object as it is; an array turned into an object with the
// record's keys in stored order (values missing at the end stay absent). Anything else, or an
// array longer than the record, is an error.
inline Result<json::Json> record_object(const json::Json& v, std::initializer_list<const char*> keys,
                                        const char* record) {
  if (v.is_object()) return v;
  if (!v.is_array()) return fail(std::string(record) + ": expected an object, found " + v.type_name());
  if (v.size() > keys.size())
    return fail(std::string(record) + ": " + std::to_string(v.size()) + " values for a record of " +
                std::to_string(keys.size()) + " fields");
  json::Json out = json::Json::object();
  std::size_t i = 0;
  for (const char* k : keys) {
    if (i >= v.size()) break;
    out[k] = v[i++];
  }
  return out;
}

// Reads a list whose items are read by `one(item, out)` (an error text, empty on success).
template <class T, class Fn>
std::string read_list(const json::Json& v, std::vector<T>& out, Fn&& one) {
  if (!v.is_array()) return std::string("expected a list, found ") + v.type_name();
  std::vector<T> items;
  items.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    std::string err = one(v[i], item);
    if (!err.empty()) return "[" + std::to_string(i) + "]: " + err;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

}  // namespace wd::agent_desk::detail

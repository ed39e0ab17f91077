/*
 * Turns request bodies into typed records through one table-driven reader. Each public reader
 * builds a list of fields that holds key, kind, null rule and a setter writing into its local
 * record, then hands it to read_fields. That parses the text, checks a value against its field and
 * runs the setter only once the check has passed. The order of the list is part of the format,
 * since it is also the element order of the array form. On an error the half-filled record is
 * dropped and only the message goes back.
 */
#include "yard_station/hub_bodies.hpp"

#include <functional>
#include <stdexcept>

namespace wd::yard {

using json::Json;

namespace {

// The JSON shape a field takes. Os is a string limited to four names; Any takes whatever was sent,
// null included.
enum class Kind { Text, Bool, Texts, Os, Any };

// One accepted key of a record. The setter holds the caller's record by reference, so a field list
// must not outlive it. It also relies on check having passed, because its typed get throws on
// another JSON type.
struct Field {
  const char* key;
  Kind kind;
  bool required;
  bool null_is_none;  // null accepted (gives none/null); otherwise null is a wrong type
  // Stores a read value; for a null that is accepted, called with a null Json.
  std::function<void(const Json&)> set;
};

// Used for a refused null only; check words the other mismatches itself. A null for the labels of
// a registration gives "invalid type: null, expected a sequence of strings".
std::string expected_text(Kind k) {
  switch (k) {
    case Kind::Text: return "a string";
    case Kind::Bool: return "a boolean";
    case Kind::Texts: return "a sequence of strings";
    case Kind::Os: return "variant identifier";
    case Kind::Any: return "any value";
  }
  return "";
}

// Returns an empty string when the value fits the field, otherwise the error text to send back.
std::string check(const Field& f, const Json& v) {
  if (v.is_null()) {
    // Null is settled before the switch, so a setter meets a null only if its field has
    // null_is_none or the kind Any.
    if (f.null_is_none || f.kind == Kind::Any) return {};
    return "invalid type: null, expected " + expected_text(f.kind);
  }
  switch (f.kind) {
    case Kind::Text:
      if (!v.is_string()) return std::string("invalid type: ") + v.type_name() + ", expected a string";
      return {};
    case Kind::Bool:
      if (!v.is_boolean()) return std::string("invalid type: ") + v.type_name() + ", expected a boolean";
      return {};
    case Kind::Texts:
      if (!v.is_array()) return std::string("invalid type: ") + v.type_name() + ", expected a sequence";
      // One wrong item refuses the whole list: ["a", 5] gives "invalid type: number, expected a
      // string".
      for (const auto& item : v)
        if (!item.is_string()) return std::string("invalid type: ") + item.type_name() + ", expected a string";
      return {};
    case Kind::Os: {
      if (!v.is_string()) return std::string("invalid type: ") + v.type_name() + ", expected variant identifier";
      const auto& s = v.get_ref<const std::string&>();
      // The match is exact, so "Linux" is an unknown variant. A new name needs adding here, in
      // os_from and in worker_os_name; os_from alone would turn it into Other.
      if (s == "windows" || s == "macos" || s == "linux" || s == "other") return {};
      return "unknown variant `" + s + "`, expected one of `windows`, `macos`, `linux`, `other`";
    }
    case Kind::Any:
      return {};
  }
  return {};
}

Status read_fields(std::string_view body, const char* record, std::vector<Field>& fields) {
  // A known key met twice at the top level refuses the body; unknown keys are skipped whatever
  // they hold, repeated or not.
  Json doc;
  // Two handlers are needed because Json::exception does not derive from std::runtime_error: the
  // first takes parse errors, the second the refusals thrown in the callback.
  try {
    std::vector<bool> seen_top(fields.size(), false);
    doc = Json::parse(body.begin(), body.end(), [&](int depth, Json::parse_event_t event, Json& parsed) {
      // Depth counts the containers already open, so the outermost one starts at 0. With the limit
      // of 64, 64 nested levels pass and the 65th stops the parse on the spot.
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
          depth >= kHubBodyMaxDepth)
        throw std::runtime_error("nesting too deep");
      // Depth 1 means a key of the outermost object. Repeats must be caught during the parse,
      // because the finished object holds each key once. In an array body the keys of nested
      // objects lie deeper and are not compared.
      if (event == Json::parse_event_t::key && depth == 1) {
        const auto& key = parsed.get_ref<const std::string&>();
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (key != fields[i].key) continue;
          if (seen_top[i]) throw std::runtime_error(std::string("duplicate field `") + fields[i].key + "`");
          seen_top[i] = true;
        }
      }
      // True keeps the value in the document; false would discard it.
      return true;
    });
  } catch (const Json::exception& e) {
    return fail(e.what());
  } catch (const std::runtime_error& e) {
    return fail(e.what());
  }
  std::size_t required_count = 0;
  for (const auto& f : fields) required_count += f.required ? 1 : 0;
  const std::string struct_name = std::string("struct ") + record;

  if (doc.is_object()) {
    // Duplicate keys were already refused by the strict parser ("duplicate field `k`").
    std::vector<bool> seen(fields.size(), false);
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (it.key() != fields[i].key) continue;
        // The check comes before the setter, whose typed get would otherwise throw out of this
        // function, past the handlers above.
        auto err = check(fields[i], it.value());
        if (!err.empty()) return fail(err);
        seen[i] = true;
        fields[i].set(it.value());
      }
    }
    // A field counts as seen even when its value was an accepted null. So "workflow": null passes,
    // while a submission without the key fails.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return fail(std::string("missing field `") + fields[i].key + "`");
    return {};
  }
  // In the array form the position stands in for the key, so inserting a field in the middle of a
  // list shifts the meaning of the elements after it.
  if (doc.is_array()) {
    if (doc.size() > fields.size())
      return fail("invalid length " + std::to_string(doc.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Only optional fields may be left off the end, and they keep the record's defaults. ["a"]
      // reads as a registration with just a name; [] fails with "invalid length 0, expected struct
      // RegisterRequest with 6 elements".
      if (i >= doc.size()) {
        if (fields[i].required)
          return fail("invalid length " + std::to_string(doc.size()) + ", expected " + struct_name + " with " +
                      std::to_string(fields.size()) + " elements");
        continue;
      }
      auto err = check(fields[i], doc[i]);
      if (!err.empty()) return fail(err);
      fields[i].set(doc[i]);
    }
    return {};
  }
  return fail(std::string("invalid type: ") + doc.type_name() + ", expected " + struct_name);
}

// Expects a string that check has already accepted; a null must be handled by the caller first.
WorkerOs os_from(const Json& v) {
  const auto& s = v.get_ref<const std::string&>();
  if (s == "windows") return WorkerOs::Windows;
  if (s == "macos") return WorkerOs::Macos;
  if (s == "linux") return WorkerOs::Linux;
  return WorkerOs::Other;
}

std::vector<std::string> texts_from(const Json& v) { return v.get<std::vector<std::string>>(); }

}  // namespace

// These names also go out in the client's requests, so they have to stay the ones that check
// accepts.
std::string_view worker_os_name(WorkerOs os) {
  switch (os) {
    case WorkerOs::Windows: return "windows";
    case WorkerOs::Macos: return "macos";
    case WorkerOs::Linux: return "linux";
    case WorkerOs::Other: return "other";
  }
  return "other";
}

// Absent keys leave the record's defaults: {"name":"a"} gives cpu true and gpu false. A null is
// refused for labels, cpu and gpu, but means "not given" for os and id.
Result<RegisterRequest> read_register_request(std::string_view body) {
  RegisterRequest r;
  std::vector<Field> fields = {
      {"name", Kind::Text, true, false, [&](const Json& v) { r.name = v.get<std::string>(); }},
      {"labels", Kind::Texts, false, false, [&](const Json& v) { r.labels = texts_from(v); }},
      {"os", Kind::Os, false, true, [&](const Json& v) { r.os = v.is_null() ? std::nullopt : std::optional(os_from(v)); }},
      {"cpu", Kind::Bool, false, false, [&](const Json& v) { r.cpu = v.get<bool>(); }},
      {"gpu", Kind::Bool, false, false, [&](const Json& v) { r.gpu = v.get<bool>(); }},
      {"id", Kind::Text, false, true,
       [&](const Json& v) { r.id = v.is_null() ? std::nullopt : std::optional(v.get<std::string>()); }},
  };
  auto st = read_fields(body, "RegisterRequest", fields);
  if (!st) return fail(st.error());
  return r;
}

// An absent key and a null both leave the member as nullopt, so the caller cannot tell them apart.
// An empty labels array is different: it gives a present but empty list.
Result<UpdateWorkerRequest> read_update_worker_request(std::string_view body) {
  UpdateWorkerRequest r;
  std::vector<Field> fields = {
      {"name", Kind::Text, false, true,
       [&](const Json& v) { r.name = v.is_null() ? std::nullopt : std::optional(v.get<std::string>()); }},
      {"labels", Kind::Texts, false, true,
       [&](const Json& v) { r.labels = v.is_null() ? std::nullopt : std::optional(texts_from(v)); }},
      {"os", Kind::Os, false, true, [&](const Json& v) { r.os = v.is_null() ? std::nullopt : std::optional(os_from(v)); }},
      {"cpu", Kind::Bool, false, true,
       [&](const Json& v) { r.cpu = v.is_null() ? std::nullopt : std::optional(v.get<bool>()); }},
      {"gpu", Kind::Bool, false, true,
       [&](const Json& v) { r.gpu = v.is_null() ? std::nullopt : std::optional(v.get<bool>()); }},
  };
  auto st = read_fields(body, "UpdateWorkerRequest", fields);
  if (!st) return fail(st.error());
  return r;
}

// Only the type of worker_id is checked, so an empty string is accepted here.
Result<HubJobClaimRequest> read_job_claim_request(std::string_view body) {
  HubJobClaimRequest r;
  std::vector<Field> fields = {
      {"worker_id", Kind::Text, true, false, [&](const Json& v) { r.worker_id = v.get<std::string>(); }},
      {"labels", Kind::Texts, false, false, [&](const Json& v) { r.labels = texts_from(v); }},
  };
  auto st = read_fields(body, "HubJobClaimRequest", fields);
  if (!st) return fail(st.error());
  return r;
}

// Nothing is required, so {} and [] both read as ok false with an empty detail.
Result<HubJobCompleteRequest> read_job_complete_request(std::string_view body) {
  HubJobCompleteRequest r;
  std::vector<Field> fields = {
      {"ok", Kind::Bool, false, false, [&](const Json& v) { r.ok = v.get<bool>(); }},
      {"detail", Kind::Text, false, false, [&](const Json& v) { r.detail = v.get<std::string>(); }},
  };
  auto st = read_fields(body, "HubJobCompleteRequest", fields);
  if (!st) return fail(st.error());
  return r;
}

// The required workflow is the seventh of eight fields, so an array body needs at least seven
// elements. file_b64 stays encoded text; nothing is decoded at this point.
Result<HubJobSubmit> read_job_submit(std::string_view body) {
  HubJobSubmit r;
  std::vector<Field> fields = {
      {"require_labels", Kind::Texts, false, false, [&](const Json& v) { r.require_labels = texts_from(v); }},
      {"watch_dir", Kind::Text, true, false, [&](const Json& v) { r.watch_dir = v.get<std::string>(); }},
      {"file_name", Kind::Text, true, false, [&](const Json& v) { r.file_name = v.get<std::string>(); }},
      {"file_b64", Kind::Text, true, false, [&](const Json& v) { r.file_b64 = v.get<std::string>(); }},
      {"project_name", Kind::Text, true, false, [&](const Json& v) { r.project_name = v.get<std::string>(); }},
      {"project_env", Kind::Any, false, true, [&](const Json& v) { r.project_env = v; }},
      {"workflow", Kind::Any, true, true, [&](const Json& v) { r.workflow = v; }},
      {"reason", Kind::Text, false, false, [&](const Json& v) { r.reason = v.get<std::string>(); }},
  };
  auto st = read_fields(body, "HubJobSubmit", fields);
  if (!st) return fail(st.error());
  return r;
}

// The reader's error is used only once the content type is right; before that the body does not
// matter.
std::string body_rejection_text(bool json_content_type, bool body_is_json, std::string_view reader_error) {
  if (!json_content_type) return "Expected request with `Content-Type: application/json`";
  if (!body_is_json) return "Failed to parse the request body as JSON: " + std::string(reader_error);
  return "Failed to deserialize the JSON body into the target type: " + std::string(reader_error);
}

}  // namespace wd::yard

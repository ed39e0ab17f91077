#pragma once
// The stored model of ApiBench: requests and their rows, projects with their folders, stages and
// encryption algorithms, and the projects file's root record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"

namespace wd::api_bench {

enum class BodyKind { None, Json, Form, Multipart, Raw };
enum class AuthKind { None, Bearer, Basic };
enum class ListenTarget { Locals, Globals };
enum class EncryptTarget { Body, Headers, Query };
enum class EncryptAlgorithm { RsaOaep, AesGcm, HmacSha256 };

// The module's name/value row: header, query and form rows, listen and encrypt rules, cookies
// and every kind of variable.
struct KvItem {
  std::string id;
  std::string name;
  std::string value;
  std::uint64_t created = 0;
  bool enabled = true;
  // Cookies only: the host whose response or request set the cookie. Empty for one typed by
  // hand in an older store: such a cookie is sent nowhere until it is given a host.
  std::string host;
  // Cookies only: set by a Secure attribute; such a cookie goes only over https.
  bool secure = false;
  // Cookies and key variables are sealed in the file. A sealed value that did not open under
  // the keys at hand is kept here as read and written back while `value` stays empty; never sent.
  std::string value_unopened;
  // In memory only: the value was sealed (read sealed, or a key variable's when saved); it stays
  // sealed in the file after no algorithm names it any more.
  bool sealed = false;
  // The same row: `sealed` is how it was stored, not what it holds.
  bool operator==(const KvItem& o) const {
    return id == o.id && name == o.name && value == o.value && created == o.created && enabled == o.enabled &&
           host == o.host && secure == o.secure && value_unopened == o.value_unopened;
  }
};

struct MultipartField {
  std::string id;
  std::string name;
  std::string value;
  bool is_file = false;
  std::string file_path;  // never passed through variable substitution
  bool enabled = true;
  bool operator==(const MultipartField&) const = default;
};

struct RequestItem {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
  std::string method = "GET";  // free text, kept as typed
  std::string url;
  std::vector<KvItem> headers;
  std::vector<KvItem> query;
  std::vector<KvItem> listen;
  ListenTarget listen_target = ListenTarget::Locals;
  std::vector<KvItem> encrypt;
  EncryptTarget encrypt_target = EncryptTarget::Body;
  BodyKind body_kind = BodyKind::None;
  std::string body_json;
  std::string body_raw;
  std::vector<KvItem> form_fields;
  std::vector<MultipartField> multipart_fields;
  AuthKind auth_kind = AuthKind::None;
  std::string auth_token;     // clear in memory, sealed in the file
  std::string auth_username;
  std::string auth_password;  // clear in memory, sealed in the file
  // A stored token or password in the sealed form that did not open under the keys at hand, kept
  // as read and written back unchanged while the field stays empty; never sent. Non-empty tells
  // the panel that the stored secret cannot be opened here.
  std::string auth_token_unopened;
  std::string auth_password_unopened;
  bool operator==(const RequestItem&) const = default;
};

struct FolderItem {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
  std::vector<RequestItem> requests;
  std::optional<std::string> selected_request;
  std::vector<KvItem> locals;
  std::optional<std::string> selected_local;
  bool operator==(const FolderItem&) const = default;
};

struct StageItem {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
  std::vector<KvItem> vars;
  std::optional<std::string> selected_var;
  bool operator==(const StageItem&) const = default;
};

struct AlgorithmItem {
  std::string id;
  std::string name;
  std::optional<EncryptAlgorithm> builtin;  // none: runs the program at program_path
  std::string key_var;
  std::string program_path;
  bool enabled = true;
  std::uint64_t created = 0;
  bool operator==(const AlgorithmItem&) const = default;
};

struct ProjectItem {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
  std::vector<FolderItem> folders;
  std::optional<std::string> selected_folder;
  std::vector<KvItem> cookies;
  std::optional<std::string> selected_cookie;
  std::vector<KvItem> globals;
  std::optional<std::string> selected_global;
  std::vector<AlgorithmItem> algorithms;
  std::optional<std::string> selected_algorithm;
  std::vector<StageItem> stages;
  std::optional<std::string> selected_stage;
  bool operator==(const ProjectItem&) const = default;
};

struct ProjectsStore {
  std::vector<ProjectItem> items;
  std::optional<std::string> selected;
  std::uint32_t seed_version = 0;
  bool operator==(const ProjectsStore&) const = default;
};

// The example body of a new request.
inline constexpr const char* kNewRequestJsonBody = "{\n  \"message\": \"hello\"\n}\n";

// The constructors give a new item an id from the one id maker (lists::kind_id, e.g.
// "req_1718000000123456789", distinct within the process) and its creation time in seconds.
KvItem new_kv_item(std::string name, std::string value);
MultipartField new_multipart_field(std::string name, std::string value);
RequestItem new_request_item(std::string name);
FolderItem new_folder_item(std::string name);
StageItem new_stage_item(std::string name);
ProjectItem new_project_item(std::string name);
AlgorithmItem new_custom_algorithm(std::string name, std::string program_path);

// Deep copies that keep ids and creation times.
inline RequestItem clone_request_item(const RequestItem& r) { return r; }
inline AlgorithmItem clone_algorithm_item(const AlgorithmItem& a) { return a; }

// Stored names of the enumerations.
const char* body_kind_name(BodyKind k);
const char* auth_kind_name(AuthKind k);
const char* listen_target_name(ListenTarget t);
const char* encrypt_target_name(EncryptTarget t);
const char* encrypt_algorithm_name(EncryptAlgorithm a);

// The built-in algorithm of a kind: fixed id, name and default key variable.
struct BuiltinAlgorithm {
  EncryptAlgorithm kind;
  const char* id;
  const char* name;
  const char* key_var;
};
const BuiltinAlgorithm& builtin_algorithm(EncryptAlgorithm kind);

// Puts one record of each built-in kind in place (see records.cpp); true when the list changed.
bool ensure_builtin_algorithms(std::vector<AlgorithmItem>& algorithms);
// Gives a project its DEV/UAT/PROD stages and a valid selected stage; true when it changed.
bool ensure_default_stages(ProjectItem& project);
// Points `selected` at an existing project (the first when stale), none without projects;
// true when it changed.
bool repair_selection(ProjectsStore& store);

// The key variable names of a project's algorithms (trimmed, non-blank): their values are
// sealed in the file like cookie values.
std::vector<std::string> key_variable_names(const ProjectItem& project);
// Marks every variable an algorithm names as sealed, so that it stays sealed once the algorithm
// names another: called on the store before each save.
void mark_sealed_values(ProjectsStore& store);

// Projects file text: the whole store as pretty JSON, credentials sealed. Fails only when a
// credential cannot be sealed: a secret is never written in the clear.
Result<std::string> serialize_projects_store(const ProjectsStore& store);
// Reads the whole projects file text; any fault anywhere rejects the whole file.
Result<ProjectsStore> parse_projects_store(std::string_view text);

}  // namespace wd::api_bench

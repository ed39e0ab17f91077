#include "common/clock.hpp"
#include "api_bench/records.hpp"

#include <algorithm>
#include <chrono>

#include "api_bench/credentials.hpp"
#include "common/seal.hpp"
#include "lists/ids.hpp"
#include "common/json.hpp"
#include "common/json.hpp"

namespace wd::api_bench {

using json::Json;

namespace {

constexpr json::EnumName<BodyKind> kBodyKinds[] = {{BodyKind::None, "None"},
                                             {BodyKind::Json, "Json"},
                                             {BodyKind::Form, "Form"},
                                             {BodyKind::Multipart, "Multipart"},
                                             {BodyKind::Raw, "Raw"}};
constexpr json::EnumName<AuthKind> kAuthKinds[] = {
    {AuthKind::None, "None"}, {AuthKind::Bearer, "Bearer"}, {AuthKind::Basic, "Basic"}};
constexpr json::EnumName<ListenTarget> kListenTargets[] = {{ListenTarget::Locals, "locals"},
                                                     {ListenTarget::Globals, "globals"}};
constexpr json::EnumName<EncryptTarget> kEncryptTargets[] = {{EncryptTarget::Body, "body"},
                                                       {EncryptTarget::Headers, "headers"},
                                                       {EncryptTarget::Query, "query"}};
constexpr json::EnumName<EncryptAlgorithm> kAlgorithms[] = {{EncryptAlgorithm::RsaOaep, "rsa_oaep"},
                                                      {EncryptAlgorithm::AesGcm, "aes_gcm"},
                                                      {EncryptAlgorithm::HmacSha256, "hmac_sha256"}};

constexpr BuiltinAlgorithm kBuiltins[] = {
    {EncryptAlgorithm::RsaOaep, "builtin_rsa_oaep", "rsa-oaep", "rsaPublicKey"},
    {EncryptAlgorithm::AesGcm, "builtin_aes_gcm", "aes-gcm", "aesKey"},
    {EncryptAlgorithm::HmacSha256, "builtin_hmac_sha256", "hmac-sha256", "hmacKey"}};

Json selection(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

std::string_view trim_ws(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

}  // namespace

// ---- ids and constructors ------------------------------------------------------------------


KvItem new_kv_item(std::string name, std::string value) {
  KvItem k;
  k.id = lists::kind_id("kv");
  k.name = std::move(name);
  k.value = std::move(value);
  k.created = unix_now_secs();
  return k;
}

MultipartField new_multipart_field(std::string name, std::string value) {
  MultipartField f;
  f.id = lists::kind_id("kv");
  f.name = std::move(name);
  f.value = std::move(value);
  return f;
}

RequestItem new_request_item(std::string name) {
  RequestItem r;
  r.id = lists::kind_id("req");
  r.name = std::move(name);
  r.created = unix_now_secs();
  r.body_json = kNewRequestJsonBody;
  return r;
}

FolderItem new_folder_item(std::string name) {
  FolderItem f;
  f.id = lists::kind_id("fold");
  f.name = std::move(name);
  f.created = unix_now_secs();
  return f;
}

StageItem new_stage_item(std::string name) {
  StageItem s;
  s.id = lists::kind_id("stage");
  s.name = std::move(name);
  s.created = unix_now_secs();
  return s;
}

ProjectItem new_project_item(std::string name) {
  ProjectItem p;
  p.id = lists::kind_id("proj");
  p.name = std::move(name);
  p.created = unix_now_secs();
  ensure_builtin_algorithms(p.algorithms);
  ensure_default_stages(p);
  return p;
}

AlgorithmItem new_custom_algorithm(std::string name, std::string program_path) {
  AlgorithmItem a;
  a.id = lists::kind_id("alg");
  a.name = std::move(name);
  a.program_path = std::move(program_path);
  a.created = unix_now_secs();
  return a;
}

const char* body_kind_name(BodyKind k) { return json::enum_to_name(k, kBodyKinds); }
const char* auth_kind_name(AuthKind k) { return json::enum_to_name(k, kAuthKinds); }
const char* listen_target_name(ListenTarget t) { return json::enum_to_name(t, kListenTargets); }
const char* encrypt_target_name(EncryptTarget t) { return json::enum_to_name(t, kEncryptTargets); }
const char* encrypt_algorithm_name(EncryptAlgorithm a) { return json::enum_to_name(a, kAlgorithms); }

const BuiltinAlgorithm& builtin_algorithm(EncryptAlgorithm kind) {
  for (const auto& b : kBuiltins)
    if (b.kind == kind) return b;
  return kBuiltins[0];
}

// ---- repairs ---------------------------------------------------------------------------------

bool ensure_builtin_algorithms(std::vector<AlgorithmItem>& algorithms) {
  bool changed = false;
  for (const auto& b : kBuiltins) {
    AlgorithmItem* found = nullptr;
    for (auto& a : algorithms) {
      if (a.builtin == b.kind) {
        found = &a;
        break;
      }
    }
    if (found) {
      if (found->id != b.id) found->id = b.id, changed = true;
      if (found->name != b.name) found->name = b.name, changed = true;
      if (!found->program_path.empty()) found->program_path.clear(), changed = true;
      if (blank(found->key_var)) found->key_var = b.key_var, changed = true;
      continue;
    }
    AlgorithmItem a;
    a.id = b.id;
    a.name = b.name;
    a.builtin = b.kind;
    a.key_var = b.key_var;
    a.enabled = true;
    a.created = unix_now_secs();
    auto pos = algorithms.begin();
    while (pos != algorithms.end() && pos->builtin) ++pos;
    algorithms.insert(pos, std::move(a));
    changed = true;
  }
  return changed;
}

std::vector<std::string> key_variable_names(const ProjectItem& project) {
  std::vector<std::string> keys;
  for (const AlgorithmItem& a : project.algorithms) {
    const std::string_view k = trim_ws(a.key_var);
    if (!k.empty() && std::find(keys.begin(), keys.end(), k) == keys.end()) keys.emplace_back(k);
  }
  return keys;
}

void mark_sealed_values(ProjectsStore& store) {
  for (ProjectItem& p : store.items) {
    const std::vector<std::string> keys = key_variable_names(p);
    if (keys.empty()) continue;
    auto mark = [&](std::vector<KvItem>& items) {
      for (KvItem& k : items)
        if (!k.sealed && std::find(keys.begin(), keys.end(), trim_ws(k.name)) != keys.end()) k.sealed = true;
    };
    mark(p.globals);
    for (FolderItem& f : p.folders) mark(f.locals);
    for (StageItem& st : p.stages) mark(st.vars);
  }
}

bool ensure_default_stages(ProjectItem& project) {
  if (project.stages.empty()) {
    project.stages.push_back(new_stage_item("DEV"));
    project.stages.push_back(new_stage_item("UAT"));
    project.stages.push_back(new_stage_item("PROD"));
    project.selected_stage = project.stages.front().id;
    return true;
  }
  if (project.selected_stage) {
    for (const auto& s : project.stages)
      if (s.id == *project.selected_stage) return false;
  }
  project.selected_stage = project.stages.front().id;
  return true;
}

bool repair_selection(ProjectsStore& store) {
  if (store.items.empty()) {
    bool changed = store.selected.has_value();
    store.selected.reset();
    return changed;
  }
  if (store.selected) {
    for (const auto& p : store.items)
      if (p.id == *store.selected) return false;
  }
  store.selected = store.items.front().id;
  return true;
}

// ---- writing ---------------------------------------------------------------------------------

namespace {

Json kv_to_json(const KvItem& k) {
  Json j = Json::object();
  j["id"] = k.id;
  j["name"] = k.name;
  j["value"] = k.value;
  j["created"] = k.created;
  j["enabled"] = k.enabled;
  if (!k.host.empty()) j["host"] = k.host;
  return j;
}

Json kv_list(const std::vector<KvItem>& items) {
  Json a = Json::array();
  for (const auto& k : items) a.push_back(kv_to_json(k));
  return a;
}

// A list whose values are sealed where `sealed(item)` holds. Fails when sealing fails: the clear
// value is never written.
template <class Pred>
Result<Json> kv_list_sealed(const std::vector<KvItem>& items, Pred sealed) {
  Json a = Json::array();
  for (const auto& k : items) {
    Json j = kv_to_json(k);
    if (k.sealed || sealed(k)) {
      auto v = write_credential(k.value, k.value_unopened);
      if (!v) return fail(v.error());
      j["value"] = std::move(*v);
    }
    a.push_back(std::move(j));
  }
  return a;
}

bool names_key(const std::vector<std::string>& keys, const KvItem& k) {
  const std::string_view n = trim_ws(k.name);
  return std::find(keys.begin(), keys.end(), n) != keys.end();
}

// Opens the sealed values of a list read from the file: those `sealed(item)` names, and any
// other that opens under the keys at hand (sealed while an algorithm named it).
template <class Pred>
void open_sealed(std::vector<KvItem>& items, Pred sealed) {
  for (KvItem& k : items) {
    if (!sealed(k)) {
      if (k.value.empty() || !has_sealed_form(k.value)) continue;
      auto opened = wd::seal::open(k.value);
      if (!opened) continue;
      k.value = std::move(*opened);
      k.sealed = true;
      continue;
    }
    auto read = read_credential(k.value);
    k.value = std::move(read.clear);
    k.value_unopened = std::move(read.unopened);
    k.sealed = true;
  }
}

Json multipart_to_json(const MultipartField& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["name"] = f.name;
  j["value"] = f.value;
  j["is_file"] = f.is_file;
  j["file_path"] = f.file_path;
  j["enabled"] = f.enabled;
  return j;
}

Result<Json> request_to_json(const RequestItem& r) {
  auto token = write_credential(r.auth_token, r.auth_token_unopened);
  if (!token) return fail(token.error());
  auto password = write_credential(r.auth_password, r.auth_password_unopened);
  if (!password) return fail(password.error());
  Json j = Json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["created"] = r.created;
  j["method"] = r.method;
  j["url"] = r.url;
  j["headers"] = kv_list(r.headers);
  j["query"] = kv_list(r.query);
  j["listen"] = kv_list(r.listen);
  j["listen_target"] = listen_target_name(r.listen_target);
  j["encrypt"] = kv_list(r.encrypt);
  j["encrypt_target"] = encrypt_target_name(r.encrypt_target);
  j["body_kind"] = body_kind_name(r.body_kind);
  j["body_json"] = r.body_json;
  j["body_raw"] = r.body_raw;
  j["form_fields"] = kv_list(r.form_fields);
  Json mp = Json::array();
  for (const auto& f : r.multipart_fields) mp.push_back(multipart_to_json(f));
  j["multipart_fields"] = std::move(mp);
  j["auth_kind"] = auth_kind_name(r.auth_kind);
  j["auth_token"] = std::move(*token);
  j["auth_username"] = r.auth_username;
  j["auth_password"] = std::move(*password);
  return j;
}

Result<Json> folder_to_json(const FolderItem& f, const std::vector<std::string>& keys) {
  Json j = Json::object();
  j["id"] = f.id;
  j["name"] = f.name;
  j["created"] = f.created;
  Json reqs = Json::array();
  for (const auto& r : f.requests) {
    auto rj = request_to_json(r);
    if (!rj) return fail(rj.error());
    reqs.push_back(std::move(*rj));
  }
  j["requests"] = std::move(reqs);
  j["selected_request"] = selection(f.selected_request);
  auto locals = kv_list_sealed(f.locals, [&](const KvItem& k) { return names_key(keys, k); });
  if (!locals) return fail(locals.error());
  j["locals"] = std::move(*locals);
  j["selected_local"] = selection(f.selected_local);
  return j;
}

Json algorithm_to_json(const AlgorithmItem& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["name"] = a.name;
  j["builtin"] = a.builtin ? Json(encrypt_algorithm_name(*a.builtin)) : Json(nullptr);
  j["key_var"] = a.key_var;
  j["program_path"] = a.program_path;
  j["enabled"] = a.enabled;
  j["created"] = a.created;
  return j;
}

Result<Json> stage_to_json(const StageItem& s, const std::vector<std::string>& keys) {
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["created"] = s.created;
  auto vars = kv_list_sealed(s.vars, [&](const KvItem& k) { return names_key(keys, k); });
  if (!vars) return fail(vars.error());
  j["vars"] = std::move(*vars);
  j["selected_var"] = selection(s.selected_var);
  return j;
}

Result<Json> project_to_json(const ProjectItem& p) {
  const std::vector<std::string> keys = key_variable_names(p);
  auto is_key = [&](const KvItem& k) { return names_key(keys, k); };
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["created"] = p.created;
  Json folders = Json::array();
  for (const auto& f : p.folders) {
    auto fj = folder_to_json(f, keys);
    if (!fj) return fail(fj.error());
    folders.push_back(std::move(*fj));
  }
  j["folders"] = std::move(folders);
  j["selected_folder"] = selection(p.selected_folder);
  auto cookies = kv_list_sealed(p.cookies, [](const KvItem&) { return true; });
  if (!cookies) return fail(cookies.error());
  j["cookies"] = std::move(*cookies);
  j["selected_cookie"] = selection(p.selected_cookie);
  auto globals = kv_list_sealed(p.globals, is_key);
  if (!globals) return fail(globals.error());
  j["globals"] = std::move(*globals);
  j["selected_global"] = selection(p.selected_global);
  Json algs = Json::array();
  for (const auto& a : p.algorithms) algs.push_back(algorithm_to_json(a));
  j["algorithms"] = std::move(algs);
  j["selected_algorithm"] = selection(p.selected_algorithm);
  Json stages = Json::array();
  for (const auto& s : p.stages) {
    auto sj = stage_to_json(s, keys);
    if (!sj) return fail(sj.error());
    stages.push_back(std::move(*sj));
  }
  j["stages"] = std::move(stages);
  j["selected_stage"] = selection(p.selected_stage);
  return j;
}

}  // namespace

Result<std::string> serialize_projects_store(const ProjectsStore& store) {
  Json root = Json::object();
  Json items = Json::array();
  for (const auto& p : store.items) {
    auto pj = project_to_json(p);
    if (!pj) return fail(pj.error());
    items.push_back(std::move(*pj));
  }
  root["items"] = std::move(items);
  root["selected"] = selection(store.selected);
  root["seed_version"] = store.seed_version;
  return json::to_pretty(root);
}

// ---- reading ---------------------------------------------------------------------------------
// The overloads below are found by the generic list reader of common/json.hpp.

std::string read_value(const Json& v, KvItem& out) {
  KvItem k;
  json::Reader r(v, "KvItem");
  r.required("id", k.id);
  if (r.has("name") && r.has("key")) r.set_error("KvItem: `name` given twice (as `name` and `key`)");
  else if (r.has("key")) r.required("key", k.name);
  else r.required("name", k.name);
  r.required("value", k.value).required("created", k.created).field("enabled", k.enabled).field("host", k.host);
  auto err = r.error();
  if (err.empty()) out = std::move(k);
  return err;
}

std::string read_value(const Json& v, MultipartField& out) {
  MultipartField f;
  json::Reader r(v, "MultipartField");
  r.required("id", f.id).required("name", f.name).required("value", f.value);
  r.field("is_file", f.is_file).field("file_path", f.file_path).field("enabled", f.enabled);
  auto err = r.error();
  if (err.empty()) out = std::move(f);
  return err;
}

namespace {

auto credential_reader(std::string& out, std::string& unopened) {
  return [&out, &unopened](const Json& j) -> std::string {
    if (!j.is_string()) return std::string("expected a string, found ") + j.type_name();
    auto read = read_credential(j.get_ref<const std::string&>());
    out = std::move(read.clear);
    unopened = std::move(read.unopened);
    return {};
  };
}

template <class E, std::size_t N>
auto enum_reader(E& out, const json::EnumName<E> (&table)[N]) {
  return [&out, &table](const Json& j) { return json::enum_from_json(j, out, table); };
}

}  // namespace

std::string read_value(const Json& v, RequestItem& out) {
  RequestItem q;  // defaults of a request read without the key: empty body_json
  json::Reader r(v, "RequestItem");
  r.required("id", q.id).required("name", q.name).required("created", q.created);
  r.field("method", q.method).field("url", q.url);
  r.field("headers", q.headers).field("query", q.query).field("listen", q.listen);
  r.with("listen_target", enum_reader(q.listen_target, kListenTargets));
  r.field("encrypt", q.encrypt);
  r.with("encrypt_target", enum_reader(q.encrypt_target, kEncryptTargets));
  r.with("body_kind", enum_reader(q.body_kind, kBodyKinds));
  r.field("body_json", q.body_json).field("body_raw", q.body_raw);
  r.field("form_fields", q.form_fields).field("multipart_fields", q.multipart_fields);
  r.with("auth_kind", enum_reader(q.auth_kind, kAuthKinds));
  r.with("auth_token", credential_reader(q.auth_token, q.auth_token_unopened));
  r.field("auth_username", q.auth_username);
  r.with("auth_password", credential_reader(q.auth_password, q.auth_password_unopened));
  auto err = r.error();
  if (err.empty()) out = std::move(q);
  return err;
}

std::string read_value(const Json& v, FolderItem& out) {
  FolderItem f;
  json::Reader r(v, "FolderItem");
  r.required("id", f.id).required("name", f.name).required("created", f.created);
  r.field("requests", f.requests).field("selected_request", f.selected_request);
  r.field("locals", f.locals).field("selected_local", f.selected_local);
  auto err = r.error();
  if (err.empty()) out = std::move(f);
  return err;
}

std::string read_value(const Json& v, StageItem& out) {
  StageItem s;
  json::Reader r(v, "StageItem");
  r.required("id", s.id).required("name", s.name).required("created", s.created);
  r.field("vars", s.vars).field("selected_var", s.selected_var);
  auto err = r.error();
  if (err.empty()) out = std::move(s);
  return err;
}

std::string read_value(const Json& v, AlgorithmItem& out) {
  AlgorithmItem a;
  json::Reader r(v, "AlgorithmItem");
  r.required("id", a.id).required("name", a.name);
  r.with("builtin", [&a](const Json& j) -> std::string {
    if (j.is_null()) {
      a.builtin.reset();
      return {};
    }
    EncryptAlgorithm k{};
    auto e = json::enum_from_json(j, k, kAlgorithms);
    if (e.empty()) a.builtin = k;
    return e;
  });
  r.field("key_var", a.key_var).field("program_path", a.program_path);
  r.field("enabled", a.enabled).field("created", a.created);
  auto err = r.error();
  if (err.empty()) out = std::move(a);
  return err;
}

std::string read_value(const Json& v, ProjectItem& out) {
  ProjectItem p;
  json::Reader r(v, "ProjectItem");
  r.required("id", p.id).required("name", p.name).required("created", p.created);
  r.field("folders", p.folders).field("selected_folder", p.selected_folder);
  r.field("cookies", p.cookies).field("selected_cookie", p.selected_cookie);
  r.field("globals", p.globals).field("selected_global", p.selected_global);
  r.field("algorithms", p.algorithms).field("selected_algorithm", p.selected_algorithm);
  r.field("stages", p.stages).field("selected_stage", p.selected_stage);
  auto err = r.error();
  if (err.empty()) {
    const std::vector<std::string> keys = key_variable_names(p);
    auto is_key = [&](const KvItem& k) { return names_key(keys, k); };
    open_sealed(p.cookies, [](const KvItem&) { return true; });
    open_sealed(p.globals, is_key);
    for (auto& f : p.folders) open_sealed(f.locals, is_key);
    for (auto& st : p.stages) open_sealed(st.vars, is_key);
    out = std::move(p);
  }
  return err;
}

Result<ProjectsStore> parse_projects_store_json(const Json& v) {
  ProjectsStore s;
  json::Reader r(v, "ProjectsStore");
  r.required("items", s.items).field("selected", s.selected).field("seed_version", s.seed_version);
  auto err = r.error();
  if (!err.empty()) return fail(err);
  return s;
}

Result<ProjectsStore> parse_projects_store(std::string_view text) {
  // A byte-order mark is not JSON text; the parser underneath would skip it silently.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return fail("byte-order mark before the JSON text");
  auto doc = json::parse_strict(text, json::kStoreDepth);
  if (!doc) return fail(doc.error());
  return parse_projects_store_json(*doc);
}

}  // namespace wd::api_bench

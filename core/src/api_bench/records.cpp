#include "common/clock.hpp"
#include "api_bench/records.hpp"

#include <algorithm>
#include <chrono>

#include "api_bench/credentials.hpp"
#include "common/seal.hpp"
#include "lists/ids.hpp"
#include "common/json_sealed.hpp"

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

std::string_view trim_ascii_ws(std::string_view s) {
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
    const std::string_view k = trim_ascii_ws(a.key_var);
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
        if (!k.sealed && std::find(keys.begin(), keys.end(), trim_ascii_ws(k.name)) != keys.end()) k.sealed = true;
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

// ---- stored form ---------------------------------------------------------------------------

const auto kKvFields = json::record<KvItem>(
    "KvItem", json::required("id", &KvItem::id), json::required("name", &KvItem::name).also_read_as("key"),
    json::required("value", &KvItem::value), json::required("created", &KvItem::created),
    json::field("enabled", &KvItem::enabled), json::field("host", &KvItem::host, json::omitted_when_empty),
    json::field("secure", &KvItem::secure, json::omitted_when_empty));
const auto& stored_record(const KvItem*) { return kKvFields; }

const auto kMultipartFields = json::record<MultipartField>(
    "MultipartField", json::required("id", &MultipartField::id), json::required("name", &MultipartField::name),
    json::required("value", &MultipartField::value), json::field("is_file", &MultipartField::is_file),
    json::field("file_path", &MultipartField::file_path), json::field("enabled", &MultipartField::enabled));
const auto& stored_record(const MultipartField*) { return kMultipartFields; }

// A request read without `body_json` keeps an empty body, not the example body of a new one.
const auto kRequestFields = json::record<RequestItem>(
    "RequestItem", json::required("id", &RequestItem::id), json::required("name", &RequestItem::name),
    json::required("created", &RequestItem::created), json::field("method", &RequestItem::method),
    json::field("url", &RequestItem::url), json::field("headers", &RequestItem::headers),
    json::field("query", &RequestItem::query), json::field("listen", &RequestItem::listen),
    json::field("listen_target", &RequestItem::listen_target, json::spelt_by(kListenTargets)),
    json::field("encrypt", &RequestItem::encrypt),
    json::field("encrypt_target", &RequestItem::encrypt_target, json::spelt_by(kEncryptTargets)),
    json::field("body_kind", &RequestItem::body_kind, json::spelt_by(kBodyKinds)),
    json::field("body_json", &RequestItem::body_json), json::field("body_raw", &RequestItem::body_raw),
    json::field("form_fields", &RequestItem::form_fields),
    json::field("multipart_fields", &RequestItem::multipart_fields),
    json::field("auth_kind", &RequestItem::auth_kind, json::spelt_by(kAuthKinds)),
    json::field("auth_token", &RequestItem::auth_token, json::sealed(&RequestItem::auth_token_unopened)),
    json::field("auth_username", &RequestItem::auth_username),
    json::field("auth_password", &RequestItem::auth_password, json::sealed(&RequestItem::auth_password_unopened)));
const auto& stored_record(const RequestItem*) { return kRequestFields; }

const auto kFolderFields = json::record<FolderItem>(
    "FolderItem", json::required("id", &FolderItem::id), json::required("name", &FolderItem::name),
    json::required("created", &FolderItem::created), json::field("requests", &FolderItem::requests),
    json::field("selected_request", &FolderItem::selected_request), json::field("locals", &FolderItem::locals),
    json::field("selected_local", &FolderItem::selected_local));
const auto& stored_record(const FolderItem*) { return kFolderFields; }

const auto kStageFields = json::record<StageItem>(
    "StageItem", json::required("id", &StageItem::id), json::required("name", &StageItem::name),
    json::required("created", &StageItem::created), json::field("vars", &StageItem::vars),
    json::field("selected_var", &StageItem::selected_var));
const auto& stored_record(const StageItem*) { return kStageFields; }

const auto kAlgorithmFields = json::record<AlgorithmItem>(
    "AlgorithmItem", json::required("id", &AlgorithmItem::id), json::required("name", &AlgorithmItem::name),
    json::field("builtin", &AlgorithmItem::builtin, json::spelt_by(kAlgorithms)),
    json::field("key_var", &AlgorithmItem::key_var), json::field("program_path", &AlgorithmItem::program_path),
    json::field("enabled", &AlgorithmItem::enabled), json::field("created", &AlgorithmItem::created));
const auto& stored_record(const AlgorithmItem*) { return kAlgorithmFields; }

const auto kProjectFields = json::record<ProjectItem>(
    "ProjectItem", json::required("id", &ProjectItem::id), json::required("name", &ProjectItem::name),
    json::required("created", &ProjectItem::created), json::field("folders", &ProjectItem::folders),
    json::field("selected_folder", &ProjectItem::selected_folder), json::field("cookies", &ProjectItem::cookies),
    json::field("selected_cookie", &ProjectItem::selected_cookie), json::field("globals", &ProjectItem::globals),
    json::field("selected_global", &ProjectItem::selected_global),
    json::field("algorithms", &ProjectItem::algorithms),
    json::field("selected_algorithm", &ProjectItem::selected_algorithm), json::field("stages", &ProjectItem::stages),
    json::field("selected_stage", &ProjectItem::selected_stage));
const auto& stored_record(const ProjectItem*) { return kProjectFields; }

const auto kProjectsStoreFields = json::record<ProjectsStore>(
    "ProjectsStore", json::required("items", &ProjectsStore::items), json::field("selected", &ProjectsStore::selected),
    json::field("seed_version", &ProjectsStore::seed_version));

namespace {

// The rows of a project whose values are sealed in the file: every cookie, and the variables a
// key names (or that were read sealed). `each(list, sealed)` is called once per list.
template <class Project, class Each>
void for_sealed_rows(Project& p, Each each) {
  const std::vector<std::string> keys = key_variable_names(p);
  auto is_key = [&](const KvItem& k) {
    return std::find(keys.begin(), keys.end(), trim_ascii_ws(k.name)) != keys.end();
  };
  each(p.cookies, [](const KvItem&) { return true; });
  each(p.globals, is_key);
  for (auto& f : p.folders) each(f.locals, is_key);
  for (auto& st : p.stages) each(st.vars, is_key);
}

}  // namespace

Result<std::string> serialize_projects_store(const ProjectsStore& store) {
  // The sealed rows go to the file in their sealed form; the clear value is never written.
  ProjectsStore stored = store;
  std::string failure;
  for (ProjectItem& p : stored.items)
    for_sealed_rows(p, [&](std::vector<KvItem>& items, auto sealed) {
      for (KvItem& k : items) {
        if (!failure.empty() || !(k.sealed || sealed(k))) continue;
        auto v = json::stored_secret(k.value, k.value_unopened);
        if (!v) failure = v.error();
        else k.value = std::move(*v);
      }
    });
  if (!failure.empty()) return fail(failure);
  auto root = json::try_write_record(kProjectsStoreFields, stored);
  if (!root) return fail(root.error());
  return json::to_pretty(*root);
}

Result<ProjectsStore> parse_projects_store_json(const Json& v) {
  auto store = json::read_new_record(kProjectsStoreFields, v);
  if (!store) return store;
  // Opens the sealed values: those of sealed rows, and any other that opens under the keys at
  // hand (sealed while an algorithm named it).
  for (ProjectItem& p : store->items)
    for_sealed_rows(p, [](std::vector<KvItem>& items, auto sealed) {
      for (KvItem& k : items) {
        if (!sealed(k)) {
          if (k.value.empty() || !has_sealed_form(k.value)) continue;
          auto opened = wd::seal::open(k.value);
          if (!opened) continue;
          k.value = std::move(*opened);
          k.sealed = true;
          continue;
        }
        auto read = json::open_stored_secret(k.value);
        k.value = std::move(read.clear);
        k.value_unopened = std::move(read.unopened);
        k.sealed = true;
      }
    });
  return store;
}

Result<ProjectsStore> parse_projects_store(std::string_view text) {
  // A byte-order mark is not JSON text; the parser underneath would skip it silently.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return fail("byte-order mark before the JSON text");
  auto doc = json::parse_strict(text, json::kStoreDepth);
  if (!doc) return fail(doc.error());
  return parse_projects_store_json(*doc);
}

}  // namespace wd::api_bench

#pragma once
// A request ready to send or export: every variable reference replaced.
#include <map>
#include <optional>
#include <string>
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
  bool operator==(const ResolvedRequest&) const = default;
};

// Variables by name. Ordered, so that substitution gives the same result on every run.
using VarMap = std::map<std::string, std::string>;

// Replaces every "{{name}}" of each variable by its value; one pass per variable, in name order.
std::string substitute_vars(std::string_view text, const VarMap& vars);

// The variables of the selected folder, then of the project, then of its selected stage (a later
// scope wins), enabled and with a non-blank name, under their trimmed names.
VarMap collect_request_vars(const ProjectsStore& store);

// Copies a request with every text substituted (the method and file paths as stored). A Bearer
// token or Basic password that is held only as an unopened sealed text leaves the copy without
// authorization.
ResolvedRequest resolve_request(const RequestItem& request, const VarMap& vars,
                                const std::optional<std::string>& cookie_header);

}  // namespace wd::api_bench

#pragma once
// A request ready to send or export: every variable reference replaced.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_bench/records.hpp"
#include "i18n/texts.hpp"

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
// The same refusal in the interface language.
std::string unopened_credentials_error(AppLocale lang);

// Variables by name. Ordered, so that substitution gives the same result on every run; looked up
// by the name as it stands in the text, without a copy.
using VarMap = std::map<std::string, std::string, std::less<>>;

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

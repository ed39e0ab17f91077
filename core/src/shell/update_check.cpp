#include "shell/update_check.hpp"

#include "common/http_client.hpp"

namespace wd::shell {

using json::Json;

ToolUpdateRequest update_request_fields(const MakerSettings& settings) {
  ToolUpdateRequest r;
  r.app_id = settings.app_id;
  return r;
}

std::string update_request_body(const ToolUpdateRequest& request) {
  Json j = Json::object();
  j["app_id"] = request.app_id;
  j["platform"] = request.platform;
  j["current_version"] = request.current_version;
  return json::to_compact(j);
}

Result<ToolUpdateCheck> parse_tool_update_check(std::string_view body) {
  auto doc = json::parse_strict(body, json::kPeerDepth);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail(std::string("invalid type: ") + doc->type_name() + ", expected struct ToolUpdateCheck");
  // `latest` is another name of `latest_version`; both at once fill one member twice.
  if (doc->contains("latest") && doc->contains("latest_version")) return fail("duplicate field `latest_version`");
  ToolUpdateCheck r;
  auto strict_bool = [](const Json& v, bool& out) -> std::string {
    if (!v.is_boolean()) return std::string("invalid type: ") + v.type_name() + ", expected a boolean";
    out = v.get<bool>();
    return {};
  };
  json::Reader rd(*doc, "ToolUpdateCheck");
  rd.field("app_id", r.app_id)
      .field("platform", r.platform)
      .field("current_version", r.current_version)
      .with("update_available", [&](const Json& v) { return strict_bool(v, r.update_available); })
      .with("rate_limited", [&](const Json& v) { return strict_bool(v, r.rate_limited); })
      .field("message", r.message)
      .field("latest_version", r.latest_version)
      .field("latest", r.latest_version)
      .field("version", r.version)
      .field("download_page_url", r.download_page_url);
  if (!rd.ok()) return fail(rd.error());
  return r;
}

std::optional<std::string_view> latest_version_text(const ToolUpdateCheck& reply) {
  if (reply.latest_version) {
    if (reply.latest_version->empty()) return std::nullopt;
    return std::string_view(*reply.latest_version);
  }
  if (reply.version && !reply.version->empty()) return std::string_view(*reply.version);
  return std::nullopt;
}

std::optional<std::string_view> download_page_link(const ToolUpdateCheck& reply) {
  if (reply.download_page_url && !reply.download_page_url->empty()) return std::string_view(*reply.download_page_url);
  return std::nullopt;
}

UpdateOutcome check_tool_update(const MakerSettings& settings, const std::atomic<bool>* cancel) {
  if (settings.base_url.empty()) return std::string("no maker service address is set");
  http::Request req;
  req.method = "POST";
  req.url = settings.base_url + "/api/my/tool-updates/check";
  req.headers = {{"Content-Type", "application/json"}};
  req.connect_timeout = settings.connect_timeout;
  req.total_timeout = settings.request_timeout;
  req.body = update_request_body(update_request_fields(settings));
  req.cancel = cancel;
  auto resp = http::send(req);
  if (!resp) return resp.error();
  if (resp->status < 200 || resp->status > 299) return http::status_error(*resp);
  auto reply = parse_tool_update_check(resp->body);
  if (!reply) return reply.error();
  return *reply;
}

bool is_web_address(std::string_view url) {
  auto lower = std::string(url.substr(0, 8));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (lower.rfind("http://", 0) == 0 && url.size() > 7) || (lower.rfind("https://", 0) == 0 && url.size() > 8);
}

}  // namespace wd::shell

// The encrypt algorithm that is the user's own program: one run per value, the value and its
// context as one JSON document on standard input, the cipher text on standard output.
#include <filesystem>

#include <fmt/format.h>

#include "api_bench/encrypt.hpp"
#include "api_bench/text_forms.hpp"
#include "common/json.hpp"
#include "common/seal.hpp"
#include "platform/platform.hpp"

namespace wd::api_bench {

using json::Json;

namespace {

// SIGTERM at the time-out, SIGKILL this much later for what did not end.
constexpr std::chrono::milliseconds kKillGrace{300};

std::string joined_pairs(const auto& rows) {
  std::string out;
  for (const auto& r : rows) {
    if (!r.enabled) continue;
    auto name = trim_ws(r.name);
    if (name.empty()) continue;
    if (!out.empty()) out += '&';
    out += fmt::format("{}={}", name, r.value);
  }
  return out;
}

std::string request_body_text(const ResolvedRequest& r) {
  switch (r.body_kind) {
    case BodyKind::Json:
      return r.body_json;
    case BodyKind::Form:
      return joined_pairs(r.form_fields);
    case BodyKind::Multipart:
      return joined_pairs(r.multipart_fields);
    case BodyKind::Raw:
      return r.body_raw;
    case BodyKind::None:
      break;
  }
  return {};
}

Json row_pairs(const std::vector<NameValueRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows)
    if (r.enabled) out.push_back(Json::array({r.name, r.value}));
  return out;
}

}  // namespace

Result<std::vector<std::string>> program_command(std::string_view program_path) {
  std::string path(trim_ws(program_path));
  std::string ext = ascii_lower(std::filesystem::path(path).extension().string());
  if (ext == ".py") return std::vector<std::string>{"python3", path};
  if (ext == ".ps1") {
    if (!platform::find_program("pwsh")) return fail("PowerShell (pwsh) is not installed");
    return std::vector<std::string>{"pwsh", "-NoProfile", "-File", path};
  }
  if (ext == ".bat" || ext == ".cmd") return fail("batch files run only on Windows");
  return std::vector<std::string>{path};
}

std::string program_input_document(const AlgorithmItem& algorithm, std::string_view field, std::string_view plain,
                                   const VarMap& vars, const ResolvedRequest& request) {
  Json env = Json::object();
  for (const auto& [k, v] : vars) env[k] = v;  // the map is in byte order of the names
  Json doc = Json::object();
  doc["name"] = std::string(field);
  doc["algorithm"] = algorithm.name;
  doc["value"] = std::string(plain);
  doc["env"] = std::move(env);
  Json req = Json::object();
  req["method"] = request.method;
  req["url"] = request.url;
  req["headers"] = row_pairs(request.headers);
  req["query"] = row_pairs(request.query);
  req["body"] = request_body_text(request);
  doc["request"] = std::move(req);
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::string> run_encrypt_program(const AlgorithmItem& algorithm, std::string_view field,
                                        std::string_view plain, const VarMap& vars, const ResolvedRequest& request,
                                        std::chrono::milliseconds timeout) {
  auto name = trim_ws(algorithm.name);
  if (trim_ws(algorithm.program_path).empty())
    return fail(fmt::format("Encrypt: algorithm `{}` has no program path.", name));
  auto argv = program_command(algorithm.program_path);
  if (!argv) return fail(fmt::format("Encrypt: spawn `{}` failed: {}", name, argv.error()));

  platform::ProcessSpec spec;
  spec.argv = std::move(*argv);
  spec.stdin_data = program_input_document(algorithm, field, plain, vars, request);
  spec.timeout = timeout;
  spec.own_process_group = true;
  // The answer is complete when the program exits, whatever it left running.
  spec.end_at_exit = true;
  spec.kill_grace = kKillGrace;
  spec.max_output = kProgramOutputLimit;
  auto run = platform::run_process(spec);
  if (!run) return fail(fmt::format("Encrypt: spawn `{}` failed: {}", name, run.error()));
  if (run->timed_out)
    return fail(fmt::format("Encrypt: program timed out ({}s).",
                            std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  if (run->output_exceeded) return fail("Encrypt: program wrote more than 16 MiB.");
  if (run->exit_code != 0) {
    std::string err = utf8_lossy(run->err);
    auto trimmed = trim_ws(err);
    if (trimmed.empty()) return fail(fmt::format("Encrypt: program `{}` exited {}.", name, run->exit_code));
    return fail(fmt::format("Encrypt: program `{}` exited {}: {}", name, run->exit_code, trimmed));
  }
  // The cipher text goes into a text (a header, a query value, a JSON string): bytes that are no
  // UTF-8 text would go out as other bytes than the program wrote.
  if (!wd::seal::utf8_error(run->out).empty())
    return fail(fmt::format("Encrypt: program `{}` wrote bytes that are not UTF-8 text; write the cipher text as "
                            "base64 or hex.",
                            name));
  return parse_program_output(run->out);
}

Result<std::string> parse_program_output(std::string_view out) {
  auto text = trim_ws(out);
  if (text.empty()) return fail("Encrypt: program wrote no ciphertext.");
  if (text.front() == '{') {
    Json doc = json::parse_lenient(text, json::kPeerDepth).value_or(Json());
    if (doc.is_object()) {
      auto it = doc.find("value");
      if (it != doc.end() && it->is_string()) {
        auto value = it->get<std::string>();
        if (value.empty()) return fail("Encrypt: program JSON `value` is empty.");
        return value;
      }
    }
  }
  return std::string(text);
}

}  // namespace wd::api_bench

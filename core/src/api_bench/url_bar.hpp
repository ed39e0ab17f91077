#pragma once
// What the URL bar does to a request without drawing: a pasted curl or wscat command imported
// into the request, the snapshot a send or a copy works on, and the copied command text (encrypt
// rules applied, program rules included, so it runs as a job).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_bench/commands.hpp"
#include "api_bench/encrypt.hpp"
#include "api_bench/records.hpp"
#include "api_bench/resolve.hpp"

namespace wd::api_bench {

// Method "ws" in any ASCII case, exactly two characters.
bool is_websocket_method(std::string_view method);

// Replaces the request's method, URL, header, query, form and multipart rows, body kind, the
// body texts the command gives and the authentication with those of a pasted command; the name,
// listen and encrypt rules stay. None when the text is no curl or wscat command.
std::optional<CommandKind> apply_pasted_command(RequestItem& request, std::string_view text);

// What Connect opens: the address with the enabled query rows appended (as a send and Copy
// wscat build it), and the handshake headers: the enabled rows with a non-blank name, in order
// (a name given twice twice), then the Authorization of the Basic or Bearer setting. Every text
// has the variables substituted.
struct WebSocketTarget {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};
WebSocketTarget websocket_target(const RequestItem& request, const VarMap& vars);

// Everything a send or a copy needs, taken from the store on the window's thread.
struct RequestSnapshot {
  ResolvedRequest request;                  // variables substituted, Cookie header set
  bool websocket = false;
  EncryptTarget encrypt_target = EncryptTarget::Body;
  std::vector<EncryptRule> encrypt_rules;
  std::vector<AlgorithmItem> algorithms;    // with the built-ins
  VarMap vars;
  std::vector<std::pair<std::string, std::string>> listen_rules;  // enabled, trimmed, non-blank
  ListenTarget listen_target = ListenTarget::Locals;
};
RequestSnapshot snapshot_request(const RequestItem& request, const ProjectItem& project, const VarMap& vars,
                                 const std::optional<std::string>& cookie_header, const SealedVars& sealed = {});
// As above, going on from the URL resolve_url gave for the same request and variables (a send
// that picked its cookies by the URL's host substitutes it once); the snapshot keeps `vars`.
RequestSnapshot snapshot_request(const RequestItem& request, const ProjectItem& project, VarMap vars,
                                 ResolvedUrl url, const std::optional<std::string>& cookie_header,
                                 const SealedVars& sealed = {});

// The command a copy puts on the clipboard: wscat for a WebSocket request (no encryption), else
// curl after the encrypt rules. The error is the rule's "Encrypt: " message.
Result<std::string> build_copy_command(RequestSnapshot snapshot);

}  // namespace wd::api_bench

#pragma once
// The JSON form of FlowYard's records, shared by the store file and the workflow a hub job
// carries. Readers are strict: an unknown key is skipped, a known key twice is refused by the
// strict parser, each value must have its field's exact type, a missing required key fails the
// whole read. A record may also come as an array of its values in field order.
#include <string>

#include "common/json_fwd.hpp"
#include "common/result.hpp"
#include "flow_yard/store.hpp"

namespace wd::flow_yard {

json::Json to_json(const EnvVar& v);
json::Json to_json(const GraphNode& n);
json::Json to_json(const GraphEdge& e);
json::Json to_json(const TriggerRule& t);
json::Json to_json(const Workflow& w);
json::Json to_json(const Project& p);
json::Json to_json(const NodeTiming& t);
json::Json to_json(const RunSample& s);
json::Json to_json(const YardStore& s);
json::Json env_to_json(const std::vector<EnvVar>& env);

// Each gives an empty text on success, else the error ("missing field `env`", ...).
std::string from_json(const json::Json& v, EnvVar& out);
std::string from_json(const json::Json& v, GraphNode& out);
std::string from_json(const json::Json& v, GraphEdge& out);
std::string from_json(const json::Json& v, TriggerRule& out);
std::string from_json(const json::Json& v, Workflow& out);
std::string from_json(const json::Json& v, Project& out);
std::string from_json(const json::Json& v, NodeTiming& out);
std::string from_json(const json::Json& v, RunSample& out);
std::string from_json(const json::Json& v, YardStore& out);
std::string env_from_json(const json::Json& v, std::vector<EnvVar>& out);

// The store file: pretty JSON with two-space indent; parsing refuses trailing text.
std::string store_to_text(const YardStore& store);
Result<YardStore> store_from_text(std::string_view text);

}  // namespace wd::flow_yard

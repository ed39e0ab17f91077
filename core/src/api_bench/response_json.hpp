#pragma once
// JSON form of the response record (the send history's "response" key).
#include "api_bench/response.hpp"
#include "common/json.hpp"

namespace wd::api_bench {

json::Json response_to_json(const HttpResponseView& r);
// Reads one record; every key optional, unknown keys dropped. Returns an error text, empty on
// success.
std::string read_value(const json::Json& v, HttpResponseView& out);

}  // namespace wd::api_bench

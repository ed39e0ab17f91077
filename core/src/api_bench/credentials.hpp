#pragma once
// Stored credentials of requests (the Bearer token and the Basic password): sealed in the file,
// clear in memory.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wd::api_bench {

// The text written to the file: empty for an empty value, otherwise the sealed form. Fails when
// sealing fails; the caller then writes nothing rather than the clear text.
Result<std::string> seal_credential(std::string_view clear);

// The clear value of a stored text: a sealed text opens to its content; any other text (a value
// stored in clear by an older file) is taken unchanged.
std::string open_credential(std::string_view stored);

}  // namespace wd::api_bench

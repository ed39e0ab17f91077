#pragma once
// Standard base64 (RFC 4648 section 4): the standard alphabet with padding.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.hpp"
#include "common/result.hpp"

namespace wd {

using Bytes = std::vector<std::uint8_t>;
// An immutable byte buffer shared by every copy of the record holding it.
using SharedBytes = std::shared_ptr<const Bytes>;

std::string base64_encode(std::string_view bytes);
std::string base64_encode(const Bytes& bytes);

// Strict decoding: length a multiple of four, padding canonical, no characters outside the
// alphabet, and the unused low bits of the last character zero.
Result<Bytes> base64_decode(std::string_view text);

// Reads a stored byte-buffer field: a JSON string holding the bytes in base64; the empty string
// is an empty buffer.
Result<SharedBytes> deserialize_body_raw(const json::Json& value);

}  // namespace wd

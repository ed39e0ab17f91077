#pragma once
// A fast 64-bit checksum of bytes, for cache keys and torn-file checks (not for security).
#include <cstddef>
#include <cstdint>

namespace wd {

std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed = 0x9E3779B97F4A7C15ull);

}  // namespace wd

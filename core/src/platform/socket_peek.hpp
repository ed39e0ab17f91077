#pragma once
// A look at the bytes that have reached a socket, without taking them.
#include <cstddef>
#include <cstdint>

namespace wd::platform {

// Copies at most `max` of the bytes that have reached socket `fd` and are not yet read into
// `out`, leaving them to be read; 0 when there are none or on an error. Never waits.
std::size_t peek_socket(std::intptr_t fd, char* out, std::size_t max);

}  // namespace wd::platform

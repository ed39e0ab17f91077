/*
 * Looks at waiting bytes with MSG_PEEK, so the next ordinary recv on the socket gets the same
 * bytes again.
 */
#include "platform/socket_peek.hpp"

#include <algorithm>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace wd::platform {

#ifdef _WIN32
std::size_t peek_socket(std::intptr_t fd, char* out, std::size_t max) {
  const auto sock = static_cast<SOCKET>(fd);
  u_long ready = 0;  // the socket may block: look only when bytes are there
  if (::ioctlsocket(sock, FIONREAD, &ready) != 0 || ready == 0) return 0;
  const int n = ::recv(sock, out, static_cast<int>(std::min<std::size_t>(max, ready)), MSG_PEEK);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}
#else
std::size_t peek_socket(std::intptr_t fd, char* out, std::size_t max) {
  const ssize_t n = ::recv(static_cast<int>(fd), out, max, MSG_PEEK | MSG_DONTWAIT);
  // A closed connection (0) and a failed call (-1) both give 0, so callers cannot tell them from
  // an idle socket.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}
#endif

}  // namespace wd::platform

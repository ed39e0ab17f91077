#include "platform/socket_owner.hpp"

#ifdef __linux__
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#endif

namespace wd::platform {

#ifdef __linux__

namespace {

// What the lookup found: the owner, no such socket, or no answer (then the table is read).
struct Lookup {
  std::optional<unsigned> uid;
  bool answered = false;
};

Lookup diag_lookup(std::uint32_t peer_address, std::uint16_t peer_port, std::uint32_t our_address,
                   std::uint16_t our_port) {
  Lookup out;
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return out;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg;
  std::memset(&msg, 0, sizeof msg);
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump of the table
  msg.head.nlmsg_seq = 1;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The socket looked for is the peer's: its own end is the peer's address.
  msg.req.id.idiag_sport = htons(peer_port);
  msg.req.id.idiag_dport = htons(our_port);
  msg.req.id.idiag_src[0] = htonl(peer_address);
  msg.req.id.idiag_dst[0] = htonl(our_address);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel;
  std::memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof msg)) {
    ::close(fd);
    return out;
  }
  // The kernel answers while the request is sent: the reply is waiting.
  alignas(nlmsghdr) char reply[4096];
  ssize_t n = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
  ::close(fd);
  if (n <= 0) return out;
  for (auto* head = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(head, static_cast<unsigned>(n));
       head = NLMSG_NEXT(head, n)) {
    if (head->nlmsg_type == NLMSG_ERROR) {
      const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(head));
      // No such socket is an answer; any other refusal leaves it to the table.
      out.answered = err->error == -ENOENT;
      return out;
    }
    if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY || head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
    out.answered = true;
    if (found->idiag_family == AF_INET && found->id.idiag_sport == htons(peer_port) &&
        found->id.idiag_dport == htons(our_port) && found->id.idiag_src[0] == htonl(peer_address) &&
        found->id.idiag_dst[0] == htonl(our_address))
      out.uid = found->idiag_uid;
    return out;
  }
  return out;
}

// The line of /proc/net/tcp whose local address is the peer's and whose remote address is ours.
std::optional<unsigned> table_lookup(std::uint32_t peer_address, std::uint16_t peer_port, std::uint32_t our_address,
                                     std::uint16_t our_port) {
  auto hex_of = [](std::uint32_t address, std::uint16_t port) {
    char text[32];
    // The kernel prints the address as the 32-bit value in memory order, then the port.
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(htonl(address)), static_cast<unsigned>(port));
    return std::string(text);
  };
  const std::string local = hex_of(peer_address, peer_port), remote = hex_of(our_address, our_port);
  std::FILE* f = std::fopen("/proc/net/tcp", "r");
  if (!f) return std::nullopt;
  std::optional<unsigned> uid;
  char line[512];
  while (!uid && std::fgets(line, sizeof line, f)) {
    char l[64], r[64];
    unsigned st = 0, owner = 0;
    // "sl local rem st tx:rx tr:when retrnsmt uid ..."
    if (std::sscanf(line, " %*s %63s %63s %x %*s %*s %*s %u", l, r, &st, &owner) == 4 && local == l && remote == r)
      uid = owner;
  }
  std::fclose(f);
  return uid;
}

}  // namespace

std::optional<unsigned> tcp_peer_uid(std::uint32_t peer_address, std::uint16_t peer_port, std::uint32_t our_address,
                                     std::uint16_t our_port) {
  const Lookup quick = diag_lookup(peer_address, peer_port, our_address, our_port);
  if (quick.answered) return quick.uid;
  return table_lookup(peer_address, peer_port, our_address, our_port);
}

unsigned current_uid() { return ::getuid(); }

#else

std::optional<unsigned> tcp_peer_uid(std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t) { return std::nullopt; }
unsigned current_uid() { return 0; }

#endif

}  // namespace wd::platform

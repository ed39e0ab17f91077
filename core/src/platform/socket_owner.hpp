#pragma once
// Which local user holds the other end of a TCP connection made on this machine, from the
// system's socket table (on Linux one exact lookup through the socket-diagnostics netlink, with
// /proc/net/tcp read through when that is not available).
#include <cstdint>
#include <optional>

namespace wd::platform {

// The user id owning the IPv4 socket whose own end is `peer_address:peer_port` and whose other
// end is `our_address:our_port` (addresses and ports in host order); none when there is no such
// socket or the system does not say.
std::optional<unsigned> tcp_peer_uid(std::uint32_t peer_address, std::uint16_t peer_port, std::uint32_t our_address,
                                     std::uint16_t our_port);

// The user this program runs as, in the ids `tcp_peer_uid` gives.
unsigned current_uid();

}  // namespace wd::platform

/*
 * Queues networks with their values and turns them into one binary file on request. add stores an
 * entry; write goes over the entries once to build a bit trie and encode the values, then puts out
 * tree, 16 zero bytes, data, marker and metadata in that order. Tree records are 24 bits wide, so
 * node count plus data offsets must stay below 2^24.
 */
#pragma once
// Writes small MaxMind-format (MMDB 2.0) IPv4 databases for tests: a search tree of prefixes,
// a data section of maps and strings, and the metadata block.
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wd::testing {

// A data value: a text or a map of texts to values.
struct MmdbValue {
  std::variant<std::string, std::vector<std::pair<std::string, MmdbValue>>> v;
  static MmdbValue text(std::string s) { return {std::move(s)}; }
  static MmdbValue map(std::vector<std::pair<std::string, MmdbValue>> m) { return {std::move(m)}; }
};

class MmdbWriter {
 public:
  void add(std::uint32_t network, int prefix_len, MmdbValue value) {
    entries_.push_back({network, prefix_len, std::move(value)});
  }

  void write(const std::string& path) const {
    // Trie over the address bits.
    struct Node {
      int child[2] = {-1, -1};
      int data[2] = {-1, -1};
    };
    std::vector<Node> nodes(1);
    std::vector<std::string> encoded;
    for (const auto& e : entries_) {
      int at = 0;
      for (int bit = 0; bit < e.prefix_len; ++bit) {
        int b = (e.network >> (31 - bit)) & 1;
        if (bit == e.prefix_len - 1) {
          nodes[static_cast<std::size_t>(at)].data[b] = static_cast<int>(encoded.size());
        } else {
          if (nodes[static_cast<std::size_t>(at)].child[b] < 0) {
            // The size before growth is the new node's index. Nodes are reached by index because
            // emplace_back may move them.
            nodes[static_cast<std::size_t>(at)].child[b] = static_cast<int>(nodes.size());
            nodes.emplace_back();
          }
          at = nodes[static_cast<std::size_t>(at)].child[b];
        }
      }
      encoded.push_back(encode(e.value));
    }
    std::string data;
    std::vector<std::uint32_t> offsets;
    for (const auto& d : encoded) {
      offsets.push_back(static_cast<std::uint32_t>(data.size()));
      data += d;
    }
    const auto count = static_cast<std::uint32_t>(nodes.size());
    std::string out;
    auto put24 = [&](std::uint32_t v) {
      out += static_cast<char>((v >> 16) & 0xFF);
      out += static_cast<char>((v >> 8) & 0xFF);
      out += static_cast<char>(v & 0xFF);
    };
    for (const auto& n : nodes) {
      for (int b = 0; b < 2; ++b) {
        // A record above the node count points to data: with 8 nodes, offset 0 is written as 24,
        // which also skips the 16-byte gap.
        if (n.data[b] >= 0) put24(count + 16 + offsets[static_cast<std::size_t>(n.data[b])]);
        else if (n.child[b] >= 0) put24(static_cast<std::uint32_t>(n.child[b]));
        else put24(count);  // empty
      }
    }
    out += std::string(16, '\0');
    out += data;
    out += "\xAB\xCD\xEF" "MaxMind.com";
    std::string meta;
    // The count must match the nine key and value pairs that follow.
    meta += map_head(9);
    meta += str("node_count") + uint_value(6, count);
    meta += str("record_size") + uint_value(5, 24);
    meta += str("ip_version") + uint_value(5, 4);
    meta += str("database_type") + str("Test-City");
    // Types above 7 take a second byte holding the type minus 7, here 4 for an array; build_epoch
    // uses 2 for a 64-bit integer.
    meta += str("languages") + std::string{static_cast<char>(1), static_cast<char>(4)} + str("en");
    meta += str("binary_format_major_version") + uint_value(5, 2);
    meta += str("binary_format_minor_version") + uint_value(5, 0);
    meta += str("build_epoch") + std::string{static_cast<char>(8), static_cast<char>(2)} + std::string("\0\0\0\0\x60\0\0\0", 8);
    meta += str("description") + map_head(1) + str("en") + str("test");
    out += meta;
    std::ofstream(path, std::ios::binary) << out;
  }

 private:
  struct Entry {
    std::uint32_t network;
    int prefix_len;
    MmdbValue value;
  };

  // Sizes from 29 to 284 take an extra byte: 30 characters give the head 0x5D followed by 0x01.
  static std::string str(const std::string& s) {
    std::string out;
    if (s.size() < 29) {
      out += static_cast<char>((2 << 5) | s.size());
    } else {
      out += static_cast<char>((2 << 5) | 29);
      out += static_cast<char>(s.size() - 29);
    }
    return out + s;
  }
  static std::string map_head(std::size_t n) { return std::string(1, static_cast<char>((7 << 5) | n)); }
  // Big-endian with leading zero bytes dropped: type 5 and value 24 give 0xA1 0x18, and 0 gives a
  // head with no payload.
  static std::string uint_value(int type, std::uint32_t v) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
      if (!bytes.empty() || ((v >> shift) & 0xFF) != 0) bytes += static_cast<char>((v >> shift) & 0xFF);
    return std::string(1, static_cast<char>((type << 5) | bytes.size())) + bytes;
  }
  static std::string encode(const MmdbValue& v) {
    if (const auto* s = std::get_if<std::string>(&v.v)) return str(*s);
    const auto& m = std::get<std::vector<std::pair<std::string, MmdbValue>>>(v.v);
    std::string out = map_head(m.size());
    for (const auto& [k, val] : m) out += str(k) + encode(val);
    return out;
  }

  std::vector<Entry> entries_;
};

}  // namespace wd::testing

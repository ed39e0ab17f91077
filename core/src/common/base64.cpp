/*
 * Turns bytes into base64 text and back, three bytes to four symbols. One alphabet serves both
 * ways: encoding indexes it directly, decoding uses a reverse table built from it at compile time.
 * Decoding reports bad input as a failed result, which the JSON field reader passes on to its
 * caller.
 */
#include "common/base64.hpp"

#include <array>

#include "common/json.hpp"

namespace wd {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet for all 256 byte values. The fill with -1 comes first because 0 is a real
// value, that of 'A'; '=' stays at -1 too, so the decoder must handle padding before its lookup.
constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

template <class Data>
std::string encode(const Data& in) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The step through unsigned char matters where char is signed: 0xFF would otherwise widen to
  // 0xFFFFFFFF and spill into the neighbouring bytes of the group.
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    // "Man" is 0x4D616E, cut into 19, 22, 5 and 46, which gives "TWFu".
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  // One byte left fills two symbols, the second with four zero bits at its end: "M" gives 19 and
  // 16, so "TQ==".
  if (rest == 1) {
    std::uint32_t v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes); }
std::string base64_encode(const Bytes& bytes) { return encode(bytes); }

Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("Invalid base64 length");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    int v[4];
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding only at the end of the last quantum, and at most two.
        if (!last || k < 2) return fail("Invalid base64 padding");
        ++pad;
        v[k] = 0;
        continue;
      }
      // A symbol after '=' within the group, as in "TQ=u", is refused.
      if (pad > 0) return fail("Invalid base64 padding");
      int d = kTable[static_cast<unsigned char>(c)];
      if (d < 0) return fail(std::string("Invalid base64 symbol at offset ") + std::to_string(i + k));
      v[k] = d;
    }
    std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // One byte uses only the top two bits of the second symbol. "TQ==" (Q is 16) passes and "TR=="
    // (17) is refused, so two texts never decode to the same bytes.
    if (pad == 2 && (v[1] & 0x0F) != 0) return fail("Invalid base64 last symbol (non-zero trailing bits)");
    if (pad == 1 && (v[2] & 0x03) != 0) return fail("Invalid base64 last symbol (non-zero trailing bits)");
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
  }
  return out;
}

Result<SharedBytes> deserialize_body_raw(const json::Json& value) {
  if (!value.is_string()) return fail(std::string("expected a base64 string, found ") + value.type_name());
  const auto& s = value.get_ref<const std::string&>();
  // An empty field yields a non-null pointer to an empty buffer, so success never carries a null.
  if (s.empty()) return std::make_shared<const Bytes>();
  auto decoded = base64_decode(s);
  if (!decoded) return fail(decoded.error());
  return std::make_shared<const Bytes>(std::move(*decoded));
}

}  // namespace wd

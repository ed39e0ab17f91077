#include "api_bench/credentials.hpp"

#include "common/base64.hpp"
#include "common/seal.hpp"

namespace wd::api_bench {

Result<std::string> seal_credential(std::string_view clear) {
  if (clear.empty()) return std::string();
  auto sealed = wd::seal::seal(clear);
  if (!sealed) {
    const char* what = sealed.error().kind == wd::seal::SealError::CryptoInit ? "Crypto init failed: " : "Encrypt failed: ";
    return fail(what + sealed.error().detail);
  }
  return std::move(*sealed);
}

bool has_sealed_form(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  // Sealed bytes are random, so their base64 mixes upper and lower case letters beyond a-f. Tokens
  // people paste are often hex (valid base64 too): such a text is a plain value, not a seal.
  bool upper = false, lower = false, beyond_hex = false;
  for (char c : text) {
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
    beyond_hex = beyond_hex || !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  }
  if (!upper || !lower || !beyond_hex) return false;
  auto bytes = base64_decode(text);
  return bytes && bytes->size() >= wd::seal::kNonceLength + wd::seal::kTagLength;
}

OpenedCredential read_credential(std::string_view stored) {
  OpenedCredential out;
  if (stored.empty()) return out;
  if (auto opened = wd::seal::open(stored)) {
    out.clear = std::move(*opened);
  } else if (has_sealed_form(stored)) {
    out.unopened = std::string(stored);
  } else {
    out.clear = std::string(stored);
  }
  return out;
}

Result<std::string> write_credential(std::string_view clear, std::string_view unopened) {
  if (clear.empty() && !unopened.empty()) return std::string(unopened);
  return seal_credential(clear);
}

std::string open_credential(std::string_view stored) { return read_credential(stored).clear; }

}  // namespace wd::api_bench

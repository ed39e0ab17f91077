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

bool has_sealed_form(std::string_view text) { return seal::has_sealed_form(text); }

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

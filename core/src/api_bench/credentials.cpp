#include "api_bench/credentials.hpp"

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

std::string open_credential(std::string_view stored) {
  if (stored.empty()) return {};
  auto opened = wd::seal::open(stored);
  return opened ? std::move(*opened) : std::string(stored);
}

}  // namespace wd::api_bench

/*
 * Passes stored credentials through the sealing helpers, keeping a sealed text that does not open
 * apart from the clear value so that it can be written back.
 */
#include "api_bench/credentials.hpp"

#include "common/json_sealed.hpp"
#include "common/seal.hpp"

namespace wd::api_bench {

Result<std::string> seal_credential(std::string_view clear) { return json::stored_secret(clear, {}); }

bool has_sealed_form(std::string_view text) { return seal::has_sealed_form(text); }

OpenedCredential read_credential(std::string_view stored) {
  json::OpenedSecret read = json::open_stored_secret(stored);
  return OpenedCredential{std::move(read.clear), std::move(read.unopened)};
}

Result<std::string> write_credential(std::string_view clear, std::string_view unopened) {
  return json::stored_secret(clear, unopened);
}

// Drops the unopened text, so code that will write the credential back needs read_credential
// instead.
std::string open_credential(std::string_view stored) { return read_credential(stored).clear; }

}  // namespace wd::api_bench

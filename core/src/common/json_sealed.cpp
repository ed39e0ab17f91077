/*
 * Splits a stored secret into clear or unopened text on reading, and picks or seals the text to
 * store on writing.
 */
#include "common/json_sealed.hpp"

#include "common/seal.hpp"

namespace wd::json {

OpenedSecret open_stored_secret(std::string_view stored) {
  OpenedSecret out;
  if (stored.empty()) return out;
  if (auto opened = seal::open(stored)) {
    out.clear = std::move(*opened);
  } else if (seal::has_sealed_form(stored)) {
    // Putting this text in clear would make stored_secret seal it a second time.
    out.unopened = std::string(stored);
  } else {
    out.clear = std::string(stored);
  }
  return out;
}

Result<std::string> stored_secret(std::string_view clear, std::string_view unopened) {
  // A non-empty clear wins over unopened; emptying clear alone leaves an unopened secret stored.
  if (clear.empty()) return std::string(unopened);
  auto sealed = seal::seal(clear);
  if (!sealed) {
    const char* what = sealed.error().kind == seal::SealError::CryptoInit ? "Crypto init failed: " : "Encrypt failed: ";
    return fail(what + sealed.error().detail);
  }
  return std::move(*sealed);
}

Json write_member(const std::string& v, const Resealed&, WriteErrors&) { return Json(seal::upgrade_sealed(v)); }

}  // namespace wd::json

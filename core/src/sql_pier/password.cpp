/*
 * Seals a plain password into text, and turns a stored connection item back into the parameters
 * used to connect. Both directions go through the seal module, whose error kinds are turned into
 * message text here.
 */
#include "sql_pier/password.hpp"

namespace wd::sql_pier {

seal::Bytes derive_password_key() { return seal::sealing_key(); }

Result<std::string> encrypt_password(std::string_view password) {
  auto key = derive_password_key();
  auto sealed = seal::seal(password, key);
  if (sealed) return std::move(*sealed);
  const auto& f = sealed.error();
  if (f.kind == seal::SealError::CryptoInit) return fail("Crypto init failed: " + f.detail);
  return fail("Encrypt failed: " + f.detail);
}

Result<ConnectionParams> decrypt_password(const ConnectionItem& item) {
  std::string password;
  // An item with no sealed text skips opening altogether and yields an empty password, not an
  // error.
  if (!item.password_enc.empty()) {
    // No key is passed, unlike when sealing, so the choice of key to try is left to seal::open.
    auto opened = seal::open(item.password_enc);
    if (!opened) {
      const auto& f = opened.error();
      switch (f.kind) {
        case seal::OpenError::CryptoInit: return fail("Crypto init failed: " + f.detail);
        case seal::OpenError::Decode: return fail("Decode password failed: " + f.detail);
        case seal::OpenError::Corrupt: return fail("Corrupt password blob.");
        case seal::OpenError::Decrypt: {
          // The reason carries no final dot; one is added below, and an empty reason gives the
          // short message.
          const std::string_view why = seal::unopened_reason();
          return fail(why.empty() ? std::string("Decrypt password failed.")
                                  : "Decrypt password failed: " + std::string(why) + ".");
        }
        case seal::OpenError::Utf8: return fail("Password utf8 failed: " + f.detail);
      }
    }
    password = std::move(*opened);
  }
  ConnectionParams p;
  p.host = item.host;
  p.port = item.port;
  p.user = item.user;
  p.password = std::move(password);
  p.database = item.default_database;
  p.engine = item.engine;
  return p;
}

}  // namespace wd::sql_pier

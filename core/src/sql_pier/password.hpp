#pragma once
// Sealing and opening of stored connection passwords.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/seal.hpp"
#include "sql_pier/records.hpp"

namespace wd::sql_pier {

// The 32-byte sealing key in force (the keyring key, or the built-in key where there is none).
seal::Bytes derive_password_key();

// The sealed text of `password`, or "Crypto init failed: {}" / "Encrypt failed: {}".
Result<std::string> encrypt_password(std::string_view password);

// The connection's run-time parameters with its password opened; the database is the item's
// default database. A password sealed under the built-in key still opens while the keyring key is
// in force. Errors: "Decode password failed: {}", "Corrupt password blob.",
// "Decrypt password failed." (with ": altered, or sealed under the desktop keyring, which is not
// available now" before the dot while the built-in key is in force), "Password utf8 failed: {}",
// "Crypto init failed: {}".
Result<ConnectionParams> decrypt_password(const ConnectionItem& item);

}  // namespace wd::sql_pier

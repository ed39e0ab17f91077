#pragma once
// Secrets in stored records: clear in memory, sealed in the file.
//
//   json::field("token", &Server::token, json::sealed(&Server::token_unopened))
//
// reads a sealed text into `token` (a text not in the sealed form is a value an older file kept
// in the clear, taken as it is); one in the sealed form that does not open under the keys at hand
// is kept byte for byte in `token_unopened` while `token` stays empty, and is written back
// unchanged until a new value is entered. Writing seals `token`; when sealing fails the record
// is not written (try_write_record gives the failure): a secret never reaches the file in clear.
//
//   json::field("key_enc", &Key::key_enc, json::resealed)
//
// is a text kept sealed in memory too, written as seal::upgrade_sealed gives it (sealed again
// under the keyring key once that is in force).
#include <string>
#include <string_view>

#include "common/json_record.hpp"

namespace wd::json {

// A stored secret as read.
struct OpenedSecret {
  // What a sealed text opens to, or a text not in the sealed form unchanged.
  std::string clear;
  // A text in the sealed form that does not open under the keys at hand; `clear` is empty then.
  std::string unopened;
};
OpenedSecret open_stored_secret(std::string_view stored);

// The text to store for a secret: the unopened text unchanged while no new value was entered,
// the empty text for an empty value, otherwise the sealed value ("Crypto init failed: …" or
// "Encrypt failed: …" when sealing fails).
Result<std::string> stored_secret(std::string_view clear, std::string_view unopened);

template <class R>
struct SealedSpelling {
  std::string R::*unopened;
};
template <class R>
constexpr SealedSpelling<R> sealed(std::string R::*unopened) {
  return SealedSpelling<R>{unopened};
}

template <class R>
Json write_field(const R& rec, const FieldDesc<R, std::string, SealedSpelling<R>>& f, WriteErrors& errors) {
  auto text = stored_secret(rec.*(f.member), rec.*(f.how.unopened));
  if (!text) {
    errors.add(std::string(f.key) + ": " + text.error());
    return Json(nullptr);
  }
  return Json(std::move(*text));
}

template <class W, class R>
std::string read_field(const Json& j, R& rec, const FieldDesc<R, std::string, SealedSpelling<R>>& f) {
  std::string stored;
  if (auto err = W::scalar(j, stored); !err.empty()) return err;
  OpenedSecret read = open_stored_secret(stored);
  rec.*(f.member) = std::move(read.clear);
  rec.*(f.how.unopened) = std::move(read.unopened);
  return {};
}

struct Resealed {};
inline constexpr Resealed resealed{};

Json write_member(const std::string& v, const Resealed&, WriteErrors&);
template <class W>
std::string read_member(const Json& j, std::string& out, const Resealed&) {
  return W::scalar(j, out);
}

}  // namespace wd::json

/*
 * Encrypts texts into base64 strings and opens them again, with the key taken from process-wide
 * state behind one mutex. resolve_key fills that state from the keyring; while it holds no key,
 * sealing_key derives one from the context text on each call. seal joins a fresh nonce to the
 * cipher's output, and open splits the two again and checks that the result is UTF-8. The
 * one-argument open, upgrade_sealed and sealed_with_built_in go through open_with, which adds the
 * second try under the derived key. Failures come back as values, not exceptions.
 */
#include "common/seal.hpp"
#include "common/reseal.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "common/base64.hpp"
#include "common/keyring.hpp"
#include "common/json.hpp"

// A build can set its own default; stored secrets open only under the text they were sealed with.
#ifndef WORKDECK_SEAL_CONTEXT_DEFAULT
#define WORKDECK_SEAL_CONTEXT_DEFAULT "Workdeck sealed secrets v1 key"
#endif

namespace wd::seal {

// Takes the oldest queued error, then drops the rest, so that leftovers of this failure are not
// reported for a later call on the same thread.
std::string openssl_error(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

namespace {

// Lets unique_ptr free the context, so the early returns in encrypt and decrypt need no clean-up
// of their own.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

std::string default_context() { return WORKDECK_SEAL_CONTEXT_DEFAULT; }

std::string context_text() {
  const char* env = std::getenv("WORKDECK_SEAL_CONTEXT");
  if (env && *env) return env;
  return default_context();
}

Bytes derive_key() { return derive_key(context_text()); }

// Hashes exactly the bytes of the view, with no terminator. The digest is 32 bytes, the length
// new_aes_gcm demands. A changed context gives another key, and texts sealed under the former one
// no longer open with it.
Bytes derive_key(std::string_view context) {
  Bytes key(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(context.data()), context.size(), key.data());
  return key;
}

namespace {

// The key in force. Empty until resolve_key found the keyring key.
struct KeyState {
  // Guards both fields below; hold it only for short reads and writes, not during keyring calls.
  std::mutex mu;
  // No value means the built-in key is in force; key_source and sealing_key both decide by this
  // alone.
  std::optional<Bytes> keyring;
  bool notice = false;
};
// One instance for the process, built on first use; C++ makes that initialisation safe against
// concurrent first calls.
KeyState& key_state() {
  static KeyState s;
  return s;
}

// The keyring key: found, or made and stored. None when the Secret Service does not serve it
// (or its client library cannot be loaded).
std::optional<Bytes> keyring_key(std::chrono::milliseconds timeout) {
  auto lib = keyring::library();
  if (!lib) return std::nullopt;
  // One deadline covers lookup and store together: with 2000 ms, a lookup that took 1500 leaves
  // about 500 for the store.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Never below 1, so a deadline already passed does not hand a zero or negative wait to the
    // keyring calls.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(ms.count(), 1));
  };
  char* value = nullptr;
  // 1 with a value means an item was found and 0 that there is none. Any other result leaves the
  // key empty and stores nothing, so a failed lookup does not create a new key.
  const int found = (*lib)->lookup(left(), &value);
  std::optional<Bytes> key;
  if (found == 1 && value) {
    // An item that is not a key of ours is left alone: the built-in key is used instead.
    auto bytes = base64_decode(value);
    if (bytes && bytes->size() == kKeyLength) key = std::move(*bytes);
  } else if (found == 0) {
    // First use: a fresh random key, in force only once the keyring holds it.
    auto fresh = random_bytes(kKeyLength);
    if (fresh) {
      std::string text = base64_encode(*fresh);
      // The key is taken only after a successful store. Otherwise secrets would be sealed under a
      // key that is gone when the process ends.
      if ((*lib)->store(text.c_str(), left())) key = std::move(*fresh);
      // Wipes the encoded copy of the key, which the string's destructor would leave in freed
      // memory.
      OPENSSL_cleanse(text.data(), text.size());
    }
  }
  (*lib)->free_text(value);
  (*lib)->disconnect();
  return key;
}

// Declared ahead because open, upgrade_sealed and sealed_with_built_in call it before its
// definition further down.
tl::expected<std::string, Failure<OpenError>> open_with(std::string_view sealed, std::span<const std::uint8_t> key,
                                                        bool* with_built_in);

}  // namespace

// Whether a session bus can be reached at all. Without one nothing is asked, so that no bus is
// started on the side (D-Bus autolaunch) just to find that no keyring runs.
static bool session_bus_known() {
  // An address that is set counts as a bus without being tried; a dead one shows up later as a
  // failed lookup.
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) return false;
  std::string socket = std::string(run) + "/bus";
  // Checks only that the path exists, for example /run/user/1000/bus, not that something listens
  // there.
  return ::access(socket.c_str(), F_OK) == 0;
}

// The keyring is asked before the lock is taken, so other threads can go on sealing with the key
// in force instead of waiting out the timeout. Each call replaces the earlier result.
KeySource resolve_key(std::chrono::milliseconds timeout) {
  std::optional<Bytes> key;
  if (session_bus_known()) key = keyring_key(timeout);
  auto& s = key_state();
  std::lock_guard lock(s.mu);
  s.keyring = std::move(key);
  // Tests the stored key, not the local one: a moved-from optional still counts as holding a
  // value.
  s.notice = !s.keyring;
  return s.keyring ? KeySource::Keyring : KeySource::BuiltIn;
}

KeySource key_source() {
  auto& s = key_state();
  std::lock_guard lock(s.mu);
  return s.keyring ? KeySource::Keyring : KeySource::BuiltIn;
}

std::string_view unopened_reason() {
  return key_source() == KeySource::BuiltIn ? kKeyringUnavailable : std::string_view();
}

// Returns a copy, so the caller's key stays valid after the lock is released, whatever resolve_key
// does next. derive_key may run under the lock because it does not touch the key state.
Bytes sealing_key() {
  auto& s = key_state();
  std::lock_guard lock(s.mu);
  if (s.keyring) return *s.keyring;
  return derive_key();
}

// Reads and resets under one lock, so two threads asking together cannot both get true for one
// fallback.
bool take_keyring_notice() {
  auto& s = key_state();
  std::lock_guard lock(s.mu);
  bool n = s.notice;
  s.notice = false;
  return n;
}

// A count of 0 gives an empty result without asking the generator.
Result<Bytes> random_bytes(std::size_t count) {
  Bytes out(count);
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
    return fail(openssl_error("random source failed"));
  return out;
}

// The length check here is what lets encrypt and decrypt pass key_ to OpenSSL as a bare pointer,
// without a size.
Result<AesGcm> new_aes_gcm(std::span<const std::uint8_t> key) {
  if (key.size() != kKeyLength) return fail("Invalid Length");
  AesGcm cipher;
  cipher.key_.assign(key.begin(), key.end());
  return cipher;
}

namespace {
// Each length other than 16 selects AES-256, which holds because the two makers admit only 16 and
// 32 bytes.
const EVP_CIPHER* gcm_cipher(std::size_t key_length) {
  return key_length == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
}
}  // namespace

Result<AesGcm> new_aes128_gcm(std::span<const std::uint8_t> key) {
  if (key.size() != 16) return fail("Invalid Length");
  AesGcm cipher;
  cipher.key_.assign(key.begin(), key.end());
  return cipher;
}

Result<Bytes> AesGcm::encrypt(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext) const {
  if (nonce.size() != kNonceLength) return fail("nonce must be 12 bytes");
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(openssl_error("cipher context"));
  // The order matters: choose the cipher, set the nonce length, then give key and nonce. The null
  // cipher in the last call keeps the one already chosen.
  if (EVP_EncryptInit_ex(ctx.get(), gcm_cipher(key_.size()), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLength), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nonce.data()) != 1)
    return fail(openssl_error("cipher set-up failed"));
  // Sized for both parts: 5 bytes of plaintext give 21, with the tag at offsets 5 to 20.
  Bytes out(plaintext.size() + kTagLength);
  int len = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    return fail(openssl_error("encryption failed"));
  int tail = 0;
  // GCM adds no padding, so this writes no bytes, but it completes the tag that the next call
  // reads.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1) return fail(openssl_error("encryption failed"));
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength),
                          out.data() + plaintext.size()) != 1)
    return fail(openssl_error("tag failed"));
  return out;
}

Result<Bytes> AesGcm::decrypt(std::span<const std::uint8_t> nonce,
                              std::span<const std::uint8_t> ciphertext_and_tag) const {
  if (nonce.size() != kNonceLength) return fail("nonce must be 12 bytes");
  if (ciphertext_and_tag.size() < kTagLength) return fail("input shorter than the tag");
  // An input of exactly 16 bytes is a tag alone: n is 0, the update is skipped and the tag is
  // still checked.
  std::size_t n = ciphertext_and_tag.size() - kTagLength;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(openssl_error("cipher context"));
  if (EVP_DecryptInit_ex(ctx.get(), gcm_cipher(key_.size()), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLength), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nonce.data()) != 1)
    return fail(openssl_error("cipher set-up failed"));
  Bytes out(n);
  int len = 0;
  if (n > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext_and_tag.data(), static_cast<int>(n)) != 1)
    return fail(openssl_error("decryption failed"));
  // Copied because the control call takes a pointer to non-const data. The tag must be set before
  // the final step, which compares it.
  Bytes tag(ciphertext_and_tag.begin() + static_cast<std::ptrdiff_t>(n), ciphertext_and_tag.end());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag.data()) != 1)
    return fail(openssl_error("tag failed"));
  int tail = 0;
  // Until this succeeds the bytes in `out` are unauthenticated, so they are returned only past
  // this point.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1) {
    ERR_clear_error();
    return fail("authentication failed");
  }
  return out;
}

tl::expected<std::string, Failure<SealError>> seal(std::string_view secret) {
  auto key = sealing_key();
  return seal(secret, key);
}

tl::expected<std::string, Failure<SealError>> seal(std::string_view secret, std::span<const std::uint8_t> key) {
  using Out = tl::expected<std::string, Failure<SealError>>;
  auto cipher = new_aes_gcm(key);
  if (!cipher) return Out(tl::unexpect, Failure<SealError>{SealError::CryptoInit, cipher.error()});
  // GCM needs a different nonce for each message under one key. It also makes the same secret seal
  // to a different text each time.
  auto nonce = random_bytes(kNonceLength);
  if (!nonce) return Out(tl::unexpect, Failure<SealError>{SealError::Encrypt, nonce.error()});
  auto body = cipher->encrypt(*nonce, {reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()});
  if (!body) return Out(tl::unexpect, Failure<SealError>{SealError::Encrypt, body.error()});
  Bytes blob = std::move(*nonce);
  // A 5-byte secret gives 12 + 5 + 16 = 33 bytes, which is 44 base64 characters.
  blob.insert(blob.end(), body->begin(), body->end());
  return base64_encode(blob);
}

tl::expected<std::string, Failure<OpenError>> open(std::string_view sealed) {
  bool built_in = false;
  return open_with(sealed, sealing_key(), &built_in);
}

// `built_in` stays false when the key in force opened the text, so only texts that needed the
// second try are sealed again.
std::string upgrade_sealed(std::string_view stored) {
  if (stored.empty() || key_source() != KeySource::Keyring) return std::string(stored);
  bool built_in = false;
  auto opened = open_with(stored, sealing_key(), &built_in);
  if (!opened || !built_in) return std::string(stored);
  auto resealed = seal(*opened);
  OPENSSL_cleanse(opened->data(), opened->size());
  return resealed ? std::move(*resealed) : std::string(stored);
}

bool sealed_with_built_in(std::string_view stored) {
  // The shape test comes before any decryption, so ordinary strings in a document cost little.
  if (stored.empty() || key_source() != KeySource::Keyring || !has_sealed_form(stored)) return false;
  bool built_in = false;
  auto opened = open_with(stored, sealing_key(), &built_in);
  if (opened) OPENSSL_cleanse(opened->data(), opened->size());
  return opened && built_in;
}

// Walks nested arrays and objects and stops at the first hit. Iterating an object yields its
// values, so member names are not tested.
bool holds_built_in_sealed(const json::Json& doc) {
  if (key_source() != KeySource::Keyring) return false;
  if (doc.is_string()) return sealed_with_built_in(doc.get_ref<const std::string&>());
  if (doc.is_array() || doc.is_object())
    for (const auto& item : doc)
      if (holds_built_in_sealed(item)) return true;
  return false;
}

namespace {

// Opens under `key`; when that is the keyring key and authentication fails, under the built-in
// key too (`with_built_in` tells which one opened it).
tl::expected<std::string, Failure<OpenError>> open_with(std::string_view sealed, std::span<const std::uint8_t> key,
                                                        bool* with_built_in) {
  auto r = open(sealed, key);
  // Only a failed authentication is worth a second key; bad base64 or a blob too short would fail
  // the same way again.
  if (r || r.error().kind != OpenError::Decrypt || key_source() != KeySource::Keyring) return r;
  auto legacy = derive_key();
  auto old = open(sealed, legacy);
  // Reports the first failure, the one under the key in force, not that of the second try.
  if (!old) return r;
  *with_built_in = true;
  return old;
}

}  // namespace

tl::expected<std::string, Failure<OpenError>> open(std::string_view sealed, std::span<const std::uint8_t> key) {
  using Out = tl::expected<std::string, Failure<OpenError>>;
  auto blob = base64_decode(sealed);
  if (!blob) return Out(tl::unexpect, Failure<OpenError>{OpenError::Decode, blob.error()});
  // Blobs of 13 to 27 bytes pass here but are too short for a tag, so decrypt rejects them and
  // they count as Decrypt.
  if (blob->size() <= kNonceLength) return Out(tl::unexpect, Failure<OpenError>{OpenError::Corrupt, {}});
  auto cipher = new_aes_gcm(key);
  if (!cipher) return Out(tl::unexpect, Failure<OpenError>{OpenError::CryptoInit, cipher.error()});
  std::span<const std::uint8_t> all(*blob);
  auto plain = cipher->decrypt(all.first(kNonceLength), all.subspan(kNonceLength));
  if (!plain) return Out(tl::unexpect, Failure<OpenError>{OpenError::Decrypt, plain.error()});
  std::string text(plain->begin(), plain->end());
  if (auto why = utf8_error(text); !why.empty())
    return Out(tl::unexpect, Failure<OpenError>{OpenError::Utf8, std::move(why)});
  return text;
}

// Decodes each sequence to its code point and names the index of its lead byte on failure. E2 82
// AC gives 0x02, 0x82, then 0x20AC, and is accepted.
std::string utf8_error(std::string_view s) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto bad = [&](std::size_t pos) {
    return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(pos);
  };
  while (i < s.size()) {
    unsigned char c = at(i);
    std::size_t need;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      // C0 and C1 are refused as lead bytes because they could only encode values below 0x80; that
      // is why the overlong test below skips two-byte sequences.
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3, cp = c & 0x07;
    } else {
      return bad(i);
    }
    // Keeps at(i + k) within the text: a C3 as the last of two bytes has i = 1 and need = 1, and 2
    // >= 2 reports it as incomplete.
    if (i + need >= s.size()) {
      return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    }
    for (std::size_t k = 1; k <= need; ++k) {
      unsigned char d = at(i + k);
      if ((d & 0xC0) != 0x80) return bad(i);
      cp = (cp << 6) | (d & 0x3F);
    }
    bool overlong = (need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000);
    bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (overlong || surrogate || cp > 0x10FFFF) return bad(i);
    i += need + 1;
  }
  return {};
}

bool has_sealed_form(std::string_view text) {
  // 40 is the base64 length of the smallest blob: 28 bytes make ten groups of four characters.
  if (text.size() % 4 != 0 || text.size() < 40) return false;
  bool upper = false, lower = false, beyond_hex = false;
  for (char c : text) {
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
    beyond_hex = beyond_hex || !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  }
  if (!upper || !lower || !beyond_hex) return false;
  auto bytes = base64_decode(text);
  return bytes && bytes->size() >= kNonceLength + kTagLength;
}

}  // namespace wd::seal

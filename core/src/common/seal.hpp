#pragma once
// Sealing of stored secrets (database passwords, API keys, request credentials).
//
// A secret is sealed with AES-256-GCM under the sealing key in force:
// - the keyring key: 32 random bytes kept in the desktop's Secret Service (the user's keyring)
//   under the label "Workdeck sealing key", made there at first use. resolve_key looks it up once
//   at start-up, before the first frame; from then on it is held in memory for seal and open.
// - the built-in key, where no Secret Service answers (and before resolve_key): the SHA-256
//   digest of a context text, which has a built-in default and is replaced by the environment
//   variable WORKDECK_SEAL_CONTEXT when that is set and not empty. Being part of the program,
//   it hides secrets from a casual look only; the status line says so once (take_keyring_notice).
// A text sealed under the built-in key still opens while the keyring key is in force, and
// upgrade_sealed seals it again under the keyring key when it is next written.
//
// Sealed text: standard base64 with padding of  nonce (12 bytes) | ciphertext | tag (16 bytes).
// A secret of n bytes gives a blob of 28 + n bytes; the empty secret seals to 40 characters.
//
// Callers word their own messages: the failures below carry a kind and the library's detail.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/result.hpp"

namespace wd::seal {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;

// The built-in context text (30 ASCII characters).
std::string default_context();
// The context text in force: WORKDECK_SEAL_CONTEXT when set and not empty, else the default.
std::string context_text();

// SHA-256 of the context text in force (or of the given text): the built-in key.
Bytes derive_key();
Bytes derive_key(std::string_view context);

enum class KeySource { BuiltIn, Keyring };

// Finds the sealing key in the Secret Service, making and storing a new random one when there is
// none, and waits at most `timeout` for the service. On success the keyring key is in force; when
// no Secret Service answers (no session bus, no keyring running, a locked keyring that cannot be
// opened, the time-out) the built-in key stays in force and the keyring notice is raised.
// Call once at start-up, before the first frame (it blocks up to `timeout`), or on a job thread.
KeySource resolve_key(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
// The source of the key in force.
KeySource key_source();
// Why a sealed text that fails to authenticate does not open, in words the user can act on:
// while the built-in key is in force it was altered or sealed under the keyring key of an
// earlier run (kKeyringUnavailable: the two cannot be told apart, a text sealed under another key
// reads as altered); empty while the keyring key is in force (the text was altered or sealed
// elsewhere).
inline constexpr std::string_view kKeyringUnavailable =
    "altered, or sealed under the desktop keyring, which is not available now";
std::string_view unopened_reason();
// The key in force: the keyring key once resolved, else the built-in key.
Bytes sealing_key();
// True once after resolve_key fell back to the built-in key: the shell shows the notice then.
bool take_keyring_notice();

// A stored sealed text as it should be written now: one that opens only under the built-in key
// while the keyring key is in force is sealed again under the keyring key; every other text
// (empty, not sealed, already under the key in force, or failing to seal) comes back unchanged.
std::string upgrade_sealed(std::string_view stored);

// Bytes from the system's cryptographically secure generator.
Result<Bytes> random_bytes(std::size_t count);

// AES-256-GCM with a 12-byte nonce, a 16-byte tag appended after the ciphertext, no associated
// data. Made only through new_aes_gcm, so it always holds a 32-byte key (or through
// new_aes128_gcm: AES-128-GCM, the same in every other way, with a 16-byte key).
class AesGcm {
 public:
  // Ciphertext followed by the tag; an error text when the nonce is not 12 bytes or the cipher
  // refuses.
  Result<Bytes> encrypt(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext) const;
  // The plaintext; an error text when the nonce is not 12 bytes, the input is shorter than a
  // tag or the tag does not match.
  Result<Bytes> decrypt(std::span<const std::uint8_t> nonce,
                        std::span<const std::uint8_t> ciphertext_and_tag) const;

 private:
  friend Result<AesGcm> new_aes_gcm(std::span<const std::uint8_t> key);
  friend Result<AesGcm> new_aes128_gcm(std::span<const std::uint8_t> key);
  Bytes key_;
};

// A cipher for a 32-byte key; any other length fails with "Invalid Length".
Result<AesGcm> new_aes_gcm(std::span<const std::uint8_t> key);
// A cipher for a 16-byte key; any other length fails with "Invalid Length".
Result<AesGcm> new_aes128_gcm(std::span<const std::uint8_t> key);

enum class SealError {
  CryptoInit,  // no cipher could be made from the key
  Encrypt,     // the cipher or the random source refused
};

enum class OpenError {
  CryptoInit,  // no cipher could be made from the key
  Decode,      // not strict standard base64
  Corrupt,     // the decoded blob is 12 bytes or shorter
  Decrypt,     // authentication failed (wrong key, altered text, too short for a tag)
  Utf8,        // the opened bytes are not UTF-8
};

template <class Kind>
struct Failure {
  Kind kind;
  std::string detail;  // the library's or the decoder's text; may be empty
};

// Seals the UTF-8 bytes of `secret` under the key in force.
tl::expected<std::string, Failure<SealError>> seal(std::string_view secret);
tl::expected<std::string, Failure<SealError>> seal(std::string_view secret, std::span<const std::uint8_t> key);

// Opens a sealed text back to the secret: under the key in force, and, while that is the keyring
// key, under the built-in key when the first fails to authenticate. The empty text is not special
// here: callers that store "no secret" as the empty text check for it first.
tl::expected<std::string, Failure<OpenError>> open(std::string_view sealed);
tl::expected<std::string, Failure<OpenError>> open(std::string_view sealed, std::span<const std::uint8_t> key);

// Why `bytes` is not UTF-8, or the empty text when it is.
std::string utf8_error(std::string_view bytes);

// True when the text has the shape of a sealed text: strict standard base64 whose bytes hold at
// least a nonce and a tag, mixing upper and lower case letters and not made of hex digits alone
// (a pasted hex token is a plain value). A stored text of this shape that does not open is kept
// as it is and never sent as the secret.
bool has_sealed_form(std::string_view text);

// The text of OpenSSL's oldest queued error (the queue is cleared), or `fallback` when none is queued.
std::string openssl_error(const char* fallback);

}  // namespace wd::seal

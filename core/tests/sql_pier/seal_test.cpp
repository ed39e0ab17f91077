/*
 * Checks the sealing of text with AES-256-GCM under a key that is the SHA-256 of a context text. A
 * sealed text is the base64 of a 12-byte nonce, the ciphertext and a 16-byte tag, and opening it
 * undoes these layers in turn, each with its own kind of error. The context can come from an
 * environment variable, state that the whole process shares, so the test that sets it also unsets
 * it.
 */
#include "common/seal.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "common/base64.hpp"

namespace wd::seal {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Seal, DefaultContextIsThirtyAsciiCharacters) {
  auto ctx = default_context();
  EXPECT_EQ(ctx.size(), 30u);
  for (char c : ctx) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
}

TEST(Seal, KeyIsSha256OfTheContext) {
  // SHA-256("abc") from FIPS 180-4's examples.
  auto key = derive_key("abc");
  EXPECT_EQ(base64_encode(key), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(Seal, EnvironmentReplacesTheContext) {
  ::unsetenv("WORKDECK_SEAL_CONTEXT");
  auto sealed = seal("s3cret");
  ASSERT_TRUE(sealed);
  ::setenv("WORKDECK_SEAL_CONTEXT", "another context text for tests", 1);
  EXPECT_EQ(context_text(), "another context text for tests");
  // The context is read again when opening, so a text sealed under the default one no longer
  // matches its tag once the variable holds another.
  auto other = open(*sealed);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, OpenError::Decrypt);
  ::setenv("WORKDECK_SEAL_CONTEXT", "", 1);  // empty counts as unset
  EXPECT_EQ(context_text(), default_context());
  auto back = open(*sealed);
  ::unsetenv("WORKDECK_SEAL_CONTEXT");
  // The variable is unset before this check because a failed ASSERT leaves the test at once and
  // would skip the cleanup.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "s3cret");
}

TEST(Seal, CipherRefusesKeysThatAreNot32Bytes) {
  // 16 bytes would be a valid AES-128 key, but only the 32 bytes of AES-256 are accepted.
  for (std::size_t n : {0u, 16u, 31u, 33u}) {
    auto c = new_aes_gcm(Bytes(n, 1));
    ASSERT_FALSE(c) << n;
    EXPECT_EQ(c.error(), "Invalid Length");
  }
  EXPECT_TRUE(new_aes_gcm(Bytes(32, 1)));
}

TEST(Seal, CipherMatchesAKnownGcmVector) {
  // AES-256-GCM, all-zero key and nonce, one zero block (McGrew & Viega test case 14).
  auto c = new_aes_gcm(Bytes(32, 0));
  ASSERT_TRUE(c);
  auto out = c->encrypt(Bytes(12, 0), Bytes(16, 0));
  ASSERT_TRUE(out);
  // One 16-byte block of ciphertext with the 16-byte tag appended.
  ASSERT_EQ(out->size(), 32u);
  auto hex = [](const Bytes& b, std::size_t from, std::size_t n) {
    std::string s;
    char buf[3];
    for (std::size_t i = from; i < from + n; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", b[i]);
      s += buf;
    }
    return s;
  };
  EXPECT_EQ(hex(*out, 0, 16), "cea7403d4d606b6e074ec5d3baf39d18");
  EXPECT_EQ(hex(*out, 16, 16), "d0d1c8a799996bf0265b98b5d48ab919");
  auto back = c->decrypt(Bytes(12, 0), *out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Bytes(16, 0));
  auto tampered = *out;
  // One changed bit in the ciphertext is enough for the tag check to fail, so no altered plaintext
  // comes back.
  tampered[3] ^= 1;
  EXPECT_FALSE(c->decrypt(Bytes(12, 0), tampered));
  EXPECT_FALSE(c->decrypt(Bytes(12, 0), Bytes(15, 0)));  // shorter than a tag
  EXPECT_FALSE(c->encrypt(Bytes(11, 0), Bytes(1, 0)));   // wrong nonce length
}

TEST(Seal, SealedTextLayoutAndRoundTrip) {
  for (std::string secret : {std::string(), std::string("pw"), std::string("pässwört ✓ 密码"), std::string(100, 'x')}) {
    auto sealed = seal(secret);
    ASSERT_TRUE(sealed);
    // The size counts UTF-8 bytes, not characters. For "pw" the blob is 30 bytes and the text 4 *
    // 10 = 40 characters; for 100 bytes it is 128 and 4 * 43 = 172.
    std::size_t blob = 28 + secret.size();
    EXPECT_EQ(sealed->size(), 4 * ((blob + 2) / 3)) << secret;
    auto decoded = base64_decode(*sealed);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), blob);
    auto back = open(*sealed);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, secret);
  }
  EXPECT_EQ(seal("")->size(), 40u);
  EXPECT_NE(*seal("same"), *seal("same"));  // a fresh nonce each time
}

TEST(Seal, OpenReportsEachKindOfFailure) {
  auto key = derive_key();
  // The blob is 12 + 8 + 16 = 36 bytes, so the text has 48 characters and needs no padding.
  // Cutting one leaves 47, which is not a whole number of base64 groups.
  auto good = *seal("password", key);
  struct Case {
    std::string text;
    OpenError kind;
  };
  std::string flipped = good;
  // Character 20 opens the sixth group and so holds bits of byte 15, inside the ciphertext. The
  // new letter is still in the base64 alphabet, so decoding succeeds and the tag check is what
  // fails.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  auto c = new_aes_gcm(key);
  Bytes nonce(12, 7);
  // These two bytes are not UTF-8. They are encrypted under the right key, so decoding and the tag
  // check pass and only the last step, the text check, can fail.
  auto bad_utf8 = c->encrypt(nonce, bytes_of("\xff\xfe"));
  Bytes blob = nonce;
  // The blob is put together by hand in the order open expects: nonce first, then ciphertext with
  // its tag.
  blob.insert(blob.end(), bad_utf8->begin(), bad_utf8->end());
  std::vector<Case> cases = {
      {good.substr(0, good.size() - 1), OpenError::Decode},      // padding cut
      {good + "\n", OpenError::Decode},                          // line break
      {"AAAAAAAAAAAAAAAA", OpenError::Corrupt},                  // 12 bytes
      {base64_encode(Bytes(20, 1)), OpenError::Decrypt},         // 13..27 bytes
      {flipped, OpenError::Decrypt},                             // one character changed
      {base64_encode(blob), OpenError::Utf8},
  };
  for (const auto& k : cases) {
    auto r = open(k.text, key);
    ASSERT_FALSE(r) << k.text;
    EXPECT_EQ(r.error().kind, k.kind) << k.text;
  }
}

}  // namespace
}  // namespace wd::seal

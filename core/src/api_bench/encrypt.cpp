/*
 * Replaces fields of a resolved request with their cipher text. apply_encrypt_rules finds the rows
 * or the body part a rule names, and encrypt_value turns the clear value into cipher text, either
 * through the user's program or through a built-in algorithm whose key text comes from the
 * variables. Rules work on the request itself, so a later rule sees what earlier ones wrote, and
 * two rules on one field encrypt it twice. The first failure is returned at once, with earlier
 * changes left in place.
 */
#include "api_bench/encrypt.hpp"

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <memory>

#include <fmt/format.h>

#include "api_bench/listen.hpp"
#include "api_bench/text_forms.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/seal.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

using json::Json;

namespace {

// These deleters let unique_ptr release OpenSSL objects through their own free functions on every
// early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct DecoderFree {
  void operator()(OSSL_DECODER_CTX* p) const { OSSL_DECODER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An RSA public key in the given input form ("PEM" or "DER") and structure
// ("SubjectPublicKeyInfo", or "type-specific" for PKCS #1).
Result<Pkey> decode_rsa_public(std::string_view data, const char* input, const char* structure) {
  // OpenSSL's error queue belongs to the thread and outlives a call. Clearing it keeps entries of
  // an earlier attempt out of this one's message, which matters because callers try two structures
  // in turn.
  ERR_clear_error();
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> ctx(
      OSSL_DECODER_CTX_new_for_pkey(&raw, input, structure, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
  if (!ctx) return fail(seal::openssl_error("no decoder for the key"));
  auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t len = data.size();
  // The decoder stores the key through the address of `raw`, and this function then owns it: it is
  // freed on failure and handed to Pkey on success.
  if (OSSL_DECODER_from_data(ctx.get(), &bytes, &len) != 1 || !raw) {
    if (raw) EVP_PKEY_free(raw);
    // Callers pass only "SubjectPublicKeyInfo" or "type-specific", so the first letter is enough
    // to choose the message.
    return fail(seal::openssl_error(structure[0] == 'S' ? "not an RSA SubjectPublicKeyInfo" : "not a PKCS #1 RSA public key"));
  }
  return Pkey(raw);
}

Result<std::string> rsa_with_key(EVP_PKEY* key, std::string_view plain) {
  ERR_clear_error();
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // The order matters: initialise, then choose OAEP padding, then set the digests, which OpenSSL
  // accepts only for that padding. The receiver must decrypt with SHA-256 for both. OAEP also
  // limits the length: a 2048-bit key takes at most 256 - 2 * 32 - 2 = 190 bytes, and longer text
  // fails in the encrypt call.
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1)
    return fail("Encrypt: RSA-OAEP failed: " + seal::openssl_error("cipher set-up failed"));
  auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  std::size_t out_len = 0;
  // With a null output this call only reports the largest size needed. The second call writes the
  // bytes and sets the real length, to which the string is then cut.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_len, in, plain.size()) != 1)
    return fail("Encrypt: RSA-OAEP failed: " + seal::openssl_error("encryption failed"));
  std::string out(out_len, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &out_len, in, plain.size()) != 1)
    return fail("Encrypt: RSA-OAEP failed: " + seal::openssl_error("encryption failed"));
  out.resize(out_len);
  return base64_encode(out);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed is_hex_digit. Digits sort before letters in ASCII, and | 0x20
// lower-cases a letter: 'B' becomes 'b', giving 1 + 10 = 11.
unsigned hex_value(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

bool row_name_matches(std::string_view row_name, std::string_view field, bool ignore_case) {
  auto a = trim_ws(row_name);
  auto b = trim_ws(field);
  return ignore_case ? ascii_iequals(a, b) : a == b;
}

// Only header names ignore case, as HTTP does; query and form names must match exactly once
// trimmed. The pointer leads into `rows` and holds only while the vector is not resized.
NameValueRow* find_row(std::vector<NameValueRow>& rows, std::string_view field, std::string_view kind) {
  for (auto& r : rows)
    if (r.enabled && row_name_matches(r.name, field, kind == "header")) return &r;
  return nullptr;
}

std::string not_found(std::string_view kind, std::string_view field) {
  return fmt::format("Encrypt: {} `{}` not found.", kind, trim_ws(field));
}

// Header, query and form rows: read the first matching row, encrypt, write it back.
Status encrypt_rows(ResolvedRequest& request, std::vector<NameValueRow> ResolvedRequest::*member,
                    std::string_view kind, const EncryptRule& rule, const std::vector<AlgorithmItem>& algorithms,
                    const VarMap& vars) {
  // The member pointer lets one function serve the header, query and form lists. The row is
  // overwritten only after encryption succeeds, so a failing rule leaves its own row clear.
  NameValueRow* row = find_row(request.*member, rule.field, kind);
  if (!row) return fail(not_found(kind, rule.field));
  std::string plain = row->value;
  auto cipher = encrypt_value(rule.field, rule.algorithm, plain, algorithms, vars, request);
  if (!cipher) return fail(cipher.error());
  row->value = std::move(*cipher);
  return {};
}

// A string gives its content without quotes and null gives empty text. Other values give compact
// JSON, so the number 42 is encrypted as "42". Invalid UTF-8 is replaced here rather than
// throwing.
std::string node_plain_text(const Json& node) {
  if (node.is_null()) return {};
  if (node.is_string()) return node.get<std::string>();
  return node.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::string> pretty_json(const Json& doc) {
  try {
    // The strict handler throws on invalid UTF-8, which becomes an ordinary failure here instead
    // of altered text in the body.
    return doc.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(std::string("Encrypt: rewrite JSON failed: ") + e.what());
  }
}

Status encrypt_json_body(ResolvedRequest& request, const std::vector<EncryptRule>& rules,
                         const std::vector<AlgorithmItem>& algorithms, const VarMap& vars) {
  // The body is parsed once and all rules edit the same document, so each path is looked up in the
  // result of the earlier rules.
  auto doc = parse_json_lenient(request.body_json, /*unwrap_string=*/false);
  if (!doc) return fail("Encrypt: body is not JSON.");
  for (const auto& rule : rules) {
    std::string path(strip_path_prefix(rule.field));
    if (path.empty()) return fail("Encrypt: JSON field path is empty.");
    auto steps = parse_json_path(path);
    Json* node = steps ? locate_json_mut(*doc, *steps) : nullptr;
    if (!node) return fail(fmt::format("Encrypt: JSON field `{}` not found.", path));
    std::string plain = node_plain_text(*node);
    // The body text is refreshed before each encryption because a program algorithm is handed the
    // request: it then sees the earlier rules' cipher texts, with its own field still clear.
    // Serialising does not change the document, so `node` stays valid until the cipher text
    // replaces it as a JSON string, whatever type it had.
    auto body = pretty_json(*doc);
    if (!body) return fail(body.error());
    request.body_json = std::move(*body);
    auto cipher = encrypt_value(rule.field, rule.algorithm, plain, algorithms, vars, request);
    if (!cipher) return fail(cipher.error());
    *node = std::move(*cipher);
  }
  // Inside the loop the body is written before its rule's replacement, so the last cipher text
  // reaches the request only through this final write.
  auto body = pretty_json(*doc);
  if (!body) return fail(body.error());
  request.body_json = std::move(*body);
  return {};
}

}  // namespace

std::vector<EncryptRule> collect_encrypt_rules(const std::vector<KvItem>& rows) {
  std::vector<EncryptRule> out;
  for (const auto& r : rows) {
    auto name = trim_ws(r.name);
    auto value = trim_ws(r.value);
    // The row's name becomes the field and its value the algorithm. Half-filled rows are dropped
    // silently instead of failing the request.
    if (r.enabled && !name.empty() && !value.empty()) out.push_back({std::string(name), std::string(value)});
  }
  return out;
}

Status apply_encrypt_rules(ResolvedRequest& request, EncryptTarget target, const std::vector<EncryptRule>& rules,
                           const std::vector<AlgorithmItem>& algorithms, const VarMap& vars) {
  // Comes before the body checks, so a request without a body fails only when there are rules to
  // apply.
  if (rules.empty()) return {};
  if (target == EncryptTarget::Headers || target == EncryptTarget::Query) {
    auto member = target == EncryptTarget::Headers ? &ResolvedRequest::headers : &ResolvedRequest::query;
    const char* kind = target == EncryptTarget::Headers ? "header" : "query";
    for (const auto& rule : rules) {
      if (auto st = encrypt_rows(request, member, kind, rule, algorithms, vars); !st) return st;
    }
    return {};
  }
  switch (request.body_kind) {
    case BodyKind::None:
      return fail("Encrypt: request has no body.");
    case BodyKind::Json:
      return encrypt_json_body(request, rules, algorithms, vars);
    case BodyKind::Form:
      for (const auto& rule : rules) {
        if (auto st = encrypt_rows(request, &ResolvedRequest::form_fields, "form", rule, algorithms, vars); !st)
          return st;
      }
      return {};
    case BodyKind::Multipart:
      for (const auto& rule : rules) {
        MultipartRow* field = nullptr;
        for (auto& f : request.multipart_fields) {
          // File rows are passed over even when the name matches, so a text field of the same name
          // further down can still be found. Names are compared with case.
          if (f.enabled && !f.is_file && trim_ws(f.name) == trim_ws(rule.field)) {
            field = &f;
            break;
          }
        }
        if (!field) return fail(fmt::format("Encrypt: form field `{}` not found.", trim_ws(rule.field)));
        std::string plain = field->value;
        auto cipher = encrypt_value(rule.field, rule.algorithm, plain, algorithms, vars, request);
        if (!cipher) return fail(cipher.error());
        field->value = std::move(*cipher);
      }
      return {};
    case BodyKind::Raw: {
      // A raw body has no named parts: the whole text is the value, and the rule's field serves
      // only as information for a program. Reading rules[0] relies on the empty check at the top.
      if (rules.size() > 1) return fail("Encrypt: raw body accepts one rule.");
      std::string plain = request.body_raw;
      auto cipher = encrypt_value(rules[0].field, rules[0].algorithm, plain, algorithms, vars, request);
      if (!cipher) return fail(cipher.error());
      request.body_raw = std::move(*cipher);
      return {};
    }
  }
  return {};
}

Result<std::string> encrypt_value(std::string_view field, std::string_view algorithm, std::string_view plain,
                                  const std::vector<AlgorithmItem>& algorithms, const VarMap& vars,
                                  const ResolvedRequest& request) {
  auto wanted = trim_ws(algorithm);
  if (wanted.empty()) return fail("Encrypt: algorithm name is empty.");
  const AlgorithmItem* record = nullptr;
  for (const auto& a : algorithms) {
    // Disabled records are skipped, not refused, so a later enabled record of the same name is
    // used.
    if (a.enabled && ascii_iequals(trim_ws(a.name), wanted)) {
      record = &a;
      break;
    }
  }
  if (!record) return fail(fmt::format("Encrypt: unknown algorithm `{}`.", wanted));
  // A record without a built-in algorithm is a user program. It leaves here, before the key
  // variable is required.
  if (!record->builtin) return run_encrypt_program(*record, field, plain, vars, request);

  auto name = trim_ws(record->name);
  auto key_var = trim_ws(record->key_var);
  if (key_var.empty()) return fail(fmt::format("Encrypt: algorithm `{}` has no key variable.", name));
  auto var = vars.find(std::string(key_var));
  // Trimming serves only to detect a blank key. The value is passed on as stored, because HMAC
  // counts surrounding spaces as part of the key.
  if (var == vars.end() || trim_ws(var->second).empty())
    return fail(fmt::format("Encrypt: env `{}` is empty (algorithm {}).", key_var, name));
  switch (*record->builtin) {
    case EncryptAlgorithm::RsaOaep:
      return rsa_oaep_encrypt(var->second, plain);
    case EncryptAlgorithm::AesGcm:
      return aes_gcm_encrypt(var->second, plain);
    case EncryptAlgorithm::HmacSha256:
      return hmac_sha256_base64(var->second, plain);
  }
  return fail(fmt::format("Encrypt: unknown algorithm `{}`.", wanted));
}

Result<std::string> rsa_oaep_encrypt(std::string_view key_text, std::string_view plain) {
  auto text = trim_ws(key_text);
  // PEM text names its own encoding, so it is tried first; anything else has to be base64 of DER
  // bytes. In both forms SubjectPublicKeyInfo is tried before PKCS #1, and when neither fits, the
  // message is that of the second attempt.
  if (text.find("BEGIN") != std::string_view::npos) {
    auto key = decode_rsa_public(text, "PEM", "SubjectPublicKeyInfo");
    if (!key) key = decode_rsa_public(text, "PEM", "type-specific");
    if (!key) return fail("Encrypt: RSA public key PEM: " + key.error());
    return rsa_with_key(key->get(), plain);
  }
  auto der = base64_decode(text);
  if (!der) return fail("Encrypt: RSA key is not PEM or base64.");
  std::string_view bytes(reinterpret_cast<const char*>(der->data()), der->size());
  auto key = decode_rsa_public(bytes, "DER", "SubjectPublicKeyInfo");
  if (!key) key = decode_rsa_public(bytes, "DER", "type-specific");
  if (!key) return fail("Encrypt: RSA public key: " + key.error());
  return rsa_with_key(key->get(), plain);
}

AesKey aes_key_from_text(std::string_view key_text) {
  auto text = trim_ws(key_text);
  AesKey key;
  // Hex is tried before base64 because hex digits are base64 characters too: 32 hex digits mean 16
  // key bytes, but read as base64 they would give 24.
  if (text.size() >= 2 && text.size() <= 128 && text.size() % 2 == 0 &&
      std::all_of(text.begin(), text.end(), is_hex_digit)) {
    for (std::size_t i = 0; i < text.size(); i += 2)
      key.bytes.push_back(static_cast<unsigned char>(hex_value(text[i]) << 4 | hex_value(text[i + 1])));
    if (key.bytes.size() == 16 || key.bytes.size() == 32) return key;
    // Hex of another length is not a key by itself. For example, 48 digits give 24 bytes, are then
    // tried as base64, which gives 36, and end up hashed.
    key.bytes.clear();
  }
  if (auto decoded = base64_decode(text); decoded && (decoded->size() == 16 || decoded->size() == 32)) {
    key.bytes.assign(decoded->begin(), decoded->end());
    return key;
  }
  // The fallback hashes the trimmed text, so reading a key never fails and a passphrase yields 32
  // bytes, hence AES-256. `derived` records that the key is a hash and not the bytes given.
  key.bytes.resize(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.bytes.data());
  key.derived = true;
  return key;
}

Result<std::string> aes_gcm_encrypt(std::string_view key_text, std::string_view plain) {
  AesKey key = aes_key_from_text(key_text);
  auto cipher = key.bytes.size() == 16 ? seal::new_aes128_gcm(key.bytes) : seal::new_aes_gcm(key.bytes);
  if (!cipher) return fail("Encrypt: AES-GCM failed: " + cipher.error());
  // A nonce must not repeat under one key in GCM, so each call draws a new one. Encrypting the
  // same text twice therefore gives different results.
  auto nonce = seal::random_bytes(seal::kNonceLength);
  if (!nonce) return fail("Encrypt: AES-GCM failed: " + nonce.error());
  auto sealed = cipher->encrypt(*nonce, {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
  if (!sealed) return fail("Encrypt: AES-GCM failed: " + sealed.error());
  // The nonce goes in front because the receiver needs it to decrypt. Five bytes of text become 12
  // + 5 + 16 = 33 bytes, or 44 base64 characters.
  std::string out(nonce->begin(), nonce->end());
  out.append(sealed->begin(), sealed->end());
  return base64_encode(out);
}

std::string hmac_sha256_base64(std::string_view key_text, std::string_view message) {
  // The buffer fits the largest digest OpenSSL has, and `len` receives the length used. SHA-256
  // gives 32 bytes whatever the message length, so the result has 44 characters; it authenticates
  // the value and cannot be turned back into it.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key_text.data(), static_cast<int>(key_text.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

}  // namespace wd::api_bench

#pragma once
// Encrypt rules: fields of a resolved request rewritten just before it leaves (sent or copied as
// a command) with RSA-OAEP, AES-GCM, HMAC-SHA256 or the user's own program. Every failure is one
// English text beginning "Encrypt: ".
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "api_bench/records.hpp"
#include "api_bench/resolve.hpp"
#include "common/result.hpp"

namespace wd::api_bench {

// One usable rule: the field (header, query or form name, or JSON path) and the algorithm name.
struct EncryptRule {
  std::string field;
  std::string algorithm;
  bool operator==(const EncryptRule&) const = default;
};

// The enabled rows with a non-blank name and value, trimmed, in list order.
std::vector<EncryptRule> collect_encrypt_rules(const std::vector<KvItem>& rows);

// Applies the rules in order, each on the request as the earlier ones left it; the first failure
// ends the run (the request may then hold part of the changes: callers drop it). No rules: nothing
// changes.
Status apply_encrypt_rules(ResolvedRequest& request, EncryptTarget target, const std::vector<EncryptRule>& rules,
                           const std::vector<AlgorithmItem>& algorithms, const VarMap& vars);

// One value through the named algorithm (first enabled record whose trimmed name matches,
// ignoring ASCII case). The field and request are handed only to a program algorithm.
Result<std::string> encrypt_value(std::string_view field, std::string_view algorithm, std::string_view plain,
                                  const std::vector<AlgorithmItem>& algorithms, const VarMap& vars,
                                  const ResolvedRequest& request);

// The built-in algorithms on a key text; each returns standard base64 with padding.
// RSA-OAEP (SHA-256, MGF1-SHA-256) with a public key as PEM (SPKI or PKCS #1) or base64 DER.
Result<std::string> rsa_oaep_encrypt(std::string_view key_text, std::string_view plain);
// AES-GCM: nonce (12) | ciphertext | tag (16). The key: 16 or 32 bytes of hex, else of base64,
// else the SHA-256 of the text (AES-256).
Result<std::string> aes_gcm_encrypt(std::string_view key_text, std::string_view plain);
// HMAC-SHA256 with the key text as given (not trimmed).
std::string hmac_sha256_base64(std::string_view key_text, std::string_view message);

// How an AES key text is read: 16 or 32 key bytes, and whether they are the text's SHA-256.
struct AesKey {
  std::vector<unsigned char> bytes;
  bool derived = false;
};
AesKey aes_key_from_text(std::string_view key_text);

// ---- the user's program ----

inline constexpr std::chrono::seconds kProgramTimeout{15};
inline constexpr std::size_t kProgramOutputLimit = std::size_t{16} << 20;  // per stream

// The argv that starts a program algorithm's file: ".py" with python3, ".ps1" with pwsh when it is
// on PATH, ".bat"/".cmd" refused (no command interpreter here), anything else the file itself.
// Errors are the spawn error's detail.
Result<std::vector<std::string>> program_command(std::string_view program_path);

// The compact JSON document the program reads on standard input.
std::string program_input_document(const AlgorithmItem& algorithm, std::string_view field, std::string_view plain,
                                   const VarMap& vars, const ResolvedRequest& request);

// Runs the program once for one value: no shell, its own process group, ended (TERM, then KILL)
// after `timeout`.
Result<std::string> run_encrypt_program(const AlgorithmItem& algorithm, std::string_view field,
                                        std::string_view plain, const VarMap& vars, const ResolvedRequest& request,
                                        std::chrono::milliseconds timeout = kProgramTimeout);

// The cipher text of a program's standard output: {"value": "..."} gives the string, anything
// else the trimmed text.
Result<std::string> parse_program_output(std::string_view out);

}  // namespace wd::api_bench

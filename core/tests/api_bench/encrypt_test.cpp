// Encrypt rules: the rule engine over every target and body kind, the built-in algorithms checked
// by real peers (openssl decrypts RSA-OAEP, python3-cryptography opens AES-GCM and checks HMAC),
// and the program contract with small scripts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "api_bench/encrypt.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "platform/platform.hpp"
#include "support/wait.hpp"

namespace wd::api_bench {
namespace {

namespace fs = std::filesystem;

// Owns a directory for the life of the object, and the destructor removes the whole tree. Paths
// returned by write() are therefore valid only while the TempDir lives. Two random numbers in the
// name keep test runs at the same time apart.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("wd_enc_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, which matters because an
    // exception leaving a destructor ends the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& text, bool executable = false) const {
    fs::path p = path_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode changes and before a child process opens the file.
    std::ofstream(p, std::ios::binary) << text;
    if (executable) ::chmod(p.c_str(), 0755);
    return p;
  }

 private:
  fs::path path_;
};

// Runs a peer program; fails the test when it cannot start or exits non-zero.
std::string run_peer(std::vector<std::string> argv, std::string input = {}) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.stdin_data = std::move(input);
  spec.timeout = std::chrono::seconds(30);
  auto r = platform::run_process(spec);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns a string. After a failure the caller goes on with an empty string or
  // with whatever the peer wrote.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  if (!r) return {};
  EXPECT_EQ(r->exit_code, 0) << spec.argv[0] << ": " << r->err;
  return r->out;
}

// Builds a new list per call, so a test may disable or add entries, as EveryMessage does, without
// touching other tests.
std::vector<AlgorithmItem> builtins() {
  std::vector<AlgorithmItem> list;
  ensure_builtin_algorithms(list);
  return list;
}

// Leaves the body fields empty; the caller fills the one that belongs to the chosen kind.
ResolvedRequest request_with(BodyKind kind) {
  ResolvedRequest r;
  r.method = "POST";
  r.url = "https://example.test/api";
  r.body_kind = kind;
  return r;
}

// The variable name has to equal the key variable of the built-in hmac-sha256, which looks its key
// up under "hmacKey".
const VarMap kHmacVars{{"hmacKey", "k3y"}};
// HMAC gives the same output for the same key and text, unlike the randomised RSA-OAEP and
// AES-GCM, so expected values can be computed in place. It calls the function under test: the rule
// tests show which text was encrypted and where the result went, while
// HmacMatchesPythonAndKeepsKeyBlanks checks the MAC itself.
std::string mac(std::string_view v) { return hmac_sha256_base64("k3y", v); }

// ---------------------------------------------------------------- the rule engine

TEST(EncryptRules, CollectKeepsUsableRowsTrimmed) {
  std::vector<KvItem> rows{new_kv_item(" a ", " hmac-sha256 "), new_kv_item("b", "x"), new_kv_item(" ", "x"),
                           new_kv_item("c", "  ")};
  // Row "b" is otherwise usable, so only this flag can drop it. The last two rows go because the
  // name or the algorithm is blank.
  rows[1].enabled = false;
  EXPECT_EQ(collect_encrypt_rules(rows), (std::vector<EncryptRule>{{"a", "hmac-sha256"}}));
}

// A request without a body is an error once a Body rule exists, so success here shows that an
// empty rule list returns before that check.
TEST(EncryptRules, NoRulesChangeNothing) {
  auto r = request_with(BodyKind::None);
  auto before = r;
  EXPECT_TRUE(apply_encrypt_rules(r, EncryptTarget::Body, {}, builtins(), {}));
  EXPECT_EQ(r, before);
}

TEST(EncryptRules, TargetsAndBodyKinds) {
  auto algs = builtins();
  // Headers: case-insensitive, first enabled row only.
  {
    auto r = request_with(BodyKind::None);
    // The name carries a trailing blank and other case than the rule, and still matches. The
    // disabled row comes first, so a search that ignored the flag would change the wrong value.
    r.headers = {{"X-Sign ", "off", false}, {"X-Sign ", "one", true}, {"x-sign", "two", true}};
    ASSERT_TRUE(apply_encrypt_rules(r, EncryptTarget::Headers, {{"x-sign", "hmac-sha256"}}, algs, kHmacVars));
    EXPECT_EQ(r.headers[0].value, "off");
    EXPECT_EQ(r.headers[1].value, mac("one"));
    EXPECT_EQ(r.headers[2].value, "two");
  }
  // Query: exact name.
  {
    auto r = request_with(BodyKind::None);
    r.query = {{"token", "t", true}};
    // The message quotes the name as the rule spells it, not the near match in the request.
    auto st = apply_encrypt_rules(r, EncryptTarget::Query, {{"Token", "hmac-sha256"}}, algs, kHmacVars);
    EXPECT_EQ(st.error(), "Encrypt: query `Token` not found.");
    ASSERT_TRUE(apply_encrypt_rules(r, EncryptTarget::Query, {{"token", "hmac-sha256"}}, algs, kHmacVars));
    EXPECT_EQ(r.query[0].value, mac("t"));
  }
  // Form and multipart (file rows are never encrypted).
  {
    auto r = request_with(BodyKind::Form);
    r.form_fields = {{"pw", "secret", true}};
    // The algorithm name matches in any case, here against the built-in "hmac-sha256".
    ASSERT_TRUE(apply_encrypt_rules(r, EncryptTarget::Body, {{"pw", "HMAC-SHA256"}}, algs, kHmacVars));
    EXPECT_EQ(r.form_fields[0].value, mac("secret"));
  }
  {
    auto r = request_with(BodyKind::Multipart);
    // The file row has the same name and stands first, so the search has to pass over it and go on
    // to the text row, whose name matches once trimmed.
    r.multipart_fields = {{"pw", "file.txt", "/tmp/file.txt", true, true}, {" pw", "secret", "", false, true}};
    ASSERT_TRUE(apply_encrypt_rules(r, EncryptTarget::Body, {{"pw", "hmac-sha256"}}, algs, kHmacVars));
    EXPECT_EQ(r.multipart_fields[0].value, "file.txt");
    EXPECT_EQ(r.multipart_fields[1].value, mac("secret"));
  }
  // Raw: the whole body.
  {
    auto r = request_with(BodyKind::Raw);
    r.body_raw = "raw text";
    // The rule's field name plays no part for a raw body; only its algorithm is used.
    ASSERT_TRUE(apply_encrypt_rules(r, EncryptTarget::Body, {{"ignored", "hmac-sha256"}}, algs, kHmacVars));
    EXPECT_EQ(r.body_raw, mac("raw text"));
  }
  // Two rules on one field encrypt it twice, in order.
  {
    auto r = request_with(BodyKind::None);
    r.headers = {{"A", "v", true}};
    ASSERT_TRUE(apply_encrypt_rules(r, EncryptTarget::Headers, {{"A", "hmac-sha256"}, {"A", "hmac-sha256"}}, algs,
                                    kHmacVars));
    EXPECT_EQ(r.headers[0].value, mac(mac("v")));
  }
}

// A leading "$.", "$" or "." is dropped from the path. Strings are encrypted without their quotes,
// the number 12 as the text "12", an object as compact JSON and null as the empty string. When the
// full path leads nowhere, its last key is searched for: "a.missing.sign" ends up at data.sign.
// Byte order marks and a "var x =" prefix are skipped, and the rewritten body no longer has them.
TEST(EncryptRules, JsonBodyPathsFallbackAndRewrite) {
  auto algs = builtins();
  struct Case {
    std::string body;
    std::string path;
    std::string want;  // the body afterwards, compact
  };
  // The keys are deliberately out of alphabetical order ("sign" before "n"), so the exact
  // comparison below also shows that member order survives the rewrite.
  const std::string doc = R"({"data":{"sign":"s","n":12,"o":{"k":[1,2]}},"z":null})";
  const Case cases[] = {
      {doc, "$.data.sign", R"({"data":{"sign":")" + mac("s") + R"(","n":12,"o":{"k":[1,2]}},"z":null})"},
      {doc, "$data.sign", R"({"data":{"sign":")" + mac("s") + R"(","n":12,"o":{"k":[1,2]}},"z":null})"},
      {doc, ".data.sign", R"({"data":{"sign":")" + mac("s") + R"(","n":12,"o":{"k":[1,2]}},"z":null})"},
      {doc, "data.n", R"({"data":{"sign":"s","n":")" + mac("12") + R"(","o":{"k":[1,2]}},"z":null})"},
      {doc, "data.o", R"({"data":{"sign":"s","n":12,"o":")" + mac(R"({"k":[1,2]})") + R"("},"z":null})"},
      {doc, "z", R"({"data":{"sign":"s","n":12,"o":{"k":[1,2]}},"z":")" + mac("") + R"("})"},
      {doc, "a.missing.sign", R"({"data":{"sign":")" + mac("s") + R"(","n":12,"o":{"k":[1,2]}},"z":null})"},
      {"\xEF\xBB\xBF \xEF\xBB\xBF{\"a\":\"b\"}", "a", R"({"a":")" + mac("b") + R"("})"},
      {"var x = {\"a\":\"b\"}", "a", R"({"a":")" + mac("b") + R"("})"},
  };
  for (const auto& c : cases) {
    auto r = request_with(BodyKind::Json);
    r.body_json = c.body;
    auto st = apply_encrypt_rules(r, EncryptTarget::Body, {{c.path, "hmac-sha256"}}, algs, kHmacVars);
    ASSERT_TRUE(st) << c.path << ": " << st.error();
    auto parsed = json::parse_strict(r.body_json, json::kStoreDepth);
    ASSERT_TRUE(parsed) << r.body_json;
    EXPECT_EQ(json::to_compact(*parsed), c.want) << c.path;
    // Compares the body with a pretty print of its own parse, so layout is checked apart from
    // content.
    EXPECT_EQ(r.body_json, json::to_pretty(*parsed)) << "rewritten as pretty JSON";
  }
}

// Walks through the failures one by one; callers get these texts word for word, so rewording a
// message means changing it here as well.
TEST(EncryptRules, EveryMessage) {
  std::vector<AlgorithmItem> algs = builtins();
  // A disabled algorithm counts as unknown, which is why the AES-GCM case fails although its key
  // variable is set.
  for (auto& a : algs)
    if (a.name == "aes-gcm") a.enabled = false;
  // Starts from a working built-in and blanks only the key variable, with its own id and name so
  // that a rule can find it.
  AlgorithmItem no_key = algs[0];
  no_key.id = "nk";
  no_key.name = "nokey";
  no_key.key_var = " ";
  algs.push_back(no_key);
  algs.push_back(new_custom_algorithm("prog", "  "));

  struct Case {
    BodyKind kind;
    EncryptTarget target;
    std::vector<EncryptRule> rules;
    std::string body;
    VarMap vars;
    std::string message;
  };
  const VarMap rsa_bad_pem{{"rsaPublicKey", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----"}};
  // Some cases sit close to ones that work. "$" leaves an empty path once the prefix is dropped;
  // "$.a.nope" is reported without its "$." and fails because no key "nope" exists for the
  // fallback either; "a*" is no wildcard. A key variable of blanks counts as empty, and base64 key
  // text with a line break inside is refused.
  const Case cases[] = {
      {BodyKind::None, EncryptTarget::Body, {{"a", "hmac-sha256"}}, "", kHmacVars, "Encrypt: request has no body."},
      {BodyKind::Raw, EncryptTarget::Body, {{"a", "hmac-sha256"}, {"b", "hmac-sha256"}}, "keep", kHmacVars,
       "Encrypt: raw body accepts one rule."},
      {BodyKind::Json, EncryptTarget::Body, {{"a", "hmac-sha256"}}, "  \xEF\xBB\xBF ", kHmacVars,
       "Encrypt: body is not JSON."},
      {BodyKind::Json, EncryptTarget::Body, {{"a", "hmac-sha256"}}, "f({\"a\":1})", kHmacVars,
       "Encrypt: body is not JSON."},
      {BodyKind::Json, EncryptTarget::Body, {{"$", "hmac-sha256"}}, "{}", kHmacVars,
       "Encrypt: JSON field path is empty."},
      {BodyKind::Json, EncryptTarget::Body, {{"$.a.nope", "hmac-sha256"}}, R"({"a":1})", kHmacVars,
       "Encrypt: JSON field `a.nope` not found."},
      {BodyKind::Json, EncryptTarget::Body, {{"[0]", "hmac-sha256"}}, R"({"a":1})", kHmacVars,
       "Encrypt: JSON field `[0]` not found."},
      {BodyKind::Json, EncryptTarget::Body, {{"a*", "hmac-sha256"}}, R"({"a":1})", kHmacVars,
       "Encrypt: JSON field `a*` not found."},
      {BodyKind::Form, EncryptTarget::Body, {{"pw", "hmac-sha256"}}, "", kHmacVars, "Encrypt: form `pw` not found."},
      {BodyKind::Multipart, EncryptTarget::Body, {{"pw", "hmac-sha256"}}, "", kHmacVars,
       "Encrypt: form field `pw` not found."},
      {BodyKind::None, EncryptTarget::Headers, {{"X", "hmac-sha256"}}, "", kHmacVars, "Encrypt: header `X` not found."},
      {BodyKind::Raw, EncryptTarget::Body, {{"a", " "}}, "x", kHmacVars, "Encrypt: algorithm name is empty."},
      {BodyKind::Raw, EncryptTarget::Body, {{"a", "AES-GCM"}}, "x", {{"aesKey", "k"}},
       "Encrypt: unknown algorithm `AES-GCM`."},
      {BodyKind::Raw, EncryptTarget::Body, {{"a", "nokey"}}, "x", {}, "Encrypt: algorithm `nokey` has no key variable."},
      {BodyKind::Raw, EncryptTarget::Body, {{"a", "hmac-sha256"}}, "x", {{"hmacKey", "  "}},
       "Encrypt: env `hmacKey` is empty (algorithm hmac-sha256)."},
      {BodyKind::Raw, EncryptTarget::Body, {{"a", "rsa-oaep"}}, "x", {}, "Encrypt: env `rsaPublicKey` is empty (algorithm rsa-oaep)."},
      {BodyKind::Raw, EncryptTarget::Body, {{"a", "rsa-oaep"}}, "x", {{"rsaPublicKey", "QUJD\nREVG"}},
       "Encrypt: RSA key is not PEM or base64."},
      {BodyKind::Raw, EncryptTarget::Body, {{"a", "prog"}}, "x", {}, "Encrypt: algorithm `prog` has no program path."},
  };
  for (const auto& c : cases) {
    auto r = request_with(c.kind);
    // One column fills both fields, as the engine reads only the one that fits the body kind.
    r.body_raw = c.body;
    r.body_json = c.body;
    auto st = apply_encrypt_rules(r, c.target, c.rules, algs, c.vars);
    ASSERT_FALSE(st) << c.message;
    EXPECT_EQ(st.error(), c.message);
    // The two-rule case must be refused before the first rule runs, otherwise the body would
    // already hold cipher text.
    if (c.kind == BodyKind::Raw && c.rules.size() > 1) {
      EXPECT_EQ(r.body_raw, "keep");
    }
  }
  // Messages that carry a library's description: only their fixed start is ours.
  auto r = request_with(BodyKind::Raw);
  auto st = apply_encrypt_rules(r, EncryptTarget::Body, {{"a", "rsa-oaep"}}, algs, rsa_bad_pem);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Encrypt: RSA public key PEM: ")) << st.error();
  // On one line this text passes as base64 and fails a step later, when the bytes are read as a
  // key, hence the other message.
  st = apply_encrypt_rules(r, EncryptTarget::Body, {{"a", "rsa-oaep"}}, algs, {{"rsaPublicKey", "QUJD"}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Encrypt: RSA public key: ")) << st.error();
}

// ---------------------------------------------------------------- built-ins against peers

class EncryptPeers : public ::testing::Test {
 protected:
  // Runs once for the suite, because making a 2048-bit key is slow. The private key file has to be
  // written first: the three exports that follow all read it. They give the same public key as
  // SPKI PEM, PKCS#1 PEM and base64 of the DER form.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto priv = (dir_->path() / "priv.pem").string();
    run_peer({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", priv});
    priv_ = new std::string(priv);
    spki_ = new std::string(run_peer({"openssl", "pkey", "-in", priv, "-pubout"}));
    pkcs1_ = new std::string(run_peer({"openssl", "rsa", "-in", priv, "-RSAPublicKey_out"}));
    std::string der = run_peer({"openssl", "pkey", "-in", priv, "-pubout", "-outform", "DER"});
    der_b64_ = new std::string(base64_encode(der));
  }
  static void TearDownTestSuite() {
    // Deleting the directory object also removes the private key file from disk.
    delete dir_;
    delete priv_;
    delete spki_;
    delete pkcs1_;
    delete der_b64_;
  }

  // Names SHA-256 for both OAEP and MGF1, since openssl defaults to SHA-1 for OAEP and would then
  // fail to decrypt. Both must stay the same as in rsa_oaep_encrypt. The cipher text goes through
  // a file in the shared directory, overwritten by the next call.
  static std::string openssl_oaep_decrypt(const std::string& cipher_b64) {
    auto bytes = base64_decode(cipher_b64);
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return {};
    auto ct = dir_->write("ct.bin", std::string(bytes->begin(), bytes->end()));
    return run_peer({"openssl", "pkeyutl", "-decrypt", "-inkey", *priv_, "-pkeyopt", "rsa_padding_mode:oaep",
                     "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256", "-in", ct.string()});
  }

  // Static because gtest builds a new fixture object for each test, while these values are made
  // once and shared by all of them.
  static TempDir* dir_;
  static std::string* priv_;
  static std::string* spki_;
  static std::string* pkcs1_;
  static std::string* der_b64_;
};
TempDir* EncryptPeers::dir_ = nullptr;
std::string* EncryptPeers::priv_ = nullptr;
std::string* EncryptPeers::spki_ = nullptr;
std::string* EncryptPeers::pkcs1_ = nullptr;
std::string* EncryptPeers::der_b64_ = nullptr;

// One peer run per test (the interpreter starts slowly): a JSON list in, a JSON list out.
constexpr const char* kPyAesOpen = R"(
import base64, json, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
out = []
for key_hex, blob in json.load(sys.stdin):
    data = base64.b64decode(blob)
    out.append(AESGCM(bytes.fromhex(key_hex)).decrypt(data[:12], data[12:], None).decode())
json.dump(out, sys.stdout)
)";

// Takes [key, message] pairs and returns base64 MACs in the same order, so results are matched to
// keys by index.
constexpr const char* kPyHmac = R"(
import base64, hmac, hashlib, json, sys
json.dump([base64.b64encode(hmac.new(k.encode(), m.encode(), hashlib.sha256).digest()).decode()
           for k, m in json.load(sys.stdin)], sys.stdout)
)";

// Output that does not parse fails the test and comes back as an empty value, so callers assert
// the size before they read elements.
json::Json run_python_json(const char* script, const json::Json& input) {
  auto out = run_peer({"python3", "-c", script}, json::to_compact(input));
  auto parsed = json::parse_strict(out, json::kStoreDepth);
  EXPECT_TRUE(parsed.has_value()) << out;
  return parsed ? *parsed : json::Json();
}

TEST_F(EncryptPeers, RsaOaepDecryptsWithOpensslForEveryKeyForm) {
  const std::string plain = "p\xC3\xA4ssw0rd";
  for (const std::string* key : {spki_, pkcs1_, der_b64_}) {
    // Blanks and line breaks around the key are trimmed, whichever form it has.
    auto a = rsa_oaep_encrypt("  " + *key + "\n", plain);
    ASSERT_TRUE(a) << a.error();
    auto b = rsa_oaep_encrypt(*key, plain);
    ASSERT_TRUE(b);
    EXPECT_NE(*a, *b) << "OAEP is randomised";
    // RSA output is as long as the modulus: 2048 / 8 = 256 bytes.
    EXPECT_EQ(base64_decode(*a)->size(), 256u);
    EXPECT_EQ(openssl_oaep_decrypt(*a), plain);
  }
  // The longest plain text a 2048-bit key takes is 256 - 66 bytes.
  EXPECT_TRUE(rsa_oaep_encrypt(*spki_, std::string(190, 'x')));
  // The 66 bytes are two SHA-256 digests of 32 plus 2, which leaves 190; 191 is the first length
  // that has to fail.
  auto too_long = rsa_oaep_encrypt(*spki_, std::string(191, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().starts_with("Encrypt: RSA-OAEP failed: ")) << too_long.error();
}

TEST_F(EncryptPeers, AesGcmOpensWithPythonCryptography) {
  struct Case {
    std::string key_text;
    std::size_t key_bytes;
    bool derived;
  };
  const std::string hex32(32, 'a'), hex64 = std::string(32, '0') + std::string(32, 'F');
  // Hex is read before base64: 32 letters "a" would also be base64 for 24 bytes, yet 16 are
  // expected. Both upper and lower case digits count as hex. Text that yields no key length in
  // either reading gets a derived 32-byte key, and the flag says so.
  const Case cases[] = {
      {hex32, 16, false},
      {hex64, 32, false},
      {base64_encode(std::string(16, '\x01')), 16, false},
      {base64_encode(std::string(32, '\x02')), 32, false},
      {"short word", 32, true},
      {"abcd", 32, true},  // hex of 2 bytes and base64 of 3: neither is a key length
  };
  json::Json to_open = json::Json::array();
  for (const auto& c : cases) {
    auto key = aes_key_from_text(c.key_text);
    EXPECT_EQ(key.bytes.size(), c.key_bytes) << c.key_text;
    EXPECT_EQ(key.derived, c.derived) << c.key_text;
    auto blob = aes_gcm_encrypt(c.key_text, "hello gcm");
    ASSERT_TRUE(blob) << blob.error();
    auto again = aes_gcm_encrypt(c.key_text, "hello gcm");
    // Equal key and text must give different output, because a nonce used twice under one key
    // breaks AES-GCM.
    EXPECT_NE(*blob, *again);
    // Layout is a 12-byte nonce, 9 bytes of cipher text for "hello gcm" and a 16-byte tag; the
    // Python script cuts the blob at 12 accordingly.
    EXPECT_EQ(base64_decode(*blob)->size(), 12u + 9u + 16u);
    std::string key_hex;
    // The unsigned type keeps b >> 4 within 0 to 15; a negative char would index outside the digit
    // string. The byte 0x1f becomes "1f".
    for (unsigned char b : key.bytes) {
      key_hex += "0123456789abcdef"[b >> 4];
      key_hex += "0123456789abcdef"[b & 15];
    }
    to_open.push_back(json::Json::array({key_hex, *blob}));
  }
  auto opened = run_python_json(kPyAesOpen, to_open);
  ASSERT_EQ(opened.size(), std::size(cases));
  for (const auto& plain : opened) EXPECT_EQ(plain, "hello gcm");
}

TEST_F(EncryptPeers, HmacMatchesPythonAndKeepsKeyBlanks) {
  // " k" shows that the key is not trimmed, unlike RSA key text. The 100-character key is longer
  // than SHA-256's 64-byte block, so HMAC hashes it first, which is a separate path.
  const std::vector<std::string> keys{"k", " k", std::string(100, 'z')};
  json::Json input = json::Json::array();
  for (const auto& key : keys) input.push_back(json::Json::array({key, "msg\nline \xC3\xA4"}));
  auto macs = run_python_json(kPyHmac, input);
  ASSERT_EQ(macs.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(hmac_sha256_base64(keys[i], "msg\nline \xC3\xA4"), macs[i].get<std::string>()) << keys[i];
  EXPECT_NE(hmac_sha256_base64("k", "m"), hmac_sha256_base64(" k", "m"));
}

// ---------------------------------------------------------------- the user's program

AlgorithmItem program(const fs::path& path, std::string name = "prog") {
  return new_custom_algorithm(std::move(name), path.string());
}

// The extension is compared without regard to case, while the path keeps its spelling and loses
// only the blanks around it. Batch files are refused, and a file without a known extension is run
// directly.
TEST(EncryptProgram, CommandByExtension) {
  EXPECT_EQ(*program_command("  /x/enc.PY "), (std::vector<std::string>{"python3", "/x/enc.PY"}));
  EXPECT_EQ(*program_command("/x/run"), (std::vector<std::string>{"/x/run"}));
  EXPECT_FALSE(program_command("/x/a.bat"));
  EXPECT_FALSE(program_command("/x/a.CMD"));
  auto ps = program_command("/x/a.ps1");
  // The result depends on whether this machine has pwsh, so either outcome is checked instead of
  // skipping the test.
  if (platform::find_program("pwsh")) {
    EXPECT_EQ(*ps, (std::vector<std::string>{"pwsh", "-NoProfile", "-File", "/x/a.ps1"}));
  } else {
    EXPECT_FALSE(ps);
  }
}

TEST(EncryptProgram, InputDocument) {
  auto r = request_with(BodyKind::Form);
  r.headers = {{"H", "1", true}, {"Off", "0", false}};
  r.form_fields = {{" a ", "x y", true}, {" ", "blank", true}, {"b", "&", true}, {"c", "off", false}};
  AlgorithmItem alg = new_custom_algorithm(" My Alg ", "/p");
  // Listed out of order on purpose: the document sorts variables by byte value, which puts "B"
  // before "a".
  const VarMap vars{{"b", "3"}, {"a", "2"}, {"B", "1"}};
  // Compares the exact text, so member order is part of the contract. Disabled rows and blank
  // names are left out, field names are trimmed, and the form body is not percent-encoded: the
  // value "&" appears as it is in "b=&".
  EXPECT_EQ(program_input_document(alg, "pw", "plain", vars, r),
            R"({"name":"pw","algorithm":" My Alg ","value":"plain","env":{"B":"1","a":"2","b":"3"},)"
            R"("request":{"method":"POST","url":"https://example.test/api","headers":[["H","1"]],"query":[],)"
            R"("body":"a=x y&b=&"}})");
  r.form_fields = {{" ", "blank", true}};
  EXPECT_NE(program_input_document(alg, "pw", "plain", vars, r).find(R"("body":"")"), std::string::npos);
  r.body_kind = BodyKind::Multipart;
  r.multipart_fields = {{"f", "name.txt", "/tmp/name.txt", true, true}, {"t", "v", "", false, true}};
  // A file field shows its file name, neither the path nor the content.
  EXPECT_NE(program_input_document(alg, "pw", "plain", vars, r).find(R"("body":"f=name.txt&t=v")"), std::string::npos);
}

TEST(EncryptProgram, OutputContract) {
  struct Case {
    const char* out;
    Result<std::string> want;
  };
  // A JSON object with a string "value" yields that string, blanks included. Anything else, such
  // as a number in "value" or an array, is taken whole as cipher text after trimming. An empty
  // "value" is an error and does not fall back to the raw text.
  const Case cases[] = {
      {" {\"value\": \" abc \"}\n", std::string(" abc ")},
      {"{\"value\": 5}", std::string("{\"value\": 5}")},
      {"[1, 2]\n", std::string("[1, 2]")},
      {"  cipher \n", std::string("cipher")},
      {" \n\t", fail("Encrypt: program wrote no ciphertext.")},
      {"{\"value\": \"\"}", fail("Encrypt: program JSON `value` is empty.")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_program_output(c.out), c.want) << c.out;
}

TEST(EncryptProgram, RunsScriptsAndReportsFailures) {
  TempDir dir;
  struct Case {
    const char* file;
    const char* script;
    bool executable;
    std::string want;  // the result, or the error when it starts with "Encrypt: "
  };
  // Several scripts exit without reading their input, which the runner has to bear. Text on stderr
  // is added to the exit message; without it the message ends after the code. "big" writes 20 MiB
  // against a limit of 16. The spawn errors give only a fixed start, as the rest comes from the
  // system.
  const Case cases[] = {
      {"ok", "#!/bin/sh\ncat >/dev/null\nprintf '{\"value\":\"abc\"}'\n", true, "abc"},
      {"fails", "#!/bin/sh\necho 'bad key' >&2\nexit 1\n", true, "Encrypt: program `prog` exited 1: bad key"},
      {"quiet", "#!/bin/sh\nexit 3\n", true, "Encrypt: program `prog` exited 3."},
      {"big", "#!/bin/sh\nyes | head -c 20971520\n", true, "Encrypt: program wrote more than 16 MiB."},
      {"notexec", "#!/bin/sh\necho x\n", false, "Encrypt: spawn `prog` failed: "},
      {"x.bat", "echo x", true, "Encrypt: spawn `prog` failed: "},
      // It exits at once, while what it started in the background keeps its output open.
      {"background", "#!/bin/sh\ncat >/dev/null\nsleep 60 &\nprintf 'cipher'\n", true, "cipher"},
      {"bytes", "#!/bin/sh\ncat >/dev/null\nprintf '\\377\\376ab'\n", true,
       "Encrypt: program `prog` wrote bytes that are not UTF-8 text; write the cipher text as base64 or hex."},
  };
  for (const auto& c : cases) {
    auto path = dir.write(c.file, c.script, c.executable);
    const auto started = std::chrono::steady_clock::now();
    auto got = run_encrypt_program(program(path), "f", "v", {}, request_with(BodyKind::None), std::chrono::seconds(20));
    // The 15 s bound lies below the 20 s time-out, and the background sleep lasts 60 s. A runner
    // that waited for the output pipe to close would hit the time-out and fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << c.file << " waited for the time-out";
    if (std::string_view(c.want).starts_with("Encrypt: ")) {
      ASSERT_FALSE(got) << c.file;
      EXPECT_TRUE(got.error().starts_with(c.want)) << got.error();
    } else {
      ASSERT_TRUE(got) << c.file << ": " << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
}

bool process_gone(int pid) {
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, so its
  // state has to be read from /proc.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The state letter stands two characters after the closing parenthesis of the command name. The
  // search runs from the end because the name may itself contain ")". If the process vanishes
  // before the read, the text is empty, the answer is false and the next poll settles it.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(EncryptProgram, TimeOutEndsTheProgramAndItsChildren) {
  TempDir dir;
  auto pid_file = dir.path() / "grandchild.pid";
  // The script records the pid of its background sleep and then sleeps itself, so both processes
  // outlive the one-second limit unless they are ended.
  auto path = dir.write("hang", "#!/bin/sh\nsleep 60 &\necho $! > '" + pid_file.string() + "'\nsleep 60\n", true);
  auto started = std::chrono::steady_clock::now();
  auto got = run_encrypt_program(program(path), "f", "v", {}, request_with(BodyKind::None), std::chrono::seconds(1));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Encrypt: program timed out (1s).");
  EXPECT_LT(took, std::chrono::seconds(30)) << "the program's own minute ran out";
  int grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  // Must stop here when no pid was read: kill with pid 0 would signal the test's own process
  // group.
  ASSERT_GT(grandchild, 0);
  // Polls, since a killed process may take a moment to disappear.
  const bool gone = wd::testsupport::wait_until([&] { return process_gone(grandchild); });
  EXPECT_TRUE(gone) << "the background child of the program still runs";
  // Keeps a failed test from leaving the sleeper behind.
  if (!gone) ::kill(grandchild, SIGKILL);
}

// A Python program (".PY", path with blanks around it) on a JSON body with two rules: every run
// reads the document in its contract form, and the second sees the first one's cipher text.
TEST(EncryptProgram, PythonProgramSeesEarlierRules) {
  TempDir dir;
  // Not marked executable, because the extension makes python3 run it. The script returns its
  // whole input document as the cipher text, so the body afterwards holds what each run was given.
  auto path = dir.write("echo.PY", "import json, sys\nprint(json.dumps({'value': sys.stdin.read()}))\n");
  auto alg = new_custom_algorithm("echo", "  " + path.string() + "  ");
  std::vector<AlgorithmItem> algs{alg};
  auto r = request_with(BodyKind::Json);
  r.body_json = R"({"a": "one", "b": 2})";
  const VarMap vars{{"b", "3"}, {"a", "2"}, {"B", "1"}};
  // The two spellings of the algorithm both find "echo", and the program receives the field name
  // as the rule writes it, so "$.b" keeps its prefix.
  auto st = apply_encrypt_rules(r, EncryptTarget::Body, {{"a", "ECHO"}, {"$.b", "echo"}}, algs, vars);
  ASSERT_TRUE(st) << st.error();
  auto body = json::parse_strict(r.body_json, json::kStoreDepth);
  ASSERT_TRUE(body);
  auto first = json::parse_strict((*body)["a"].get<std::string>(), json::kStoreDepth);
  auto second = json::parse_strict((*body)["b"].get<std::string>(), json::kStoreDepth);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["name"], "a");
  EXPECT_EQ((*first)["value"], "one");
  EXPECT_EQ((*second)["name"], "$.b");
  // The number 2 reaches the program as text.
  EXPECT_EQ((*second)["value"], "2");
  EXPECT_EQ(json::to_compact((*second)["env"]), R"({"B":"1","a":"2","b":"3"})");
  // A third level of JSON: the second document carries the request body as a string, and that body
  // already contains the result of the first rule.
  auto seen = json::parse_strict((*second)["request"]["body"].get<std::string>(), json::kStoreDepth);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["a"], (*body)["a"]) << "the second run sees the first rule's cipher text";
}

}  // namespace
}  // namespace wd::api_bench

#include "page_lens/cert_authority.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <arpa/inet.h>

#include "common/store.hpp"

namespace wd::page_lens {

namespace fs = std::filesystem;

namespace {

std::string bio_text(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string cert_pem(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  std::string s = bio_text(b);
  BIO_free(b);
  return s;
}

std::string key_pem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  std::string s = bio_text(b);
  BIO_free(b);
  return s;
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return true;
}

void random_serial(X509* x) {
  unsigned char buf[16];
  RAND_bytes(buf, sizeof buf);
  buf[0] &= 0x7F;  // positive
  BIGNUM* bn = BN_bin2bn(buf, sizeof buf, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
}

X509* new_cert(EVP_PKEY* key, const std::string& cn, long days) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  random_serial(x);
  X509_gmtime_adj(X509_getm_notBefore(x), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(x), days * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Workdeck"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return x;
}

bool is_ip(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

CertAuthority::~CertAuthority() {
  X509_free(root_);
  EVP_PKEY_free(root_key_);
  EVP_PKEY_free(leaf_key_);
}

Result<std::shared_ptr<CertAuthority>> CertAuthority::load_or_create(const fs::path& dir) {
  std::shared_ptr<CertAuthority> ca(new CertAuthority());
  ca->cert_path_ = dir / "ca.cer";
  fs::path key_path = dir / "ca.key";
  std::error_code ec;
  if (fs::exists(ca->cert_path_, ec) && fs::exists(key_path, ec)) {
    auto cert_text = store::read_file(ca->cert_path_);
    auto key_text = store::read_file(key_path);
    if (cert_text && key_text) {
      BIO* cb = BIO_new_mem_buf(cert_text->data(), static_cast<int>(cert_text->size()));
      BIO* kb = BIO_new_mem_buf(key_text->data(), static_cast<int>(key_text->size()));
      ca->root_ = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
      ca->root_key_ = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
      BIO_free(cb);
      BIO_free(kb);
      if (ca->root_ && ca->root_key_ && X509_check_private_key(ca->root_, ca->root_key_) == 1 &&
          X509_cmp_current_time(X509_get0_notAfter(ca->root_)) > 0) {
        ::chmod(key_path.c_str(), 0600);
      } else {
        X509_free(ca->root_);
        EVP_PKEY_free(ca->root_key_);
        ca->root_ = nullptr;
        ca->root_key_ = nullptr;
      }
    }
  }
  if (!ca->root_) {
    ca->root_key_ = EVP_EC_gen("P-256");
    if (!ca->root_key_) return fail("could not make the capture certificate key");
    ca->root_ = new_cert(ca->root_key_, "Workdeck PageLens CA", 3650);
    X509_set_issuer_name(ca->root_, X509_get_subject_name(ca->root_));
    if (!add_ext(ca->root_, ca->root_, NID_basic_constraints, "critical,CA:TRUE") ||
        !add_ext(ca->root_, ca->root_, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_ext(ca->root_, ca->root_, NID_subject_key_identifier, "hash") ||
        X509_sign(ca->root_, ca->root_key_, EVP_sha256()) == 0)
      return fail("could not make the capture certificate");
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    // The key first (owner only), then the certificate that names it.
    if (auto w = store::write_atomic(key_path, key_pem(ca->root_key_)); !w) return fail(w.error());
    if (auto w = store::write_atomic(ca->cert_path_, cert_pem(ca->root_)); !w) return fail(w.error());
  }
  ca->root_pem_ = cert_pem(ca->root_);
  ca->leaf_key_ = EVP_EC_gen("P-256");
  if (!ca->leaf_key_) return fail("could not make the leaf key");
  ca->leaf_key_pem_ = key_pem(ca->leaf_key_);
  return ca;
}

Result<std::shared_ptr<const CertAuthority::Leaf>> CertAuthority::leaf_for(const std::string& host) {
  std::lock_guard lock(mu_);
  if (auto it = leaves_.find(host); it != leaves_.end()) return it->second;
  X509* x = new_cert(leaf_key_, host.size() > 64 ? host.substr(0, 64) : host, 397);
  X509_set_issuer_name(x, X509_get_subject_name(root_));
  std::string san = (is_ip(host) ? "IP:" : "DNS:") + host;
  bool ok = add_ext(x, root_, NID_basic_constraints, "CA:FALSE") &&
            add_ext(x, root_, NID_key_usage, "critical,digitalSignature") &&
            add_ext(x, root_, NID_ext_key_usage, "serverAuth") &&
            add_ext(x, root_, NID_subject_alt_name, san.c_str()) &&
            add_ext(x, root_, NID_subject_key_identifier, "hash") &&
            add_ext(x, root_, NID_authority_key_identifier, "keyid:always") &&
            X509_sign(x, root_key_, EVP_sha256()) != 0;
  if (!ok) {
    X509_free(x);
    return fail("could not make a certificate for " + host);
  }
  auto leaf = std::make_shared<Leaf>();
  leaf->cert_pem = cert_pem(x) + root_pem_;
  leaf->key_pem = leaf_key_pem_;
  X509_free(x);
  leaves_.emplace(host, leaf);
  return std::shared_ptr<const Leaf>(leaf);
}

}  // namespace wd::page_lens

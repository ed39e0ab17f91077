// OpenSSL (libssl and libcrypto) is opened the first time one of its functions is called, not at
// start-up: the TLS of ApiBench, PageLens and the hub, and the sealing of secrets, are its only
// users, and loading and binding libcrypto was the largest part of what the program bound before
// its first frame. Its functions keep their names.
#define OPENSSL_SUPPRESS_DEPRECATED  // HMAC and SHA256 are called as they are declared
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdarg>
#include <cstddef>

#include "common/text.hpp"
#include "platform/on_demand_library.hpp"

namespace {

// Every row below that starts with ssl() works through this one object. The SSL_ and TLS_
// functions are bound here and the rest through crypto(), so a new row takes the accessor of the
// library that exports its function. The unnamed namespace gives this short name internal linkage,
// so it cannot clash at link time with a function called ssl in another source file.
wd::platform::OnDemandLibrary& ssl() {
  // A static inside a function is built at the first call, and the language makes other threads
  // that arrive meanwhile wait for it, so two first TLS calls at the same moment still share one
  // object. It also holds when a global object in another source file calls OpenSSL from its
  // constructor, before main: a global defined here might not be built by then, since the order
  // between source files is not fixed.
  static wd::platform::OnDemandLibrary lib(WORKDECK_LIBSSL_SONAME);
  // Handed out by reference, so that all rows work on one object and on whatever state it keeps
  // between calls.
  return lib;
}

// Kept apart from ssl() because hashing and encryption need nothing from libssl: a call of SHA256
// or EVP_EncryptUpdate comes here and leaves the static in ssl() unbuilt. Objects do cross between
// the two, though. An X509 read by PEM_read_bio_X509 from this library is handed to
// SSL_CTX_use_certificate in the other, so both have to end at the same libcrypto, the one libssl
// itself uses; otherwise one copy would work on structures laid out by another.
wd::platform::OnDemandLibrary& crypto() {
  // The soname has to belong to the OpenSSL whose headers are included above. Types, constants and
  // function-like macros are fixed when this is compiled, whereas the library is found when the
  // program runs; with a soname of another ABI the names could still resolve while the arguments
  // or structures behind them differ. The same goes for libssl, so the two macros change together.
  static wd::platform::OnDemandLibrary lib(WORKDECK_LIBCRYPTO_SONAME);
  return lib;
}

}  // namespace

// A row names library, return type, function, fallback result, parameters and call arguments. The
// fallback has to read as a failure to callers of that very function, and 0 or null mostly does.
// Where 0 would be good news the row differs: CRYPTO_memcmp has 1, since 0 means equal;
// SSL_get_error has SSL_ERROR_SSL, since 0 is SSL_ERROR_NONE; SSL_get_verify_result has
// X509_V_ERR_UNSPECIFIED, since 0 is X509_V_OK; and X509_NAME_get_index_by_NID has -1, since 0 is
// the first entry. Void functions take WD_ON_DEMAND_NOTHING. Check the meaning of 0 before adding
// a row.
WD_ON_DEMAND(ssl(), long, SSL_CTX_callback_ctrl, 0, (SSL_CTX * a0, int a1, void (*a2)(void)), (a0, a1, a2))
WD_ON_DEMAND(ssl(), long, SSL_CTX_ctrl, 0, (SSL_CTX * a0, int a1, long a2, void * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(ssl(), void, SSL_CTX_free, WD_ON_DEMAND_NOTHING, (SSL_CTX * a0), (a0))
WD_ON_DEMAND(ssl(), pem_password_cb *, SSL_CTX_get_default_passwd_cb, nullptr, (SSL_CTX * a0), (a0))
WD_ON_DEMAND(ssl(), void *, SSL_CTX_get_default_passwd_cb_userdata, nullptr, (SSL_CTX * a0), (a0))
WD_ON_DEMAND(ssl(), void *, SSL_CTX_get_ex_data, nullptr, (const SSL_CTX * a0, int a1), (a0, a1))
WD_ON_DEMAND(ssl(), SSL_verify_cb, SSL_CTX_get_verify_callback, 0, (const SSL_CTX * a0), (a0))
WD_ON_DEMAND(ssl(), int, SSL_CTX_load_verify_locations, 0, (SSL_CTX * a0, const char * a1, const char * a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), SSL_CTX *, SSL_CTX_new, nullptr, (const SSL_METHOD * a0), (a0))
WD_ON_DEMAND(ssl(), void, SSL_CTX_set_default_passwd_cb_userdata, WD_ON_DEMAND_NOTHING, (SSL_CTX * a0, void * a1), (a0, a1))
WD_ON_DEMAND(ssl(), int, SSL_CTX_set_default_verify_paths, 0, (SSL_CTX * a0), (a0))
WD_ON_DEMAND(ssl(), int, SSL_CTX_set_ex_data, 0, (SSL_CTX * a0, int a1, void * a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), uint64_t, SSL_CTX_set_options, 0, (SSL_CTX * a0, uint64_t a1), (a0, a1))
WD_ON_DEMAND(ssl(), void, SSL_CTX_set_verify, WD_ON_DEMAND_NOTHING, (SSL_CTX * a0, int a1, SSL_verify_cb a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), int, SSL_CTX_use_PrivateKey, 0, (SSL_CTX * a0, EVP_PKEY * a1), (a0, a1))
WD_ON_DEMAND(ssl(), int, SSL_CTX_use_certificate, 0, (SSL_CTX * a0, X509 * a1), (a0, a1))
WD_ON_DEMAND(ssl(), int, SSL_accept, 0, (SSL * a0), (a0))
WD_ON_DEMAND(ssl(), int, SSL_connect, 0, (SSL * a0), (a0))
WD_ON_DEMAND(ssl(), long, SSL_ctrl, 0, (SSL * a0, int a1, long a2, void * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(ssl(), void, SSL_free, WD_ON_DEMAND_NOTHING, (SSL * a0), (a0))
WD_ON_DEMAND(ssl(), X509_VERIFY_PARAM *, SSL_get0_param, nullptr, (SSL * a0), (a0))
WD_ON_DEMAND(ssl(), int, SSL_get_error, SSL_ERROR_SSL, (const SSL * a0, int a1), (a0, a1))
WD_ON_DEMAND(ssl(), void *, SSL_get_ex_data, nullptr, (const SSL * a0, int a1), (a0, a1))
WD_ON_DEMAND(ssl(), int, SSL_get_ex_data_X509_STORE_CTX_idx, 0, (void), ())
WD_ON_DEMAND(ssl(), const char *, SSL_get_servername, nullptr, (const SSL * a0, const int a1), (a0, a1))
WD_ON_DEMAND(ssl(), int, SSL_get_shutdown, 0, (const SSL * a0), (a0))
WD_ON_DEMAND(ssl(), int, SSL_get_verify_mode, 0, (const SSL * a0), (a0))
WD_ON_DEMAND(ssl(), long, SSL_get_verify_result, X509_V_ERR_UNSPECIFIED, (const SSL * a0), (a0))
WD_ON_DEMAND(ssl(), SSL *, SSL_new, nullptr, (SSL_CTX * a0), (a0))
WD_ON_DEMAND(ssl(), int, SSL_pending, 0, (const SSL * a0), (a0))
WD_ON_DEMAND(ssl(), int, SSL_read, 0, (SSL * a0, void * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), int, SSL_set1_host, 0, (SSL * a0, const char * a1), (a0, a1))
WD_ON_DEMAND(ssl(), SSL_CTX *, SSL_set_SSL_CTX, nullptr, (SSL * a0, SSL_CTX * a1), (a0, a1))
WD_ON_DEMAND(ssl(), void, SSL_set_bio, WD_ON_DEMAND_NOTHING, (SSL * a0, BIO * a1, BIO * a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), int, SSL_set_ex_data, 0, (SSL * a0, int a1, void * a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), void, SSL_set_verify, WD_ON_DEMAND_NOTHING, (SSL * a0, int a1, SSL_verify_cb a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), int, SSL_shutdown, 0, (SSL * a0), (a0))
WD_ON_DEMAND(ssl(), int, SSL_write, 0, (SSL * a0, const void * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), const SSL_METHOD *, TLS_client_method, nullptr, (void), ())
WD_ON_DEMAND(ssl(), const SSL_METHOD *, TLS_method, nullptr, (void), ())
WD_ON_DEMAND(ssl(), const SSL_METHOD *, TLS_server_method, nullptr, (void), ())

// What Asio's TLS context and stream call besides (compiled once, in asio_compiled.cpp).
WD_ON_DEMAND(ssl(), uint64_t, SSL_CTX_clear_options, 0, (SSL_CTX * a0, uint64_t a1), (a0, a1))
WD_ON_DEMAND(ssl(), X509_STORE *, SSL_CTX_get_cert_store, nullptr, (const SSL_CTX * a0), (a0))
WD_ON_DEMAND(ssl(), int, SSL_CTX_get_verify_mode, 0, (const SSL_CTX * a0), (a0))
WD_ON_DEMAND(ssl(), void, SSL_CTX_set_default_passwd_cb, WD_ON_DEMAND_NOTHING, (SSL_CTX * a0, pem_password_cb * a1), (a0, a1))
WD_ON_DEMAND(ssl(), void, SSL_CTX_set_verify_depth, WD_ON_DEMAND_NOTHING, (SSL_CTX * a0, int a1), (a0, a1))
WD_ON_DEMAND(ssl(), int, SSL_CTX_use_PrivateKey_file, 0, (SSL_CTX * a0, const char * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), int, SSL_CTX_use_RSAPrivateKey, 0, (SSL_CTX * a0, RSA * a1), (a0, a1))
WD_ON_DEMAND(ssl(), int, SSL_CTX_use_RSAPrivateKey_file, 0, (SSL_CTX * a0, const char * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), int, SSL_CTX_use_certificate_ASN1, 0, (SSL_CTX * a0, int a1, const unsigned char * a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), int, SSL_CTX_use_certificate_chain_file, 0, (SSL_CTX * a0, const char * a1), (a0, a1))
WD_ON_DEMAND(ssl(), int, SSL_CTX_use_certificate_file, 0, (SSL_CTX * a0, const char * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(ssl(), SSL_CTX *, SSL_get_SSL_CTX, nullptr, (const SSL * a0), (a0))
WD_ON_DEMAND(ssl(), SSL_verify_cb, SSL_get_verify_callback, nullptr, (const SSL * a0), (a0))
WD_ON_DEMAND(ssl(), void, SSL_set_verify_depth, WD_ON_DEMAND_NOTHING, (SSL * a0, int a1), (a0, a1))
WD_ON_DEMAND(crypto(), long, BIO_ctrl, 0, (BIO * a0, int a1, long a2, void * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(crypto(), size_t, BIO_ctrl_pending, 0, (BIO * a0), (a0))
WD_ON_DEMAND(crypto(), int, BIO_free, 0, (BIO * a0), (a0))
WD_ON_DEMAND(crypto(), BIO *, BIO_new, nullptr, (const BIO_METHOD * a0), (a0))
WD_ON_DEMAND(crypto(), int, BIO_new_bio_pair, 0, (BIO ** a0, size_t a1, BIO ** a2, size_t a3), (a0, a1, a2, a3))
WD_ON_DEMAND(crypto(), BIO *, BIO_new_mem_buf, nullptr, (const void * a0, int a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, BIO_read, 0, (BIO * a0, void * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), const BIO_METHOD *, BIO_s_mem, nullptr, (void), ())
WD_ON_DEMAND(crypto(), int, BIO_write, 0, (BIO * a0, const void * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), BIGNUM *, BN_bin2bn, nullptr, (const unsigned char * a0, int a1, BIGNUM * a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), void, BN_free, WD_ON_DEMAND_NOTHING, (BIGNUM * a0), (a0))
WD_ON_DEMAND(crypto(), ASN1_INTEGER *, BN_to_ASN1_INTEGER, nullptr, (const BIGNUM * a0, ASN1_INTEGER * a1), (a0, a1))
WD_ON_DEMAND(crypto(), void, CRYPTO_free, WD_ON_DEMAND_NOTHING, (void * a0, const char * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), int, CRYPTO_memcmp, 1, (const void * a0, const void * a1, size_t a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), void, ERR_clear_error, WD_ON_DEMAND_NOTHING, (void), ())
WD_ON_DEMAND(crypto(), void, ERR_error_string_n, WD_ON_DEMAND_NOTHING, (unsigned long a0, char * a1, size_t a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), unsigned long, ERR_get_error, 0, (void), ())
WD_ON_DEMAND(crypto(), unsigned long, ERR_peek_error, 0, (void), ())
WD_ON_DEMAND(crypto(), unsigned long, ERR_peek_last_error, 0, (void), ())
WD_ON_DEMAND(crypto(), const char *, ERR_reason_error_string, nullptr, (unsigned long a0), (a0))
WD_ON_DEMAND(crypto(), int, EVP_CIPHER_CTX_ctrl, 0, (EVP_CIPHER_CTX * a0, int a1, int a2, void * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(crypto(), void, EVP_CIPHER_CTX_free, WD_ON_DEMAND_NOTHING, (EVP_CIPHER_CTX * a0), (a0))
WD_ON_DEMAND(crypto(), EVP_CIPHER_CTX *, EVP_CIPHER_CTX_new, nullptr, (void), ())
WD_ON_DEMAND(crypto(), int, EVP_DecryptFinal_ex, 0, (EVP_CIPHER_CTX * a0, unsigned char * a1, int * a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), int, EVP_DecryptInit_ex, 0, (EVP_CIPHER_CTX * a0, const EVP_CIPHER * a1, ENGINE * a2, const unsigned char * a3, const unsigned char * a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(crypto(), int, EVP_DecryptUpdate, 0, (EVP_CIPHER_CTX * a0, unsigned char * a1, int * a2, const unsigned char * a3, int a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(crypto(), int, EVP_Digest, 0, (const void * a0, size_t a1, unsigned char * a2, unsigned int * a3, const EVP_MD * a4, ENGINE * a5), (a0, a1, a2, a3, a4, a5))
WD_ON_DEMAND(crypto(), int, EVP_DigestFinal_ex, 0, (EVP_MD_CTX * a0, unsigned char * a1, unsigned int * a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), int, EVP_DigestInit_ex, 0, (EVP_MD_CTX * a0, const EVP_MD * a1, ENGINE * a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), int, EVP_DigestUpdate, 0, (EVP_MD_CTX * a0, const void * a1, size_t a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), int, EVP_EncryptFinal_ex, 0, (EVP_CIPHER_CTX * a0, unsigned char * a1, int * a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), int, EVP_EncryptInit_ex, 0, (EVP_CIPHER_CTX * a0, const EVP_CIPHER * a1, ENGINE * a2, const unsigned char * a3, const unsigned char * a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(crypto(), int, EVP_EncryptUpdate, 0, (EVP_CIPHER_CTX * a0, unsigned char * a1, int * a2, const unsigned char * a3, int a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(crypto(), void, EVP_MD_CTX_free, WD_ON_DEMAND_NOTHING, (EVP_MD_CTX * a0), (a0))
WD_ON_DEMAND(crypto(), EVP_MD_CTX *, EVP_MD_CTX_new, nullptr, (void), ())
WD_ON_DEMAND(crypto(), void, EVP_PKEY_CTX_free, WD_ON_DEMAND_NOTHING, (EVP_PKEY_CTX * a0), (a0))
WD_ON_DEMAND(crypto(), EVP_PKEY_CTX *, EVP_PKEY_CTX_new_from_pkey, nullptr, (OSSL_LIB_CTX * a0, EVP_PKEY * a1, const char * a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), int, EVP_PKEY_CTX_set_rsa_mgf1_md, 0, (EVP_PKEY_CTX * a0, const EVP_MD * a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, EVP_PKEY_CTX_set_rsa_oaep_md, 0, (EVP_PKEY_CTX * a0, const EVP_MD * a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, EVP_PKEY_CTX_set_rsa_padding, 0, (EVP_PKEY_CTX * a0, int a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, EVP_PKEY_encrypt, 0, (EVP_PKEY_CTX * a0, unsigned char * a1, size_t * a2, const unsigned char * a3, size_t a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(crypto(), int, EVP_PKEY_encrypt_init, 0, (EVP_PKEY_CTX * a0), (a0))
WD_ON_DEMAND(crypto(), void, EVP_PKEY_free, WD_ON_DEMAND_NOTHING, (EVP_PKEY * a0), (a0))
WD_ON_DEMAND(crypto(), const EVP_CIPHER *, EVP_aes_128_gcm, nullptr, (void), ())
WD_ON_DEMAND(crypto(), const EVP_CIPHER *, EVP_aes_256_gcm, nullptr, (void), ())
WD_ON_DEMAND(crypto(), const EVP_MD *, EVP_sha256, nullptr, (void), ())
WD_ON_DEMAND(crypto(), unsigned char *, HMAC, nullptr, (const EVP_MD * a0, const void * a1, int a2, const unsigned char * a3, size_t a4, unsigned char * a5, unsigned int * a6), (a0, a1, a2, a3, a4, a5, a6))
WD_ON_DEMAND(crypto(), void, OPENSSL_cleanse, WD_ON_DEMAND_NOTHING, (void * a0, size_t a1), (a0, a1))
WD_ON_DEMAND(crypto(), void, OSSL_DECODER_CTX_free, WD_ON_DEMAND_NOTHING, (OSSL_DECODER_CTX * a0), (a0))
WD_ON_DEMAND(crypto(), OSSL_DECODER_CTX *, OSSL_DECODER_CTX_new_for_pkey, nullptr, (EVP_PKEY ** a0, const char * a1, const char * a2, const char * a3, int a4, OSSL_LIB_CTX * a5, const char * a6), (a0, a1, a2, a3, a4, a5, a6))
WD_ON_DEMAND(crypto(), int, OSSL_DECODER_from_data, 0, (OSSL_DECODER_CTX * a0, const unsigned char ** a1, size_t * a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), EVP_PKEY *, PEM_read_bio_PrivateKey, nullptr, (BIO * a0, EVP_PKEY ** a1, pem_password_cb * a2, void * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(crypto(), X509 *, PEM_read_bio_X509, nullptr, (BIO * a0, X509 ** a1, pem_password_cb * a2, void * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(crypto(), X509 *, PEM_read_bio_X509_AUX, nullptr, (BIO * a0, X509 ** a1, pem_password_cb * a2, void * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(crypto(), int, PEM_write_bio_PrivateKey, 0, (BIO * a0, const EVP_PKEY * a1, const EVP_CIPHER * a2, const unsigned char * a3, int a4, pem_password_cb * a5, void * a6), (a0, a1, a2, a3, a4, a5, a6))
WD_ON_DEMAND(crypto(), int, PEM_write_bio_X509, 0, (BIO * a0, const X509 * a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, RAND_bytes, 0, (unsigned char * a0, int a1), (a0, a1))
WD_ON_DEMAND(crypto(), unsigned char *, SHA256, nullptr, (const unsigned char * a0, size_t a1, unsigned char * a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), X509_EXTENSION *, X509V3_EXT_conf_nid, nullptr, (struct lhash_st_CONF_VALUE * a0, X509V3_CTX * a1, int a2, const char * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(crypto(), void, X509V3_set_ctx, WD_ON_DEMAND_NOTHING, (X509V3_CTX * a0, X509 * a1, X509 * a2, X509_REQ * a3, X509_CRL * a4, int a5), (a0, a1, a2, a3, a4, a5))
WD_ON_DEMAND(crypto(), void, X509_EXTENSION_free, WD_ON_DEMAND_NOTHING, (X509_EXTENSION * a0), (a0))
WD_ON_DEMAND(crypto(), int, X509_NAME_add_entry_by_txt, 0, (X509_NAME * a0, const char * a1, int a2, const unsigned char * a3, int a4, int a5, int a6), (a0, a1, a2, a3, a4, a5, a6))
WD_ON_DEMAND(crypto(), X509 *, X509_STORE_CTX_get_current_cert, nullptr, (const X509_STORE_CTX * a0), (a0))
WD_ON_DEMAND(crypto(), int, X509_STORE_CTX_get_error_depth, 0, (const X509_STORE_CTX * a0), (a0))
WD_ON_DEMAND(crypto(), void *, X509_STORE_CTX_get_ex_data, nullptr, (const X509_STORE_CTX * a0, int a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, X509_VERIFY_PARAM_set1_ip_asc, 0, (X509_VERIFY_PARAM * a0, const char * a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, X509_add_ext, 0, (X509 * a0, X509_EXTENSION * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), int, X509_check_host, 0, (X509 * a0, const char * a1, size_t a2, unsigned int a3, char ** a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(crypto(), int, X509_check_ip_asc, 0, (X509 * a0, const char * a1, unsigned int a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), int, X509_check_private_key, 0, (const X509 * a0, const EVP_PKEY * a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, X509_cmp_current_time, 0, (const ASN1_TIME * a0), (a0))
WD_ON_DEMAND(crypto(), void, X509_free, WD_ON_DEMAND_NOTHING, (X509 * a0), (a0))
WD_ON_DEMAND(crypto(), const ASN1_TIME *, X509_get0_notAfter, nullptr, (const X509 * a0), (a0))
WD_ON_DEMAND(crypto(), ASN1_INTEGER *, X509_get_serialNumber, nullptr, (X509 * a0), (a0))
WD_ON_DEMAND(crypto(), X509_NAME *, X509_get_subject_name, nullptr, (const X509 * a0), (a0))
WD_ON_DEMAND(crypto(), ASN1_TIME *, X509_getm_notAfter, nullptr, (const X509 * a0), (a0))
WD_ON_DEMAND(crypto(), ASN1_TIME *, X509_getm_notBefore, nullptr, (const X509 * a0), (a0))
WD_ON_DEMAND(crypto(), ASN1_TIME *, X509_gmtime_adj, nullptr, (ASN1_TIME * a0, long a1), (a0, a1))
WD_ON_DEMAND(crypto(), X509 *, X509_new, nullptr, (void), ())
WD_ON_DEMAND(crypto(), int, X509_set_issuer_name, 0, (X509 * a0, const X509_NAME * a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, X509_set_pubkey, 0, (X509 * a0, EVP_PKEY * a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, X509_set_version, 0, (X509 * a0, long a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, X509_sign, 0, (X509 * a0, EVP_PKEY * a1, const EVP_MD * a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), const char *, X509_verify_cert_error_string, nullptr, (long a0), (a0))
// What Asio's TLS context and stream call besides (compiled once, in asio_compiled.cpp).
WD_ON_DEMAND(crypto(), BIO *, BIO_new_file, nullptr, (const char * a0, const char * a1), (a0, a1))
WD_ON_DEMAND(crypto(), void, DH_free, WD_ON_DEMAND_NOTHING, (DH * a0), (a0))
WD_ON_DEMAND(crypto(), void, GENERAL_NAMES_free, WD_ON_DEMAND_NOTHING, (GENERAL_NAMES * a0), (a0))
WD_ON_DEMAND(crypto(), int, OPENSSL_sk_num, -1, (const OPENSSL_STACK * a0), (a0))
WD_ON_DEMAND(crypto(), void *, OPENSSL_sk_value, nullptr, (const OPENSSL_STACK * a0, int a1), (a0, a1))
WD_ON_DEMAND(crypto(), DH *, PEM_read_bio_DHparams, nullptr, (BIO * a0, DH ** a1, pem_password_cb * a2, void * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(crypto(), RSA *, PEM_read_bio_RSAPrivateKey, nullptr, (BIO * a0, RSA ** a1, pem_password_cb * a2, void * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(crypto(), void, RSA_free, WD_ON_DEMAND_NOTHING, (RSA * a0), (a0))
WD_ON_DEMAND(crypto(), ASN1_STRING *, X509_NAME_ENTRY_get_data, nullptr, (const X509_NAME_ENTRY * a0), (a0))
WD_ON_DEMAND(crypto(), X509_NAME_ENTRY *, X509_NAME_get_entry, nullptr, (const X509_NAME * a0, int a1), (a0, a1))
WD_ON_DEMAND(crypto(), int, X509_NAME_get_index_by_NID, -1, (const X509_NAME * a0, int a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(crypto(), int, X509_STORE_add_cert, 0, (X509_STORE * a0, X509 * a1), (a0, a1))
WD_ON_DEMAND(crypto(), void *, X509_get_ext_d2i, nullptr, (const X509 * a0, int a1, int * a2, int * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(crypto(), EVP_PKEY *, d2i_PrivateKey_bio, nullptr, (BIO * a0, EVP_PKEY ** a1), (a0, a1))
WD_ON_DEMAND(crypto(), RSA *, d2i_RSAPrivateKey_bio, nullptr, (BIO * a0, RSA ** a1), (a0, a1))

// Key generation takes the key type's own parameter after its name (EVP_EC_gen, EVP_RSA_gen):
// a curve name for EC and SM2, a bit count for RSA, none for the others.
extern "C" EVP_PKEY* EVP_PKEY_Q_keygen(OSSL_LIB_CTX* libctx, const char* propq, const char* type, ...) {
  using Fn = EVP_PKEY* (*)(OSSL_LIB_CTX*, const char*, const char*, ...);
  // The lookup runs once: the first call sets the static and later calls reuse it, a null result
  // included, so a lookup that failed is not tried again while the program runs. The cast supplies
  // the signature, which a lookup by name cannot, and it has to keep the trailing "...": variable
  // arguments may travel differently from fixed ones (on x86-64 Linux the caller also sets AL),
  // and a call through a fixed-argument type is undefined behaviour.
  static auto* const fn = reinterpret_cast<Fn>(crypto().symbol("EVP_PKEY_Q_keygen"));
  // Null is also what OpenSSL returns when key generation fails, so a caller needs one test for
  // both cases. The type is tested because the comparisons below read it. Both tests stand before
  // va_start, so this early return leaves no argument list open.
  if (!fn || !type) return nullptr;
  // This function is written out because a row of the table above needs a fixed parameter list.
  // The language has no way to hand a "..." on to another function that takes "...": the extra
  // argument has to be read here with its exact type and passed again, and the text in type is the
  // only clue to what that argument is.
  va_list args;
  // va_start takes the last named parameter; if one is ever added after type, this line has to
  // name it instead.
  va_start(args, type);
  // The branches store their result here instead of returning it, so that every path from va_start
  // reaches va_end.
  EVP_PKEY* key = nullptr;
  // The branch has to agree with what the caller passed, as va_arg with another type is undefined
  // behaviour. EVP_EC_gen("P-256") arrives as "EC" with a char*; EVP_RSA_gen(2048) arrives as
  // "RSA" with the bit count cast to size_t, so 2048 is read as a size_t. A direct call has to
  // make that cast itself, because a plain int is narrower than size_t on 64-bit systems. For
  // "ED25519" nothing is read, since nothing was passed. A further key type that takes a parameter
  // needs its own branch here.
  if (wd::ascii_iequals(type, "EC") || wd::ascii_iequals(type, "SM2"))
    key = fn(libctx, propq, type, va_arg(args, char*));
  else if (wd::ascii_iequals(type, "RSA"))  // key type names compare in either case
    key = fn(libctx, propq, type, va_arg(args, size_t));
  else
    key = fn(libctx, propq, type);
  // Has to stay after the last va_arg and in the same function as va_start, as the standard
  // requires of the pair.
  va_end(args);
  // The new key belongs to the caller, who releases it with EVP_PKEY_free. That function is bound
  // to crypto() too, so a key is allocated and freed by the same copy of libcrypto.
  return key;
}

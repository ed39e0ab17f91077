#pragma once
// The capture's own certificate authority: an EC P-256 root valid for ten years, made on first use
// and kept as "ca.cer" and "ca.key" (mode 0600) in its folder; and leaf certificates for the hosts
// the browser asks for, signed by it and cached.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/result.hpp"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace wd::page_lens {

class CertAuthority {
 public:
  // Loads the authority from `dir`, or makes it there when it has none.
  static Result<std::shared_ptr<CertAuthority>> load_or_create(const std::filesystem::path& dir);
  ~CertAuthority();
  CertAuthority(const CertAuthority&) = delete;
  CertAuthority& operator=(const CertAuthority&) = delete;

  // PEM of the root certificate.
  const std::string& root_pem() const { return root_pem_; }
  const std::filesystem::path& cert_path() const { return cert_path_; }

  struct Leaf {
    std::string cert_pem;  // leaf followed by the root
    std::string key_pem;
  };
  // A leaf for a host name or IP address, made once per host.
  Result<std::shared_ptr<const Leaf>> leaf_for(const std::string& host);

 private:
  CertAuthority() = default;
  X509* root_ = nullptr;
  EVP_PKEY* root_key_ = nullptr;
  EVP_PKEY* leaf_key_ = nullptr;
  std::string root_pem_;
  std::string leaf_key_pem_;
  std::filesystem::path cert_path_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Leaf>> leaves_;
};

}  // namespace wd::page_lens

#pragma once
// The last few URLs met, each with what was made of it (its parts, a parsed handle): a request
// sent again and again is not parsed again. A URL holding user information is not kept (nor a
// very long one). What is kept is shared as it was made, so it must not change after; safe to use
// from any thread.
//
//   static RecentUrls<UrlParts> recent;
//   if (auto known = recent.find(url)) return known;
//   recent.keep(url, made);
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wd {

template <class T>
class RecentUrls {
 public:
  std::shared_ptr<const T> find(std::string_view url) {
    std::lock_guard lock(mu_);
    for (const auto& [text, made] : kept_)
      if (text == url) return made;
    return nullptr;
  }

  void keep(std::string_view url, std::shared_ptr<const T> made) {
    if (url.size() > kLongest || url.find('@') != std::string_view::npos) return;
    std::lock_guard lock(mu_);
    if (kept_.size() < kKept) kept_.emplace_back(std::string(url), std::move(made));
    else kept_[next_++ % kKept] = {std::string(url), std::move(made)};
  }

 private:
  static constexpr std::size_t kKept = 8;
  static constexpr std::size_t kLongest = 4096;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::shared_ptr<const T>>> kept_;
  std::size_t next_ = 0;
};

}  // namespace wd

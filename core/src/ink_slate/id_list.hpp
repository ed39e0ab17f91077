#pragma once
// A list of ids with a revision: the artboard's selected ids. Reading never changes it; every
// change goes through a named member and takes a new revision from one process-wide counter, so
// two lists with the same revision hold the same ids (a copy keeps its source's revision). Panels
// key what they work out from the selection on that number instead of comparing the ids.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wd::ink_slate {

inline std::uint64_t next_id_list_revision() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

class IdList {
 public:
  using value_type = std::string;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using const_reference = const std::string&;
  using reference = const std::string&;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;  // no writing through iterators: changes go through members

  IdList() = default;
  IdList(std::vector<std::string> ids) : ids_(std::move(ids)), revision_(next_id_list_revision()) {}
  IdList(std::initializer_list<std::string> ids) : ids_(ids), revision_(next_id_list_revision()) {}
  template <class It>
  IdList(It first, It last) : ids_(first, last), revision_(next_id_list_revision()) {}
  IdList(const IdList&) = default;
  IdList& operator=(const IdList&) = default;
  // A list moved from is left empty with the empty list's revision, never another list's.
  IdList(IdList&& o) noexcept : ids_(std::move(o.ids_)), revision_(o.revision_) { o.reset_moved(); }
  IdList& operator=(IdList&& o) noexcept {
    if (this != &o) {
      ids_ = std::move(o.ids_);
      revision_ = o.revision_;
      o.reset_moved();
    }
    return *this;
  }

  IdList& operator=(std::vector<std::string> ids) {
    ids_ = std::move(ids);
    touch();
    return *this;
  }
  IdList& operator=(std::initializer_list<std::string> ids) {
    ids_ = ids;
    touch();
    return *this;
  }

  // ---- reading ----
  const std::vector<std::string>& ids() const { return ids_; }
  operator const std::vector<std::string>&() const { return ids_; }
  const_iterator begin() const { return ids_.begin(); }
  const_iterator end() const { return ids_.end(); }
  const_iterator cbegin() const { return ids_.cbegin(); }
  const_iterator cend() const { return ids_.cend(); }
  const std::string* data() const { return ids_.data(); }
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  const std::string& operator[](std::size_t i) const { return ids_[i]; }
  const std::string& at(std::size_t i) const { return ids_.at(i); }
  const std::string& front() const { return ids_.front(); }
  const std::string& back() const { return ids_.back(); }
  bool contains(std::string_view id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
  std::uint64_t revision() const { return revision_; }

  // ---- changes ----
  void push_back(std::string id) {
    ids_.push_back(std::move(id));
    touch();
  }
  template <class... A>
  std::string& emplace_back(A&&... a) {
    touch();
    return ids_.emplace_back(std::forward<A>(a)...);
  }
  const_iterator insert(const_iterator at, std::string id) {
    touch();
    return ids_.insert(at, std::move(id));
  }
  const_iterator erase(const_iterator at) {
    touch();
    return ids_.erase(at);
  }
  const_iterator erase(const_iterator first, const_iterator last) {
    touch();
    return ids_.erase(first, last);
  }
  // Removes the ids the predicate names; the revision stays when none is removed.
  template <class Pred>
  std::size_t erase_if(Pred&& pred) {
    const std::size_t n = std::erase_if(ids_, std::forward<Pred>(pred));
    if (n) touch();
    return n;
  }
  void clear() {
    ids_.clear();
    touch();
  }
  void reserve(std::size_t n) { ids_.reserve(n); }

  friend bool operator==(const IdList& a, const IdList& b) { return a.ids_ == b.ids_; }
  friend bool operator==(const IdList& a, const std::vector<std::string>& b) { return a.ids_ == b; }

 private:
  void touch() { revision_ = next_id_list_revision(); }
  void reset_moved() {
    ids_.clear();
    revision_ = 0;
  }

  std::vector<std::string> ids_;
  std::uint64_t revision_ = 0;  // the empty list made by default
};

}  // namespace wd::ink_slate

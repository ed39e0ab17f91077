#pragma once
// A list that reads like std::vector but keeps its items in blocks of about 128 that copies of the
// list share until one side changes them. Copying a list copies block pointers only, so an undo
// snapshot of a big design costs little; a mutable access (non-const operator[], at, front, back,
// a dereferenced mutable iterator, push_back, insert, erase …) first makes the block it reaches the
// list's own, copying it when another list still holds it, so copies never see each other's edits.
//
// `revision()` changes on every mutable access and comes from one process-wide counter: two lists
// show the same revision only when one is an unchanged copy of the other, which lets a cache keyed
// on it skip work for an unchanged list.
//
// Like a vector's, pointers and references into the list stay valid until its length changes, with
// two rules of their own: a mutable pointer or reference taken before the list is copied writes into
// the block the copy shares; and a const reference taken while a block is shared keeps showing the
// old item after a mutable access has given the list its own copy of that block (and dangles once
// the other holder is gone). So take mutable access after copies (an iterator is safe: it makes
// its block the list's own when dereferenced), keep no reference across a write, and use const
// access where the code only reads.
#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace wd::ink_slate {

// A fresh value of the process-wide revision counter.
std::uint64_t next_list_revision();

template <class T>
class BlockList {
  using Block = std::vector<T>;
  using BlockPtr = std::shared_ptr<Block>;

 public:
  // Blocks are filled to this size when a list is built or appended to; an insert into a full
  // block lets it grow to twice that before it is split in halves.
  static constexpr std::size_t kBlockSize = 128;

  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;

  template <bool Const>
  class Iter {
    friend class BlockList;
    using List = std::conditional_t<Const, const BlockList, BlockList>;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const T&, T&>;
    using pointer = std::conditional_t<Const, const T*, T*>;

    Iter() = default;
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : list_(o.list_), block_(o.block_), off_(o.off_) {}  // NOLINT: implicit like vector's

    reference operator*() const {
      if constexpr (Const)
        return (*list_->blocks_[block_])[off_];
      else
        return list_->own_block(block_)[off_];
    }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }

    Iter& operator++() {
      if (++off_ == list_->blocks_[block_]->size()) ++block_, off_ = 0;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++*this;
      return t;
    }
    Iter& operator--() {
      if (off_ == 0)
        off_ = list_->blocks_[--block_]->size() - 1;
      else
        --off_;
      return *this;
    }
    Iter operator--(int) {
      Iter t = *this;
      --*this;
      return t;
    }
    Iter& operator+=(difference_type n) {
      if (n != 0) list_->locate(std::size_t(difference_type(index()) + n), block_, off_);
      return *this;
    }
    Iter& operator-=(difference_type n) { return *this += -n; }
    friend Iter operator+(Iter it, difference_type n) { return it += n; }
    friend Iter operator+(difference_type n, Iter it) { return it += n; }
    friend Iter operator-(Iter it, difference_type n) { return it += -n; }
    friend difference_type operator-(const Iter& a, const Iter& b) {
      return difference_type(a.index()) - difference_type(b.index());
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.block_ == b.block_ && a.off_ == b.off_; }
    friend auto operator<=>(const Iter& a, const Iter& b) {
      return a.block_ != b.block_ ? a.block_ <=> b.block_ : a.off_ <=> b.off_;
    }

    // The position in the list (0 … size()).
    std::size_t index() const { return block_ < list_->blocks_.size() ? list_->starts_[block_] + off_ : list_->size_; }

   private:
    template <bool>
    friend class Iter;
    Iter(List* list, std::size_t block, std::size_t off) : list_(list), block_(block), off_(off) {}
    List* list_ = nullptr;
    std::size_t block_ = 0;
    std::size_t off_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  BlockList() : revision_(next_list_revision()) {}
  BlockList(std::initializer_list<T> items) : BlockList(items.begin(), items.end()) {}
  // From a vector (implicit, so a built vector can be assigned to a list).
  BlockList(std::vector<T> items) : revision_(next_list_revision()) {  // NOLINT
    if (items.size() <= kBlockSize) {
      if (!items.empty()) append_block(std::make_shared<Block>(std::move(items)));
    } else {
      append_range(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
  }
  template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
  BlockList(It first, It last) : revision_(next_list_revision()) {
    append_range(first, last);
  }
  BlockList(const BlockList&) = default;
  BlockList(BlockList&& o) noexcept
      : blocks_(std::move(o.blocks_)), starts_(std::move(o.starts_)), size_(o.size_), revision_(o.revision_) {
    o.size_ = 0;
    o.blocks_.clear(), o.starts_.clear();
    o.revision_ = next_list_revision();
  }
  BlockList& operator=(const BlockList&) = default;
  BlockList& operator=(BlockList&& o) noexcept {
    if (this != &o) {
      blocks_ = std::move(o.blocks_), starts_ = std::move(o.starts_);
      size_ = o.size_, revision_ = o.revision_;
      o.size_ = 0;
      o.blocks_.clear(), o.starts_.clear();
      o.revision_ = next_list_revision();
    }
    return *this;
  }
  BlockList& operator=(std::initializer_list<T> items) { return *this = BlockList(items); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint64_t revision() const { return revision_; }
  // Vectors keep room ahead; blocks need none.
  void reserve(std::size_t) {}

  const T& operator[](std::size_t i) const {
    std::size_t b, o;
    locate(i, b, o);
    return (*blocks_[b])[o];
  }
  T& operator[](std::size_t i) {
    touch();
    std::size_t b, o;
    locate(i, b, o);
    return own_block(b)[o];
  }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("BlockList::at");
    return (*this)[i];
  }
  T& at(std::size_t i) {
    if (i >= size_) throw std::out_of_range("BlockList::at");
    return (*this)[i];
  }
  const T& front() const { return blocks_.front()->front(); }
  const T& back() const { return blocks_.back()->back(); }
  T& front() {
    touch();
    return own_block(0).front();
  }
  T& back() {
    touch();
    return own_block(blocks_.size() - 1).back();
  }

  const_iterator begin() const { return {this, 0, 0}; }
  const_iterator end() const { return {this, blocks_.size(), 0}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  iterator begin() {
    touch();
    return {this, 0, 0};
  }
  iterator end() {
    touch();
    return {this, blocks_.size(), 0};
  }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  const_reverse_iterator crbegin() const { return rbegin(); }
  const_reverse_iterator crend() const { return rend(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }

  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    touch();
    if (blocks_.empty() || blocks_.back()->size() >= kBlockSize) append_block(std::make_shared<Block>());
    Block& last = own_block(blocks_.size() - 1);
    last.emplace_back(std::forward<A>(args)...);
    ++size_;
    return last.back();
  }
  void pop_back() { erase(end() - 1); }

  iterator insert(const_iterator pos, const T& item) { return emplace(pos, item); }
  iterator insert(const_iterator pos, T&& item) { return emplace(pos, std::move(item)); }
  template <class... A>
  iterator emplace(const_iterator pos, A&&... args);
  template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
  iterator insert(const_iterator pos, It first, It last);
  iterator insert(const_iterator pos, std::initializer_list<T> items) {
    return insert(pos, items.begin(), items.end());
  }
  iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(const_iterator first, const_iterator last);
  // Removes the items that match; only blocks holding a match are made the list's own. Gives the
  // number removed.
  template <class Pred>
  std::size_t erase_if(Pred pred);
  // Calls fn with mutable access on each item that pred (given const access) accepts; only the
  // blocks holding such an item are made the list's own. Gives the number of items passed to fn.
  template <class Pred, class Fn>
  std::size_t update_if(Pred pred, Fn fn);
  // Position of the first item pred accepts, or size(); reads only.
  template <class Pred>
  std::size_t find_index(Pred pred) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const Block& blk = *blocks_[b];
      for (std::size_t o = 0; o < blk.size(); ++o)
        if (pred(blk[o])) return starts_[b] + o;
    }
    return size_;
  }
  void clear() {
    touch();
    blocks_.clear(), starts_.clear();
    size_ = 0;
  }
  void swap(BlockList& o) noexcept {
    blocks_.swap(o.blocks_), starts_.swap(o.starts_);
    std::swap(size_, o.size_), std::swap(revision_, o.revision_);
  }

  // A plain vector of the items, for code that needs them side by side in memory.
  std::vector<T> to_vector() const {
    std::vector<T> out;
    out.reserve(size_);
    for (const auto& b : blocks_) out.insert(out.end(), b->begin(), b->end());
    return out;
  }

  // How the items sit in blocks (for tests and measurements).
  std::size_t block_count() const { return blocks_.size(); }
  std::size_t block_size(std::size_t b) const { return blocks_[b]->size(); }
  // The number of this list's blocks that `other` holds too.
  std::size_t blocks_shared_with(const BlockList& other) const;

  friend bool operator==(const BlockList& a, const BlockList& b) {
    if (a.size_ != b.size_) return false;
    if (a.blocks_ == b.blocks_) return true;
    return std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  void touch() { revision_ = next_list_revision(); }

  // Block b, copied first when another list holds it too.
  Block& own_block(std::size_t b) {
    BlockPtr& p = blocks_[b];
    if (p.use_count() != 1)
      p = std::make_shared<Block>(*p);
    else
      std::atomic_thread_fence(std::memory_order_acquire);  // pairs with the release of the last other holder
    return *p;
  }

  // Block and offset of position i (i == size() gives the end position).
  void locate(std::size_t i, std::size_t& b, std::size_t& o) const {
    if (i >= size_) {
      b = blocks_.size(), o = 0;
      return;
    }
    b = std::size_t(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
    o = i - starts_[b];
  }

  void append_block(BlockPtr p) {
    starts_.push_back(size_);
    size_ += p->size();
    blocks_.push_back(std::move(p));
  }
  template <class It>
  void append_range(It first, It last) {
    for (; first != last; ++first) {
      if (blocks_.empty() || blocks_.back()->size() >= kBlockSize) {
        append_block(std::make_shared<Block>());
        blocks_.back()->reserve(kBlockSize);
      }
      blocks_.back()->emplace_back(*first);
      ++size_;
    }
  }
  void restart_from(std::size_t b) {
    std::size_t at = b == 0 ? 0 : starts_[b - 1] + blocks_[b - 1]->size();
    for (; b < blocks_.size(); ++b) starts_[b] = at, at += blocks_[b]->size();
    size_ = at;
  }

  std::vector<BlockPtr> blocks_;     // never an empty block
  std::vector<std::size_t> starts_;  // position of each block's first item
  std::size_t size_ = 0;
  std::uint64_t revision_ = 0;
};

template <class T>
template <class... A>
typename BlockList<T>::iterator BlockList<T>::emplace(const_iterator pos, A&&... args) {
  touch();
  if (pos.block_ >= blocks_.size()) {
    emplace_back(std::forward<A>(args)...);
    return {this, blocks_.size() - 1, blocks_.back()->size() - 1};
  }
  std::size_t b = pos.block_, o = pos.off_;
  Block& blk = own_block(b);
  blk.emplace(blk.begin() + difference_type(o), std::forward<A>(args)...);
  if (blk.size() > 2 * kBlockSize) {
    const std::size_t half = blk.size() / 2;
    auto tail = std::make_shared<Block>(std::make_move_iterator(blk.begin() + difference_type(half)),
                                        std::make_move_iterator(blk.end()));
    blk.erase(blk.begin() + difference_type(half), blk.end());
    blocks_.insert(blocks_.begin() + difference_type(b + 1), std::move(tail));
    starts_.insert(starts_.begin() + difference_type(b + 1), 0);
    if (o >= half) ++b, o -= half;
  }
  restart_from(b);
  return {this, b, o};
}

template <class T>
template <class It, class>
typename BlockList<T>::iterator BlockList<T>::insert(const_iterator pos, It first, It last) {
  touch();
  const std::size_t at = pos.index();
  BlockList<T> middle(first, last);
  if (middle.empty()) {
    std::size_t b, o;
    locate(at, b, o);
    return {this, b, o};
  }
  // Split the block at the position, then put the new blocks between the halves.
  std::size_t b = pos.block_;
  if (b < blocks_.size() && pos.off_ > 0) {
    Block& blk = own_block(b);
    auto tail = std::make_shared<Block>(std::make_move_iterator(blk.begin() + difference_type(pos.off_)),
                                        std::make_move_iterator(blk.end()));
    blk.erase(blk.begin() + difference_type(pos.off_), blk.end());
    ++b;
    blocks_.insert(blocks_.begin() + difference_type(b), std::move(tail));
    starts_.insert(starts_.begin() + difference_type(b), 0);
  }
  blocks_.insert(blocks_.begin() + difference_type(b), middle.blocks_.begin(), middle.blocks_.end());
  starts_.insert(starts_.begin() + difference_type(b), middle.blocks_.size(), 0);
  restart_from(b);
  return {this, b, 0};
}

template <class T>
typename BlockList<T>::iterator BlockList<T>::erase(const_iterator first, const_iterator last) {
  touch();
  if (first == last) return {this, first.block_, first.off_};
  const std::size_t at = first.index();
  std::size_t b = first.block_;
  std::size_t keep_from = b;  // first block whose start must be recomputed
  // The tail of the first block.
  if (first.off_ > 0) {
    Block& blk = own_block(b);
    const std::size_t end_off = last.block_ == b ? last.off_ : blk.size();
    blk.erase(blk.begin() + difference_type(first.off_), blk.begin() + difference_type(end_off));
    if (last.block_ == b) {
      restart_from(b);
      std::size_t rb, ro;
      locate(at, rb, ro);
      return {this, rb, ro};
    }
    ++b;
  }
  // Whole blocks, then the head of the last one.
  std::size_t whole_end = last.block_;
  blocks_.erase(blocks_.begin() + difference_type(b), blocks_.begin() + difference_type(whole_end));
  starts_.erase(starts_.begin() + difference_type(b), starts_.begin() + difference_type(whole_end));
  if (b < blocks_.size() && last.off_ > 0) {
    Block& blk = own_block(b);
    blk.erase(blk.begin(), blk.begin() + difference_type(last.off_));
    if (blk.empty()) {
      blocks_.erase(blocks_.begin() + difference_type(b));
      starts_.erase(starts_.begin() + difference_type(b));
    }
  }
  if (keep_from < blocks_.size())
    restart_from(keep_from);
  else
    size_ = blocks_.empty() ? 0 : starts_.back() + blocks_.back()->size();
  std::size_t rb, ro;
  locate(at, rb, ro);
  return {this, rb, ro};
}

template <class T>
template <class Pred>
std::size_t BlockList<T>::erase_if(Pred pred) {
  std::size_t removed = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const Block& seen = *blocks_[b];
    const auto hit = std::find_if(seen.begin(), seen.end(), [&](const T& t) { return bool(pred(t)); });
    if (hit == seen.end()) continue;
    const std::size_t first = std::size_t(hit - seen.begin());
    Block& blk = own_block(b);
    std::size_t w = first;  // the item at `first` goes; the rest are asked once each
    for (std::size_t r = first + 1; r < blk.size(); ++r)
      if (!pred(std::as_const(blk[r]))) blk[w++] = std::move(blk[r]);
    removed += blk.size() - w;
    blk.erase(blk.begin() + difference_type(w), blk.end());
  }
  if (removed == 0) return 0;
  touch();
  std::size_t w = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b)
    if (!blocks_[b]->empty()) blocks_[w++] = std::move(blocks_[b]);
  blocks_.resize(w), starts_.resize(w);
  if (w > 0)
    restart_from(0);
  else
    size_ = 0;
  return removed;
}

template <class T>
template <class Pred, class Fn>
std::size_t BlockList<T>::update_if(Pred pred, Fn fn) {
  std::size_t n = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b)
    for (std::size_t o = 0; o < blocks_[b]->size(); ++o)
      if (pred(std::as_const(*blocks_[b])[o])) {
        if (n++ == 0) touch();
        fn(own_block(b)[o]);
      }
  return n;
}

template <class T>
std::size_t BlockList<T>::blocks_shared_with(const BlockList& other) const {
  std::size_t n = 0;
  for (const auto& p : blocks_)
    for (const auto& q : other.blocks_)
      if (p == q) {
        ++n;
        break;
      }
  return n;
}

template <class T, class Pred>
std::size_t erase_if(BlockList<T>& list, Pred pred) {
  return list.erase_if(std::move(pred));
}

}  // namespace wd::ink_slate

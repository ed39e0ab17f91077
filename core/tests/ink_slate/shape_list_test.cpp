// The block-shared shape list: copies share blocks until one side writes, writes reach only the
// block they touch, edits keep the order a vector would give, and the revision tracks changes.
#include "ink_slate/shape_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ink_slate/records.hpp"

namespace wd::ink_slate {
namespace {

// The number shows up twice, in the id and in x: item(7) has id "s7" and x 7. Tests check order by
// id, and a predicate can recover the number from x. item(-1) gives "s-1", which no list made by
// built() holds.
ShapeItem item(int n) {
  ShapeItem s;
  s.id = "s" + std::to_string(n);
  s.x = float(n);
  return s;
}

// Numbers run upward from `first`, so items(0, n) is the vector that built(n) must equal. A count
// of 0 gives an empty vector, which the random edits also insert.
std::vector<ShapeItem> items(int first, int count) {
  std::vector<ShapeItem> out;
  for (int i = 0; i < count; ++i) out.push_back(item(first + i));
  return out;
}

// Appends one item at a time, so the block layout is the one push_back leaves; the equality test
// sets it against a list filled from the front.
ShapeList built(int count) {
  ShapeList l;
  for (int i = 0; i < count; ++i) l.push_back(item(i));
  return l;
}

// The list holds exactly `want`, read through every way of reading it.
void expect_holds(const ShapeList& l, const std::vector<ShapeItem>& want) {
  // Fatal, because the loops below index `want` by positions taken from the list. A fatal failure
  // leaves only this helper, so a caller that must stop as well wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(l.size(), want.size());
  EXPECT_EQ(l.to_vector(), want);
  EXPECT_EQ(std::size_t(l.end() - l.begin()), want.size());
  std::size_t i = 0, in_blocks = 0;
  // `l` is const here, so the walk uses read-only iterators and takes no block away from the
  // copies that share it.
  for (auto it = l.begin(); it != l.end(); ++it, ++i) {
    ASSERT_EQ(it->id, want[i].id) << "at " << i;
    ASSERT_EQ(it.index(), i);
  }
  // Access by index is sampled, since the walk above has already visited each position: for 500
  // items it reads 0, 37, 74 and so on up to 481.
  for (std::size_t k = 0; k < want.size(); k += 37) EXPECT_EQ(l[k].id, want[k].id) << "at " << k;
  // The items could all read correctly while an empty block sat between two others, so the blocks
  // are checked on their own: none empty, and their sizes adding up to the item count.
  for (std::size_t b = 0; b < l.block_count(); ++b) {
    EXPECT_GT(l.block_size(b), 0u) << "an empty block";
    in_blocks += l.block_size(b);
  }
  EXPECT_EQ(in_blocks, want.size());
  // An empty list has no first or last item to refer to.
  if (!want.empty()) {
    EXPECT_EQ(l.front().id, want.front().id);
    EXPECT_EQ(l.back().id, want.back().id);
    EXPECT_EQ(l.rbegin()->id, want.back().id);
  }
}

TEST(ShapeList, CopiesShareBlocksAndWritesReachOnlyTheTouchedBlock) {
  const ShapeList original = built(1000);
  // The sharing counts below depend on the layout: items 300, 700 and 999 must lie in three
  // different blocks, 3 and 900 in two, and 5 and 6 in one.
  ASSERT_GT(original.block_count(), 5u);
  const std::size_t blocks = original.block_count();

  ShapeList copy = original;
  EXPECT_EQ(copy.blocks_shared_with(original), blocks);
  EXPECT_EQ(copy, original);

  // Each way of writing makes one more block the copy's own and leaves the original alone.
  copy[300].x = -1;
  // Indexing a list that is not const hands out a writable reference, so the block has to become
  // the copy's own before the caller assigns through it.
  EXPECT_EQ(copy.blocks_shared_with(original), blocks - 1);
  (copy.begin() + 700)->name = "moved";
  EXPECT_EQ(copy.blocks_shared_with(original), blocks - 2);
  copy.back().locked = true;
  EXPECT_EQ(copy.blocks_shared_with(original), blocks - 3);
  copy[301].x = -2;  // a block already its own is not copied again
  EXPECT_EQ(copy.blocks_shared_with(original), blocks - 3);

  // Compared by value, since a write that leaked through a shared block would show here even if
  // the sharing counts were right.
  EXPECT_EQ(original.to_vector(), items(0, 1000));
  EXPECT_EQ(copy[300].x, -1);
  EXPECT_EQ(copy[700].name, "moved");
  EXPECT_NE(copy, original);

  // Writing the original after the copy leaves the copy alone as well.
  ShapeList source = built(300);
  const ShapeList kept = source;
  // Two different kinds of write: a field set through a reference, and a removal that shifts the
  // items behind it. Neither may reach the blocks `kept` still shares.
  source.front().x = 99;
  source.erase(source.begin() + 200);
  EXPECT_EQ(kept.to_vector(), items(0, 300));

  // Removing by a test copies only the blocks holding a match.
  ShapeList filtered = original;
  // s5 and s6 sit at indexes 5 and 6 of the same block, so one block stops being shared. With both
  // gone, 998 items remain and s7 moves up to index 5.
  EXPECT_EQ(filtered.erase_if([](const ShapeItem& s) { return s.id == "s5" || s.id == "s6"; }), 2u);
  EXPECT_EQ(filtered.blocks_shared_with(original), blocks - 1);
  EXPECT_EQ(filtered.size(), 998u);
  EXPECT_EQ(filtered[5].id, "s7");

  // So does an update of the items a test picks, and finding one by reading copies nothing.
  ShapeList updated = original;
  const auto picked = [](const ShapeItem& s) { return s.id == "s3" || s.id == "s900"; };
  // The test takes its item as const, so items can be examined in shared blocks; only the blocks
  // of s3 and s900 are opened for writing, which makes two.
  EXPECT_EQ(updated.update_if(picked, [](ShapeItem& s) { s.visible = false; }), 2u);
  EXPECT_EQ(updated.blocks_shared_with(original), blocks - 2);
  EXPECT_FALSE(updated[900].visible);
  EXPECT_TRUE(original[900].visible);
  ShapeList found = original;
  EXPECT_EQ(found.find_index([](const ShapeItem& s) { return s.id == "s640"; }), 640u);
  // No match is reported as size(), one past the last valid index, so a caller must compare before
  // indexing with the result.
  EXPECT_EQ(found.find_index([](const ShapeItem&) { return false; }), found.size());
  EXPECT_EQ(found.blocks_shared_with(original), blocks);
}

TEST(ShapeList, InsertAndEraseAtBlockBordersKeepTheOrder) {
  const int n = 3 * int(ShapeList::kBlockSize) + 10;
  const int border = int(ShapeList::kBlockSize);
  // Covers the front, both sides of the first border, the second border, the last item, and n
  // itself, which is the end and valid for an insert.
  const std::vector<int> positions{0, 1, border - 1, border, border + 1, 2 * border, n - 1, n};
  for (int pos : positions) {
    SCOPED_TRACE("position " + std::to_string(pos));
    std::vector<ShapeItem> want = items(0, n);
    ShapeList l = built(n);
    // Keeps the blocks shared during the insert, so that the insert has something to copy and the
    // count of blocks still shared can be checked.
    const ShapeList before = l;

    l.insert(l.begin() + pos, item(-1));
    want.insert(want.begin() + pos, item(-1));
    expect_holds(l, want);
    EXPECT_GE(l.blocks_shared_with(before), before.block_count() - 1);  // only the block taking it

    const auto more = items(1000, 300);
    l.insert(l.begin() + pos, more.begin(), more.end());
    want.insert(want.begin() + pos, more.begin(), more.end());
    expect_holds(l, want);

    // Two inserts have added 301 items by now, so even pos == n names an item that can be erased.
    if (pos < int(want.size())) {
      const auto next = l.erase(l.begin() + pos);
      want.erase(want.begin() + pos);
      expect_holds(l, want);
      EXPECT_EQ(next.index(), std::size_t(pos));
    }
    // The run is five items longer than kBlockSize, so it cannot fit in one block of that size and
    // the erase has to join what is left on either side. The minimum stops it at the end of the
    // list.
    const int last = std::min<int>(pos + border + 5, int(want.size()));
    const auto next = l.erase(l.begin() + pos, l.begin() + last);
    want.erase(want.begin() + pos, want.begin() + last);
    expect_holds(l, want);
    // The returned iterator stands where the run began. If the run reached the end, that is the
    // end iterator, whose index equals the new size.
    EXPECT_EQ(next.index(), std::size_t(pos));
  }
}

// Random edits against a vector doing the same, with the standard algorithms on the list's
// iterators.
TEST(ShapeList, RandomEditsMatchAVector) {
  // A fixed seed repeats the same edits on each run, so a failing step number can be reproduced.
  std::mt19937 rng(7);
  std::vector<ShapeItem> want = items(0, 500);
  ShapeList l(want);
  std::vector<ShapeList> copies;
  std::vector<std::vector<ShapeItem>> copied;
  // New numbers start far above the initial 0 to 499 and are never handed out twice, so ids stay
  // unique and the final sort has only one possible result.
  int next = 10000;
  for (int step = 0; step < 400; ++step) {
    const std::size_t size = want.size();
    // Runs from 0 to size inclusive. Inserts may use the end position, while the single erase and
    // the field write must first check that `at` names an item.
    const std::size_t at = size ? rng() % (size + 1) : 0;
    switch (rng() % 7) {
      case 0:
        // `next` advances only in the vector's line, so both sides receive the same item.
        l.insert(l.begin() + long(at), item(next));
        want.insert(want.begin() + long(at), item(next++));
        break;
      case 1:
        if (at < size) l.erase(l.begin() + long(at)), want.erase(want.begin() + long(at));
        break;
      case 2: {
        // `at` never exceeds size, so end >= at holds. The range may be empty, and erasing it must
        // then change nothing.
        const std::size_t end = std::min(size, at + rng() % 300);
        l.erase(l.begin() + long(at), l.begin() + long(end));
        want.erase(want.begin() + long(at), want.begin() + long(end));
        break;
      }
      case 3: {
        const auto add = items(next, int(rng() % 200));
        // Advances by the full 200 however many were added (at most 199), which keeps later ids
        // clear of this batch.
        next += 200;
        l.insert(l.begin() + long(at), add.begin(), add.end());
        want.insert(want.begin() + long(at), add.begin(), add.end());
        break;
      }
      case 4: {
        const std::size_t end = std::min(size, at + rng() % 400);
        // Moves items through the list's writable iterators rather than its own edits, often
        // across blocks. With at = 10 and end = 31 the item at 20 comes to the front of the range.
        std::rotate(l.begin() + long(at), l.begin() + long((at + end) / 2), l.begin() + long(end));
        std::rotate(want.begin() + long(at), want.begin() + long((at + end) / 2), want.begin() + long(end));
        break;
      }
      case 5: {
        const int mod = 5 + int(rng() % 20);
        // The cast drops the halves that the default case adds, so an x of 10.5 is tested as 10
        // and is removed when mod is 5.
        auto odd = [&](const ShapeItem& s) { return int(s.x) % mod == 0; };
        l.erase_if(odd);
        std::erase_if(want, odd);
        break;
      }
      default:
        if (at < size) l[at].x += 0.5f, want[at].x += 0.5f;
        l.push_back(item(next));
        want.push_back(item(next++));
        break;
    }
    // Sixteen copies, taken at steps 0, 25 and so on up to 375, stay alive while editing goes on,
    // so later edits keep meeting shared blocks. Each is compared at the end with what it held
    // when taken.
    if (step % 25 == 0) copies.push_back(l), copied.push_back(want);
    ASSERT_NO_FATAL_FAILURE(expect_holds(l, want)) << "step " << step;
  }
  for (std::size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(copies[i].to_vector(), copied[i]) << "copy " << i;
  // Needs random access and writable iterators from the list. Ids compare as text, so "s10" comes
  // before "s9".
  std::sort(l.begin(), l.end(), [](const ShapeItem& a, const ShapeItem& b) { return a.id < b.id; });
  std::sort(want.begin(), want.end(), [](const ShapeItem& a, const ShapeItem& b) { return a.id < b.id; });
  expect_holds(l, want);
}

TEST(ShapeList, RevisionChangesOnEveryMutableAccessOnly) {
  ShapeList l = built(300);
  // On `l` itself the same calls would pick the writable overloads, and those count as changes
  // even if nothing is assigned. Reads go through this const reference.
  const ShapeList& read = l;
  std::uint64_t r = l.revision();

  // Reading leaves it.
  float sum = 0;
  for (const auto& s : read) sum += s.x;
  sum += read[10].x + read.front().x + read.back().x + read.at(5).x;
  EXPECT_GT(sum, 0);
  EXPECT_EQ(l.revision(), r);
  // Both functions may write, but with no match they must leave the revision alone.
  EXPECT_EQ(l.erase_if([](const ShapeItem&) { return false; }), 0u);
  EXPECT_EQ(l.update_if([](const ShapeItem&) { return false; }, [](ShapeItem& s) { s.x = 0; }), 0u);
  EXPECT_EQ(l.find_index([](const ShapeItem& s) { return s.id == "s9"; }), 9u);
  EXPECT_EQ(l.revision(), r);

  // A copy keeps it; a change of either side gives each a value no other list shows.
  ShapeList copy = l;
  EXPECT_EQ(copy.revision(), r);
  // The writes run in turn on the same two lists, so their order matters: erase takes off the item
  // that insert put in front, s100 and s50 are still present for their matches, and clear comes
  // last because it empties the list.
  const std::vector<std::pair<const char*, void (*)(ShapeList&)>> writes{
      {"operator[]", [](ShapeList& x) { x[3].x = 1; }},
      {"begin", [](ShapeList& x) { x.begin()->x = 2; }},
      {"back", [](ShapeList& x) { x.back().x = 3; }},
      {"push_back", [](ShapeList& x) { x.push_back(item(7)); }},
      {"insert", [](ShapeList& x) { x.insert(x.cbegin(), item(8)); }},
      {"erase", [](ShapeList& x) { x.erase(x.cbegin()); }},
      {"erase_if", [](ShapeList& x) { x.erase_if([](const ShapeItem& s) { return s.id == "s100"; }); }},
      {"update_if", [](ShapeList& x) { x.update_if([](const ShapeItem& s) { return s.id == "s50"; }, [](ShapeItem& s) { s.x = 4; }); }},
      {"clear", [](ShapeList& x) { x.clear(); }},
  };
  // Collects the values of both lists. Making the same edit on both must still give two new
  // values, so nine writes add eighteen to the first.
  std::vector<std::uint64_t> seen{r};
  for (const auto& [name, write] : writes) {
    write(l);
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), l.revision()) == seen.end()) << name;
    seen.push_back(l.revision());
    write(copy);
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), copy.revision()) == seen.end()) << name;
    seen.push_back(copy.revision());
  }
}

TEST(ShapeList, EqualityComparesItemsNotBlocks) {
  ShapeList appended = built(400);
  ShapeList inserted;
  for (int i = 399; i >= 0; --i) inserted.insert(inserted.begin(), item(i));  // other block sizes
  EXPECT_NE(appended.block_count(), inserted.block_count());
  EXPECT_EQ(appended, inserted);
  inserted[399].name = "other";
  EXPECT_NE(appended, inserted);
  // This removes the renamed item itself. The 399 left equal the first 399 of `appended`, so only
  // the length tells the lists apart.
  inserted.pop_back();
  EXPECT_NE(appended, inserted);
  EXPECT_EQ(ShapeList(), ShapeList(std::vector<ShapeItem>{}));
}

}  // namespace
}  // namespace wd::ink_slate

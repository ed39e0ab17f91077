#pragma once
// PaperTurn's folder entries as far as the folders list needs them, with its constructors.
#include <cstdint>
#include <string>

namespace wd::paper_turn {

struct FolderItem {
  std::string id;  // "folder_<seconds>"
  std::string name;
  std::string path;  // empty for a folder made from a name alone
  std::uint64_t created = 0;
  bool operator==(const FolderItem&) const = default;
};

// "folder_" and the whole Unix seconds (0 before the epoch).
std::string paper_folder_id();
FolderItem new_paper_folder(std::string name);
// A new folder entry pointing at the source's path.
FolderItem duplicate_paper_folder(const FolderItem& source, std::string name);

}  // namespace wd::paper_turn

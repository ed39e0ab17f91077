/*
 * Builds folder entries from a name: id and creation time are taken at the call, and a duplicate
 * differs from a new entry only in taking over the source's path.
 */
#include "paper_turn/list_items.hpp"

#include "lists/ids.hpp"

namespace wd::paper_turn {

std::string paper_folder_id() { return lists::seconds_id("folder"); }

FolderItem new_paper_folder(std::string name) {
  FolderItem f;
  f.id = paper_folder_id();
  f.name = std::move(name);
  f.created = unix_now_secs();
  return f;
}

FolderItem duplicate_paper_folder(const FolderItem& source, std::string name) {
  FolderItem f = new_paper_folder(std::move(name));
  f.path = source.path;
  return f;
}

}  // namespace wd::paper_turn

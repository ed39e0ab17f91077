/*
 * Ties each ApiBench record type to the generic list through static functions: create makes a new
 * item, duplicate copies one, look gives its row. What a specialization does not define comes from
 * BasicItemTraits. Creating and copying go through the ApiBench constructors, and the copies they
 * make of folders, requests and algorithms get ids of their own.
 */
#pragma once
// How ApiBench's items answer the shared list widget: projects, folders, requests, name/value
// variables and encrypt algorithms are one generic list each.
#include "api_bench/constructors.hpp"
#include "api_bench/records.hpp"
#include "i18n.hpp"
#include "panels/api_bench/row_icons.hpp"
#include "panels/list_widget/item_traits.hpp"

namespace wd::lists {

template <>
struct ListItemTraits<api_bench::ProjectItem> : BasicItemTraits<api_bench::ProjectItem> {
  static api_bench::ProjectItem create(std::string name) { return api_bench::new_project_item(std::move(name)); }
  // Starts from a fresh project and carries over only the algorithms, the globals and the folders;
  // everything else stays as new_project_item leaves it.
  static api_bench::ProjectItem duplicate(const api_bench::ProjectItem& p, std::string name) {
    api_bench::ProjectItem copy = api_bench::new_project_item(std::move(name));
    copy.algorithms = p.algorithms;
    // Only the renumbered list is kept; the other half of the returned pair is not used, so no
    // global is selected from the source.
    copy.globals = api_bench::renumber_kv_list(p.globals, p.selected_global).first;
    for (const auto& f : p.folders) copy.folders.push_back(api_bench::clone_folder_with_new_ids(f, f.name));
    // The source's selected folder id names a folder the copy does not have, so the first clone is
    // selected instead. Without folders the selection is left alone.
    if (!copy.folders.empty()) copy.selected_folder = copy.folders.front().id;
    return copy;
  }
  static RowLook look(const api_bench::ProjectItem& p) { return seconds_look(p, api_bench_ui::icon::kSquirrel); }
};

template <>
struct ListItemTraits<api_bench::FolderItem> : BasicItemTraits<api_bench::FolderItem> {
  static api_bench::FolderItem create(std::string name) { return api_bench::new_folder_item(std::move(name)); }
  static api_bench::FolderItem duplicate(const api_bench::FolderItem& f, std::string name) {
    return api_bench::clone_folder_with_new_ids(f, std::move(name));
  }
  static RowLook look(const api_bench::FolderItem& f) { return seconds_look(f, api_bench_ui::icon::kFolder); }
};

template <>
struct ListItemTraits<api_bench::RequestItem> : BasicItemTraits<api_bench::RequestItem> {
  static api_bench::RequestItem create(std::string name) { return api_bench::new_request_item(std::move(name)); }
  static api_bench::RequestItem duplicate(const api_bench::RequestItem& r, std::string name) {
    return api_bench::clone_request_with_new_ids(r, std::move(name));
  }
  static RowLook look(const api_bench::RequestItem& r) { return seconds_look(r, api_bench_ui::icon::kSend); }
};

template <>
struct ListItemTraits<api_bench::KvItem> : BasicItemTraits<api_bench::KvItem> {
  static api_bench::KvItem create(std::string name) { return api_bench::new_kv_item(std::move(name), ""); }
  static api_bench::KvItem duplicate(const api_bench::KvItem& k, std::string name) {
    return api_bench::duplicate_kv_item(k, std::move(name));
  }
  // Variable rows carry no icon: the name starts at the row's edge and " = value" follows it.
  static RowLook look(const api_bench::KvItem& k) { return seconds_look(k, std::nullopt); }
  static std::string_view value(const api_bench::KvItem& k) { return k.value; }
  // The sealed notice comes first, so a value that did not open is explained even though its text
  // may be empty. A plain empty value gives no tooltip.
  static std::optional<std::string> hover(const api_bench::KvItem& k) {
    if (!k.value_unopened.empty()) return std::string(tr(TextKey::sealed_value_that_cannot_be));
    return k.value.empty() ? std::nullopt : std::optional<std::string>(k.value);
  }
};

template <>
struct ListItemTraits<api_bench::AlgorithmItem> : BasicItemTraits<api_bench::AlgorithmItem> {
  static api_bench::AlgorithmItem create(std::string name) { return api_bench::new_custom_algorithm(std::move(name), ""); }
  // The proposed name is ignored. Only the source itself is known here, so the clone is named
  // against that one item; the panel's AlgorithmListModel passes the whole list instead.
  static api_bench::AlgorithmItem duplicate(const api_bench::AlgorithmItem& a, std::string) {
    // Names of algorithms stay unique: rules refer to them by name.
    return api_bench::clone_algorithm_with_new_id(a, {a});
  }
  static RowLook look(const api_bench::AlgorithmItem& a) { return seconds_look(a, api_bench_ui::icon::kKeyRound); }
};

}  // namespace wd::lists

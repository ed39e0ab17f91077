#pragma once
// The one-time status texts of the common layer, in the interface language: a store that could
// not be loaded, and sealing without a keyring. They sit with the text table, above the common
// layer, so that common never reaches up for its texts.
//
//   store::LoadReport report;
//   auto rec = store::load_store<Rec>("x.json", parse, &report);
//   if (auto note = store::take_load_notice(report, lang)) status = *note;
#include <optional>
#include <string>
#include <vector>

#include "common/load_problems.hpp"
#include "common/seal.hpp"
#include "common/store.hpp"
#include "i18n/texts.hpp"

namespace wd::store {

// "<file> could not be read and was kept as <full path of the copy>" for a damaged store moved
// aside, or
// "<file> could not be read (<reason>); it is left as it is…" for one that could not be read at
// all; none when the load went well, or when the notice was already taken from this report.
inline std::optional<std::string> take_load_notice(LoadReport& report, AppLocale lang) {
  if (report.told || report.loaded || !report.existed) return std::nullopt;
  const std::string file = report.path.filename().string();
  std::optional<std::string> text;
  if (report.set_aside && report.changed_on_disk) {
    text = tr_fmt(lang, TextKey::was_changed_by_another_program, {file, report.set_aside->string()});
  } else if (report.set_aside) {
    text = tr_fmt(lang, TextKey::could_not_be_read_and, {file, report.set_aside->string()});
  } else if (report.read_failed || !report.error.empty()) {
    text = tr_fmt(lang, TextKey::could_not_be_read_it, {file, report.error});
  }
  if (text) report.told = true;
  return text;
}

// The notices of every load problem noted since the last call (store::take_unreported_loads),
// oldest first.
inline std::vector<std::string> take_load_notices(AppLocale lang) {
  std::vector<std::string> out;
  for (LoadReport& report : take_unreported_loads())
    if (auto text = take_load_notice(report, lang)) out.push_back(std::move(*text));
  return out;
}

}  // namespace wd::store

namespace wd::seal {

// "No keyring is available: …", once, after resolve_key fell back to the built-in key.
inline std::optional<std::string> take_keyring_notice_text(AppLocale lang) {
  if (!take_keyring_notice()) return std::nullopt;
  return std::string(lookup_text(lang, TextKey::no_keyring_is_available_stored));
}

}  // namespace wd::seal

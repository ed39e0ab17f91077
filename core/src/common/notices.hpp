#pragma once
// The one-time status texts of the common layer: a store that could not be loaded, and sealing
// without a keyring. Header-only so that the common library does not depend on the text table;
// include it from code that links workdeck_i18n.
//
//   store::LoadReport report;
//   auto rec = store::load_store<Rec>("x.json", parse, &report);
//   if (auto note = store::take_load_notice(report, lang)) status = *note;
#include <optional>
#include <string>

#include "common/seal.hpp"
#include "common/store.hpp"
#include "i18n/texts.hpp"

namespace wd::store {

// "<file> could not be read and was kept as <aside>" for a damaged store moved aside, or
// "<file> could not be read (<reason>); it is left as it is…" for one that could not be read at
// all; none when the load went well, or when the notice was already taken from this report.
inline std::optional<std::string> take_load_notice(LoadReport& report, AppLocale lang) {
  if (report.told || report.loaded || !report.existed) return std::nullopt;
  const std::string file = report.path.filename().string();
  std::optional<std::string> text;
  if (report.set_aside) {
    text = tr_fmt(lang, TextKey::could_not_be_read_and, {file, report.set_aside->filename().string()});
  } else if (report.read_failed || !report.error.empty()) {
    text = tr_fmt(lang, TextKey::could_not_be_read_it, {file, report.error});
  }
  if (text) report.told = true;
  return text;
}

}  // namespace wd::store

namespace wd::seal {

// "No keyring is available: …", once, after resolve_key fell back to the built-in key.
inline std::optional<std::string> take_keyring_notice_text(AppLocale lang) {
  if (!take_keyring_notice()) return std::nullopt;
  return std::string(lookup_text(lang, TextKey::no_keyring_is_available_stored));
}

}  // namespace wd::seal

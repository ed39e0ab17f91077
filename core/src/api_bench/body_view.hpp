#pragma once
// What the response views show, without drawing: the colourers (JSON line, markup, cookie text)
// as layout jobs, the hex dump, the status texts of a response and of a history row, the
// large-body guard's rule, and the name, bytes and clipboard text of a saved or copied body.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api_bench/response.hpp"
#include "api_bench/store.hpp"
#include "i18n/texts.hpp"
#include "richtext/text_layout.hpp"

namespace wd::api_bench {

// 0xAABBGGRR, the GUI toolkit's packing.
constexpr std::uint32_t rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}
// Every channel, alpha included, times `fraction`, rounded.
std::uint32_t scale_colour(std::uint32_t colour, float fraction);

namespace colours {
inline constexpr std::uint32_t kText = rgb(224, 228, 234);
inline constexpr std::uint32_t kMuted = rgb(130, 140, 155);
inline constexpr std::uint32_t kPunct = rgb(140, 148, 160);
inline constexpr std::uint32_t kKey = rgb(97, 175, 239);
inline constexpr std::uint32_t kString = rgb(152, 195, 121);
inline constexpr std::uint32_t kNumber = rgb(209, 154, 102);
inline constexpr std::uint32_t kLiteral = rgb(80, 170, 210);
inline constexpr std::uint32_t kAccent = rgb(72, 186, 154);
inline constexpr std::uint32_t kGold = rgb(210, 170, 90);
inline constexpr std::uint32_t kErrorRed = rgb(220, 120, 110);
inline constexpr std::uint32_t kStroke = rgb(78, 88, 104);
}  // namespace colours

// ---- colourers: single forward scans that never fail ----

richtext::LayoutJob plain_text_job(std::string_view text);
richtext::LayoutJob highlight_preview_line(std::string_view text, float size = 12.0f);
richtext::LayoutJob highlight_markup(std::string_view text);
// Carriage returns at line ends are dropped from the job's text.
richtext::LayoutJob highlight_cookie_text(std::string_view text, float size = 13.0f);
// The bytes [start, end) of a job with their colours; never wraps.
richtext::LayoutJob slice_text_job(const richtext::LayoutJob& job, std::size_t start, std::size_t end);

// Rows of 16 bytes: offset, hex columns, the printable characters; then "… N more bytes not
// shown" when the bytes go beyond `limit`.
std::string hex_dump(std::string_view bytes, std::size_t limit);

// ---- status texts ----

struct ColouredText {
  std::string text;
  std::uint32_t colour = colours::kMuted;
  bool operator==(const ColouredText&) const = default;
};
// 2xx accent, 3xx gold, others red.
std::uint32_t status_colour(std::uint16_t status);
// The strip's text for a shown response: status, "No response", "Stopped · N ms" or "Error · …".
ColouredText response_status_text(AppLocale lang, const HttpResponseView& response);
// The text and colour of a send history row.
ColouredText history_status_text(AppLocale lang, const SendHistoryEntry& entry);

// ---- the large-body guard ----

inline constexpr std::uint64_t kLargeBodyGuard = 5242880;  // 5 MiB; exactly this shows
// True when a text-kind body over 5 MiB is held back: neither always-show nor a Show Anyway for
// this response (same request, same fingerprint).
bool large_body_hidden(const HttpResponseView& response, bool always_show,
                       const std::optional<std::string>& shown_request_id,
                       const std::map<std::string, std::uint64_t>& allowed);

// A JSON body that arrived on one line (over 160 bytes, at most one line feed) is worth
// re-indenting before it is shown.
bool wants_reindent(std::string_view body);
// A text-kind body whose first non-blank character opens an array or object is shown as JSON.
bool looks_like_json_text(std::string_view body);

// ---- saving and copying ----

// The proposed file name: the Content-Disposition name cut to a safe base name (no folder parts,
// no control characters, not "." or ".."), else one by preview kind and content type.
std::string save_file_name(const HttpResponseView& response);
// Only a cut part of the body is at hand: a history entry whose whole body was not kept, or a
// response whose raw bytes are fewer than it received while its whole body is not in memory
// (it waits on disk, or could not be read back from there).
bool body_is_cut(const HttpResponseView& response);
// The bytes a save writes: the whole body when kept, else the received bytes or the preview;
// none when only a cut part is at hand.
std::optional<std::string> body_bytes_to_save(const HttpResponseView& response);

// The whole body waits on disk, read back by a job now that the response is shown.
bool body_being_read(const HttpResponseView& response);
// Why Save as writes nothing (body_bytes_to_save gave none): the whole body is still being read
// back, or only part of it was kept.
TextKey body_save_refusal(const HttpResponseView& response);

struct BodyCopy {
  std::string text;     // what goes to the clipboard
  std::string message;  // the status line
  bool to_clipboard = true;  // false: the clipboard is left as it is
};
// While a cut body's whole is still being read back, nothing is copied and `lang` says why.
BodyCopy body_copy(const HttpResponseView& response, AppLocale lang = AppLocale::En);

// "download.bin" and friends: the binary card's "{name} · {type} · {size}{ (preview truncated)}".
std::string binary_card_text(const HttpResponseView& response);

}  // namespace wd::api_bench

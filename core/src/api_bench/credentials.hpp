#pragma once
// Stored credentials of requests (the Bearer token and the Basic password): sealed in the file,
// clear in memory.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wd::api_bench {

// The text written to the file: empty for an empty value, otherwise the sealed form. Fails when
// sealing fails; the caller then writes nothing rather than the clear text.
Result<std::string> seal_credential(std::string_view clear);

// True when the text has the shape of a sealed text: strict standard base64 whose bytes hold at
// least a nonce and a tag (40 characters or more), mixing upper and lower case letters and not
// made of hex digits alone (a pasted hex token is a plain value).
bool has_sealed_form(std::string_view text);

// A stored credential as read.
struct OpenedCredential {
  // The clear value: what a sealed text opens to, or a text not in the sealed form unchanged.
  std::string clear;
  // A text in the sealed form that does not open under the keys at hand (sealed elsewhere, or
  // altered), kept byte for byte; `clear` is empty then. Such a text is never sent as the secret.
  std::string unopened;
};
OpenedCredential read_credential(std::string_view stored);

// The text to write back: the unopened text unchanged while no new value was entered (so a
// secret sealed under another key is not destroyed), otherwise seal_credential of the value.
Result<std::string> write_credential(std::string_view clear, std::string_view unopened);

// The clear value of a stored text: a sealed text opens to its content; any other text (a value
// stored in clear by an older file) is taken unchanged; a sealed text that does not open gives
// the empty text.
std::string open_credential(std::string_view stored);

}  // namespace wd::api_bench

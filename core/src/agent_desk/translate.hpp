#pragma once
// In-place translation of Word, Excel, PowerPoint and PDF files through the turn's chat model:
// distinct texts sent in numbered batches, answered as JSON arrays, written back into the file.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/endpoint.hpp"
#include "common/result.hpp"

namespace wd::agent_desk {

std::string target_language_name(std::string_view language);
std::string detect_target_language(const std::vector<std::string>& fragments);
// n slot texts (unfilled ones empty), or none when the reply is not a usable JSON array.
std::optional<std::vector<std::string>> parse_translation_reply(std::string_view reply, std::size_t n);
std::string restore_line_breaks(std::string_view translation, std::string_view source);
std::string finish_translation(std::string_view slot, std::string_view source);

// The prompts of one batch.
std::string translation_system_prompt(std::string_view language);
std::string translation_items_text(const std::vector<std::string>& items);

// One file translated in memory: the line the reply gives for it, and the new bytes when it
// changed (nothing is written).
struct TranslatedFile {
  std::string line;
  std::optional<std::string> bytes;
};
Result<TranslatedFile> translate_document(const std::filesystem::path& absolute, std::string_view shown,
                                          std::string_view ext, const std::optional<std::string>& language,
                                          const ChatEndpoint& endpoint, const std::atomic<bool>* cancel);
// Every file translated first; only when all succeeded are they written, each as a new file
// renamed over its name. A failure leaves every file as it was; a write that fails after others
// were written names the files written.
Result<std::string> translate_files(const std::string& project, const std::vector<std::string>& paths,
                                    const std::optional<std::string>& language, const ChatEndpoint& endpoint,
                                    const std::atomic<bool>* cancel);

}  // namespace wd::agent_desk

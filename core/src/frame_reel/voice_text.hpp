#pragma once
// Small text and naming rules shared by the voice, speech and separation jobs: cutting a
// transcript into sentences, cleaning a line before it is spoken, numbered output names beside a
// source file, a child's exit status and the tail of its error output.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wd::frame_reel {

// Cuts a transcript into sentences: a sentence ends after "\n", "!", ".", "?", "。", "！" or "？"
// once it holds more than 7 characters, or when it reaches 120 characters. Each sentence is
// cleaned with `spoken_line`; empty ones are dropped.
std::vector<std::string> cut_sentences(std::string_view transcript);

// The line as it is handed to a speech program: surrounding white space and any leading "-"
// removed (so a line can never read as an option); empty when nothing is left to say.
std::string spoken_line(std::string_view line);

// folder/stem_suffix.wav, or the first free stem_suffix_N.wav for N = 1 ... 10000 when taken;
// none when all are taken. The stem is "reel" when the file has none or it is not UTF-8.
std::optional<std::filesystem::path> unique_output_path(const std::filesystem::path& source, std::string_view suffix);

// "clone01", "clone02", ... "clone100": the suffix of the n-th cloned line.
std::string clone_suffix(std::size_t n);

// "exit code: N" (N in hex with "0x" when negative as a signed 32-bit value), or
// "killed by signal N" when `signal` is set.
std::string exit_status_text(int exit_code, int signal = 0);

// The text a failed tool run reports: its standard error, or its standard output when that is
// empty, both trimmed and with invalid UTF-8 replaced, cut to their last `max_chars` characters;
// empty when both are empty.
std::string output_tail(std::string_view err, std::string_view out, std::size_t max_chars = 800);

}  // namespace wd::frame_reel

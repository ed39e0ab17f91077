#pragma once
// What kind of resource an exchange row is, and the names and extensions its body gets when it
// is saved.
#include <optional>
#include <string>
#include <string_view>

#include "page_lens/records.hpp"

namespace wd::page_lens {

enum class ResourceClass { Media, Xhr, Document, Other };

ResourceClass classify_resource(const TrafficRow& row);
bool is_media_resource(std::string_view mime, std::string_view url);
bool is_source_file(const TrafficRow& row);
bool is_audio_type(std::string_view mime, std::string_view url);
bool is_video_type(std::string_view mime, std::string_view url);
// A display and file name from a URL; never empty, at most 80 characters.
std::string name_from_url(std::string_view url);
// An extension without the dot for a media body; "bin" when nothing fits.
std::string media_extension_for(std::string_view mime, std::string_view url);
// An extension without the dot for a page source body; "txt" when nothing fits.
std::string source_kind_of(std::string_view mime, std::string_view url);
// The row's response body bytes: raw bytes, else the text (base64-decoded when marked binary).
std::optional<std::string> copy_bytes(const TrafficRow& row);

}  // namespace wd::page_lens

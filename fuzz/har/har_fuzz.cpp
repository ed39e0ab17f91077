// A HAR file as PageLens opens a saved or someone else's run: the rows read, classified, filtered,
// their cookies rebuilt and their bodies turned into copies, then written back as HAR and read
// again to as many rows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "page_lens/capture_hooks.hpp"
#include "page_lens/classify.hpp"
#include "page_lens/lens_filters.hpp"
#include "page_lens/run_files.hpp"
#include "page_lens/url_parts.hpp"

namespace pl = wd::page_lens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rows = pl::read_har_text(text);
  const pl::FilterGroup filters = pl::default_filter_group();
  for (const auto& row : rows) {
    (void)pl::classify_resource(row);
    (void)pl::is_source_file(row);
    (void)pl::copy_bytes(row);
    (void)pl::name_from_url(row.url);
    (void)pl::media_extension_for(row.mime, row.url);
    (void)pl::query_pairs_of_url(row.url);
    (void)pl::origin_of(row.url);
    (void)pl::traffic_row_matches(filters, row);
  }
  (void)pl::cookies_from_har(rows);
  if (auto har = pl::build_har(rows, "fuzz")) {
    if (pl::read_har_text(*har).size() != rows.size()) __builtin_trap();
  }
  return 0;
}

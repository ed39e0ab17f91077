// A pasted command line as the URL bar takes it: read as curl or wscat into a request, which is
// then resolved, written back as a curl command and read again, as a copy and a paste do.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api_bench/commands.hpp"
#include "api_bench/records.hpp"
#include "api_bench/resolve.hpp"
#include "api_bench/url_bar.hpp"

namespace ab = wd::api_bench;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ab::looks_like_command(text);
  (void)ab::split_command_line(text);
  if (auto parsed = ab::parse_curl_command(text)) {
    std::string again = ab::build_curl_command(*parsed);
    (void)ab::parse_curl_command(again);
    (void)ab::build_wscat_command(*parsed);
  }
  ab::RequestItem request;
  if (ab::apply_pasted_command(request, text)) {
    ab::ResolvedRequest resolved = ab::resolve_request(request, {{"host", "example.test"}}, std::nullopt);
    (void)ab::build_curl_command(resolved);
  }
  if (ab::looks_like_json_body(text)) (void)ab::reindent_json(text);
  (void)ab::parse_form_field(text);
  return 0;
}

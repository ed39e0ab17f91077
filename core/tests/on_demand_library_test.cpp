// A program of its own: the checks need a process that has not used these libraries yet.
#include "platform/on_demand_library.hpp"

#include <archive.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <fstream>
#include <string>

#include "common/keyring.hpp"
#include "common/unicode_text.hpp"
#include "support/mapped_library.hpp"

namespace {

TEST(OnDemandLibrary, AMissingLibraryFailsEveryLookupAndSaysWhy) {
  wd::platform::OnDemandLibrary lib("libworkdeck-no-such-library.so.0");
  EXPECT_FALSE(lib.missing());
  EXPECT_EQ(lib.failure(), "");
  EXPECT_EQ(lib.symbol("anything"), nullptr);
  EXPECT_FALSE(lib.load());
  EXPECT_FALSE(lib.loaded());
  EXPECT_TRUE(lib.missing());
  EXPECT_NE(lib.failure().find("libworkdeck-no-such-library.so.0"), std::string::npos) << lib.failure();
}

TEST(OnDemandLibrary, AFunctionTheLibraryLacksIsNamed) {
  wd::platform::OnDemandLibrary lib("libz.so.1");
  EXPECT_NE(lib.symbol("zlibVersion"), nullptr);
  EXPECT_TRUE(lib.loaded());
  EXPECT_FALSE(lib.missing());
  EXPECT_EQ(lib.symbol("no_such_function_in_zlib"), nullptr);
  EXPECT_TRUE(lib.missing());
  EXPECT_NE(lib.failure().find("no_such_function_in_zlib"), std::string::npos) << lib.failure();
}

// ICU joins the process with the first Unicode rule used; its case mapping is the full one of the
// root locale, invalid UTF-8 is read as U+FFFD, and a pattern that does not compile matches nothing.
TEST(OnDemandLibrary, UnicodeRulesOpenIcuOnFirstUse) {
  for (const char* stem : {"libicuuc", "libicui18n", "libicudata"})
    EXPECT_FALSE(wd::test::library_mapped(stem)) << stem << " is loaded before its first use";
  struct Case {
    const char* text;
    const char* upper;
    const char* lower;
  } cases[] = {
      {"stra\xC3\x9F" "e", "STRASSE", "stra\xC3\x9F" "e"},
      {"Istanbul", "ISTANBUL", "istanbul"},                        // the root locale, not Turkish
      {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                      // U+0130 lowers to i + U+0307
      {"a\xFF" "b", "A\xEF\xBF\xBD" "B", "a\xEF\xBF\xBD" "b"},      // a stray byte
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wd::unicode_upper(c.text), c.upper) << c.text;
    EXPECT_EQ(wd::unicode_lower(c.text), c.lower) << c.text;
  }
  EXPECT_TRUE(wd::test::library_mapped("libicuuc"));
  EXPECT_TRUE(wd::unicode_alphabetic(U'\u0436'));
  EXPECT_FALSE(wd::unicode_alphabetic(U'-'));
  EXPECT_TRUE(wd::unicode_numeric(U'\u0663'));
  EXPECT_FALSE(wd::unicode_numeric(U'x'));

  EXPECT_EQ(wd::unicode_regex_matches("\\d+", "a1\xC3\xA9" "22 \xD9\xA3"),
            (std::vector<std::string>{"1", "22", "\xD9\xA3"}));
  EXPECT_TRUE(wd::test::library_mapped("libicui18n"));
  EXPECT_TRUE(wd::unicode_regex_matches("(", "((").empty());
  EXPECT_TRUE(wd::unicode_regex_matches("x", "").empty());
}

// The program's own users of libcurl, libarchive and libxlsxwriter open them on their first call,
// and the calls reach the libraries with their arguments whole.
TEST(OnDemandLibrary, TheLibrariesJoinTheProcessWithTheirFirstCall) {
  for (const char* stem : {"libcurl", "libarchive", "libxlsxwriter", "libsecret-1", "libworkdeck_keyring"})
    EXPECT_FALSE(wd::test::library_mapped(stem)) << stem << " is loaded before its first use";

  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_TRUE(wd::test::library_mapped("libcurl"));
  // One option of each kind of argument: a number, a pointer, a 64-bit size.
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 1500L), CURLE_OK);
  static char tag[] = "tag";
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_PRIVATE, tag), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1) << 40), CURLE_OK);
  char* back = nullptr;
  EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_PRIVATE, &back), CURLE_OK);
  EXPECT_EQ(back, tag);
  EXPECT_EQ(curl_easy_setopt(easy, static_cast<CURLoption>(CURLOPTTYPE_LONG + 9999), 1L), CURLE_UNKNOWN_OPTION);
  curl_easy_cleanup(easy);

  struct archive* a = archive_read_new();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(wd::test::library_mapped("libarchive"));
  EXPECT_EQ(archive_read_support_format_tar(a), ARCHIVE_OK);
  EXPECT_NE(archive_read_open_filename(a, "/nonexistent/workdeck.tar", 4096), ARCHIVE_OK);
  ASSERT_NE(archive_error_string(a), nullptr);
  archive_read_free(a);

  const std::string book = testing::TempDir() + "on_demand.xlsx";
  lxw_workbook* wb = workbook_new(book.c_str());
  ASSERT_NE(wb, nullptr);
  EXPECT_TRUE(wd::test::library_mapped("libxlsxwriter"));
  lxw_worksheet* sheet = workbook_add_worksheet(wb, nullptr);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(worksheet_write_string(sheet, 0, 0, "cell", nullptr), LXW_NO_ERROR);
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  EXPECT_GT(std::ifstream(book, std::ios::binary | std::ios::ate).tellg(), 0);

  // The keyring client library is found and is the one of this build.
  auto keyring = wd::keyring::library();
  ASSERT_TRUE(keyring) << keyring.error();
  EXPECT_EQ((*keyring)->version, wd::keyring::kVersion);
  EXPECT_TRUE(wd::test::library_mapped("libworkdeck_keyring"));
}

}  // namespace

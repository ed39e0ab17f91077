// A program of its own: the checks need a process that has not used these libraries yet.
#include "platform/on_demand_library.hpp"

#include <archive.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <fstream>
#include <string>

#include "common/keyring.hpp"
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

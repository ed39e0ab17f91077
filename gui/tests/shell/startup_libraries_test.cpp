// What the program loads at its start: the window's own libraries, and none of those a module
// opens when it is first used.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.hpp"

namespace {

TEST(StartupLibraries, NoModuleLibraryIsLoadedAtStart) {
  wd::platform::ProcessSpec spec;
  spec.argv = {WORKDECK_BINARY};
  // The system loader lists what it would load and stops before the program runs.
  spec.env = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
  spec.timeout = std::chrono::seconds(60);
  auto run = wd::platform::run_process(spec);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  ASSERT_NE(run->out.find("libglfw"), std::string::npos) << run->out;  // the list is there
  for (const char* stem : {"libcurl.", "libpq.", "libmariadb.", "libsybdb.", "libarchive.", "libxlsxwriter.",
                           "libsecret-1.", "libgio-2.0.", "libpoppler", "libkrb5.", "libldap", "libqpdf.", "libgnutls.",
                           "libsource-highlight.", "libboost_regex.", "libicuuc.", "libicui18n.", "libicudata.", "libharfbuzz", "libglib-2.0.", "libgraphite2.", "libsqlite3."})
    EXPECT_EQ(run->out.find(stem), std::string::npos) << stem << " is loaded at start:\n" << run->out;
}

}  // namespace

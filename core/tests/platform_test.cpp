#include "platform/platform.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <gtest/gtest.h>

namespace wd::platform {
namespace {

TEST(Platform, DataDirFollowsXdgThenHome) {
  std::string old_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", "/srv/xdg", 1);
  EXPECT_EQ(data_dir(), fs::path("/srv/xdg/Workdeck/data"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(data_dir(), fs::path("/home/u/.local/share/Workdeck/data"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_FALSE(data_dir());
  if (!old_home.empty()) ::setenv("HOME", old_home.c_str(), 1);
  if (!old_xdg.empty()) ::setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
}

TEST(Platform, PrivateTempFilesAreUniqueAndOwnerOnly) {
  auto a = create_private_temp_file("workdeck_preview_", "html");
  auto b = create_private_temp_file("workdeck_preview_", "html");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->extension(), ".html");
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove(*a);
  fs::remove(*b);
}

TEST(Platform, RunProcessPassesInputAndCollectsOutputs) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "cat; echo err >&2; echo \"$WD_X\"; exit 3"};
  spec.stdin_data = std::string(200000, 'x');  // larger than a pipe buffer
  spec.env["WD_X"] = "value; rm -rf /";  // passed as data, never interpreted
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, std::string(200000, 'x') + "value; rm -rf /\n");
  EXPECT_EQ(r->err, "err\n");
}

TEST(Platform, RunProcessArgumentsAreNotParsedByAShell) {
  ProcessSpec spec;
  spec.argv = {"printf", "%s|", "a b", "$(id)", ";ls"};
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|$(id)|;ls|");
}

TEST(Platform, RunProcessTimeoutAndMissingProgram) {
  ProcessSpec spec;
  spec.argv = {"sleep", "5"};
  spec.timeout = std::chrono::milliseconds(100);
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  ProcessSpec missing;
  missing.argv = {"no-such-program-workdeck"};
  auto m = run_process(missing);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("no-such-program-workdeck"), std::string::npos);
}

TEST(Platform, ProcessWorkingFolder) {
  ProcessSpec spec;
  spec.argv = {"pwd"};
  spec.cwd = "/";
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "/\n");
}

}  // namespace
}  // namespace wd::platform

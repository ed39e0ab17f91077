#pragma once
// LibreOffice for tests that check our files against it or make fixtures with it.
//
// Every start gets a profile of its own (two instances sharing one profile wait for each other
// or fail), and starts are limited machine-wide: CTest runs test programs in parallel and each
// LibreOffice start takes a core and hundreds of megabytes for seconds, so a start first takes
// one of a few slots (lock files in the temporary folder, shared by every test process) and
// holds it until LibreOffice has ended. The time-out only guards against a hang.
//
//   auto r = wd::test::run_office(dir / "lo-profile", {"--convert-to", "pdf", "--outdir", out, file});
//   ASSERT_EQ(r.exit_code, 0) << r.err;
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace wd::test {

// `soffice -env:UserInstallation=file://<profile> --headless <args…>` in `cwd` (none: here).
platform::ProcessResult run_office(const std::filesystem::path& profile, const std::vector<std::string>& args,
                                   const std::filesystem::path& cwd = {});

// How many LibreOffice starts may run at once on this machine: a quarter of its cores, at least one.
unsigned office_slots();

}  // namespace wd::test

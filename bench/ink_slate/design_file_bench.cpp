// The design file of a 20,000-shape design saved and loaded, against python3's json.dump and
// json.load of the same file, timed side by side in one run. Both sides are timed in CPU seconds
// of their process, so a busy machine does not tilt the ratio.
// Run: ink_slate_design_file_bench [runs]. Prints the medians and the two ratios (ours / python's).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_temp.hpp"
#include "design_mix.hpp"
#include "ink_slate/store.hpp"

using namespace wd::ink_slate;
namespace fs = std::filesystem;

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const wd::bench::RunFolder run("ink_slate_design_file_bench");
  const fs::path& dir = run.path();
  const fs::path ours = dir / "design.json", theirs = dir / "python.json";
  const DesignStore design = bench::mixed_design(20000);

  std::vector<double> saves, loads;
  for (int i = 0; i < runs; ++i) {
    double t0 = cpu_seconds();
    auto saved = save_design_file(ours, design);
    saves.push_back(cpu_seconds() - t0);
    if (!saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
      return 1;
    }
    t0 = cpu_seconds();
    DesignLoadReport report;
    DesignStore back = load_design_file(ours, &report);
    loads.push_back(cpu_seconds() - t0);
    if (!(back == design)) {
      std::fprintf(stderr, "the design did not come back whole: %s\n", report.error.c_str());
      return 1;
    }
  }

  // The same file through python's json module, compact like ours, timed inside python so that
  // its start-up does not count.
  const std::string script =
      "import json,sys,time\n"
      "src,dst,n=sys.argv[1],sys.argv[2],int(sys.argv[3])\n"
      "ls=[];ds=[]\n"
      "for _ in range(n):\n"
      "  t=time.process_time()\n"
      "  with open(src) as f: d=json.load(f)\n"
      "  ls.append(time.process_time()-t)\n"
      "  t=time.process_time()\n"
      "  with open(dst,'w') as f: json.dump(d,f,separators=(',',':'),ensure_ascii=False)\n"
      "  ds.append(time.process_time()-t)\n"
      "ls.sort();ds.sort()\n"
      "print(ls[len(ls)//2],ds[len(ds)//2])\n";
  const fs::path script_file = dir / "json_times.py";
  if (FILE* f = std::fopen(script_file.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  const std::string cmd = "python3 '" + script_file.string() + "' '" + ours.string() + "' '" + theirs.string() + "' " +
                          std::to_string(runs);
  FILE* p = popen(cmd.c_str(), "r");
  double py_load = 0, py_dump = 0;
  if (!p || std::fscanf(p, "%lf %lf", &py_load, &py_dump) != 2 || pclose(p) != 0 || py_load <= 0 || py_dump <= 0) {
    std::fprintf(stderr, "python3 timing failed\n");
    return 1;
  }
  const double save = median(saves), load = median(loads);
  std::printf("design file: %.1f MB, 20000 shapes, median of %d runs\n", double(fs::file_size(ours)) / 1e6, runs);
  std::printf("save: ours %.3f s, python json.dump %.3f s, ratio %.2f\n", save, py_dump, save / py_dump);
  std::printf("load: ours %.3f s, python json.load %.3f s, ratio %.2f\n", load, py_load, load / py_load);
  return 0;
}

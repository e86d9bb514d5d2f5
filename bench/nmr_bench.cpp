// NMR shieldings of benzene, Hartree-Fock in cc-pVDZ over stored integrals
// (geometry of the reference directory): wall time of the task NMR as a
// ratio to the task ENERGY of the same molecule and settings, with the
// program's timers of the magnetic stages.
//
// usage: nmr_bench [program, default build/talvero of the source tree]
//                  [reference directory, default ../shared/reference]
//                  [process count, default 1]
#include "job_bench.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;
using namespace talvero::bench::job_bench_detail;

namespace {

double run(const fs::path& exe, const fs::path& input, const fs::path& output, int np) {
  const JobRun r = run_program(exe, input, output, np);
  if (r.status != 0) std::printf("  (%s failed)\n", output.filename().c_str());
  return r.wall;
}

double timer(const std::string& out, const char* name) {
  std::smatch m;
  const std::string pattern = std::string("time: ") + name + " *: *([0-9.]+)";
  return std::regex_search(out, m, std::regex(pattern)) ? std::atof(m[1].str().c_str()) : 0.0;
}

} // namespace

int main(int argc, char** argv) {
  const fs::path exe = argc > 1 ? fs::path(argv[1]) : source_root() / "build/talvero";
  const fs::path ref = argc > 2 ? fs::path(argv[2]) : source_root() / "../shared/reference";
  const int np = argc > 3 ? std::atoi(argv[3]) : 1;
  const fs::path dir = fs::temp_directory_path() / "talvero_nmr_bench";
  fs::create_directories(dir);
  const char* tasks[2] = {"energy", "nmr"};
  double wall[2] = {0.0, 0.0};
  std::string out[2];
  for (int t = 0; t < 2; ++t) {
    const std::string lines = std::string("$control task=") + tasks[t] +
                              " theory=hf basis=cc-pVDZ $end\n$scf convergence=1e-7 $end\n";
    const fs::path input = dir / (std::string("benzene_") + tasks[t] + ".inp");
    // The orbital basis alone: no fit set on the molecule's set line.
    const std::string text = std::regex_replace(
        make_input(ref / "geometries/benzene.xyz", lines.c_str()), std::regex(" set = [^\n]*\n"), "");
    std::ofstream(input) << text;
    const fs::path output = dir / (std::string("benzene_") + tasks[t] + ".out");
    wall[t] = run(exe, input, output, np);
    out[t] = read_file(output);
  }
  // The program's own CPU time of the master as well: on a shared machine
  // it varies less than the wall time.
  double cpu[2];
  for (int t = 0; t < 2; ++t) {
    std::smatch m;
    cpu[t] = std::regex_search(out[t], m, std::regex("CPU  time = *([0-9.]+) sec"))
                 ? std::atof(m[1].str().c_str())
                 : 0.0;
  }
  std::printf("benzene HF/cc-pVDZ, P=%d\n", np);
  std::printf("  energy  wall %8.2f s  cpu %8.2f s\n", wall[0], cpu[0]);
  std::printf("  NMR     wall %8.2f s  cpu %8.2f s   ratio wall %5.2f  cpu %5.2f\n", wall[1],
              cpu[1], wall[1] / wall[0], cpu[0] > 0.0 ? cpu[1] / cpu[0] : 0.0);
  for (const char* name : {"Two-Electron Integrals", "Magnetic Two-Electron Integrals",
                           "Magnetic Fock Matrix", "Magnetic Response"})
    std::printf("    %-32s %8.2f s\n", name, timer(out[1], name));
  return 0;
}

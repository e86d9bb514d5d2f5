// Intrinsic atomic fragments of benzene and caffeine after a PBE energy
// (cc-pVDZ, cc-pVDZ-JKFIT fit basis): the job is run once plainly and once
// with the print option CHARGE_N; the analysis's own wall time (its stage
// timer) is given with its ratio to the plain job's wall time.
//
// usage: fragment_bench [program, default build/talvero of the source tree]
//                       [reference directory, default ../shared/reference]
//                       [process counts, default "2"]
#include "job_bench.hpp"

namespace {

namespace fs = std::filesystem;
using namespace talvero::bench::job_bench_detail;

const char* kJob =
    "$control task=energy theory=dft basis=cc-pVDZ print=%s $end\n"
    "$dft functional=PBE $end\n"
    "$scf convergence=1e-6 $end\n";

double run(const fs::path& exe, const fs::path& dir, const fs::path& xyz, const std::string& name,
           const char* print, int np, std::string* out) {
  char job[512];
  std::snprintf(job, sizeof job, kJob, print);
  const fs::path input = dir / (name + "_" + print + ".inp");
  std::ofstream(input) << make_input(xyz, job);
  const fs::path output = dir / (name + "_" + print + "_" + std::to_string(np) + ".out");
  JobRun r = run_program(exe, input, output, np);
  *out = std::move(r.out);
  return r.status == 0 ? r.wall : -r.wall;
}

} // namespace

int main(int argc, char** argv) {
  const auto [exe, ref, procs] = job_args(argc, argv, {2});
  const fs::path dir = fs::temp_directory_path() / "talvero_fragment_bench";
  fs::create_directories(dir);
  std::printf("Intrinsic atomic fragments after PBE/cc-pVDZ (DF), ratio to the plain job\n");
  for (const char* name : {"benzene", "caffeine"}) {
    const fs::path xyz = ref / "geometries" / (std::string(name) + ".xyz");
    for (int np : procs) {
      std::string plain, with;
      const double t0 = run(exe, dir, xyz, name, "none", np, &plain);
      const double t1 = run(exe, dir, xyz, name, "CHARGE_N", np, &with);
      std::smatch m;
      const bool found = std::regex_search(
          with, m, std::regex("time: Atomic Fragments[^\\n]*% +(\\S+)"));
      const double frag = found ? std::atof(m[1].str().c_str()) : -1.0;
      std::printf("  %-8s P=%d  job %8.2f s  with fragments %8.2f s  fragments %8.2f s"
                  "  ratio %5.2f%s\n",
                  name, np, t0, t1, frag, t0 > 0 ? frag / t0 : 0.0,
                  t0 > 0 && t1 > 0 && found ? "" : "  (failed)");
      std::fflush(stdout);
    }
  }
  return 0;
}

// ISOGRID on caffeine (PBE/cc-pVDZ, cc-pVDZ-JKFIT fit basis): 50 points
// spread over the surface rho = 0.001 after the DFT energy, run through the
// program; the wall time of the point-set optimisation (ISOGRID job minus
// the energy job) as a ratio to the wall time of the DFT energy alone.
//
// usage: isogrid_bench [program, default build/talvero of the source tree]
//                      [reference directory, default ../shared/reference]
//                      [process counts, default "2"]
#include "job_bench.hpp"

#include <cmath>

namespace {

using namespace talvero::bench::job_bench_detail;

// The `isogrid` group: n start points on a sphere of radius r (bohr) about
// the centroid of the molecule, spread by the golden angle.
std::string isogrid_group(const fs::path& xyz, int n, double r) {
  std::istringstream in(read_file(xyz));
  std::string line, symbol;
  std::getline(in, line);
  std::getline(in, line);
  double c[3] = {0, 0, 0}, x, y, z;
  int atoms = 0;
  while (in >> symbol >> x >> y >> z) {
    c[0] += x, c[1] += y, c[2] += z;
    ++atoms;
  }
  std::ostringstream s;
  s.precision(10);
  s << "$isogrid d=0.001 n=" << n << " iter=256\n r=";
  for (int i = 0; i < n; ++i) {
    const double h = 1.0 - (2.0 * i + 1.0) / n, rho = std::sqrt(1.0 - h * h);
    const double phi = 2.399963229728653 * i;
    s << "\n " << c[0] / atoms / 0.529177249 + r * rho * std::cos(phi) << " "
      << c[1] / atoms / 0.529177249 + r * rho * std::sin(phi) << " "
      << c[2] / atoms / 0.529177249 + r * h;
  }
  s << "\n$end\n";
  return s.str();
}

double run_seconds(const fs::path& exe, const fs::path& input, const fs::path& output, int np,
                   std::string* out) {
  JobRun r = run_program(exe, input, output, np);
  *out = std::move(r.out);
  return r.status == 0 ? r.wall : -r.wall;
}

} // namespace

int main(int argc, char** argv) {
  const auto [exe, ref, procs] = job_args(argc, argv, {2});
  const fs::path dir = fs::temp_directory_path() / "talvero_isogrid_bench";
  fs::create_directories(dir);
  const fs::path xyz = ref / "geometries" / "caffeine.xyz";
  const std::string dft = "$dft functional=PBE $end\n$scf convergence=1e-6 $end\n";
  const fs::path energy_input = dir / "energy.inp", isogrid_input = dir / "isogrid.inp";
  std::ofstream(energy_input) << make_input(
      xyz, ("$control task=energy theory=dft basis=cc-pVDZ $end\n" + dft).c_str());
  std::ofstream(isogrid_input) << make_input(
      xyz, ("$control task=isogrid theory=dft basis=cc-pVDZ $end\n" + dft +
            isogrid_group(xyz, 50, 12.0)).c_str());
  std::printf("caffeine PBE/cc-pVDZ: ISOGRID (50 points, rho = 0.001) against the DFT energy\n");
  for (int np : procs) {
    std::string out_e, out_i;
    const double te = run_seconds(exe, energy_input, dir / "energy.out", np, &out_e);
    const double ti = run_seconds(exe, isogrid_input, dir / "isogrid.out", np, &out_i);
    std::smatch m;
    const std::string ratio = out_i.find("ig>rmin=") != std::string::npos &&
                                      std::regex_search(out_i, m, std::regex("ratio=(\\S+)"))
                                  ? m[1].str()
                                  : "?";
    std::printf("  P=%d  energy %8.2f s  isogrid job %8.2f s  point set %8.2f s  ratio to energy "
                "%5.2f  (rmax/rmin %s)%s\n",
                np, te, ti, ti - te, (ti - te) / te, ratio.c_str(),
                te > 0 && ti > 0 ? "" : "  (failed)");
    std::fflush(stdout);
  }
  return 0;
}

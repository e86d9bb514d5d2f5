// Integral-direct RHF/cc-pVDZ of caffeine (the reference geometry) with the
// talvero executable on 1 and 4 processes: wall time, the ratio to the
// peer program's one-thread times (integral-direct and in-core) of the
// timing table, and the speed-up from 1 to 4 processes. The energy of each
// run is printed beside it.
//
// usage: direct_hf_bench [molecule (default caffeine)] [process counts ...]
// The executable is the build tree's (../talvero), mpiexec the one on the
// path; the basis library is the source tree's,
// geometry and peer times those of the shared reference folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// This program lives in build/bench of the source tree (looked up once: the
// link may go when the program is rebuilt while it runs).
fs::path build_root() {
  static const fs::path root = fs::canonical("/proc/self/exe").parent_path().parent_path();
  return root;
}
fs::path source_root() { return build_root().parent_path(); }

// The shared reference folder beside the checkout (or beside the folder of
// worktrees that holds it).
fs::path shared_dir() {
  for (const char* up : {"../shared", "../../shared"})
    if (fs::exists(source_root() / up / "reference")) return source_root() / up;
  return source_root() / "../shared";
}

// The "$molecule" group of an XYZ file (angstrom).
std::string molecule_group(const fs::path& xyz) {
  const std::map<std::string, int> z = {{"H", 1}, {"C", 6}, {"N", 7}, {"O", 8}};
  std::ifstream in(xyz);
  int n = 0;
  std::string line;
  in >> n;
  std::getline(in, line);
  std::getline(in, line);
  std::ostringstream s;
  s.precision(12);
  s << "$molecule\n cartesian\n";
  for (int i = 0; i < n; ++i) {
    std::string sym;
    double x, y, w;
    in >> sym >> x >> y >> w;
    s << " " << z.at(sym) << " " << x << " " << y << " " << w << "\n";
  }
  s << "$end\n";
  return s.str();
}

// The peer's best one-thread wall time of the molecule's RHF/cc-pVDZ row
// whose integrals column starts with `kind`; negative without one.
double peer_seconds(const std::string& molecule, const std::string& kind) {
  std::ifstream in(shared_dir() / "reference/timings.tsv");
  std::string line;
  double best = -1.0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (f.size() < 10 || f[1] != molecule || f[2] != "RHF" || f[3] != "cc-pVDZ" ||
        f[4].rfind(kind, 0) != 0 || f[8] != "1")
      continue;
    const double t = std::atof(f[9].c_str());
    if (best < 0 || t < best) best = t;
  }
  return best;
}

} // namespace

int main(int argc, char** argv) {
  build_root();
  const std::string molecule = argc > 1 ? argv[1] : "caffeine";
  std::vector<int> counts;
  for (int k = 2; k < argc; ++k) counts.push_back(std::atoi(argv[k]));
  if (counts.empty()) counts = {1, 4};
  const fs::path exe = build_root() / "talvero";
  const fs::path dir = fs::temp_directory_path() / ("direct_hf_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / "job.inp";
  {
    std::ofstream out(input);
    out << "$system memory=512 disk=-512 $end\n"
        << "$control task=energy theory=hf basis=cc-pVDZ $end\n"
        << "$scf convergence=1e-8 $end\n$integral direct=1 $end\n"
        << molecule_group(shared_dir() / "reference/geometries" / (molecule + ".xyz"));
  }
  const double peer_direct = peer_seconds(molecule, "exact ERIs (integral-direct)");
  const double peer_incore = peer_seconds(molecule, "exact ERIs (in-core");
  std::printf("integral-direct RHF/cc-pVDZ of %s (convergence 1e-8)\n", molecule.c_str());
  std::printf("peer, one thread: integral-direct %.1f s, in-core %.1f s\n", peer_direct,
              peer_incore);
  double first = -1.0;
  for (int np : counts) {
    const fs::path log = dir / ("np" + std::to_string(np) + ".out");
    const std::string cmd = "basis=" + (source_root() / "data/basis").string() + " " +
                            (np > 1 ? "mpiexec -n " + std::to_string(np) + " " : "") +
                            exe.string() + " " + input.string() + " > " + log.string() + " 2>&1";
    const auto t0 = std::chrono::steady_clock::now();
    const int status = std::system(cmd.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::ifstream in(log);
    std::string line, energy = "?", last;
    while (std::getline(in, line)) {
      if (line.rfind("eng> E=", 0) == 0) energy = line.substr(7);
      if (!line.empty()) last = line;
    }
    if (status != 0) std::printf("  %s\n", last.c_str());
    if (first < 0) first = s;
    std::printf("  %d process%s: %8.1f s  E=%s%s  x peer direct %.2f  x peer in-core %.2f"
                "  speed-up %.2f\n",
                np, np > 1 ? "es" : "  ", s, energy.c_str(), status != 0 ? " (failed)" : "",
                peer_direct > 0 ? s / peer_direct : 0.0, peer_incore > 0 ? s / peer_incore : 0.0,
                first / s);
    std::fflush(stdout);
  }
  if (!std::getenv("DIRECT_HF_BENCH_KEEP")) fs::remove_all(dir);
  return 0;
}

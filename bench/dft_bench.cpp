// PBE energies with density fitting (cc-pVDZ, cc-pVDZ-JKFIT fit basis) of
// benzene and caffeine, run through the program on 1 and 2 processes: wall
// time of the whole job, SCF iterations and energy, with the peer program's
// wall time of the same job (PBE/cc-pVDZ, DF) on as many threads beside it.
//
// usage: dft_bench [program, default build/talvero of the source tree]
//                  [reference directory, default ../shared/reference]
//                  [process counts, default "1 2"]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(__FILE__).parent_path().parent_path(); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Input of the job from an XYZ file (angstrom).
std::string make_input(const fs::path& xyz) {
  std::istringstream in(read_file(xyz));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  std::ostringstream s;
  s << "$system memory=1024 disk=-2048 $end\n"
    << "$control task=energy theory=dft basis=cc-pVDZ $end\n"
    << "$dft functional=PBE $end\n"
    << "$scf convergence=1e-6 $end\n"
    << "$molecule\n cartesian\n set = cc-pVDZ&cc-pVDZ-JKFIT\n";  // the peer's fit set
  s.precision(10);
  const char* symbols[] = {"", "H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne"};
  std::string symbol;
  double x, y, z;
  while (in >> symbol >> x >> y >> z) {
    int Z = 0;
    for (int k = 1; k <= 10; ++k)
      if (symbol == symbols[k]) Z = k;
    s << " " << Z << " " << x << " " << y << " " << z << "\n";
  }
  s << "$end\n";
  return s.str();
}

// Best wall time of the peer for PBE/cc-pVDZ with fitting on this many threads.
double peer_seconds(const fs::path& table, const std::string& molecule, int threads) {
  std::ifstream in(table);
  std::string line;
  double best = -1.0;
  const std::string id = molecule + "_ccpvdz_pbe_df";
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string c; std::getline(s, c, '\t');) f.push_back(c);
    if (f.size() < 10 || f[0] != id || std::atoi(f[8].c_str()) != threads) continue;
    const double t = std::atof(f[9].c_str());
    if (best < 0.0 || t < best) best = t;
  }
  return best;
}

int count_iterations(const std::string& out) {
  std::regex it("\n +([0-9]+) +-[0-9]+\\.[0-9]{10} +-?[0-9]+\\.[0-9]{10} ");
  int last = -1;
  for (auto m = std::sregex_iterator(out.begin(), out.end(), it); m != std::sregex_iterator(); ++m)
    last = std::atoi((*m)[1].str().c_str());
  return last + 1;
}

} // namespace

int main(int argc, char** argv) {
  const fs::path exe = argc > 1 ? fs::path(argv[1]) : source_root() / "build/talvero";
  const fs::path ref = argc > 2 ? fs::path(argv[2]) : source_root() / "../shared/reference";
  std::vector<int> procs = {1, 2};
  if (argc > 3) {
    procs.clear();
    std::istringstream s(argv[3]);
    for (int p; s >> p;) procs.push_back(p);
  }
  const fs::path dir = fs::temp_directory_path() / "talvero_dft_bench";
  fs::create_directories(dir);
  std::printf("PBE/cc-pVDZ, cc-pVDZ-JKFIT fit basis, convergence 1e-6\n");
  for (const char* name : {"benzene", "caffeine"}) {
    const fs::path input = dir / (std::string(name) + ".inp");
    std::ofstream(input) << make_input(ref / "geometries" / (std::string(name) + ".xyz"));
    for (int np : procs) {
      const fs::path output = dir / (std::string(name) + "_" + std::to_string(np) + ".out");
      std::string cmd = "basis=" + (source_root() / "data/basis").string() + " ";
      if (np > 1) cmd += "mpiexec -n " + std::to_string(np) + " ";
      cmd += exe.string() + " " + input.string() + " > " + output.string() + " 2>&1";
      const auto t0 = std::chrono::steady_clock::now();
      const int rc = std::system(cmd.c_str());
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const std::string out = read_file(output);
      std::smatch m;
      const double e = std::regex_search(out, m, std::regex("\neng> E=(\\S+)\n"))
                           ? std::strtod(m[1].str().c_str(), nullptr)
                           : 0.0;
      std::printf("  %-8s P=%d  wall %8.2f s  %2d it.  E=%16.8f%s", name, np, wall,
                  count_iterations(out), e, rc == 0 ? "" : "  (failed)");
      const double peer = peer_seconds(ref / "timings.tsv", name, np);
      if (peer > 0) std::printf("  peer %7.2f s (%d thread%s)", peer, np, np > 1 ? "s" : "");
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}

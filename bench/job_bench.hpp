// Whole-job benchmark of benzene and caffeine (cc-pVDZ with the
// cc-pVDZ-JKFIT fit basis, geometries of the reference directory): each run
// through the program on the process counts given, with wall time, SCF
// iterations and energy, beside the peer program's wall time of the same job
// on as many threads.
//
// usage: <bench> [program, default build/talvero of the source tree]
//                [reference directory, default ../shared/reference]
//                [process counts, default the benchmark's own]
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>


namespace talvero::bench {

struct JobBench {
  const char* title;        // first line printed
  const char* job_lines;    // input groups between $system and $molecule
  const char* peer_case;    // case id in timings.tsv after "<molecule>_"
  std::vector<int> procs;   // default process counts
  const char* scratch_dir;  // below the temporary directory
  bool ratio_to_one_thread; // also print the ratio to the peer's 1-thread time
};

namespace job_bench_detail {

namespace fs = std::filesystem;

inline fs::path source_root() { return fs::path(__FILE__).parent_path().parent_path(); }

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Input of the job from an XYZ file (angstrom).
inline std::string make_input(const fs::path& xyz, const char* job_lines) {
  std::istringstream in(read_file(xyz));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  std::ostringstream s;
  s << "$system memory=1024 disk=-2048 $end\n"
    << job_lines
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

// Best wall time of the peer's case <molecule>_<peer_case> on this many threads.
inline double peer_seconds(const fs::path& table, const std::string& molecule, const char* peer_case,
                    int threads) {
  std::ifstream in(table);
  std::string line;
  double best = -1.0;
  const std::string id = molecule + "_" + peer_case;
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

inline int count_iterations(const std::string& out) {
  std::regex it("\n +([0-9]+) +-[0-9]+\\.[0-9]{10} +-?[0-9]+\\.[0-9]{10} ");
  int last = -1;
  for (auto m = std::sregex_iterator(out.begin(), out.end(), it); m != std::sregex_iterator(); ++m)
    last = std::atoi((*m)[1].str().c_str());
  return last + 1;
}

} // namespace job_bench_detail

inline int run_job_bench(const JobBench& b, int argc, char** argv) {
  using namespace job_bench_detail;
  const fs::path exe = argc > 1 ? fs::path(argv[1]) : source_root() / "build/talvero";
  const fs::path ref = argc > 2 ? fs::path(argv[2]) : source_root() / "../shared/reference";
  std::vector<int> procs = b.procs;
  if (argc > 3) {
    procs.clear();
    std::istringstream s(argv[3]);
    for (int p; s >> p;) procs.push_back(p);
  }
  const fs::path dir = fs::temp_directory_path() / b.scratch_dir;
  fs::create_directories(dir);
  std::printf("%s\n", b.title);
  for (const char* name : {"benzene", "caffeine"}) {
    const fs::path input = dir / (std::string(name) + ".inp");
    std::ofstream(input) << make_input(ref / "geometries" / (std::string(name) + ".xyz"), b.job_lines);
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
      const double peer = peer_seconds(ref / "timings.tsv", name, b.peer_case, np);
      if (peer > 0) std::printf("  peer %7.2f s (%d thread%s)", peer, np, np > 1 ? "s" : "");
      if (b.ratio_to_one_thread) {
        const double peer1 = peer_seconds(ref / "timings.tsv", name, b.peer_case, 1);
        if (peer1 > 0) std::printf("  ratio to peer 1 thread %5.2f", wall / peer1);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}

} // namespace talvero::bench

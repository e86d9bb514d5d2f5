// Whole-job benchmark of benzene and caffeine (cc-pVDZ with the
// cc-pVDZ-JKFIT fit basis, geometries of the reference directory): each run
// through the program on the process counts given, with wall time, SCF
// iterations and energy, beside the peer program's wall time of the same job
// on as many threads.
//
// usage: <bench> [program, default build/talvero of the source tree]
//                [reference directory, default ../shared/reference]
//                [process counts, default the benchmark's own]
// The helpers of job_bench_detail (the input of an XYZ file, one timed run
// of the program, the command line, a job run inside this process) serve the
// other benchmarks that run jobs too.
#pragma once

#include "jobs/task_dispatch.hpp"
#include "runtime/run.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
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

inline fs::path source_root() { return fs::path(TALVERO_SOURCE_DIR); }

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The cartesian molecule group of an XYZ file (angstrom), with the basis
// sets line " set = <sets>" unless sets is empty.
inline std::string xyz_molecule_group(const fs::path& xyz, const std::string& sets = "") {
  std::istringstream in(read_file(xyz));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  std::ostringstream s;
  s << "$molecule\n cartesian\n";
  if (!sets.empty()) s << " set = " << sets << "\n";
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

// The job's input: the system group, the job lines and the molecule of an
// XYZ file (angstrom) with the basis sets line sets (by default the peer's
// fit set).
inline std::string make_input(const fs::path& xyz, const char* job_lines,
                              const std::string& sets = "cc-pVDZ&cc-pVDZ-JKFIT") {
  return std::string("$system memory=1024 disk=-2048 $end\n") + job_lines +
         xyz_molecule_group(xyz, sets);
}

// One run of the program on an input file, the output to a file: its wall
// seconds, exit status and output.
struct JobRun {
  double wall;
  int status;
  std::string out;
};

inline JobRun run_program(const fs::path& exe, const fs::path& input, const fs::path& output,
                          int np) {
  std::string cmd = "basis=" + (source_root() / "data/basis").string() + " ";
  if (np > 1) cmd += "mpiexec -n " + std::to_string(np) + " ";
  cmd += exe.string() + " " + input.string() + " > " + output.string() + " 2>&1";
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {wall, rc, read_file(output)};
}

// The command line of the job benchmarks: the program, the reference
// directory and the process counts (a quoted list), each with a default.
struct JobArgs {
  fs::path exe, ref;
  std::vector<int> procs;
};

inline JobArgs job_args(int argc, char** argv, std::vector<int> procs) {
  JobArgs a{argc > 1 ? fs::path(argv[1]) : source_root() / "build/talvero",
            argc > 2 ? fs::path(argv[2]) : source_root() / "../shared/reference", std::move(procs)};
  if (argc > 3) {
    a.procs.clear();
    std::istringstream s(argv[3]);
    for (int p; s >> p;) a.procs.push_back(p);
  }
  return a;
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

// Runs the job of the job lines on the molecule of an XYZ file inside this
// process, on every process of the run (collective): the input and the
// job's report in <temp>/<scratch_dir>, the basis library of the source tree
// unless "basis" is set. Returns the original standard output, for the
// benchmark's own lines.
inline std::FILE* run_job_in_process(const fs::path& xyz, const char* job_lines,
                                     const char* scratch_dir, const std::string& sets = "") {
  const fs::path dir = fs::temp_directory_path() / scratch_dir;
  const fs::path input = dir / "job.inp", report = dir / "job.out";
  if (run_state.master) {
    fs::create_directories(dir);
    std::ofstream(input) << make_input(xyz, job_lines, sets);
  }
  run_barrier();
  std::FILE* out = fdopen(dup(1), "w");
  if (!std::getenv("basis")) setenv("basis", (source_root() / "data/basis").c_str(), 1);
  std::string in_name = input.string(), out_name = report.string();
  char* io[2] = {in_name.data(), out_name.data()};
  run_redirect_io(io, 2);
  run_read_system();
  job_run_task();
  return out;
}

} // namespace job_bench_detail

inline int run_job_bench(const JobBench& b, int argc, char** argv) {
  using namespace job_bench_detail;
  const auto [exe, ref, procs] = job_args(argc, argv, b.procs);
  const fs::path dir = fs::temp_directory_path() / b.scratch_dir;
  fs::create_directories(dir);
  std::printf("%s\n", b.title);
  for (const char* name : {"benzene", "caffeine"}) {
    const fs::path input = dir / (std::string(name) + ".inp");
    std::ofstream(input) << make_input(ref / "geometries" / (std::string(name) + ".xyz"), b.job_lines);
    for (int np : procs) {
      const fs::path output = dir / (std::string(name) + "_" + std::to_string(np) + ".out");
      const auto [wall, rc, out] = run_program(exe, input, output, np);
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

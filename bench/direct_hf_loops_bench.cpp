// The integral-direct Hartree-Fock loop against the stored-integral loop and
// against the same rotation iterations with a full integral-direct build in
// every iteration (the stored loop's Fock build replaced by gint_direct_jk),
// one process, RHF from the program's default start (model atomic
// densities), integral threshold 1e-10. Printed per molecule, basis and
// convergence threshold: the SCF wall seconds of each loop (the stored one
// with its integral stage beside it), its iterations, integrals computed
// (direct loops), status and energy, then the ratios of the direct loop to
// the every-iteration build and to the stored loop (SCF alone and with the
// integral stage). Each loop runs REPEAT times (the fastest counts).
//
// usage: direct_hf_loops_bench [molecule basis threshold ...] [--repeat N]
// (default: benzene 6-31G 1e-10 benzene 6-31G 1e-6, repeat 3; molecules are
// the xyz files of the shared reference folder). A case whose stored
// integrals do not fit into 2 GiB of scratch memory runs the direct loops
// alone.
#include "integrals/eri/direct_jk.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "input/basis_input.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/model_densities.hpp"
#include "scf/hf/hf_loops.hpp"
#include "scf/hf/initial_guess.hpp"
#include "scf/record_names.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace talvero;

namespace {

namespace fs = std::filesystem;

constexpr double kBohr = 0.52917721067;
constexpr double kCutij = 1e-10;

fs::path source_root() { return fs::path(TALVERO_SOURCE_DIR); }

fs::path geometry_file(const std::string& molecule) {
  for (const char* up : {"../shared", "../../shared"}) {
    const fs::path p = source_root() / up / "reference/geometries" / (molecule + ".xyz");
    if (fs::exists(p)) return p;
  }
  return source_root() / "../shared/reference/geometries" / (molecule + ".xyz");
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// "Molecule", "Basis" and "Nbasis" of the xyz file (angstrom) in the basis;
// the electron count.
int store_inputs(const std::string& molecule, const std::string& basis) {
  const std::map<std::string, int> zs = {{"H", 1}, {"C", 6}, {"N", 7}, {"O", 8}};
  std::ifstream in(geometry_file(molecule));
  int n = 0;
  std::string line;
  in >> n;
  std::getline(in, line);
  std::getline(in, line);
  if (!in || n < 1) {
    std::fprintf(stderr, "no geometry %s\n", geometry_file(molecule).c_str());
    std::exit(1);
  }
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
  int electrons = 0;
  for (int i = 0; i < n; ++i) {
    std::string symbol;
    double x = 0, y = 0, z = 0;
    in >> symbol >> x >> y >> z;
    r[i].z = zs.at(symbol);
    r[i].coords[0] = x / kBohr;
    r[i].coords[1] = y / kBohr;
    r[i].coords[2] = z / kBohr;
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
    electrons += r[i].z;
  }
  molecule_rec* mol = mol_build_from_atoms(r, n, n);
  for (int i = 0; i < n; ++i) mol->charge[i] = mol->z[i];
  mol_store("Molecule", mol);
  mem(mol, 0, -1);
  const std::string file = (source_root() / "data/basis" / basis).string();
  inp_read_basis(file.c_str(), "basis", "Basis", "Molecule", "Nbasis", nullptr, 137.035999173,
                 nullptr, 0, 0, 0, -1);
  return electrons;
}

// The program's default start as "Ca" (created on the first call).
void default_guess(int n) {
  std::vector<double> a(SCF_GUESS_ELEMENTS);
  scf_guess_default_exponents(a.data());
  scf_guess_model_density(rec::Ca, rec::Cb, rec::ea, rec::eb, no_record, no_record, 1e-12,
                          rec::Molecule, rec::Basis, no_record, a.data(), 0, 0);
}

enum class Loop { stored, direct, every_iteration };

struct Outcome {
  double seconds = 1e30;
  int iterations = 0;
  long long integrals = 0;
  scf_hf_result hf;
};

// Runs f with standard output captured; the iteration rows are counted into
// o.iterations and the integrals that end the rows of the direct loop added
// to o.integrals. BENCH_VERBOSE set: the output is shown as well.
template <class F>
void capture_rows(F&& f, Outcome& o) {
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* log = std::tmpfile();
  dup2(fileno(log), 1);
  f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::rewind(log);
  for (char line[512]; std::fgets(line, sizeof line, log);) {
    if (std::getenv("BENCH_VERBOSE")) std::fputs(line, stdout);
    int it = 0;
    double e = 0, de = 0, g = 0, step = 0, cpu = 0;
    long long ints = 0;
    const int got = std::sscanf(line, " %d%lf%lf%lf%lf%lf%lld", &it, &e, &de, &g, &step, &cpu, &ints);
    if (got >= 6 && std::strchr(line, '.') != nullptr && e < 0.0) {
      ++o.iterations;
      if (got == 7) o.integrals += ints;
    }
  }
  std::fclose(log);
}

Outcome run_loop(Loop loop, const scf_hf_settings& set, int repeat) {
  Outcome best;
  for (int r = 0; r < repeat; ++r) {
    Outcome o;
    default_guess(set.n);
    const auto t0 = std::chrono::steady_clock::now();
    capture_rows(
        [&] {
          if (loop == Loop::stored) {
            o.hf = scf_hf_loop(scf_hf_records{}, set);
          } else if (loop == Loop::direct) {
            o.hf = scf_hf_loop_direct(scf_hf_records{}, set);
          } else {
            // The stored loop's iterations with the full direct build: J
            // into FJ, minus the exchange into Fa, as the stored build.
            const scf_hf_records rec;
            std::vector<std::int64_t> counts(4, 0);
            scf_hf_fock_hook hook;
            hook.build = [&](record_name<double>, record_name<double>, int closed) {
              gint_direct_jk(rec.Molecule, rec.Basis, rec.Da, rec.Db, rec.FJ, rec.Fa, kCutij,
                             rec.Fb, rec.pair_estimate, counts.data(), counts.data() + 2, closed);
              o.integrals += counts[3];
            };
            hook.finish = [] { return 0.0; };
            o.hf = scf_hf_loop_hooked(rec, set, hook);
          }
        },
        o);
    o.seconds = seconds_since(t0);
    if (o.seconds < best.seconds) best = o;
  }
  return best;
}

void print_outcome(const char* name, const Outcome& o) {
  std::printf("    %-22s %8.2f s  %3d it.  %13lld integrals  E=%.10f%s\n", name, o.seconds,
              o.iterations, o.integrals, o.hf.e_total,
              o.hf.status == SCF_HF_CONVERGED ? "" : "  (not converged)");
}

void run_case(const std::string& molecule, const std::string& basis, double threshold,
              int repeat) {
  mem_stack(nullptr, std::int64_t{1} << 30, 0);
  rec_open("/tmp", -2048);
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* quiet = std::tmpfile();
  dup2(fileno(quiet), 1);
  const int electrons = store_inputs(molecule, basis);
  int n = 0;
  rec_read("Nbasis", 0, &n, 4);
  double enuc = 0.0, moments[9] = {};
  int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, rec::H, no_record, 1e-15,
                   no_record, no_record, no_record, no_record, no_record, &enuc, nullptr, moments,
                   0);
  const std::int64_t nn = std::int64_t(n) * n;
  rec_alloc(rec::Ca, 8 * nn);
  rec_alloc(rec::Cb, 8 * nn);
  rec_alloc(rec::ea, 8LL * n);
  rec_alloc(rec::eb, 8LL * n);
  // The stored integrals (or only the estimates when they do not fit).
  int fallback = 0;
  const auto t0 = std::chrono::steady_clock::now();
  int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, kCutij, 1, 1,
                      &fallback);
  const double t_stored_integrals = seconds_since(t0);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(quiet);

  scf_hf_settings set;
  set.threshold = threshold;
  set.integral_threshold = kCutij;
  set.e_nuc = enuc;
  set.Na = electrons / 2;
  set.Nb = electrons / 2;
  set.n = n;
  set.restricted = 1;
  set.maxit = 64;
  std::printf("\n  %s %s (n = %d), convergence %.0e\n", molecule.c_str(), basis.c_str(), n,
              threshold);
  Outcome stored;
  if (!fallback) {
    stored = run_loop(Loop::stored, set, repeat);
    print_outcome("stored", stored);
    std::printf("    %-22s %8.2f s\n", "stored integral stage", t_stored_integrals);
  } else {
    std::printf("    stored integrals do not fit into the scratch space: direct loops only\n");
  }
  const Outcome direct = run_loop(Loop::direct, set, repeat);
  print_outcome("direct", direct);
  const Outcome every = run_loop(Loop::every_iteration, set, repeat);
  print_outcome("full build every it.", every);
  std::printf("    direct / every-iteration build %.2f (integrals %.2f)", direct.seconds / every.seconds,
              every.integrals > 0 ? static_cast<double>(direct.integrals) / every.integrals : 0.0);
  if (!fallback)
    std::printf("   direct / stored %.2f (with its integral stage %.2f)", direct.seconds / stored.seconds,
                direct.seconds / (stored.seconds + t_stored_integrals));
  std::printf("\n");
  std::fflush(stdout);
  rec_cleanup();
}

} // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::vector<std::string> words;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc) repeat = std::atoi(argv[++k]);
    else words.push_back(argv[k]);
  }
  if (words.empty()) words = {"benzene", "6-31G", "1e-10", "benzene", "6-31G", "1e-6"};
  if (words.size() % 3 != 0) {
    std::fprintf(stderr, "usage: direct_hf_loops_bench [molecule basis threshold ...] [--repeat N]\n");
    return 1;
  }
  std::printf("RHF, one process, integral threshold %.0e: stored loop, integral-direct loop, and the"
              " rotation iterations with a full direct build in every iteration (fastest of %d)\n",
              kCutij, repeat);
  for (std::size_t k = 0; k < words.size(); k += 3)
    run_case(words[k], words[k + 1], std::atof(words[k + 2].c_str()), repeat);
  return 0;
}

// Restricted Hartree-Fock in cc-pVDZ over stored integrals on one process:
// wall time of the one-electron stage, the two-electron stage and the SCF
// loop (the program's default start, convergence 1e-6) for water and benzene,
// with the peer program's time of the same job beside it when the timing
// table has a row for it.
//
// usage: hf_bench [timings.tsv, default ../shared/reference/timings.tsv of
//                  the source tree]
#include "input/basis_input.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/model_densities.hpp"
#include "scf/hf/hf_loops.hpp"
#include "scf/hf/initial_guess.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace talvero;

namespace {

constexpr double kBohr = 0.52917721067;

struct Atom {
  int z;
  double x, y, z_coord; // angstrom
};

struct Molecule {
  const char* name; // as in the timing table
  std::vector<Atom> atoms;
};

std::filesystem::path source_root() {
  return std::filesystem::path(TALVERO_SOURCE_DIR);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// "Molecule", "Basis" and "Nbasis" records of the molecule in cc-pVDZ.
void store_inputs(const Molecule& m) {
  const int n = static_cast<int>(m.atoms.size());
  // The input records must be the newest memory-stack block: the molecule
  // record is built in place of it.
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
  for (int i = 0; i < n; ++i) {
    r[i].z = m.atoms[i].z;
    r[i].coords[0] = m.atoms[i].x / kBohr;
    r[i].coords[1] = m.atoms[i].y / kBohr;
    r[i].coords[2] = m.atoms[i].z_coord / kBohr;
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  molecule_rec* mol = mol_build_from_atoms(r, n, n);
  for (int i = 0; i < n; ++i) mol->charge[i] = m.atoms[i].z;
  mol_store("Molecule", mol);
  mem(mol, 0, -1);
  const std::string file = (source_root() / "data/basis/cc-pVDZ").string();
  inp_read_basis(file.c_str(), "basis", "Basis", "Molecule", "Nbasis", nullptr, 137.035999173,
                 nullptr, 0, 0, 0, -1);
}

// The program's default starting orbitals (model atomic densities) as "Ca".
// A core-Hamiltonian start lies tens of hartree above the SCF energy
// (benzene: 36), where the rotation loop with its preconditioner fixed
// after the first iteration needs more than 64 iterations; the program
// never starts from there.
void default_guess(int n) {
  std::vector<double> a(SCF_GUESS_ELEMENTS);
  scf_guess_default_exponents(a.data());
  const std::int64_t nn = std::int64_t(n) * n;
  rec_alloc("Ca", 8 * nn);
  rec_alloc("Cb", 8 * nn);
  rec_alloc("ea", 8LL * n);
  rec_alloc("eb", 8LL * n);
  scf_guess_model_density(rec::Ca, rec::Cb, rec::ea, rec::eb, no_record, no_record, 1e-12, rec::Molecule, rec::Basis,
                          no_record, a.data(), 0, 0);
}

// Best one-thread wall time of the peer for this molecule, RHF/cc-pVDZ with
// exact integrals; negative when the table has no such row.
double peer_seconds(const std::string& table, const char* molecule) {
  std::ifstream in(table);
  std::string line;
  double best = -1.0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (f.size() < 10 || f[1] != molecule || f[2] != "RHF" || f[3] != "cc-pVDZ" ||
        f[4].rfind("exact ERIs (in-core", 0) != 0 || f[8] != "1")
      continue;
    const double t = std::atof(f[9].c_str());
    if (best < 0 || t < best) best = t;
  }
  return best;
}

void run(const Molecule& m, const std::string& table) {
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  rec_open("/tmp", -1024);
  // The stages and the loop print their own tables into a scratch file; the
  // iteration rows are counted from it (HF_BENCH_VERBOSE set: shown as well).
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* log = std::tmpfile();
  dup2(fileno(log), 1);
  int nel = 0;
  for (const Atom& a : m.atoms) nel += a.z;
  const auto t0 = std::chrono::steady_clock::now();
  store_inputs(m);
  int n = 0;
  rec_read("Nbasis", 0, &n, 4);
  double enuc = 0.0, moments[9] = {};
  int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, rec::H, no_record, 1e-15, no_record, no_record,
                   no_record, no_record, no_record, &enuc, nullptr, moments, 0);
  const double t_one = seconds_since(t0);
  const auto t1 = std::chrono::steady_clock::now();
  int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-12, 1, 1);
  const double t_two = seconds_since(t1);
  default_guess(n);
  const auto t2 = std::chrono::steady_clock::now();
  scf_hf_settings set;
  set.threshold = 1e-6;
  set.e_nuc = enuc;
  set.Na = nel / 2;
  set.Nb = nel / 2;
  set.n = n;
  set.restricted = 1;
  set.maxit = 64;
  const scf_hf_result hf = scf_hf_loop(scf_hf_records{}, set);
  const double t_scf = seconds_since(t2);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  int rows = 0;
  std::rewind(log);
  for (char line[256]; std::fgets(line, sizeof line, log);) {
    if (std::getenv("HF_BENCH_VERBOSE")) std::fputs(line, stdout);
    int it = 0;
    double energy = 0.0;
    if (std::strlen(line) == 73 && std::sscanf(line, " %d%lf", &it, &energy) == 2) ++rows;
  }
  std::fclose(log);
  std::printf("  %-8s n=%4d  one-electron %6.2f s  integrals %6.2f s  SCF %6.2f s (%d it., "
              "%.3f s/it.)  total %6.2f s  E=%.10f%s",
              m.name, n, t_one, t_two, t_scf, rows, rows ? t_scf / rows : 0.0,
              t_one + t_two + t_scf, hf.e_total,
              hf.status == SCF_HF_CONVERGED ? "" : " (not converged)");
  const double peer = peer_seconds(table, m.name);
  if (peer > 0)
    std::printf("  peer %6.2f s", peer);
  std::printf("\n");
  std::fflush(stdout);
  rec_cleanup();
}

} // namespace

int main(int argc, char** argv) {
  const std::string table =
      argc > 1 ? argv[1] : (source_root() / "../shared/reference/timings.tsv").string();
  const Molecule water{"water",
                       {{8, 0.0, 0.0, 0.1173}, {1, 0.0, 0.7572, -0.4692}, {1, 0.0, -0.7572, -0.4692}}};
  const Molecule benzene{"benzene",
                         {{6, 1.3914, 0.0, 0.0},
                          {6, 0.6957, 1.20498775, 0.0},
                          {6, -0.6957, 1.20498775, 0.0},
                          {6, -1.3914, 0.0, 0.0},
                          {6, -0.6957, -1.20498775, 0.0},
                          {6, 0.6957, -1.20498775, 0.0},
                          {1, 2.4716, 0.0, 0.0},
                          {1, 1.2358, 2.14046839, 0.0},
                          {1, -1.2358, 2.14046839, 0.0},
                          {1, -2.4716, 0.0, 0.0},
                          {1, -1.2358, -2.14046839, 0.0},
                          {1, 1.2358, -2.14046839, 0.0}}};
  std::printf("RHF/cc-pVDZ, stored integrals, one process\n");
  run(water, table);
  run(benzene, table);
  return 0;
}

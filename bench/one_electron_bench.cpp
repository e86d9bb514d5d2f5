// One-electron matrices of a synthetic alkane (C12H26, 38 atoms) in
// cc-pVDZ: seconds and contracted matrix elements per second of the overlap
// and kinetic-energy builders and of the one-electron stage (S and the nine
// moment matrices), best of several runs.
// Run: build/bench/one_electron_bench [basis library file]
#include "input/basis_input.hpp"
#include "integrals/kinetic_matrices.hpp"
#include "integrals/one_electron_driver.hpp"
#include "integrals/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace talvero;

template <class F>
double best_seconds(F&& run, int repeats) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count());
  }
  return best;
}

struct Atom {
  int z;
  double x, y, zc;
};

// Zigzag chain of nc carbons (C-C 2.91 bohr, tetrahedral angle) with two
// hydrogens per carbon above and below the chain plane and one more on each
// end carbon (C-H about 2.06 bohr).
std::vector<Atom> alkane(int nc) {
  std::vector<Atom> atoms;
  const double dx = 2.376, dy = 1.679;
  for (int i = 0; i < nc; ++i) atoms.push_back({6, i * dx, (i % 2) * dy, 0.0});
  for (int i = 0; i < nc; ++i) {
    const double s = (i % 2) ? 1.0 : -1.0;
    atoms.push_back({1, i * dx, atoms[i].y + 0.97 * s, 1.68});
    atoms.push_back({1, i * dx, atoms[i].y + 0.97 * s, -1.68});
  }
  atoms.push_back({1, -1.94, -0.55 - 0.6, 0.0});
  atoms.push_back({1, (nc - 1) * dx + 1.94, atoms[nc - 1].y + ((nc - 1) % 2 ? 1.15 : -1.15), 0.0});
  return atoms;
}

void store_molecule(const std::vector<Atom>& atoms) {
  const int n = static_cast<int>(atoms.size());
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
  for (int i = 0; i < n; ++i) {
    r[i].z = atoms[i].z;
    r[i].coords[0] = atoms[i].x;
    r[i].coords[1] = atoms[i].y;
    r[i].coords[2] = atoms[i].zc;
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  molecule_rec* mol = mol_build_from_atoms(r, n, n);
  for (int i = 0; i < n; ++i) mol->charge[i] = atoms[i].z;
  mol_store("Molecule", mol);
  mem(mol, 0, -1);
}

} // namespace

int main(int argc, char** argv) {
  std::string library = argc > 1 ? argv[1] : std::string(__FILE__);
  if (argc <= 1) library = library.substr(0, library.rfind("/bench/")) + "/data/basis/cc-pVDZ";
  mem_stack(nullptr, std::int64_t{1024} << 20, 0);
  rec_open("", -512);

  const std::vector<Atom> atoms = alkane(12);
  store_molecule(atoms);
  inp_read_basis(library.c_str(), "basis", "Basis", "Molecule", "Nbasis", nullptr, 137.035999173,
                 nullptr, 0, 0, 0, -1);
  molecule_rec* mol = mol_load(0, "Molecule");
  basis_rec* basis = bas_load(0, "Basis", mol);
  const std::int64_t n = basis->nf, U = n * (n + 1) / 2;
  std::printf("\nC12H26 in cc-pVDZ: %d atoms, %d shells, %lld functions, %lld packed elements\n",
              basis->natom, basis->nshell, static_cast<long long>(n), static_cast<long long>(U));

  std::vector<double> M(9 * U);
  const double threshold = 1e-10;
  const int repeats = 5;
  const auto report = [&](const char* what, double seconds, double elements) {
    std::printf("%-32s %10.4f s  %12.3e elements/s\n", what, seconds, elements / seconds);
  };
  report("overlap S", best_seconds([&] { int1e_overlap(M.data(), basis, threshold); }, repeats),
         static_cast<double>(U));
  report("kinetic T", best_seconds([&] { int1e_kinetic(M.data(), basis, threshold); }, repeats),
         static_cast<double>(U));
  report("dipole X, Y, Z",
         best_seconds([&] { int1e_dipole(M.data(), basis, threshold); }, repeats),
         3.0 * static_cast<double>(U));
  report("second moments (6)",
         best_seconds([&] { int1e_second_moments(basis, M.data(), threshold); }, repeats),
         6.0 * static_cast<double>(U));
  mem(mol, 0, -1);

  // The stage with S and the moment record (the parts that need no nuclear
  // attraction yet); it prints its header line on every run.
  double enuc = 0.0, moments[9] = {};
  const double stage = best_seconds(
      [&] {
        int1e_stv_driver("Molecule", nullptr, "Basis", "S", nullptr, nullptr, threshold, "Sxyz",
                         nullptr, nullptr, "nr_b", "nn_b", &enuc, nullptr, moments, 0);
      },
      repeats);
  std::printf("\n");
  report("stage: S + moments + Enuc", stage, 10.0 * static_cast<double>(U));
  std::printf("nuclear repulsion %.10f\n", enuc);
  return 0;
}

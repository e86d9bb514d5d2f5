// ECP matrices and gradients of a gold cluster (Au8, a cube of edge 2.8
// angstrom) in def2-SVP with its 60-electron core potentials: seconds of the
// local and semi-local terms against the other one-electron matrices (S, T,
// V), best of several runs. The fraction of the whole SCF: bench/ecp_bench.py.
// Run (in build/): bench/ecp_integrals_bench [def2-SVP library file]
#include "bench_support.hpp"
#include "input/basis_input.hpp"
#include "input/ecp_input.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include <cstdio>
#include <vector>
using namespace talvero;
using namespace talvero::bench;
int main(int argc, char** argv) {
  const std::string library = argc > 1 ? argv[1] : source_tree() + "/data/basis/def2-SVP";
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  rec_open("", -512);
  std::vector<Atom> atoms;
  const double e = 2.8 / 0.52917721067;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) atoms.push_back({79, e * x, e * y, e * z});
  store_molecule(atoms);
  inp_read_basis(library.c_str(), "basis", "Basis", "Molecule", "Nbasis", nullptr, 137.035999173,
                 nullptr, 0, 0, 0, -1);
  molecule_rec* mol = mol_load(0, "Molecule");
  basis_rec* basis = bas_load(0, "Basis", mol);
  std::FILE* f = std::fopen(library.c_str(), "r");
  if (f == nullptr) return 1;
  ecp_atom_rec* ecp = inp_read_ecp_library(f, mol->z, mol->basis_name, mol->name_width, 8);
  std::fclose(f);
  for (int a = 0; a < 8; ++a) mol->charge[a] = 79 - ecp[a].ncore;
  const int n = basis->nf;
  std::vector<double> M(n * (n + 1) / 2, 0.0);
  const double thr = 1e-10;
  double s = best_seconds([&] { int1e_overlap(M.data(), basis, thr); }, 5);
  double t = best_seconds([&] { int1e_kinetic(M.data(), basis, thr); }, 5);
  double v = best_seconds([&] { int1e_nuclear_attraction(M.data(), basis, mol, thr); }, 5);
  double l = best_seconds([&] { ecp_local_matrix(M.data(), basis, ecp); }, 5);
  double sl = best_seconds([&] { ecp_semilocal_matrix(M.data(), basis, ecp, 0); }, 5);
  std::vector<double> D(n * (n + 1) / 2, 0.01), g(24, 0.0);
  double gl = best_seconds([&] { ecp_local_grad(g.data(), D.data(), basis, ecp); }, 3);
  double gs = best_seconds([&] { ecp_semilocal_grad(g.data(), D.data(), basis, ecp); }, 3);
  const double stage = s + t + v + l + sl;
  std::printf("\nAu8 in def2-SVP: %d functions\n", n);
  std::printf("S %.4f s, T %.4f s, V %.4f s, ECP local %.4f s, ECP semi-local %.4f s\n", s, t, v,
              l, sl);
  std::printf("one-electron stage %.4f s, ECP fraction %.1f%%\n", stage, 100 * (l + sl) / stage);
  std::printf("ECP gradient: local %.4f s, semi-local %.4f s\n", gl, gs);
}

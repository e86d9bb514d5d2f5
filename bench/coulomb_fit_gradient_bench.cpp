// Fitted Coulomb gradient of benzene in cc-pVDZ with the cc-pVDZ-JKFIT fit
// basis, against one fitted-Coulomb energy build of the same run: wall
// seconds (best of several runs) of
//   energy build: projection d = (P|mn) D and Coulomb matrix J = (mn|P) c,
//   gradient pass: three-centre term c . (P|mn)' D and metric term
//                  -1/2 c^T V' c,
// one density set, integral threshold 1e-10, and their ratio.
// Run: [mpiexec -n N] build/bench/coulomb_fit_gradient_bench [basis library file]
#include "bench_support.hpp"
#include "input/basis_input.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using namespace talvero::bench;

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const std::string library = library_argument(argc, argv, 1);
  mem_stack(nullptr, std::int64_t{1024} << 20, 0);
  rec_open("", -512);
  const bool master = run_state.master != 0;
  if (master) {
    // Benzene with the set names "cc-pVDZ&cc-pVDZ-JKFIT".
    const std::vector<Atom> atoms = benzene_ring();
    const int natom = static_cast<int>(atoms.size());
    auto* in = static_cast<atom_input_rec*>(mem(nullptr, natom * sizeof(atom_input_rec), 1));
    std::memset(static_cast<void*>(in), 0, natom * sizeof(atom_input_rec));
    for (int i = 0; i < natom; ++i) {
      in[i].z = atoms[i].z;
      in[i].coords[0] = atoms[i].x;
      in[i].coords[1] = atoms[i].y;
      in[i].coords[2] = atoms[i].zc;
      in[i].frag_mult = 1;
      for (int k = 0; k < MOL_LIST_WIDTH; ++k) in[i].bond_list[k] = -1;
      std::snprintf(in[i].basis_name, MOL_NAME_WIDTH, "cc-pVDZ&cc-pVDZ-JKFIT");
    }
    molecule_rec* built = mol_build_from_atoms(in, natom, natom);
    for (int i = 0; i < natom; ++i) built->charge[i] = atoms[i].z;
    mol_store("Molecule", built);
    mem(built, 0, -1);
    inp_read_basis(library.c_str(), "basis", "Basis", "Molecule", "Nbasis", nullptr, 137.035999173,
                   nullptr, 0, 0, 0, -1);
    inp_read_basis(library.c_str(), "basis2", "Basis2", "Molecule", "Nbasis2", nullptr, 0.0,
                   nullptr, 0, 1, 0, -1);
  }
  molecule_rec* mol = mol_load(1, "Molecule");
  basis_rec* orbital = bas_load(1, "Basis", mol);
  basis_rec* fit = bas_load(1, "Basis2", mol);
  const std::int64_t n = orbital->nf, U = n * (n + 1) / 2;
  if (master)
    std::printf("\nC6H6: %d atoms, %d orbital functions, %d fit functions, %d processes\n",
                orbital->natom, orbital->nf, fit->nf, run_state.nproc);

  // A diagonally dominant model density and unit-size fit coefficients.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> dist(-0.05, 0.05);
  std::vector<double> D(U), d(fit->nf), J(U, 0.0), c(fit->nf), half(fit->nf), g(3 * orbital->natom);
  for (std::int64_t m = 0; m < n; ++m)
    for (std::int64_t k = 0; k <= m; ++k) D[m * (m + 1) / 2 + k] = m == k ? 1.0 : dist(gen);
  for (int P = 0; P < fit->nf; ++P) {
    c[P] = 20.0 * dist(gen);
    half[P] = -0.5 * c[P];
  }

  const int repeats = 7;
  const double thr = 1e-10;
  const double tp = collective_seconds(
      [&] { int2e_coulomb_fit_rhs(D.data(), d.data(), orbital, fit, 1, 0.0, thr); }, repeats);
  const double tj = collective_seconds(
      [&] { int2e_coulomb_fit_jmat(J.data(), c.data(), orbital, fit, 1, 0.0, thr); }, repeats);
  const double t3 = collective_seconds(
      [&] { int2e_coulomb_fit_grad(g.data(), D.data(), c.data(), orbital, fit, 1, 0.0, thr); },
      repeats);
  const double t2 = collective_seconds(
      [&] { int2e_coulomb_fit_grad_pair(g.data(), c.data(), half.data(), fit, 1, 0.0); }, repeats);
  if (master) {
    std::printf("energy build:   projection %8.4f s + Coulomb matrix %8.4f s = %8.4f s\n", tp, tj,
                tp + tj);
    std::printf("gradient pass:  three-centre %8.4f s + metric term %8.4f s = %8.4f s\n", t3, t2,
                t3 + t2);
    std::printf("ratio gradient / energy build = %.2f (gradient / projection = %.2f)\n",
                (t3 + t2) / (tp + tj), (t3 + t2) / tp);
  }
  run_mpi_stop();
  return 0;
}

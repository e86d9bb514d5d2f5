// Orbital-energy differences and transition dipoles of single orbital
// replacements.
#include "properties/one_electron_excitations.hpp"

#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;
}

// Keeps in next[i] the first virtual not yet listed for occupied i, and each step scans all n_o
// list heads for the smallest gap. The gaps come out increasing only if e_v itself is ascending.
// With e_o = {-1.0, -0.5} and e_v = {0.2, 0.4} the pairs (a, i) are (0,1), (1,1), (0,0), (1,0),
// for gaps 0.7, 0.9, 1.2, 1.4.
void prop_order_excitation_pairs(int* pairs, const double* e_o, const double* e_v, int n_o,
                                 int n_v) {
  std::vector<int> next(static_cast<std::size_t>(n_o > 0 ? n_o : 0), 0);
  const i64 total = static_cast<i64>(n_o) * n_v;
  for (i64 k = 0; k < total; ++k) {
    int best = -1;
    double best_gap = 0.0;
    for (int i = 0; i < n_o; ++i) {
      // An exhausted list drops out. As k stays below n_o * n_v, at least one list still has an
      // entry, so best is a valid index after the scan.
      if (next[i] >= n_v) continue;
      const double gap = e_v[next[i]] - e_o[i];
      // The strict comparison lets the lower occupied index win a tie.
      if (best < 0 || gap < best_gap) {
        best = i;
        best_gap = gap;
      }
    }
    pairs[2 * k] = next[best];
    pairs[2 * k + 1] = best;
    ++next[best];
  }
}

void prop_one_electron_excitations(const char* molecule, const char* basis_name,
                                   const char* orbitals, const char* energies, int n_o, int four,
                                   double cutoff) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int m = basis->nf;
  // Every process makes this test, so all of them reach the stop while the master alone prints.
  // Past it n_v cannot be negative.
  if (n_o < 0 || n_o > m) {
    if (run_state.master)
      std::printf("\n one-electron excitations: %d occupied orbitals among %d\n", n_o, m);
    run_stop_all();
  }
  const int n_v = m - n_o;
  const i64 nn = static_cast<i64>(m) * (m + 1) / 2;
  // The + 1 in these sizes keeps each request at one double or more when n_o or n_v is zero.
  double* X = mem_take_doubles_master(static_cast<i64>(m) * m + 1);
  double* e = mem_take_doubles_master(m + 1);
  double* M = mem_take_doubles_master(3 * nn + 1);
  double* Y = mem_take_doubles_master(static_cast<i64>(m) * n_o + 1);
  double* T = mem_take_doubles_master(3 * static_cast<i64>(n_v) * n_o + 1);
  int* pairs = nullptr;
  std::vector<int> order;
  if (run_state.master) {
    rec_read(orbitals, 0, X, static_cast<i64>(m) * m * 8);
    rec_read(energies, 0, e, static_cast<i64>(m) * 8);
    order.resize(2 * static_cast<std::size_t>(n_o) * n_v + 1);
    pairs = order.data();
    // The energy record holds the occupied orbitals first, so the virtual energies start at e +
    // n_o.
    prop_order_excitation_pairs(pairs, e, e + n_o, n_o, n_v);
    for (i64 i = 0; i < 3 * nn; ++i) M[i] = 0.0;
  }
  if (four != 0)
    int1e_moments_rel(M, basis, 1, cutoff);
  else
    int1e_dipole(M, basis, cutoff);
  if (n_o > 0 && n_v > 0)
    for (int k = 0; k < 3; ++k) {
      // All processes take part in the products, but the offsets into the master's arrays are
      // formed on the master alone. Each component of M is a packed triangle of nn doubles, each
      // component of T a block of n_v * n_o.
      const double* Mk = run_state.master ? M + k * nn : nullptr;
      double* Tk = run_state.master ? T + static_cast<i64>(k) * n_v * n_o : nullptr;
      const double* Xv = run_state.master ? X + static_cast<i64>(m) * n_o : nullptr;
      mat_mult(Mk, X, Y, m, m, n_o, 1.0, 0.0, 0, 1, 1);     // Y = M_k X_o
      mat_mult(Xv, Y, Tk, n_v, m, n_o, 1.0, 0.0, -1, 1, 1);  // T_k = X_v^T Y
    }
  if (run_state.master) {
    std::printf("\n one-electron approximation to excitation energies\n"
                " and transition dipole moments:\n");
    std::printf("  io   iv      ev - eo    x            y            z        \n");
    const i64 nt = static_cast<i64>(n_v) * n_o;
    for (i64 k = 0; k < nt; ++k) {
      const int a = pairs[2 * k], i = pairs[2 * k + 1];
      // T is stored with the virtual index running fastest, one block of nt values per component.
      // For n_v = 3, i = 1, a = 2 the x value is at t = 5 and the y value at nt + 5.
      const i64 t = static_cast<i64>(i) * n_v + a;
      std::printf(" %3d %4d %12.6lf %12.8lf %12.8lf %12.8lf\n", i + 1, n_o + a + 1,
                  e[n_o + a] - e[i], T[t], T[nt + t], T[2 * nt + t]);
    }
    std::fflush(stdout);
  }
  mem(mol, 0, -1);
}

} // namespace talvero

// Energy and gradient of non-orthogonal occupied orbitals.
#include "scf/ks/nonorthogonal_energy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Evaluates the energy parts and the orbital gradient for one given set of orbitals, without
// iterating. Helpers do the dense and packed algebra; a packed matrix holds its lower triangle row
// by row, so the packed size of order i is also the offset of row i. The main routine goes from
// the orbitals through the inverse of their overlap to a density, fits it, builds a grid from the
// fit and turns the fitted potential into the Fock matrix of the gradient. Integral, grid and
// eigenvalue calls are made by every process, while the dense algebra runs on the master.
i64 packed_nonorthogonal_energy(int n) { return i64(n) * (n + 1) / 2; }

// Either triangle may be asked for: (1, 3) is read as (3, 1), element 3 * 4 / 2 + 1 = 7.
double at_nonorthogonal_energy(const Vec& p, int i, int j) {
  return i >= j ? p[i64(i) * (i + 1) / 2 + j] : p[i64(j) * (j + 1) / 2 + i];
}

// Dense n x d product of the packed n x n matrix A with the n x d matrix C.
Vec packed_times(const Vec& A, const Vec& C, int n, int d) {
  Vec out(i64(n) * d, 0.0);
  for (int k = 0; k < d; ++k)
    for (int j = 0; j < n; ++j) {
      const double c = C[j + i64(n) * k];
      if (c == 0.0) continue;
      for (int i = 0; i < n; ++i) out[i + i64(n) * k] += at_nonorthogonal_energy(A, i, j) * c;
    }
  return out;
}

// Packed d x d matrix X^T Y of two n x d matrices.
Vec cross_packed(const Vec& X, const Vec& Y, int n, int d) {
  Vec out(packed_nonorthogonal_energy(d));
  for (int a = 0; a < d; ++a)
    for (int b = 0; b <= a; ++b) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += X[i + i64(n) * a] * Y[i + i64(n) * b];
      // Only the lower triangle is formed, which is enough when X^T Y is symmetric, as it is for
      // C^T (S C) and C^T (F C).
      out[packed_nonorthogonal_energy(a) + b] = s;
    }
  return out;
}

// Packed A B A for packed d x d matrices.
Vec sandwich_nonorthogonal_energy(const Vec& A, const Vec& B, int d) {
  // A B is not symmetric in general and needs full storage; only the final A B A can be packed
  // again.
  Vec AB(i64(d) * d, 0.0), out(packed_nonorthogonal_energy(d));
  for (int j = 0; j < d; ++j)
    for (int k = 0; k < d; ++k)
      for (int i = 0; i < d; ++i) AB[i + i64(d) * j] += at_nonorthogonal_energy(A, i, k) * at_nonorthogonal_energy(B, k, j);
  for (int i = 0; i < d; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < d; ++k) s += AB[i + i64(d) * k] * at_nonorthogonal_energy(A, k, j);
      out[packed_nonorthogonal_energy(i) + j] = s;
    }
  return out;
}

// Tr(A B) of packed symmetric matrices.
double packed_trace(const Vec& A, const Vec& B, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    // A stored off-diagonal element stands for two equal ones. With A = B, diagonal 1, 1 and
    // off-diagonal 0.5, the trace is 1 + 2 * 0.25 + 1 = 2.5.
    for (int j = 0; j < i; ++j) s += 2.0 * A[packed_nonorthogonal_energy(i) + j] * B[packed_nonorthogonal_energy(i) + j];
    s += A[packed_nonorthogonal_energy(i) + i] * B[packed_nonorthogonal_energy(i) + i];
  }
  return s;
}

void print_packed(const char* title, const Vec& A, int d) {
  std::printf("%s\n", title);
  out_print_matrix(A.data(), d, 0, 0);
}

// Collective: the packed inverse of the packed d x d orbital overlap
// (master), through its eigenvectors scaled by |sigma|^-1/2.
Vec inverse_overlap(Vec Soo, int d) {
  // The spare elements keep the arrays non-empty when d is 0. Soo is a by-value copy, so the
  // solver may overwrite it without changing the caller's matrix.
  Vec V(i64(d) * d + 1), w(d + 1);
  eig_sym_mpi(Soo.data(), V.data(), w.data(), d);
  Vec D(packed_nonorthogonal_energy(d), 0.0);
  // Dependent orbitals have no projector: stop instead of dividing by a
  // vanishing eigenvalue.
  int dependent = 0;
  if (run_state.master) {
    double top = 0.0, low = 0.0;
    for (int k = 0; k < d; ++k) {
      top = std::max(top, std::fabs(w[k]));
      low = k == 0 ? std::fabs(w[k]) : std::min(low, std::fabs(w[k]));
    }
    // The test is relative to the largest eigenvalue: 2 and 1e-13 stop the run, since 1e-13 is
    // below 2e-12. The negated form also catches the case where all eigenvalues are zero.
    if (d > 0 && !(low > 1e-12 * top)) {
      std::printf("\n the occupied orbitals are linearly dependent (overlap eigenvalues %.3e to"
                  " %.3e)\n",
                  low, top);
      dependent = 1;
    }
  }
  // Only the master has judged the eigenvalues, so the flag is broadcast before any process acts
  // on it; all of them then take the same branch.
  message(&dependent, 1, MSG_INT, 0, 'b');
  if (dependent) run_stop_all();
  if (!run_state.master) return D;
  for (int k = 0; k < d; ++k) {
    // Each eigenvector adds v v^T / |w|. An orbital overlap with diagonal 1, 0.25 thus gives an
    // inverse with diagonal 1, 4.
    const double f = 1.0 / std::fabs(w[k]);
    for (int i = 0; i < d; ++i)
      for (int j = 0; j <= i; ++j) D[packed_nonorthogonal_energy(i) + j] += V[i + i64(d) * k] * f * V[j + i64(d) * k];
  }
  return D;
}

// Owns the loaded records for the length of one call and releases them in the reverse order of
// loading.
struct Loaded {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  basis_rec* fit = nullptr;
  grid_rec* grid = nullptr;
  ~Loaded() {
    if (grid) mem(grid, 0, -1);
    if (fit) mem(fit, 0, -1);
    if (basis) mem(basis, 0, -1);
    if (mol) mem(mol, 0, -1);
  }
};

} // namespace

scf_nonorthogonal_result scf_nonorthogonal_orbital_energy(const scf_nonorthogonal_records& r,
                                                          double threshold,
                                                          const functional_rec& functional,
                                                          int d) {
  const bool master = run_state.master != 0;
  Loaded L;
  L.mol = mol_load(1, r.molecule);
  L.basis = bas_load(1, r.basis, L.mol);
  L.fit = bas_load(1, r.fit_basis, L.mol);
  L.grid = mol_load_grid(1, r.grid);
  const int n = L.basis->nf, nfit = L.fit->nf;
  const i64 P = packed_nonorthogonal_energy(n), nd = i64(n) * d;
  scf_nonorthogonal_result res;

  // Overlap, core Hamiltonian and the factorised fit metric.
  Vec S(master ? P : 1), H(master ? P : 1), V(master ? packed_nonorthogonal_energy(nfit) : 1);
  int1e_overlap(master ? S.data() : nullptr, L.basis, threshold);
  int1e_kinetic(master ? H.data() : nullptr, L.basis, threshold);
  int1e_nuclear_attraction(master ? H.data() : nullptr, L.basis, L.mol, threshold);
  int2e_aux_coulomb_metric(master ? V.data() : nullptr, L.fit, 0, 0.0);
  // The factorisation replaces the metric in V. Both later solves, for the density and for the
  // potential, use this factor, so V must stay untouched from here on.
  if (master) mat_packed_ldlt(V.data(), nfit);

  // Orbital overlap, its inverse and the projector density.
  Vec C, SC, Soo(packed_nonorthogonal_energy(d), 0.0);
  if (master) {
    C.resize(nd);
    rec_read(r.orbitals, 0, C.data(), 8 * nd);
    SC = packed_times(S, C, n, d);
    Soo = cross_packed(C, SC, n, d);
    print_packed("Soo:", Soo, d);
  }
  // Called outside the master block because the eigenvalue solver is collective; the other
  // processes pass zeros and get zeros back.
  const Vec Doo = inverse_overlap(Soo, d);
  Vec Dnn(master ? P : 1, 0.0), dm(nfit + 1, 0.0), vm(nfit + 1, 0.0);
  if (master) {
    print_packed("Doo:", Doo, d);
    // The density is built in two steps, CD = C Doo and then CD C^T, of which only the lower
    // triangle is stored.
    Vec CD(nd, 0.0);
    for (int b = 0; b < d; ++b)
      for (int a = 0; a < d; ++a) {
        const double x = at_nonorthogonal_energy(Doo, a, b);
        for (int i = 0; i < n; ++i) CD[i + i64(n) * b] += C[i + i64(n) * a] * x;
      }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int b = 0; b < d; ++b) s += CD[i + i64(n) * b] * C[j + i64(n) * b];
        Dnn[packed_nonorthogonal_energy(i) + j] = s;
      }
    // Dnn is the density of one spin, so the factor 2 counts both electrons of each orbital.
    res.eh = 2.0 * packed_trace(H, Dnn, n);
    std::printf("EH=%15.10lf\n", res.eh);
  }

  // Coulomb fit of the density.
  int2e_coulomb_fit_rhs(master ? Dnn.data() : nullptr, master ? vm.data() : nullptr, L.basis,
                        L.fit, 1, 0.0, threshold);
  if (master) {
    mat_packed_ldlt_solve(V.data(), dm.data(), vm.data(), nfit, 1);
    double s = 0.0;
    for (int k = 0; k < nfit; ++k) s += dm[k] * vm[k];
    // The total density has coefficients 2 d and projections 2 v, and 1/2 (2 d)(2 v) = 2 d v: a
    // product d v of 3 gives an energy of 6.
    res.ej = 2.0 * s;
    std::printf("EJ=%15.10lf\n", res.ej);
  }

  // Grid for the fitted density, its weights and the exchange-correlation
  // energy with the projections of the potential.
  Vec atomic(master ? nfit + 1 : 1, 0.0);
  if (master) rec_read(r.atomic_density, 0, atomic.data(), 8 * i64(nfit));
  // Both spins have the same density, so dm is passed twice.
  grid_construct(L.mol, L.fit, L.grid, master ? dm.data() : nullptr,
                 master ? dm.data() : nullptr, master ? atomic.data() : nullptr, functional, 1, 1);
  // The number of points is read after the grid is built, because the arrays below are sized by
  // it.
  const int np = L.grid->npoints[0];
  Vec W(np + 1, 0.0);
  if (master) {
    std::printf(" grid: %8d\n", np);
    mol_store_grid(r.grid, L.grid);
  }
  grid_xc_weights(L.mol, L.fit, L.grid, master ? W.data() : nullptr, nullptr,
                  master ? atomic.data() : nullptr, 1);
  if (master) rec_write(r.weights, 0, W.data(), 8 * i64(np));
  // With equal spin densities the two projections describe the same potential, so only va is used
  // further on.
  Vec va(nfit + 1, 0.0), vb(nfit + 1, 0.0);
  grid_xc_energy_potential(L.mol, L.fit, L.grid, W.data(), dm.data(), dm.data(), va.data(),
                           vb.data(), &res.ex, &res.ec, functional, 1, 1, 1);

  // Kohn-Sham matrix from the fitted potential V^-1 v + 2 d.
  Vec F(master ? P : 1);
  if (master) {
    std::printf("Ex=%15.10lf\nEc=%15.10lf\n", res.ex, res.ec);
    // vm held the Coulomb projections until EJ was formed; from here it holds the coefficients of
    // the potential. The added 2 d is the Coulomb part of the total density: -0.3 from
    // exchange-correlation and d = 0.4 give 0.5.
    mat_packed_ldlt_solve(V.data(), vm.data(), va.data(), nfit, 1);
    for (int k = 0; k < nfit; ++k) vm[k] += 2.0 * dm[k];
    // F starts as the core Hamiltonian, and the fitted potential is put on top of it by the
    // collective call below.
    F = H;
  }
  int2e_coulomb_fit_jmat(master ? F.data() : nullptr, vm.data(), L.basis, L.fit, 1, 0.0,
                         threshold);

  if (master) {
    const Vec FC = packed_times(F, C, n, d);
    const Vec Foo = cross_packed(C, FC, n, d);
    print_packed("Foo:", Foo, d);
    // The Woo term removes the part of the gradient along the occupied orbitals: C^T G = Foo Doo -
    // Soo Woo = 0. For d = 1, Soo = 4 and Foo = 2 give Doo = 0.25, Woo = 0.125 and 2 * 0.25 - 4 *
    // 0.125 = 0.
    const Vec Woo = sandwich_nonorthogonal_energy(Doo, Foo, d);
    print_packed("Woo:", Woo, d);
    // Sized on the master only; on the other processes the gradient stays empty.
    res.gradient.assign(nd, 0.0);
    for (int b = 0; b < d; ++b)
      for (int a = 0; a < d; ++a) {
        const double x = at_nonorthogonal_energy(Doo, a, b), y = at_nonorthogonal_energy(Woo, a, b);
        for (int i = 0; i < n; ++i)
          res.gradient[i + i64(n) * b] += FC[i + i64(n) * a] * x - SC[i + i64(n) * a] * y;
      }
    std::printf("Gno:\n");
    out_print_matrix(res.gradient.data(), n, d, 0);
    std::fflush(stdout);
  }
  // The four energies travel as one message; the gradient is not sent.
  double e[4] = {res.eh, res.ej, res.ex, res.ec};
  message(e, 4, MSG_DOUBLE, 0, 'b');
  res.eh = e[0];
  res.ej = e[1];
  res.ex = e[2];
  res.ec = e[3];
  return res;
}

} // namespace talvero

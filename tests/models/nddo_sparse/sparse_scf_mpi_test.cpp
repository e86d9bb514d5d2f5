// Sparse distributed SCF against a dense SCF written in the test on the
// same matrices (Loewdin basis by Jacobi rotations, density-difference Fock
// matrices from a dense four-index array): the closed-shell energies agree,
// and the high-spin open-shell result is stationary under every allowed
// orbital rotation (central differences of the test's own energy).
#include "models/nddo_sparse/sparse_scf.hpp"

#include "jacobi_eigen.hpp"
#include "nddo_sparse_system.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace talvero {
namespace sparse_scf_mpi_test {
namespace {

using Vec = std::vector<double>;

// Four atoms on a line: neighbours are adjacent atoms, the rest far pairs.
struct System : test::NddoSparseSystem {
  std::vector<int> owners;
  Vec metric, core, near, far; // this process's slabs
};

System make_system() {
  System s;
  static_cast<test::NddoSparseSystem&>(s) =
      test::nddo_sparse_system({2, 1, 2, 1}, 2.0, 2.5, {1.0, 0.5, 1.0, 1.0, 0.5, 1.0});
  for (int i = 0; i < 4; ++i) s.owners.push_back((i + 1) % run_state.nproc);
  s.near = s.slab(s.near_of, s.owners, run_state.rank);
  s.far = s.slab(s.far_of, s.owners, run_state.rank);
  return s;
}

using Dense = test::NddoSparseDense;
Dense loewdin(const System& s) { return test::nddo_sparse_loewdin(s); }
double energy(const System& s, const Dense& d, const Vec& C, int na, int nb, double E0, Vec* Fa_out = nullptr) {
  return test::nddo_sparse_dense_energy(s, d, C, na, nb, E0, Fa_out);
}

nddo_sparse_layout layout_of(const System& s) { return {s.F, s.lists, s.owners}; }

void fill_slabs(System& s) {
  const nddo_sparse_layout lay = layout_of(s);
  s.metric.assign(static_cast<std::size_t>(nddo_sparse_h_counts(nullptr, s.F, s.lists, s.owners)), 0.0);
  s.core = s.metric;
  Vec ps = run_state.master ? s.packedS : Vec{}, ph = run_state.master ? s.packedH : Vec{};
  nddo_sparse_dense_transfer(ps, s.metric, lay, 1);
  nddo_sparse_dense_transfer(ph, s.core, lay, 1);
}

TEST(NddoSparseScf, ClosedShellEqualsADenseScf) {
  System s = make_system();
  fill_slabs(s);
  const Dense d = loewdin(s);
  const int n = s.n, No = 2;
  const double E0 = 0.7;
  // Dense Roothaan iterations from the core guess.
  const test::NddoSparseDenseScf ref = test::nddo_sparse_dense_scf(s, d, No, E0);
  const Vec& C0 = ref.C0;
  const Vec& w = ref.w;
  const double E = ref.energy;
  Vec Cs = run_state.master ? C0 : Vec{}, eps(run_state.master ? n : 0);
  double Es = E0;
  nddo_sparse_scf_args a;
  a.metric = s.metric;
  a.core = s.core;
  a.near = s.near;
  a.far = s.far;
  a.occupations = s.occ;
  a.C = Cs;
  a.orbital_energies = eps;
  a.energy = &Es;
  a.threshold = 1e-9;
  a.Na = a.Nb = No;
  nddo_scf_sparse(a, layout_of(s));
  if (!run_state.master) return;
  EXPECT_NEAR(Es, E, 1e-10);
  EXPECT_NEAR(energy(s, d, Cs, No, No, E0), E, 1e-10);
  // The orbital energies are those of the converged dense Fock matrix.
  for (int k = 0; k < n; ++k) EXPECT_NEAR(eps[k], w[k], 1e-7) << k;
}

TEST(NddoSparseScf, OpenShellEndsStationary) {
  System s = make_system();
  fill_slabs(s);
  const Dense d = loewdin(s);
  const int n = s.n, na = 3, nb = 2;
  const double E0 = -0.2;
  Vec w, C;
  test::jacobi_eigen(d.HL, n, w, &C);
  const double Estart = energy(s, d, C, na, nb, E0);
  Vec Cs = run_state.master ? C : Vec{}, eps(run_state.master ? n : 0);
  double Es = E0;
  nddo_sparse_scf_args a;
  a.metric = s.metric;
  a.core = s.core;
  a.near = s.near;
  a.far = s.far;
  a.occupations = s.occ;
  a.C = Cs;
  a.orbital_energies = eps;
  a.energy = &Es;
  a.threshold = 1e-9;
  a.Na = na;
  a.Nb = nb;
  nddo_scf_sparse(a, layout_of(s));
  if (!run_state.master) return;
  EXPECT_LT(Es, Estart);
  EXPECT_NEAR(energy(s, d, Cs, na, nb, E0), Es, 1e-10);
  // Rotations between the d, s and v sets (one pair at a time) leave the
  // energy stationary.
  const double h = 1e-4;
  const int first[3] = {0, nb, na}, last[3] = {nb, na, n};
  for (int x = 0; x < 3; ++x)
    for (int y = x + 1; y < 3; ++y)
      for (int p = first[x]; p < last[x]; ++p)
        for (int q = first[y]; q < last[y]; ++q) {
          double e[2];
          for (int sgn = 0; sgn < 2; ++sgn) {
            const double t = sgn ? -h : h;
            Vec R = Cs;
            for (int r = 0; r < n; ++r) {
              R[r + p * n] = std::cos(t) * Cs[r + p * n] + std::sin(t) * Cs[r + q * n];
              R[r + q * n] = -std::sin(t) * Cs[r + p * n] + std::cos(t) * Cs[r + q * n];
            }
            e[sgn] = energy(s, d, R, na, nb, E0);
          }
          EXPECT_NEAR((e[0] - e[1]) / (2 * h), 0.0, 1e-7) << p << " " << q;
        }
}

} // namespace
}  // namespace sparse_scf_mpi_test
} // namespace talvero

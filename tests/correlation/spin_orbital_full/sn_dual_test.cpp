// The CCD&MP2 and CCSD&MP2 drivers of the full-spin-basis family on model
// records of two electrons in an orthonormal basis (random integrals, the
// orbitals the basis functions, so not a Hartree-Fock reference): with the
// second basis equal to the main one CCSD&MP2 is the lowest eigenvalue of
// the determinant Hamiltonian and CCD&MP2 the spin-orbital CCD of the
// S_ family; a second basis of only the occupied orbitals leaves MP2 in
// the non-canonical orbitals, checked against the closed form in the
// orbitals that diagonalise the occupied and virtual Fock blocks. The Fock
// coupling kernel is checked against its formula written out.
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital_full/sn_dual.hpp"
#include "correlation/spin_orbital_full/sn_kernels.hpp"

#include "ci_reference.hpp"
#include "full_spin_basis_model.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "random_data.hpp"
#include "runtime/scratch_store.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero::sn_dual_tests {
namespace sn_dual_test {
namespace {

using i64 = std::int64_t;
using test::cc::max_abs;

// Spin-blocked records of the model: n = 2N spin functions, orbitals the
// basis functions in the column order of the set (alpha 0, beta 0, alpha
// virtuals, beta virtuals), the second basis the first M functions.
struct Model {
  test::ActiveIntegrals I;
  int N = 0, M = 0;
  bool copies = false; // every second-basis function a copy of function 0
};

Model model(int N, int M, unsigned seed) {
  Model x;
  x.I = test::random_active_integrals(N, seed);
  for (double& v : x.I.full) v *= 0.5;
  for (int p = 1; p < N; ++p) x.I.h1[std::size_t(p * N + p)] += 1.0;
  x.N = N;
  x.M = M;
  return x;
}

so_nn_method_inputs write_records(const Model& x) {
  const int N = x.N, M = x.M;
  const i64 n = 2 * N, m = 2 * M;
  const test::SpinBlocked sb = test::spin_blocked(x.I);
  const std::vector<double>& H = sb.H;
  const std::vector<double>& V = sb.V;
  std::vector<double> C(std::size_t(n * n), 0.0);
  std::vector<double> Snm(std::size_t(n * m), 0.0), Smm(std::size_t(m * m), 0.0);
  std::vector<int> rows = {0, N};
  for (int p = 1; p < N; ++p) rows.push_back(p);
  for (int p = 1; p < N; ++p) rows.push_back(N + p);
  for (i64 c = 0; c < n; ++c) C[std::size_t(rows[std::size_t(c)] + n * c)] = 1.0;
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < M; ++k) {
      Snm[std::size_t(s * N + (x.copies ? 0 : k) + n * (s * M + k))] = 1.0;
      for (int l = 0; l < M; ++l)
        if (l == k || x.copies) Smm[std::size_t(s * M + k + m * (s * M + l))] = 1.0;
    }
  const so_nn_record_set r = so_nn_default_records();
  so_nn_create_records(r, {N, M, 0, 1, 1});
  rec_write(r.Hnn, 0, H.data(), 8 * n * n);
  rec_write(r.Vnnnn, 0, V.data(), 8 * n * n * n * n);
  rec_write(r.Cno, 0, C.data(), 8 * n * n);
  rec_write(r.Snm, 0, Snm.data(), 8 * n * m);
  rec_write(r.Smm, 0, Smm.data(), 8 * m * m);
  return {r, 0.0, int(n), int(m), 0, 2};
}

double run_quiet(so_nn_result (*driver)(const so_nn_method_inputs&),
                 const so_nn_method_inputs& a, std::string* out = nullptr) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const so_nn_result e = driver(a);
  const std::string text = testing::internal::GetCapturedStdout();
  if (out) *out = text;
  EXPECT_TRUE(e.converged) << text;
  return e.energy;
}

double lowest_determinant_energy(const test::ActiveIntegrals& I) {
  const test::DeterminantBasis basis = test::determinant_basis(1, 1, I.n);
  const std::vector<double> H = test::reference_hamiltonian(I, basis);
  const int F = int(basis.bits.size());
  std::vector<double> packed, V(H.size()), w(static_cast<std::size_t>(F));
  for (int i = 0; i < F; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(H[std::size_t(i * F + j)]);
  eig_sym(packed.data(), V.data(), w.data(), F);
  return *std::min_element(w.begin(), w.end());
}

TEST(SpinOrbitalFullDual, EqualSecondBasisGivesFullCiAndCcd) {
  test::init_runtime(32, 32);
  for (const int N : {3, 4}) {
    SCOPED_TRACE(N);
    const Model x = model(N, N, 300 + unsigned(N));
    const so_nn_counts counts{N, N, 0, 1, 1};
    const so_nn_method_inputs a = write_records(x);
    std::string out;
    const double e_ccsd = run_quiet(so_run_ccsd_mp2, a, &out);
    EXPECT_NEAR(e_ccsd, lowest_determinant_energy(x.I), 1e-9) << out;
    const double e_ccd = run_quiet(so_run_ccd_mp2, a);
    so_nn_free_records(a.r, counts);

    // The S_ family's CCD on the same orbitals.
    double e_ref = 0.0;
    const test::so::System s = test::so::two_electron_system(x.I, &e_ref);
    EXPECT_GT(max_abs(s.Fvo), 1e-3); // not a Hartree-Fock reference
    const so_record_set r = so_default_records();
    so_create_records(r, s.d);
    test::so::write_blocks(s, r);
    double e = 0.0;
    so_call c;
    c.records = r;
    c.energy = &e;
    c.dims = s.d;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    so_ccd_run(c);
    testing::internal::GetCapturedStdout();
    so_free_records(r);
    EXPECT_NEAR(e_ccd, e_ref + e, 1e-10);
  }
}

// With as many second-basis functions as occupied orbitals no virtual is a
// leading one: both phases give the MP2 energy of the non-canonical
// reference, which equals the closed form in the orbitals that diagonalise
// the occupied and the virtual Fock blocks. Three copies of one function
// span no more: the dependent combinations are dropped.
TEST(SpinOrbitalFullDual, NoLeadingVirtualsLeaveNonCanonicalMp2) {
  test::init_runtime(32, 32);
  const int N = 4;
  const Model x = model(N, 1, 77);
  double e_ref = 0.0;
  const test::so::System s = test::so::two_electron_system(x.I, &e_ref);
  const int no = s.d.no, nv = s.d.nv;
  // Canonical orbitals of each block.
  auto diagonalise = [](const test::cc::Tensor& F, int k, std::vector<double>& U,
                        std::vector<double>& w) {
    std::vector<double> P;
    for (int i = 0; i < k; ++i)
      for (int j = 0; j <= i; ++j) P.push_back(F(i, j));
    U.assign(std::size_t(k * k), 0.0);
    w.assign(std::size_t(k), 0.0);
    eig_sym(P.data(), U.data(), w.data(), k);
  };
  std::vector<double> Uo, eo, Uv, ev;
  diagonalise(s.Foo, no, Uo, eo);
  diagonalise(s.Fvv, nv, Uv, ev);
  double e2 = 0.0;
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b)
      for (int i = 0; i < no; ++i)
        for (int j = 0; j < no; ++j) {
          double v = 0.0;
          for (int c = 0; c < nv; ++c)
            for (int d = 0; d < nv; ++d)
              for (int k = 0; k < no; ++k)
                for (int l = 0; l < no; ++l)
                  v += Uv[std::size_t(a * nv + c)] * Uv[std::size_t(b * nv + d)] *
                       Uo[std::size_t(i * no + k)] * Uo[std::size_t(j * no + l)] *
                       s.Rvvoo(c, d, k, l);
          if (a != b && i != j) e2 += 0.25 * v * v / (eo[i] + eo[j] - ev[a] - ev[b]);
        }
  for (const int copies : {1, 3}) {
    SCOPED_TRACE(copies);
    Model y = x;
    y.M = copies;
    y.copies = copies > 1;
    const so_nn_method_inputs a = write_records(y);
    for (auto* driver : {so_run_ccd_mp2, so_run_ccsd_mp2}) {
      std::string out;
      const double e = run_quiet(driver, a, &out);
      EXPECT_NEAR(e, e_ref + e2, 1e-10) << out;
      EXPECT_NE(out.find(" E0="), std::string::npos);
    }
    so_nn_free_records(a.r, {N, copies, 0, 1, 1});
  }
}

// The Fock coupling against its formula: non-symmetric one-body matrices,
// a residual with arbitrary content below the diagonal pairs.
TEST(SpinOrbitalFullDual, FockCouplingOfDoublesFollowsItsFormula) {
  const so_dims d{3, 4};
  const so_index x(d);
  const test::cc::Tensor T = test::so::random_doubles(d, 5);
  const std::vector<double> R0 = test::random_vec(std::size_t(d.vvoo()), 6);
  const std::vector<double> Xoo = test::random_vec(std::size_t(d.oo()), 7);
  const std::vector<double> Xvv = test::random_vec(std::size_t(d.vv()), 8);
  std::vector<double> R = R0;
  so_t2_add_oo_vv_terms(R.data(), T.v.data(), Xoo.data(), Xvv.data(), d);
  double worst = 0.0;
  for (int a = 0; a < d.nv; ++a)
    for (int b = 0; b < d.nv; ++b)
      for (int i = 0; i < d.no; ++i)
        for (int j = 0; j < d.no; ++j) {
          // The element a <= b, i <= j it is a signed copy of.
          const int a1 = std::min(a, b), b1 = std::max(a, b), i1 = std::min(i, j),
                    j1 = std::max(i, j);
          const double sign = ((a > b) != (i > j)) ? -1.0 : 1.0;
          double v = 0.0;
          if (a != b && i != j) {
            v = R0[std::size_t(x.vvoo(a1, b1, i1, j1))];
            for (int c = 0; c < d.nv; ++c)
              v += T(a1, c, i1, j1) * Xvv[std::size_t(x.vv(b1, c))] +
                   Xvv[std::size_t(x.vv(a1, c))] * T(c, b1, i1, j1);
            for (int k = 0; k < d.no; ++k)
              v -= Xoo[std::size_t(x.oo(i1, k))] * T(a1, b1, k, j1) +
                   T(a1, b1, i1, k) * Xoo[std::size_t(x.oo(j1, k))];
          }
          worst = std::max(worst, std::abs(R[std::size_t(x.vvoo(a, b, i, j))] - sign * v));
        }
  EXPECT_LT(worst, 1e-14);
}

} // namespace
}  // namespace sn_dual_test
} // namespace talvero::sn_dual_tests

// Fit-basis nonlocal C6 correlation: the potential added to the potential
// records is the derivative of the energy with respect to the density
// coefficients (central differences), closed shell equal to the open shell
// of two equal spins, and the two-index densities are the derivatives of
// the energy with respect to the kernel and inverse-overlap blocks.
#include "scf/ri/ri_c6.hpp"

#include "dft/grids/grid_weights.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"
#include "../xc_for_densities_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvero {
namespace ri_c6_test {
namespace {

using i64 = std::int64_t;

void put(const char* name, const std::vector<double>& x) {
  rec_write(name, 0, x.data(), 8 * static_cast<i64>(x.size()));
}
std::vector<double> get(const char* name, std::size_t n) {
  std::vector<double> x(n);
  rec_read(name, 0, x.data(), 8 * static_cast<i64>(n));
  return x;
}

TEST(RiC6, PotentialAndTwoIndexDensitiesAreEnergyDerivatives) {
  test::init_runtime(32, 32);
  xc_density_test::store_system({0.0, 0.0, -0.7, 0.2, 0.1, 0.8},
                                {{{0, {{2.0, 1.0}}}, {0, {{0.5, 1.0}}}, {1, {{0.9, 1.0}}}}}, 14,
                                50, 1.0);
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  const int M = basis->nf;
  std::vector<double> W(grid->npoints[0]);
  grid_build_points(W.data(), nullptr, nullptr, basis, grid, 1);
  mem(mol, 0, -1);
  put(rec::grid_W, W);
  const i64 np = static_cast<i64>(M) * (M + 1) / 2;
  // Inverse overlap (block 1) and three kernel blocks (2, 3, 4).
  std::vector<double> S(2 * np, 0.0), U(5 * np, 0.0);
  for (int i = 0; i < M; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 q = i * (i + 1) / 2 + j;
      S[np + q] = (i == j ? 1.2 : 0.1 * std::cos(1.0 + i + 2.0 * j));
      for (int b = 2; b < 5; ++b) U[b * np + q] = 0.3 * std::sin(0.5 * b + 0.9 * i + 1.3 * j);
    }
  put(rec::test::c6_S, S);
  put(rec::test::c6_U, U);
  const auto density = [&](double phase) {
    std::vector<double> c(M);
    for (int k = 0; k < M; ++k) c[k] = (k < 2 || (k >= M / 2 && k < M / 2 + 2) ? 0.6 : 0.0) +
                                       0.03 * std::sin(1.7 * k + phase);
    return c;
  };
  const std::vector<double> ca = density(0.2), cb = density(1.1);
  const functional_rec f = xc_test::make_functional("LPBEVV2A4C");
  ri_c6_records r;
  r.molecule = rec::Molecule;
  r.fit_basis = rec::Basis;
  r.grid = rec::Grid;
  r.weights = rec::grid_W;
  r.density_a = "c6_da";
  r.density_b = "c6_db";
  r.potential_a = "c6_va";
  r.potential_b = "c6_vb";
  r.inverse_overlap = "c6_S";
  r.kernels = "c6_U";
  r.closed = 0;
  const auto energy = [&](const std::vector<double>& a, const std::vector<double>& b,
                          std::vector<double>* va) {
    put(rec::test::c6_da, a);
    put(rec::test::c6_db, b);
    put(rec::test::c6_va, std::vector<double>(M, 0.5));
    put(rec::test::c6_vb, std::vector<double>(M, 0.0));
    double e[2];
    ri_c6_fit_energy(r, f, e);
    if (va) {
      *va = get(rec::test::c6_va, M);
      const std::vector<double> vb = get(rec::test::c6_vb, M);
      for (int k = 0; k < M; ++k) EXPECT_NEAR((*va)[k] - 0.5, vb[k], 1e-15);
    }
    return e[0];
  };
  std::vector<double> v;
  const double e0 = energy(ca, cb, &v);
  EXPECT_NE(e0, 0.0);
  for (int l = 0; l < M; ++l) {
    const auto step = [&](double h) {
      std::vector<double> p = ca, m = ca;
      p[l] += h;
      m[l] -= h;
      return (energy(p, cb, nullptr) - energy(m, cb, nullptr)) / (2 * h);
    };
    const double h = 1e-4;
    EXPECT_NEAR(v[l] - 0.5, test::richardson(step(h), step(h / 2)), 1e-8) << "function " << l;
  }
  // Closed shell: twice the alpha density.
  std::vector<double> vc;
  r.closed = 1;
  const double ec = energy(ca, std::vector<double>(M, 1e3), &vc);
  r.closed = 0;
  std::vector<double> vo;
  const double eo = energy(ca, ca, &vo);
  EXPECT_NEAR(ec, eo, 1e-14 * std::fabs(eo));
  // Two-index densities: dE/dU_b(P, Q) and dE/dSinv(P, Q) (packed elements,
  // an off-diagonal element standing for both triangles) at fixed moments.
  r.output = "c6_d6";
  rec_alloc(rec::test::c6_d6, 8 * 8 * M);
  energy(ca, cb, nullptr);
  put(rec::test::c6_PMM, std::vector<double>(2 * np, 0.0));
  put(rec::test::c6_WMM, std::vector<double>(5 * np, 0.0));
  ri_c6_kernel_densities(rec::test::c6_PMM, rec::test::c6_WMM, rec::test::c6_d6, M);
  const std::vector<double> Pg = get(rec::test::c6_PMM, 2 * np), Wg = get(rec::test::c6_WMM, 5 * np);
  r.output = nullptr;
  // Kernel blocks: a packed element stands for both triangles.
  const auto element_index = [](i64 q) {
    const int i = static_cast<int>((std::sqrt(8.0 * q + 1.0) - 1.0) / 2.0);
    return std::pair<int, int>{i, static_cast<int>(q - static_cast<i64>(i) * (i + 1) / 2)};
  };
  // Energy derivative along a change A of block b of the record X.
  const auto along = [&](std::vector<double>& X, const char* name, int b,
                         const std::vector<double>& A) {
    const std::vector<double> keep = X;
    const auto step = [&](double h) {
      for (i64 q = 0; q < np; ++q) X[b * np + q] = keep[b * np + q] + h * A[q];
      put(name, X);
      const double ep = energy(ca, cb, nullptr);
      for (i64 q = 0; q < np; ++q) X[b * np + q] = keep[b * np + q] - h * A[q];
      put(name, X);
      const double em = energy(ca, cb, nullptr);
      return (ep - em) / (2 * h);
    };
    const double d = test::richardson(step(1e-4), step(5e-5));
    X = keep;
    put(name, X);
    return d;
  };
  for (i64 q : {i64{0}, np / 2, np - 1}) {
    const auto [i, j] = element_index(q);
    const double factor = i == j ? 1.0 : 2.0;
    std::vector<double> A(np, 0.0);
    A[q] = 1.0;
    for (int b = 2; b < 5; ++b)
      EXPECT_NEAR(factor * Wg[b * np + q], along(U, rec::test::c6_U, b, A), 1e-8)
          << "block " << b << " element " << q;
    // The overlap density is the derivative by the overlap S: a change dS
    // of S changes its inverse by -S^-1 dS S^-1.
    std::vector<double> Si(static_cast<std::size_t>(M) * M);
    for (int a = 0; a < M; ++a)
      for (int c = 0; c < M; ++c)
        Si[a * M + c] = S[np + std::max(a, c) * (std::max(a, c) + 1) / 2 + std::min(a, c)];
    for (int a = 0; a < M; ++a)
      for (int c = 0; c <= a; ++c) {
        double t = Si[a * M + i] * Si[j * M + c];
        if (i != j) t += Si[a * M + j] * Si[i * M + c];
        A[a * (a + 1) / 2 + c] = -t;
      }
    EXPECT_NEAR(factor * Pg[np + q], along(S, rec::test::c6_S, 1, A), 1e-8) << "overlap element " << q;
  }

  // The developer check of the potential, closed and open shell: each line
  // prints the analytic potential and its difference from the forward
  // difference (step 2^-16), which leaves an error of order h.
  for (int closed : {1, 0}) {
    r.closed = closed;
    // The check steps the alpha density of two equal spins.
    put(rec::test::c6_da, ca);
    put(rec::test::c6_db, ca);
    put(rec::test::c6_va, std::vector<double>(M, 0.0));
    put(rec::test::c6_vb, std::vector<double>(M, 0.0));
    double e[2];
    ri_c6_fit_energy(r, f, e);
    const std::vector<double> v_direct = get(rec::test::c6_va, M);
    testing::internal::CaptureStdout();
    ri_c6_potential_check(r, f, M);
    const std::string out = testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      int i = 0;
      double vi = 0.0, diff = 0.0;
      ASSERT_EQ(std::sscanf(line.c_str(), "v(%d) = %lf (%lf)", &i, &vi, &diff), 3) << line;
      ASSERT_EQ(i, ++count);
      EXPECT_NEAR(vi, v_direct[i - 1], 1e-9) << "closed " << closed << ": " << line;
      EXPECT_LT(std::fabs(diff), 1e-3 * std::fabs(vi) + 1e-7) << "closed " << closed << ": " << line;
    }
    EXPECT_EQ(count, M);
    EXPECT_EQ(rec_exists(rec::da_tmp), 0);
    EXPECT_EQ(rec_exists(rec::vb_tmp), 0);
  }
}

} // namespace
}  // namespace ri_c6_test
} // namespace talvero

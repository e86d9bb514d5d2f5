// Unrestricted MP2 with an optimised virtual space: with equal alpha and
// beta orbitals it is the closed-shell one (energy, and the gradient of a
// rotation of both spins together); for the hydroxyl radical its analytic
// gradient equals central finite differences of its own energy, and after
// the optimisation the energy is stationary and below its start; its energy
// does not change when the orbitals are turned within their blocks.
#include "correlation/mp2/omp2_open.hpp"
#include "correlation/mp2/omp2_virtual_space.hpp"

#include "../small_reference.hpp"
#include "correlation/mcscf/orbital_rotation_exp.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace omp2_open_test {
namespace {

using i64 = std::int64_t;
namespace ic = test::incore;

// Fock blocks made up for the test (the energy is a function of them and
// of the rotations whatever they are): occupied energies ascending below
// zero; a virtual block with ascending diagonal and off-diagonal couplings,
// as the kept virtuals of a reference have.
void energies(corr_omp2u_spin& s) {
  const int m = s.nvir;
  s.eo.clear();
  s.fvv0.assign(std::size_t(m) * m, 0.0);
  for (int i = 0; i < s.no; ++i) s.eo.push_back(-1.4 + 0.2 * i);
  for (int a = 0; a < m; ++a)
    for (int b = 0; b <= a; ++b)
      s.fvv0[a + std::size_t(b) * m] = s.fvv0[b + std::size_t(a) * m] =
          a == b ? 0.3 + 0.17 * a + 0.01 * a * a : 0.03 * std::sin(1.0 + a + 2.3 * b);
}

corr_omp2u_space open_space(const ic::Reference& p, int na, int nb, int nc, int nh) {
  corr_omp2u_space s;
  const int occ[2] = {na, nb};
  for (int sp = 0; sp < 2; ++sp) {
    s.s[sp].no = occ[sp] - nc;
    s.s[sp].nvir = p.n - occ[sp];
    s.s[sp].nva = nh - occ[sp];
    energies(s.s[sp]);
  }
  s.K0[0] = corr_omp2_integrals_pair(p.eri.data(), p.Ca.data(), na, p.Ca.data(), na, p.n, nc);
  s.K0[1] = corr_omp2_integrals_pair(p.eri.data(), p.Cb.data(), nb, p.Cb.data(), nb, p.n, nc);
  s.K0[2] = corr_omp2_integrals_pair(p.eri.data(), p.Ca.data(), na, p.Cb.data(), nb, p.n, nc);
  return s;
}

// A rotation away from the start: U = exp(K) with K filled from a pattern.
std::vector<double> turned(int nvir, int nva, double scale) {
  corr_omp2_space shape;
  shape.nvir = nvir;
  shape.nva = nva;
  std::vector<double> U(i64{nvir} * nvir, 0.0), x(i64{nvir - nva} * nva);
  for (int k = 0; k < nvir; ++k) U[k * (nvir + 1)] = 1.0;
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = scale * std::sin(1.0 + 1.7 * k);
  return corr_omp2_rotate(shape, U, x);
}

TEST(Omp2Open, EqualSpinsAreTheClosedShellOne) {
  const ic::Reference p = ic::scf_reference(ic::kWater, "6-31G", 5, 5, 1);
  const int nc = 1, na = 5, nh = 9;
  const corr_omp2u_space u = open_space(p, na, na, nc, nh);
  corr_omp2_space c;
  c.no = na - nc;
  c.nvir = p.n - na;
  c.nva = nh - na;
  c.eo = u.s[0].eo;
  c.fvv0 = u.s[0].fvv0;
  c.K0 = corr_omp2_integrals(p.eri.data(), p.Ca.data(), p.n, nc, na);
  const std::vector<double> U = turned(c.nvir, c.nva, 0.2);
  const corr_omp2_point pc = corr_omp2_evaluate(c, U);
  const corr_omp2u_point po = corr_omp2u_evaluate(u, U, U);
  EXPECT_NEAR(po.e2, pc.e2, 1e-12);
  EXPECT_NEAR(po.e_aa, po.e_bb, 1e-12);
  EXPECT_NEAR(po.e_aa, pc.e_ss, 1e-12);
  EXPECT_NEAR(po.e_ab, pc.e_os, 1e-12);
  const std::size_t nr = pc.grad_in.size();
  ASSERT_EQ(po.grad_in.size(), 2 * nr);
  for (std::size_t k = 0; k < nr; ++k) {
    EXPECT_NEAR(po.grad_in[k], po.grad_in[nr + k], 1e-12) << k;
    EXPECT_NEAR(po.grad_in[k] + po.grad_in[nr + k], pc.grad_in[k], 1e-11) << k;
  }
}

// The columns lo..hi-1 of C (n x n) turned among themselves by exp(K), K
// antisymmetric with random entries of the seed.
void turn(std::vector<double>& C, int n, int lo, int hi, unsigned seed) {
  const int b = hi - lo;
  if (b < 2) return;
  const std::vector<double> r = test::random_vec(std::size_t(b) * b, seed);
  std::vector<double> K(i64{b} * b, 0.0), E(i64{b} * b), out(i64{n} * b, 0.0);
  for (int p = 0; p < b; ++p)
    for (int q = 0; q < p; ++q) {
      K[p + i64{q} * b] = r[p + i64{q} * b];
      K[q + i64{p} * b] = -r[p + i64{q} * b];
    }
  corr_exp_antisymmetric(K.data(), E.data(), b);
  for (int j = 0; j < b; ++j)
    for (int k = 0; k < b; ++k)
      for (int x = 0; x < n; ++x) out[x + i64{j} * n] += C[x + i64{lo + k} * n] * E[k + i64{j} * b];
  std::copy(out.begin(), out.end(), C.begin() + i64{lo} * n);
}

// The space the driver builds from the unrestricted orbitals Ca, Cb: the
// Fock blocks from the AO Fock matrices of the reference p.
corr_omp2u_space uhf_space(const ic::Reference& p, std::vector<double> C[2], int na, int nb,
                           int nc, int nh) {
  const int n = p.n, occ[2] = {na, nb};
  const i64 np = i64{n} * (n + 1) / 2;
  std::vector<double> D[2] = {std::vector<double>(np, 0.0), std::vector<double>(np, 0.0)};
  for (int sp = 0; sp < 2; ++sp) {
    const std::vector<double>& R = sp == 0 ? p.Ca : p.Cb;
    for (int c = 0; c < occ[sp]; ++c)
      for (int x = 0; x < n; ++x)
        for (int y = 0; y <= x; ++y)
          D[sp][i64{x} * (x + 1) / 2 + y] += R[i64{c} * n + x] * R[i64{c} * n + y];
  }
  std::vector<double> J(np), K[2] = {std::vector<double>(np), std::vector<double>(np)};
  int2e_incore_jk_uhf(J.data(), K[0].data(), K[1].data(), D[0].data(), D[1].data(), p.eri.data(),
                      n);
  corr_omp2u_space s;
  for (int sp = 0; sp < 2; ++sp) {
    std::vector<double> F(np);
    for (i64 k = 0; k < np; ++k) F[k] = p.H[k] + J[k] + K[sp][k];
    corr_omp2u_spin& x = s.s[sp];
    x.no = occ[sp] - nc;
    x.nvir = n - occ[sp];
    x.nva = nh - occ[sp];
    corr_omp2_fock_blocks(F.data(), C[sp].data(), n, nc, occ[sp], x.eo, x.fvv0);
  }
  s.K0[0] = corr_omp2_integrals_pair(p.eri.data(), C[0].data(), na, C[0].data(), na, n, nc);
  s.K0[1] = corr_omp2_integrals_pair(p.eri.data(), C[1].data(), nb, C[1].data(), nb, n, nc);
  s.K0[2] = corr_omp2_integrals_pair(p.eri.data(), C[0].data(), na, C[1].data(), nb, n, nc);
  return s;
}

// The energy of the hydroxyl radical's unrestricted orbitals does not change
// when they are turned within the occupied, the correlated virtual and the
// outside virtual block of either spin.
TEST(Omp2Open, InvariantUnderRotationsWithinTheBlocks) {
  const std::vector<test::StageAtom> oh = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697 / ic::kBohr}};
  const ic::Reference p = ic::scf_reference(oh, "6-31G", 5, 4, 0);
  const int n = p.n, na = 5, nb = 4;
  struct Case {
    int nc, nh;
    unsigned seed;
  };
  for (const Case c : {Case{1, 7, 3}, Case{0, 9, 8}, Case{1, n, 21}}) {
    std::vector<double> C0[2] = {p.Ca, p.Cb}, C1[2] = {p.Ca, p.Cb};
    const int occ[2] = {na, nb};
    for (int sp = 0; sp < 2; ++sp) {
      const unsigned seed = c.seed + 10 * sp;
      turn(C1[sp], n, c.nc, occ[sp], seed);
      turn(C1[sp], n, occ[sp], c.nh, seed + 1);
      turn(C1[sp], n, c.nh, n, seed + 2);
    }
    const corr_omp2u_space s0 = uhf_space(p, C0, na, nb, c.nc, c.nh);
    const corr_omp2u_space s1 = uhf_space(p, C1, na, nb, c.nc, c.nh);
    auto unit = [](int m) {
      std::vector<double> U(i64{m} * m, 0.0);
      for (int k = 0; k < m; ++k) U[k * (m + 1)] = 1.0;
      return U;
    };
    const corr_omp2u_point a = corr_omp2u_evaluate(s0, unit(s0.s[0].nvir), unit(s0.s[1].nvir));
    const corr_omp2u_point b = corr_omp2u_evaluate(s1, unit(s1.s[0].nvir), unit(s1.s[1].nvir));
    EXPECT_NEAR(b.e2, a.e2, 1e-10) << c.nc << " " << c.nh;
    EXPECT_NEAR(b.e_ab, a.e_ab, 1e-10);
    EXPECT_LT(a.e2, -1e-3);
    double ga = 0.0, gb = 0.0;
    for (double g : a.grad_in) ga += g * g;
    for (double g : b.grad_in) gb += g * g;
    EXPECT_NEAR(std::sqrt(gb), std::sqrt(ga), 1e-10);
  }
}

TEST(Omp2Open, GradientMatchesFiniteDifferencesAndVanishesAtTheEnd) {
  const std::vector<test::StageAtom> oh = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697 / ic::kBohr}};
  const ic::Reference p = ic::scf_reference(oh, "6-31G", 5, 4, 0);
  const corr_omp2u_space s = open_space(p, 5, 4, 0, 7);
  const corr_omp2u_spin &A = s.s[0], &B = s.s[1];
  const std::vector<double> Ua = turned(A.nvir, A.nva, 0.15), Ub = turned(B.nvir, B.nva, -0.1);
  const corr_omp2u_point start = corr_omp2u_evaluate(s, Ua, Ub);
  const std::size_t nra = std::size_t(A.nvir - A.nva) * A.nva;
  ASSERT_EQ(start.grad_in.size(), nra + std::size_t(B.nvir - B.nva) * B.nva);
  corr_omp2_space sa, sb;
  sa.nvir = A.nvir;
  sa.nva = A.nva;
  sb.nvir = B.nvir;
  sb.nva = B.nva;
  const double h = 1e-4;
  double largest = 0.0;
  for (std::size_t k = 0; k < start.grad_in.size(); ++k) {
    double e[2];
    for (int side = 0; side < 2; ++side) {
      std::vector<double> xa(nra, 0.0), xb(start.grad_in.size() - nra, 0.0);
      (k < nra ? xa[k] : xb[k - nra]) = side == 0 ? h : -h;
      e[side] = corr_omp2u_evaluate(s, corr_omp2_rotate(sa, Ua, xa), corr_omp2_rotate(sb, Ub, xb)).e2;
    }
    EXPECT_NEAR(start.grad_in[k], (e[0] - e[1]) / (2 * h), 2e-8) << k;
    largest = std::max(largest, std::fabs(start.grad_in[k]));
  }
  EXPECT_GT(largest, 1e-3);

  corr_omp2u_point end;
  test::capture_stdout([&] { end = corr_omp2u_optimise(s, 1e-7, 0.0); });
  EXPECT_TRUE(end.converged);
  double gn = 0.0;
  for (double g : end.grad_in) gn += g * g;
  EXPECT_LT(std::sqrt(gn), 1e-6);
  EXPECT_LT(end.e2, start.e2 - 1e-4);
  // Stationary: a small turn of every pair of blocks raises the energy
  // only to second order.
  std::vector<double> xa(nra, 0.0), xb(start.grad_in.size() - nra, 0.0);
  for (double& v : xa) v = 1e-3;
  for (double& v : xb) v = -1e-3;
  const double moved =
      corr_omp2u_evaluate(s, corr_omp2_rotate(sa, end.U[0], xa), corr_omp2_rotate(sb, end.U[1], xb))
          .e2;
  EXPECT_GT(moved, end.e2 - 1e-10);
}

} // namespace
}  // namespace omp2_open_test
} // namespace talvero

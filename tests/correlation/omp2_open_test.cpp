// Unrestricted MP2 with an optimised virtual space: with equal alpha and
// beta orbitals it is the closed-shell one (energy, and the gradient of a
// rotation of both spins together); for the hydroxyl radical its analytic
// gradient equals central finite differences of its own energy, and after
// the optimisation the energy is stationary and below its start.
#include "correlation/omp2_open.hpp"
#include "correlation/omp2_virtual_space.hpp"

#include "small_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;
namespace ic = test::incore;

// Orbital energies made up for the test (the energy is a function of them
// and of the rotations whatever they are): ascending, occupied below zero.
void energies(corr_omp2u_spin& s) {
  s.eo.clear();
  s.ev0.clear();
  for (int i = 0; i < s.no; ++i) s.eo.push_back(-1.4 + 0.2 * i);
  for (int a = 0; a < s.nvir; ++a) s.ev0.push_back(0.3 + 0.17 * a + 0.01 * a * a);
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
  s.K0[0] = corr_omp2u_integrals(p.eri.data(), p.Ca.data(), na, p.Ca.data(), na, p.n, nc);
  s.K0[1] = corr_omp2u_integrals(p.eri.data(), p.Cb.data(), nb, p.Cb.data(), nb, p.n, nc);
  s.K0[2] = corr_omp2u_integrals(p.eri.data(), p.Ca.data(), na, p.Cb.data(), nb, p.n, nc);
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
  c.ev0 = u.s[0].ev0;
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
} // namespace talvero

// The E1(CCD) and E1(CCSD) residuals of the spin-blocked family on any
// process count are the transposed Jacobians of the CCD and CCSD residuals.
// For CCD: with the true residual
// R(T) = G(T) - <T, V>_w T (G the residual builder's result, the weights
// 1/4, 1/4, 1 of the aa, bb, ab blocks), <Z, dR/dT u>_w, from a five-point
// central difference that is exact for the cubic R, equals <G1(Z) - <T,
// V>_w Z, u>_w for random antisymmetric T, Z, u, G1 the E1 residual at B =
// 0. For CCSD the same with singles (weight 1) and <T, B>_w = <T1, F1> +
// <T2, V>_w, the quartic residual differentiated by the same exact
// five-point formula. The integrals come from the transformation of a random AO tensor with
// the eight-fold symmetry and different alpha and beta orbitals.
#include "correlation/record_names.hpp"
#include "correlation/spin_blocked/ccsd_response.hpp"
#include "correlation/spin_blocked/integral_transform.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "correlation/spin_blocked/record_set.hpp"
#include "correlation/spin_blocked/residual_builders.hpp"
#include "correlation/spin_blocked/response_solvers.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "dense_cc_reference.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace talvero::sb_e1_response_tests {
namespace e1_response_mpi_test {
namespace {

using namespace test::cc;

constexpr int Nc = 1, Noa = 3, Nob = 2;

// aa, bb, ab blocks of a pair quantity on the test side.
using Pairs = std::array<Tensor, 3>;

// Random pair blocks, antisymmetric in (a, b) and in (i, j) for the same
// spins, scaled by s.
Pairs random_pairs(int va, int vb, unsigned seed, double s) {
  auto anti = [](const Tensor& x) {
    const Tensor y = lin(1.0, x, -1.0, einsum("abij->baij", x));
    return lin(1.0, y, -1.0, einsum("abij->abji", y));
  };
  return {scaled(s, anti(random_tensor({va, va, Noa, Noa}, seed))),
          scaled(s, anti(random_tensor({vb, vb, Nob, Nob}, seed + 1))),
          scaled(s, random_tensor({va, vb, Noa, Nob}, seed + 2))};
}

double wdot(const Pairs& x, const Pairs& y) {
  const double w[3] = {0.25, 0.25, 1.0};
  double s = 0.0;
  for (int k = 0; k < 3; ++k)
    for (std::size_t e = 0; e < x[k].size(); ++e) s += w[k] * x[k].v[e] * y[k].v[e];
  return s;
}

Pairs combine(double a, const Pairs& x, double b, const Pairs& y) {
  return {lin(a, x[0], b, y[0]), lin(a, x[1], b, y[1]), lin(a, x[2], b, y[2])};
}

void put_pairs(const std::array<const char*, 3>& names, const Pairs& p) {
  for (int k = 0; k < 3; ++k) put_dist(names[k], p[k]);
}

Pairs get_pairs(const std::array<const char*, 3>& names, const Pairs& like) {
  return {get_dist(names[0], like[0].dims), get_dist(names[1], like[1].dims),
          get_dist(names[2], like[2].dims)};
}

TEST(SpinBlockedE1ResponseMpi, ResidualIsTheTransposedJacobian) {
  const test::SymTensor eri = test::make_sym_tensor({1, 3, 1, 3, 1}, 31);
  const int N = eri.N, P = run_state.nproc, me = run_state.rank;
  const int va = N - Nc - Noa, vb = N - Nc - Nob;
  test::write_sym_record(rec::test::t_eri, eri, [&](int n) { return n % P == me; });
  put_rep(rec::test::t_F, random_tensor({N * (N + 1) / 2}, 61));
  put_rep(rec::test::t_C, random_tensor({N, N}, 62));
  put_rep(rec::test::t_D, random_tensor({N, N}, 63));
  const sbcc_dims dims{N, Nc, Noa, Nob, va, vb};
  sbcc_switches s; // MO ladder: class set 4
  sbcc_create_start_records(dims, s);
  const sbcc_transform_records t = sbcc_standard_transform_records(
      rec::test::t_eri, rec::test::t_F, rec::test::t_F, rec::test::t_C, rec::test::t_D, 4);
  sbcc_integral_transform(t, N, Nc, Noa, Nob, va, vb, 4);

  using namespace rec;
  const sbcc_doubles_records r{
      t.eoa,       t.eob,       t.eva,       t.evb,       t.Rooooaa,   t.Roooobb,
      t.Rooooab,   t.Rvvooaa,   t.Rvvoobb,   t.Rvvooab,   t.Rvovoaa,   t.Rvovobb,
      t.Rvovoba,   t.Rvovoab,   t.Rvvvvaa,   t.Rvvvvbb,   t.Rvvvvab,   sb_Tvvooaa,
      sb_Tvvoobb,  sb_Tvvooab,  sb_Tvvooba,  sb_Gvvooaa,  sb_Gvvoobb,  sb_Gvvooab,
      sb_Qooooaa,  sb_Qoooobb,  sb_Qooooab,  sb_Qvovoaaaa, sb_Qvovobbbb, sb_Qvovoaabb,
      sb_Qvovobbaa, sb_Qvovoabab, sb_Qvovobaba, sb_Qooa,   sb_Qoob,     sb_Qvva,
      sb_Qvvb};
  const sbcc_counts n{Noa, Nob, va, vb};
  // The work records of the builders, created in order and freed in reverse.
  const std::vector<sbcc_record_entry> work = {
      {sb_Qooooaa, Noa, Noa, Noa, Noa, 1},     {sb_Qoooobb, Nob, Nob, Nob, Nob, 1},
      {sb_Qooooab, Noa, Nob, Noa, Nob, 1},     {sb_Qvovoaaaa, va, va, Noa, Noa, 1},
      {sb_Qvovobbbb, vb, vb, Nob, Nob, 1},     {sb_Qvovoaabb, va, vb, Noa, Nob, 1},
      {sb_Qvovobbaa, vb, va, Nob, Noa, 1},     {sb_Qvovoabab, va, va, Nob, Nob, 1},
      {sb_Qvovobaba, vb, vb, Noa, Noa, 1},     {sb_Qooa, Noa, Noa, 0, 0, 1, false},
      {sb_Qoob, Nob, Nob, 0, 0, 1, false},     {sb_Qvva, va, va, 0, 0, 1, false},
      {sb_Qvvb, vb, vb, 0, 0, 1, false},       {sb_Gvvooaa, va, va, Noa, Noa, 1},
      {sb_Gvvoobb, vb, vb, Nob, Nob, 1},       {sb_Gvvooab, va, vb, Noa, Nob, 1}};
  for (const sbcc_record_entry& e : work) sbcc_create_record(e);

  const std::array<const char*, 3> Tn{sb_Tvvooaa, sb_Tvvoobb, sb_Tvvooab};
  const std::array<const char*, 3> Gn{sb_Gvvooaa, sb_Gvvoobb, sb_Gvvooab};
  const std::array<const char*, 3> Zn{sb_Zvvooaa, sb_Zvvoobb, sb_Zvvooab};
  const std::array<const char*, 3> Vn{t.Rvvooaa, t.Rvvoobb, t.Rvvooab};
  const Pairs T = random_pairs(va, vb, 100, 0.1), Z = random_pairs(va, vb, 200, 1.0);
  const Pairs u = random_pairs(va, vb, 300, 1.0);
  const Pairs V = get_pairs(Vn, T);

  // The true residual at T + x u.
  auto residual = [&](double x) {
    const Pairs Tx = combine(1.0, T, x, u);
    put_pairs(Tn, Tx);
    sbcc_ccd_residual(r, n, 1);
    return combine(1.0, get_pairs(Gn, T), -wdot(Tx, V), Tx);
  };
  const double h = 0.05;
  const Pairs Ju = combine(
      1.0 / (12.0 * h),
      combine(8.0, combine(1.0, residual(h), -1.0, residual(-h)), -1.0,
              combine(1.0, residual(2 * h), -1.0, residual(-2 * h))),
      0.0, T);
  const double lhs = wdot(Z, Ju);

  // The E1 residual of Z at T with B = 0, less <T, V>_w Z.
  put_pairs(Tn, T);
  put_pairs(Zn, Z);
  for (int k = 0; k < 3; ++k) put_dist(Gn[k], Tensor(T[k].dims));
  sbcc_e1_ccd_residual(r, {sb_Zvvooaa, sb_Zvvoobb, sb_Zvvooab, sb_Zvvooba}, n, 1);
  const Pairs G1 = combine(1.0, get_pairs(Gn, T), -wdot(T, V), Z);
  const double rhs = wdot(G1, u);
  EXPECT_NEAR(lhs, rhs, 1e-9 * (1.0 + std::fabs(lhs))) << lhs << " " << rhs;
  EXPECT_GT(std::fabs(lhs), 1e-3); // a nonzero pairing

  for (auto it = work.rbegin(); it != work.rend(); ++it) rec_free(it->name);
  sbcc_free_start_records(dims, s);
  for (const char* nm : {rec::test::t_D, rec::test::t_C, rec::test::t_F, rec::test::t_eri})
    rec_free(nm);
}

// Singles (alpha, beta) and doubles (aa, bb, ab) blocks on the test side.
struct Amplitudes {
  std::array<Tensor, 2> s;
  Pairs d;
};

double wdot(const Amplitudes& x, const Amplitudes& y) {
  double sum = wdot(x.d, y.d);
  for (int k = 0; k < 2; ++k)
    for (std::size_t e = 0; e < x.s[k].size(); ++e) sum += x.s[k].v[e] * y.s[k].v[e];
  return sum;
}

Amplitudes combine(double a, const Amplitudes& x, double b, const Amplitudes& y) {
  return {{lin(a, x.s[0], b, y.s[0]), lin(a, x.s[1], b, y.s[1])}, combine(a, x.d, b, y.d)};
}

TEST(SpinBlockedE1ResponseMpi, CcsdResidualIsTheTransposedJacobian) {
  const test::SymTensor eri = test::make_sym_tensor({1, 3, 1, 3, 1}, 33);
  const int N = eri.N, P = run_state.nproc, me = run_state.rank;
  const int va = N - Nc - Noa, vb = N - Nc - Nob;
  test::write_sym_record(rec::test::t_eri, eri, [&](int n) { return n % P == me; });
  // A Fock matrix with sizeable vo blocks, so that the F1 terms count.
  put_rep(rec::test::t_F, scaled(0.3, random_tensor({N * (N + 1) / 2}, 71)));
  put_rep(rec::test::t_C, random_tensor({N, N}, 72));
  put_rep(rec::test::t_D, random_tensor({N, N}, 73));
  const sbcc_dims dims{N, Nc, Noa, Nob, va, vb};
  sbcc_switches sw; // MO ladder: class set 4
  sbcc_create_start_records(dims, sw);
  const sbcc_transform_records t = sbcc_standard_transform_records(
      rec::test::t_eri, rec::test::t_F, rec::test::t_F, rec::test::t_C, rec::test::t_D, 4);
  sbcc_integral_transform(t, N, Nc, Noa, Nob, va, vb, 4);

  using namespace rec;
  const sbcc_doubles_records r{
      t.eoa,       t.eob,       t.eva,       t.evb,       t.Rooooaa,   t.Roooobb,
      t.Rooooab,   t.Rvvooaa,   t.Rvvoobb,   t.Rvvooab,   t.Rvovoaa,   t.Rvovobb,
      t.Rvovoba,   t.Rvovoab,   t.Rvvvvaa,   t.Rvvvvbb,   t.Rvvvvab,   sb_Tvvooaa,
      sb_Tvvoobb,  sb_Tvvooab,  sb_Tvvooba,  sb_Gvvooaa,  sb_Gvvoobb,  sb_Gvvooab,
      sb_Qooooaa,  sb_Qoooobb,  sb_Qooooab,  sb_Qvovoaaaa, sb_Qvovobbbb, sb_Qvovoaabb,
      sb_Qvovobbaa, sb_Qvovoabab, sb_Qvovobaba, sb_Qooa,   sb_Qoob,     sb_Qvva,
      sb_Qvvb};
  const sbcc_singles_records s{t.Fvoa,    t.Fvob,    t.Rvoooaa, t.Rvooobb, t.Rvoooba,
                               t.Rvoooab, t.Rvvvoaa, t.Rvvvobb, t.Rvvvoba, t.Rvvvoab,
                               sb_Tvoa,   sb_Tvob,   sb_Gvoa,   sb_Gvob};
  const sbcc_ccsd_records c{sb_Avvooaa, sb_Avvoobb, sb_Avvooab, sb_Avvooba, sb_Qvoooaa,
                            sb_Qvooobb, sb_Qvoooab, sb_Qvoooba, sb_Qvoa,    sb_Qvob};
  const sbcc_e1_ccsd_records e{r,        s,          c,          sb_Rvvooba,
                               sb_Uvvooaa, sb_Uvvoobb, sb_Uvvooab, sb_Zvoa, sb_Zvob,
                               {sb_Zvvooaa, sb_Zvvoobb, sb_Zvvooab, sb_Zvvooba}};
  const sbcc_counts n{Noa, Nob, va, vb};
  const std::vector<sbcc_record_entry> work = {
      {sb_Avvooaa, va, va, Noa, Noa, 1},       {sb_Avvoobb, vb, vb, Nob, Nob, 1},
      {sb_Avvooab, va, vb, Noa, Nob, 1},       {sb_Avvooba, vb, va, Nob, Noa, 1},
      {sb_Uvvooaa, va, va, Noa, Noa, 1},       {sb_Uvvoobb, vb, vb, Nob, Nob, 1},
      {sb_Uvvooab, va, vb, Noa, Nob, 1},       {sb_Qooooaa, Noa, Noa, Noa, Noa, 1},
      {sb_Qoooobb, Nob, Nob, Nob, Nob, 1},     {sb_Qooooab, Noa, Nob, Noa, Nob, 1},
      {sb_Qvoooaa, va, Noa, Noa, Noa, 1},      {sb_Qvooobb, vb, Nob, Nob, Nob, 1},
      {sb_Qvoooab, va, Nob, Noa, Nob, 1},      {sb_Qvoooba, vb, Noa, Nob, Noa, 1},
      {sb_Qvovoaaaa, va, va, Noa, Noa, 1},     {sb_Qvovobbbb, vb, vb, Nob, Nob, 1},
      {sb_Qvovoaabb, va, vb, Noa, Nob, 1},     {sb_Qvovobbaa, vb, va, Nob, Noa, 1},
      {sb_Qvovoabab, va, va, Nob, Nob, 1},     {sb_Qvovobaba, vb, vb, Noa, Noa, 1},
      {sb_Qooa, Noa, Noa, 0, 0, 1, false},     {sb_Qoob, Nob, Nob, 0, 0, 1, false},
      {sb_Qvva, va, va, 0, 0, 1, false},       {sb_Qvvb, vb, vb, 0, 0, 1, false},
      {sb_Qvoa, va, Noa, 0, 0, 1, false},      {sb_Qvob, vb, Nob, 0, 0, 1, false},
      {sb_Gvoa, va, Noa, 0, 0, 1, false},      {sb_Gvob, vb, Nob, 0, 0, 1, false},
      {sb_Gvvooaa, va, va, Noa, Noa, 1},       {sb_Gvvoobb, vb, vb, Nob, Nob, 1},
      {sb_Gvvooab, va, vb, Noa, Nob, 1}};
  for (const sbcc_record_entry& w : work) sbcc_create_record(w);

  const std::array<const char*, 3> Tn{sb_Tvvooaa, sb_Tvvoobb, sb_Tvvooab};
  const std::array<const char*, 3> Gn{sb_Gvvooaa, sb_Gvvoobb, sb_Gvvooab};
  const std::array<const char*, 3> Zn{sb_Zvvooaa, sb_Zvvoobb, sb_Zvvooab};
  const std::array<const char*, 3> Vn{t.Rvvooaa, t.Rvvoobb, t.Rvvooab};
  auto singles = [&](unsigned seed, double f) {
    return std::array<Tensor, 2>{scaled(f, random_tensor({va, Noa}, seed)),
                                 scaled(f, random_tensor({vb, Nob}, seed + 1))};
  };
  const Amplitudes T{singles(400, 0.1), random_pairs(va, vb, 100, 0.1)};
  const Amplitudes Z{singles(500, 1.0), random_pairs(va, vb, 200, 1.0)};
  const Amplitudes u{singles(600, 1.0), random_pairs(va, vb, 300, 1.0)};
  const Amplitudes B{{get_rep(t.Fvoa, {va, Noa}), get_rep(t.Fvob, {vb, Nob})}, get_pairs(Vn, T.d)};
  auto put = [&](const char* a, const char* b, const std::array<const char*, 3>& d,
                 const Amplitudes& x) {
    put_rep(a, x.s[0]);
    put_rep(b, x.s[1]);
    put_pairs(d, x.d);
  };
  auto get_residual = [&] {
    return Amplitudes{{get_rep(sb_Gvoa, {va, Noa}), get_rep(sb_Gvob, {vb, Nob})},
                      get_pairs(Gn, T.d)};
  };

  // The true residual at T + x u.
  auto residual = [&](double x) {
    const Amplitudes Tx = combine(1.0, T, x, u);
    put(sb_Tvoa, sb_Tvob, Tn, Tx);
    sbcc_ccsd_residual(r, s, c, n, 1);
    return combine(1.0, get_residual(), -wdot(Tx, B), Tx);
  };
  const double h = 0.05;
  const Amplitudes Ju = combine(
      1.0 / (12.0 * h),
      combine(8.0, combine(1.0, residual(h), -1.0, residual(-h)), -1.0,
              combine(1.0, residual(2 * h), -1.0, residual(-2 * h))),
      0.0, T);
  const double lhs = wdot(Z, Ju);

  // The E1 residual of Z at T with B = 0, less <T, B>_w Z.
  put(sb_Tvoa, sb_Tvob, Tn, T);
  put(sb_Zvoa, sb_Zvob, Zn, Z);
  put(sb_Gvoa, sb_Gvob, Gn, combine(0.0, T, 0.0, T));
  sbcc_e1_ccsd_residual(e, n, 1);
  const Amplitudes G1 = combine(1.0, get_residual(), -wdot(T, B), Z);
  const double rhs = wdot(G1, u);
  EXPECT_NEAR(lhs, rhs, 1e-9 * (1.0 + std::fabs(lhs))) << lhs << " " << rhs;
  EXPECT_GT(std::fabs(lhs), 1e-3); // a nonzero pairing

  for (auto it = work.rbegin(); it != work.rend(); ++it) rec_free(it->name);
  sbcc_free_start_records(dims, sw);
  for (const char* nm : {rec::test::t_D, rec::test::t_C, rec::test::t_F, rec::test::t_eri})
    rec_free(nm);
}

} // namespace
}  // namespace e1_response_mpi_test
} // namespace talvero::sb_e1_response_tests

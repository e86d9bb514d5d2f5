// The CC2 residual over a random model system: zero amplitudes give E = 0,
// R1 = Fvo and R2 = Rvvoo; the doubles enter the doubles residual only
// through the Fock terms (no product of singles and doubles there). The
// Jacobian product is the derivative of the residual (a five-point
// difference, exact for a residual of fourth degree in the amplitudes); and
// the excited state of a two-electron system is an eigenvalue of the dense
// Jacobian built in the test from such differences.
#include "correlation/spin_orbital/so_cc2.hpp"

#include "dense_cc_reference.hpp"
#include "dense_reference.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero::so_cc2_tests {
namespace so_cc2_test {
namespace {

using test::cc::einsum;
using test::cc::lin;
using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;
using test::so::p_ab;
using test::so::p_ij;

TEST(SpinOrbitalCc2, ResidualStructure) {
  test::init_runtime(16, 16);
  const so_dims d{3, 4};
  const test::so::System s = test::so::random_system(d.no, d.nv, 111, 0.1);
  const so_blocks_view b{s.Foo.v.data(),   s.Fvo.v.data(),   s.Fvv.v.data(),
                         s.Roooo.v.data(), s.Rvooo.v.data(), s.Rvovo.v.data(),
                         s.Rvvoo.v.data(), s.Rvvvo.v.data(), s.Rvvvv.v.data()};
  const Tensor zero1({4, 3}), zero2({4, 4, 3, 3});
  const Tensor T1 = test::cc::scaled(0.1, test::cc::random_tensor({4, 3}, 112));
  const Tensor T2 = test::so::random_doubles(d, 113, 0.3);
  Tensor R1({4, 3}), R2({4, 4, 3, 3}), S1({4, 3}), S2({4, 4, 3, 3});
  double E = 1.0;
  so_cc2_residual(&E, R1.v.data(), R2.v.data(), zero1.v.data(), zero2.v.data(), b, d);
  EXPECT_EQ(E, 0.0);
  EXPECT_EQ(max_abs_diff(R1, s.Fvo), 0.0);
  EXPECT_EQ(max_abs_diff(R2, s.Rvvoo), 0.0);
  // R2(T1, T2) - R2(T1, 0) = P(ab) Fvv T2 - P(ij) Foo T2.
  so_cc2_residual(&E, R1.v.data(), R2.v.data(), T1.v.data(), T2.v.data(), b, d);
  so_cc2_residual(&E, S1.v.data(), S2.v.data(), T1.v.data(), zero2.v.data(), b, d);
  const Tensor fock = lin(1.0, p_ab(einsum("bc,acij->abij", s.Fvv, T2)), -1.0,
                          p_ij(einsum("jk,abik->abij", s.Foo, T2)));
  EXPECT_LT(max_abs_diff(lin(1.0, R2, -1.0, S2), fock), 1e-14);
  EXPECT_GT(max_abs(S1), 0.0);
}

// The derivative of the CC2 residual at (T1, T2) along (X1, X2) by the
// five-point difference with step h: exact up to rounding, since the
// residual is a polynomial of fourth degree in the amplitudes.
void residual_derivative(Tensor& D1, Tensor& D2, const Tensor& T1, const Tensor& T2,
                         const Tensor& X1, const Tensor& X2, const so_blocks_view& b, so_dims d,
                         double h) {
  Tensor R1(T1.dims), R2(T2.dims);
  D1 = Tensor(T1.dims);
  D2 = Tensor(T2.dims);
  const double steps[] = {-2 * h, -h, h, 2 * h}, weights[] = {1, -8, 8, -1};
  for (int k = 0; k < 4; ++k) {
    const Tensor A = lin(1.0, T1, steps[k], X1), B = lin(1.0, T2, steps[k], X2);
    double E = 0.0;
    so_cc2_residual(&E, R1.v.data(), R2.v.data(), A.v.data(), B.v.data(), b, d);
    D1 = lin(1.0, D1, weights[k] / (12 * h), R1);
    D2 = lin(1.0, D2, weights[k] / (12 * h), R2);
  }
}

TEST(SpinOrbitalCc2, JacobianProductIsTheDerivativeOfTheResidual) {
  test::init_runtime(16, 16);
  const so_dims d{3, 4};
  const test::so::System s = test::so::random_system(d.no, d.nv, 121, 0.1);
  const so_blocks_view b = test::so::blocks_view(s);
  const Tensor T1 = test::cc::scaled(0.2, test::cc::random_tensor({4, 3}, 122));
  const Tensor T2 = test::so::random_doubles(d, 123, 0.3);
  const Tensor X1 = test::cc::random_tensor({4, 3}, 124);
  const Tensor X2 = test::so::random_doubles(d, 125, 1.0);
  Tensor Y1({4, 3}), Y2({4, 4, 3, 3}), D1, D2;
  so_cc2_jacobian_product(Y1.v.data(), Y2.v.data(), T1.v.data(), T2.v.data(), X1.v.data(),
                          X2.v.data(), b, d);
  residual_derivative(D1, D2, T1, T2, X1, X2, b, d, 0.5);
  EXPECT_LT(max_abs_diff(Y1, D1), 1e-11 * max_abs(D1));
  EXPECT_LT(max_abs_diff(Y2, D2), 1e-11 * max_abs(D2));
  EXPECT_GT(max_abs(D2), 0.1);
}

TEST(SpinOrbitalCc2, ExcitedStateIsAnEigenvalueOfTheDenseJacobian) {
  test::init_runtime(32, 32);
  const so_dims d{2, 4};
  const test::so::System s = test::so::random_system(d.no, d.nv, 131, 0.1, 0.5);
  const so_record_set r = so_default_records();
  so_create_records(r, d);
  test::so::write_blocks(s, r);
  double e = 0.0;
  so_call c;
  c.records = r;
  c.energy = &e;
  c.dims = d;
  c.IE = 1;
  c.state = 0;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  so_cc2_run(c);
  const double ground = e;
  so_cc2_excited_run(c);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("not converged"), std::string::npos) << out;
  const double omega = std::stod(out.substr(out.rfind("\n E=") + 4));
  // The excited state's energy is the result (omega printed to 1e-10).
  EXPECT_NEAR(e, ground + omega, 1e-9);
  const double cis = std::stod(out.substr(out.find(" E1=") + 4));

  // The dense Jacobian over the unique excitations (every singles element,
  // the doubles with a < b, i < j) at the ground-state amplitudes.
  Tensor T1({4, 2}), T2({4, 4, 2, 2});
  rec_read_as(r.Tvo, T1.v.data(), d.vo());
  rec_read_as(r.Tvvoo, T2.v.data(), d.vvoo());
  struct Unique {
    int a, b, i, j; // b < 0: a singles element (a, i)
  };
  std::vector<Unique> u;
  for (int i = 0; i < 2; ++i)
    for (int a = 0; a < 4; ++a) u.push_back({a, -1, i, -1});
  for (int b2 = 1; b2 < 4; ++b2)
    for (int a = 0; a < b2; ++a) u.push_back({a, b2, 0, 1});
  const int n = int(u.size());
  const so_blocks_view b = test::so::blocks_view(s);
  test::DenseMat J(std::size_t(n) * n);
  for (int q = 0; q < n; ++q) {
    Tensor X1({4, 2}), X2({4, 4, 2, 2}), D1, D2;
    const Unique e2 = u[std::size_t(q)];
    if (e2.b < 0) {
      X1(e2.a, e2.i) = 1.0;
    } else {
      X2(e2.a, e2.b, 0, 1) = X2(e2.b, e2.a, 1, 0) = 1.0;
      X2(e2.b, e2.a, 0, 1) = X2(e2.a, e2.b, 1, 0) = -1.0;
    }
    residual_derivative(D1, D2, T1, T2, X1, X2, b, d, 0.5);
    for (int p = 0; p < n; ++p) {
      const Unique f = u[std::size_t(p)];
      J[test::dense_at(p, q, n)] = f.b < 0 ? D1(f.a, f.i) : D2(f.a, f.b, 0, 1);
    }
  }
  // Inverse iteration with a shift next to the driver's root: the
  // eigenvalue of J closest to the shift.
  const double shift = omega - 1e-3;
  test::DenseMat S = J;
  for (int p = 0; p < n; ++p) S[test::dense_at(p, p, n)] -= shift;
  const test::DenseMat inv = test::dense_inverse(S, n);
  const std::size_t un = std::size_t(n);
  std::vector<double> y(un, 1.0), z(un, 0.0);
  double mu = 0.0;
  for (int it = 0; it < 60; ++it) {
    double zy = 0.0, yy = 0.0, zz = 0.0;
    for (int p = 0; p < n; ++p) {
      z[std::size_t(p)] = 0.0;
      for (int q = 0; q < n; ++q)
        z[std::size_t(p)] += inv[test::dense_at(p, q, n)] * y[std::size_t(q)];
      zy += z[std::size_t(p)] * y[std::size_t(p)];
      yy += y[std::size_t(p)] * y[std::size_t(p)];
      zz += z[std::size_t(p)] * z[std::size_t(p)];
    }
    mu = zy / yy;
    for (int p = 0; p < n; ++p) y[std::size_t(p)] = z[std::size_t(p)] / std::sqrt(zz);
  }
  EXPECT_NEAR(omega, shift + 1.0 / mu, 1e-8) << out;
  // The doubles move the root away from its CIS start.
  EXPECT_GT(std::abs(omega - cis), 1e-6) << out;
  so_free_records(r);
}

} // namespace
}  // namespace so_cc2_test
} // namespace talvero::so_cc2_tests

// Second-order correction of the QM model from the secondary set, over
// dense model operators (a random symmetric Coulomb-type supermatrix,
// one-centre spin supermatrix and a rank-2 symmetric third-order tensor):
// the self-test's analytic coefficient and core derivatives against central
// differences for closed and open shells, invariance under rotations of
// the doubly occupied orbitals, the closed form of one occupied orbital
// coupled to one secondary function (with the level-order status), the
// printed lines and an empty secondary set.
#include "models/qm_scf/qm_second_order.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>


namespace talvero {
namespace qm_second_order_test {

using Vec = std::vector<double>;

// Dense operators over n = nb + ns functions: J(P)_p = sum_q A_pq P_q over
// ordered pairs q, the spin term the same with B, and F3(P, R)_p = sum_r
// w_r u_r,p (u_r . P)(u_r . R) with u_r on primary pairs.
struct dense_model {
  int n = 0, nb = 0;
  std::size_t np = 0;
  Vec A, B, w;
  std::vector<Vec> u;

  dense_model(int nb_, int ns, unsigned seed) : n(nb_ + ns), nb(nb_) {
    np = static_cast<std::size_t>(n) * (n + 1) / 2;
    const Vec a = test::random_vec(np * np, seed), b = test::random_vec(np * np, seed + 1);
    A.assign(np * np, 0.0);
    B.assign(np * np, 0.0);
    for (std::size_t p = 0; p < np; ++p)
      for (std::size_t q = 0; q < np; ++q) {
        A[p * np + q] = 0.02 * (a[p * np + q] + a[q * np + p]);
        B[p * np + q] = 0.02 * (b[p * np + q] + b[q * np + p]);
      }
    w = {0.3, -0.2};
    for (unsigned r = 0; r < 2; ++r) {
      Vec v = test::random_vec(np, seed + 7 + r);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
          if (i >= nb) v[test::pk(i, j)] = 0.0;
      u.push_back(v);
    }
  }
  double dot(const Vec& v, const double* P) const {
    double s = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) s += (i == j ? 1.0 : 2.0) * v[test::pk(i, j)] * P[test::pk(i, j)];
    return s;
  }
  void apply(const Vec& M, double* F, const double* P) const {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < n; ++k)
          for (int l = 0; l <= k; ++l)
            F[test::pk(i, j)] += (k == l ? 1.0 : 2.0) * M[test::pk(i, j) * np + test::pk(k, l)] * P[test::pk(k, l)];
  }
  qm_second_order_fock fock() const {
    qm_second_order_fock f;
    f.coulomb = [this](double* F, const double* P) { apply(A, F, P); };
    f.spin = [this](double* F, const double* S) { apply(B, F, S); };
    f.cubic = [this](double* F, const double* P, const double* R) {
      for (std::size_t r = 0; r < u.size(); ++r) {
        const double x = w[r] * dot(u[r], P) * dot(u[r], R ? R : P);
        for (std::size_t p = 0; p < np; ++p) F[p] += x * u[r][p];
      }
    };
    return f;
  }
};

// Core matrix with primary levels below the secondary ones, reference
// occupations and orthonormal primary orbitals.
struct case_data {
  Vec H, D0, C;
};

case_data make_case(int nb, int ns, unsigned seed) {
  const int n = nb + ns;
  case_data c;
  c.H = test::random_symmetric(n, seed);
  for (double& x : c.H) x *= 0.3;
  for (int i = 0; i < n; ++i) c.H[test::pk(i, i)] += i < nb ? -1.0 + 0.3 * i : 1.5 + 0.4 * (i - nb);
  c.D0 = test::random_values(static_cast<std::size_t>(nb), seed + 3, 0.0, 1.0);
  Vec S = test::random_symmetric(nb, seed + 5), e(static_cast<std::size_t>(nb));
  c.C.assign(static_cast<std::size_t>(nb) * nb, 0.0);
  eig_jacobi(S.data(), c.C.data(), e.data(), nb, 0);
  return c;
}

// Parses the self-test lines "i,j=.. Y=.. (diff)" and "i,j=.. D=.. (diff)".
void expect_check_lines(const std::string& out, int nb, double tol) {
  std::istringstream in(out);
  std::string line;
  int ny = 0, nd = 0;
  double worst = 0.0;
  while (std::getline(in, line)) {
    int i = 0, j = 0;
    double v = 0.0, diff = 0.0;
    if (std::sscanf(line.c_str(), "i,j=%d,%d Y=%lf (%lf)", &i, &j, &v, &diff) == 4) {
      ++ny;
    } else if (std::sscanf(line.c_str(), "i,j=%d,%d D=%lf (%lf)", &i, &j, &v, &diff) == 4) {
      ++nd;
    } else {
      continue;
    }
    worst = std::max(worst, std::fabs(diff));
  }
  EXPECT_EQ(ny, nb * nb);
  EXPECT_EQ(nd, nb * (nb + 1) / 2);
  EXPECT_LT(worst, tol);
}

TEST(QmSecondOrder, DerivativesAgainstCentralDifferences) {
  const int nb = 4, ns = 3;
  const dense_model model(nb, ns, 11u);
  const case_data c = make_case(nb, ns, 21u);
  struct spins {
    int na, nbeta;
  };
  for (const spins s : {spins{2, 2}, spins{3, 2}, spins{3, 1}}) {
    SCOPED_TRACE(testing::Message() << "Na=" << s.na << " Nb=" << s.nbeta);
    const std::string out = test::capture_stdout([&] {
      qm_second_order_check_terms(model.fock(), c.C.data(), c.H.data(), c.D0.data(), s.na, s.nbeta, nb, ns);
    });
    // The self-test's two-point differences (step 1e-4) carry O(h^2) errors.
    expect_check_lines(out, nb, 1e-6);
    EXPECT_EQ(out.find(" es=") != std::string::npos, s.na != s.nbeta);
    // Five-point differences of every coefficient and primary core element.
    const int n = nb + ns;
    const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
    Vec Y(static_cast<std::size_t>(nb) * nb), P(np), Q(np);
    const qm_second_order_fock fock = model.fock();
    qm_second_order_terms(fock, nullptr, Y.data(), P.data(), Q.data(), c.C.data(), c.H.data(), c.D0.data(), nullptr,
                          s.na, s.nbeta, nb, ns, 0);
    auto correction = [&](const Vec& C, const Vec& H) {
      return qm_second_order_terms(fock, nullptr, nullptr, nullptr, nullptr, C.data(), H.data(), c.D0.data(), nullptr,
                                   s.na, s.nbeta, nb, ns, 0);
    };
    double worst = 0.0;
    for (std::size_t k = 0; k < Y.size(); ++k) {
      const double d = test::central_difference(
          [&](double x) {
            Vec C = c.C;
            C[k] = x;
            return correction(C, c.H);
          },
          c.C[k], 3e-4);
      worst = std::max(worst, std::fabs(d - Y[k]));
    }
    for (int i = 0; i < nb; ++i)
      for (int j = 0; j <= i; ++j) {
        const std::size_t k = test::pk(i, j);
        const double d = test::central_difference(
            [&](double x) {
              Vec H = c.H;
              H[k] = x;
              return correction(c.C, H);
            },
            c.H[k], 3e-4);
        worst = std::max(worst, std::fabs((i == j ? 1.0 : 0.5) * d - P[k]));
      }
    EXPECT_LT(worst, 1e-9);
  }
}

TEST(QmSecondOrder, DoublyOccupiedRotationsLeaveTheCorrection) {
  const int nb = 4, ns = 3;
  const dense_model model(nb, ns, 31u);
  const case_data c = make_case(nb, ns, 41u);
  auto correction = [&](const Vec& C) {
    return qm_second_order_terms(model.fock(), nullptr, nullptr, nullptr, nullptr, C.data(), c.H.data(), c.D0.data(),
                                 nullptr, 3, 2, nb, ns, 0);
  };
  Vec C = c.C;
  const double t = 0.7, cs = std::cos(t), sn = std::sin(t);
  for (int r = 0; r < nb; ++r) {
    const double x = C[r], y = C[r + nb];
    C[r] = cs * x - sn * y;
    C[r + nb] = sn * x + cs * y;
  }
  const double e0 = correction(c.C);
  EXPECT_NE(e0, 0.0);
  EXPECT_NEAR(correction(C), e0, 1e-12 * std::fabs(e0));
}

TEST(QmSecondOrder, OneOccupiedOrbitalCoupledToOneSecondaryFunction) {
  // Without two-electron terms: Eo = 2 h10^2/(h00 - h11), Es = 0.
  qm_second_order_fock none;
  none.coulomb = [](double*, const double*) {};
  none.spin = [](double*, const double*) {};
  const Vec C = {1.0}, D0 = {0.0};
  struct level_case {
    double h11;
    int status;
  };
  for (const level_case lc : {level_case{0.9, 0}, level_case{-1.4, 2}}) {
    const Vec H = {-0.6, 0.25, lc.h11};
    double energy = -3.0;
    int status = 1;
    Vec Y(1), P(3), Q(3);
    const std::string out = test::capture_stdout([&] {
      qm_second_order_terms(none, &energy, Y.data(), P.data(), Q.data(), C.data(), H.data(), D0.data(), &status, 1, 1,
                            1, 1, 1);
    });
    const double g = 0.25, gap = -0.6 - lc.h11, eo = 2.0 * g * g / gap;
    EXPECT_NEAR(energy, -3.0 + eo, 1e-14);
    EXPECT_EQ(status, 1 + lc.status);
    EXPECT_EQ(eo > 0.0, lc.status == 2);
    // With E(c) = 2 c^2 g^2/(c^2 h00 - h11) for the coefficient c = 1:
    // dE/dc = 4 g^2/gap - 4 h00 g^2/gap^2; dE/dH10 = 2 g/gap per triangle.
    EXPECT_NEAR(P[1], 2.0 * g / gap, 1e-14);
    EXPECT_NEAR(Y[0], 4.0 * g * g / gap - 4.0 * -0.6 * g * g / (gap * gap), 1e-14);
    char want[64];
    std::snprintf(want, sizeof want, " Eo=%16.10lf\n Es=%16.10lf\n", eo, 0.0);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_NE(out.find(" eo=-0.60000000\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(" es="), std::string::npos);
  }
}

TEST(QmSecondOrder, EmptySecondarySetChangesNothing) {
  const int nb = 3;
  const dense_model model(nb, 0, 51u);
  const case_data c = make_case(nb, 0, 61u);
  double energy = 1.25;
  int status = 1;
  Vec Y(9, 7.0), P(6, 7.0), Q(6, 7.0);
  const std::string out = test::capture_stdout([&] {
    qm_second_order_terms(model.fock(), &energy, Y.data(), P.data(), Q.data(), c.C.data(), c.H.data(), c.D0.data(),
                          &status, 2, 1, nb, 0, 1);
  });
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_EQ(energy, 1.25);
  EXPECT_EQ(status, 1);
  for (const Vec* v : {&Y, &P, &Q})
    for (double x : *v) EXPECT_EQ(x, 0.0);
}

} // namespace qm_second_order_test
} // namespace talvero

// ECP integrals against a slow quadrature of the same potentials written
// here: spherical coordinates about each ECP centre, a 40 x 80 Gauss-
// Legendre x uniform angular product rule and a radial Gauss-Legendre rule,
// with the basis functions evaluated point by point. The local term is
// integrated directly; the semi-local term through the projections of the
// functions onto the orthonormal real harmonics. Basis shells s to f on
// three centres, two of them carrying hand-made potentials (one with s to f
// channels). Gradients against central differences of the matrices.
#include "integrals/one_electron/ecp_integrals.hpp"

#include "finite_difference.hpp"
#include "integrals/one_electron/ecp_projections.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "potential_test_support.hpp"
#include "random_data.hpp"
#include "spherical_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace ecp_integrals_test {
namespace {

using test::PotentialSystem;

// Quadrature vouches for the matrices, differences of their trace for the gradient, and
// differences of the gradient for the second derivatives, so a failure low in that chain makes the
// later results doubtful too. The library routines add to their output, which is why local and
// semi-local parts are collected in one zeroed array. Difference tests move an atom through
// s.mol->coords, rely on the basis seeing the move, and put the coordinate back before the next
// one is displaced.
class EcpIntegrals : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 8); }
};

// One radial term c * r^(n - 2) * exp(-a r^2), the form channel() evaluates. The stored power is
// two higher than the real one: {1, 0.8, 2.5} means 0.8 / r * exp(-2.5 r^2).
struct Term {
  int n;
  double c, a;
};

// Row 0 holds the local potential and row 1 + lambda the channel of angular momentum lambda;
// reference() reads the rows by the same rule.
void set_channel(ecp_atom_rec& r, int row, const std::vector<Term>& terms) {
  r.nterms[row] = static_cast<int>(terms.size());
  for (std::size_t k = 0; k < terms.size(); ++k) {
    r.power[row][k] = terms[k].n;
    r.coef[row][k] = terms[k].c;
    r.expo[row][k] = terms[k].a;
  }
}

// Atom 0: local terms of powers 1 and 2, channels s, p, d, f; atom 1: no
// potential; atom 2: a local term and channels s, p.
std::vector<ecp_atom_rec> hand_made_potentials() {
  std::vector<ecp_atom_rec> e(3);
  // Clearing comes first because set_channel fills only the rows it is given. Atom 1 stays in this
  // state, and with no core electrons it is skipped by reference().
  for (auto& r : e) ecp_atom_clear(&r);
  e[0].kind = 1;
  e[0].ncore = 10;
  // lmax counts the semi-local channels and is not the highest angular momentum: 4 means lambda =
  // 0 to 3, stored in rows 1 to 4.
  e[0].lmax = 4;
  set_channel(e[0], 0, {{2, -1.5, 1.2}, {1, 0.8, 2.5}});
  // The term of power 0 behaves as 1 / r^2 at the centre. The r^2 of the volume element cancels
  // it, so the radial integrand stays finite.
  set_channel(e[0], 1, {{2, 6.0, 2.0}, {0, 1.5, 0.9}});
  set_channel(e[0], 2, {{2, 3.5, 1.5}, {1, -0.7, 0.6}});
  set_channel(e[0], 3, {{2, -2.0, 1.1}});
  set_channel(e[0], 4, {{2, 0.9, 0.8}});
  e[2].kind = 1;
  e[2].ncore = 2;
  e[2].lmax = 2;
  set_channel(e[2], 0, {{2, 0.5, 0.7}});
  set_channel(e[2], 1, {{2, 2.0, 1.3}});
  set_channel(e[2], 2, {{2, -1.0, 0.9}});
  return e;
}

// Gauss-Legendre nodes and weights on (a, b).
void gauss_legendre(int n, double a, double b, std::vector<double>& x, std::vector<double>& w) {
  x.resize(n);
  w.resize(n);
  for (int i = 0; i < n; ++i) {
    // Starting guess for the i-th root of the Legendre polynomial, close enough for Newton's
    // method to reach that root and not a neighbour. The roots come in descending order, so x[0]
    // lies next to b; the sums over the nodes do not depend on this.
    double t = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5)), dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      // Three-term recurrence: after the loop p1 is P_n(t) and p0 is P_(n-1)(t), both of which the
      // derivative below needs.
      double p0 = 1.0, p1 = t;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      // Uses (t^2 - 1) P_n' = n (t P_n - P_(n-1)). The roots lie strictly inside (-1, 1), so the
      // denominator does not vanish there.
      dp = n * (t * p1 - p0) / (t * t - 1.0);
      const double dt = p1 / dp;
      t -= dt;
      if (std::fabs(dt) < 1e-15) break;
    }
    x[i] = 0.5 * (a + b) + 0.5 * (b - a) * t;
    // The usual weight 2 / ((1 - t^2) P_n'^2) times the interval scale (b - a) / 2. For n = 1 on
    // (-1, 1) the root is t = 0 with dp = 1, which gives the weight 2, the length of the interval.
    w[i] = (b - a) / ((1.0 - t * t) * dp * dp);
  }
}

// Values of all basis functions at a point.
void basis_values(const basis_rec* basis, const std::array<double, 3>& p, double* v) {
  for (int j = 0; j < basis->natom; ++j) {
    const shell_set_rec* s = basis->sets[j];
    const std::array<double, 3> A = {basis->coords[3 * j], basis->coords[3 * j + 1],
                                     basis->coords[3 * j + 2]};
    double* out = v + basis->atom_first[j];
    // The contraction below adds primitive by primitive, so the atom's stretch of v must start at
    // zero; the caller reuses the same buffer for each radial point.
    for (int f = 0; f < s->nf; ++f) out[f] = 0.0;
    for (int sh = 0; sh < s->ns; ++sh) {
      const int L = s->shell_l[sh];
      for (int e = 0; e < s->ne; ++e) {
        // Coefficients are stored with the exponent as row and the shell as column. A zero entry
        // means the primitive does not contribute to this shell, and skipping it saves evaluating
        // the harmonics.
        const double c = s->c1[e * s->ns + sh];
        if (c == 0.0) continue;
        const auto y = test::sph_values(L, s->exponent[e], A, p);
        for (int m = 0; m <= 2 * L; ++m) out[s->shell_first[sh] + m] += c * y[m];
      }
    }
  }
}

double channel(const ecp_atom_rec& r, int row, double x) {
  double u = 0.0;
  for (int k = 0; k < r.nterms[row]; ++k)
    u += r.coef[row][k] * std::pow(x, r.power[row][k] - 2) * std::exp(-r.expo[row][k] * x * x);
  return u;
}

// Reference matrices (full n x n) of the local and semi-local terms of all
// atoms, the radial rule given as nodes and weights.
void reference(const basis_rec* basis, const std::vector<ecp_atom_rec>& ecp,
               const std::vector<double>& rr, const std::vector<double>& rw,
               std::vector<double>& local, std::vector<double>& semi) {
  const int n = basis->nf;
  // Assigning, not adding, lets a caller pass the same two matrices again for another radial rule.
  local.assign(static_cast<std::size_t>(n) * n, 0.0);
  semi.assign(static_cast<std::size_t>(n) * n, 0.0);
  std::vector<double> ct, cw;
  gauss_legendre(40, -1.0, 1.0, ct, cw);
  const int nphi = 80;
  std::vector<std::array<double, 3>> dirs;
  std::vector<double> aw;
  for (int i = 0; i < 40; ++i)
    for (int k = 0; k < nphi; ++k) {
      const double st = std::sqrt(1.0 - ct[i] * ct[i]), ph = 2.0 * std::numbers::pi * k / nphi;
      dirs.push_back({st * std::cos(ph), st * std::sin(ph), ct[i]});
      // The polar weights sum to 2 and the 80 azimuthal ones to 2 pi, so the weights of all
      // directions sum to 4 pi, the area of the unit sphere.
      aw.push_back(cw[i] * 2.0 * std::numbers::pi / nphi);
    }
  const int na = static_cast<int>(dirs.size());
  std::vector<double> vals(static_cast<std::size_t>(na) * n);
  for (int C = 0; C < basis->natom; ++C) {
    const ecp_atom_rec& r = ecp[C];
    if (r.ncore == 0) continue;
    // Orthonormal harmonics of the channels at the angular points.
    std::vector<std::vector<double>> Y(r.lmax);
    for (int lam = 0; lam < r.lmax; ++lam)
      for (int a = 0; a < na; ++a) {
        // With exponent 0 the Gaussian factor is 1 and only the angular part is left. Dividing by
        // sqrt(4 pi) makes the functions orthonormal over the sphere, which the projector needs.
        // Storage runs over the components first, then over the directions.
        const auto s = test::sph_values(lam, 0.0, {0.0, 0.0, 0.0}, dirs[a]);
        for (double v : s) Y[lam].push_back(v / std::sqrt(4.0 * std::numbers::pi));
      }
    const double* Cx = basis->coords + 3 * C;
    for (std::size_t q = 0; q < rr.size(); ++q) {
      const double x = rr[q];
      for (int a = 0; a < na; ++a)
        basis_values(basis,
                     {Cx[0] + x * dirs[a][0], Cx[1] + x * dirs[a][1], Cx[2] + x * dirs[a][2]},
                     vals.data() + static_cast<std::size_t>(a) * n);
      // The local term needs no projection: each point adds weight * r^2 * U(r) times the outer
      // product of the function values there.
      const double wl = rw[q] * x * x * channel(r, 0, x);
      for (int a = 0; a < na; ++a) {
        const double* __restrict v = vals.data() + static_cast<std::size_t>(a) * n;
        const double wa = wl * aw[a];
        for (int i = 0; i < n; ++i) {
          const double wi = wa * v[i];
          double* __restrict row = local.data() + static_cast<std::size_t>(i) * n;
          for (int j = 0; j < n; ++j) row[j] += wi * v[j];
        }
      }
      for (int lam = 0; lam < r.lmax; ++lam) {
        const double ws = rw[q] * x * x * channel(r, 1 + lam, x);
        for (int mu = 0; mu <= 2 * lam; ++mu) {
          // F[i] is the projection of function i onto one harmonic over the sphere of radius x.
          // The angular integral has to be complete before the outer product is formed, because
          // the semi-local operator couples different directions on the same sphere.
          std::vector<double> F(n, 0.0);
          for (int a = 0; a < na; ++a) {
            const double y = aw[a] * Y[lam][a * (2 * lam + 1) + mu];
            for (int i = 0; i < n; ++i) F[i] += y * vals[static_cast<std::size_t>(a) * n + i];
          }
          for (int i = 0; i < n; ++i) {
            const double wi = ws * F[i];
            double* __restrict row = semi.data() + static_cast<std::size_t>(i) * n;
            for (int j = 0; j < n; ++j) row[j] += wi * F[j];
          }
        }
      }
    }
  }
}

double largest_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

TEST_F(EcpIntegrals, MatricesMatchSlowQuadrature) {
  PotentialSystem s;
  const auto ecp = hand_made_potentials();
  const int n = s.nf();
  std::vector<double> L(s.packed(), 0.0), SL(s.packed(), 0.0);
  ecp_local_matrix(L.data(), s.basis, ecp.data());
  ecp_semilocal_matrix(SL.data(), s.basis, ecp.data(), 0);
  // The projections exactly: the reference on the program's 48 radial points.
  std::vector<double> r48(ECP_RADIAL_POINTS), w48(ECP_RADIAL_POINTS);
  for (int i = 0; i < ECP_RADIAL_POINTS; ++i) ecp_radial_point(&r48[i], &w48[i], i, 48);
  std::vector<double> loc, semi;
  // Sharing the radial points with the program removes the radial error from this comparison, so
  // only the angular projections are tested and the tolerance can be tight.
  reference(s.basis, ecp, r48, w48, loc, semi);
  const double scale = largest_abs(semi);
  // An all-zero reference would make the relative tolerance meaningless, so the test stops here
  // instead of going on.
  ASSERT_GT(scale, 0.1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(SL[test::pk(i, j)], semi[i * n + j], 1e-10 * scale) << i << " " << j;
  // The integrals: a 160-point Gauss-Legendre radial rule on (0, 12) bohr.
  std::vector<double> rg, wg;
  gauss_legendre(160, 0.0, 12.0, rg, wg);
  reference(s.basis, ecp, rg, wg, loc, semi);
  const double lscale = largest_abs(loc);
  ASSERT_GT(lscale, 0.1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      EXPECT_NEAR(L[test::pk(i, j)], loc[i * n + j], 1e-10 * lscale) << i << " " << j;
      // Looser than the local check because here the program's 48-point radial rule is measured
      // against a much finer one. The scale is still that of the first semi-local reference,
      // although semi has been overwritten.
      EXPECT_NEAR(SL[test::pk(i, j)], semi[i * n + j], 1e-6 * scale) << i << " " << j;
    }
}

TEST_F(EcpIntegrals, PerAtomMatricesSumToTheTotal) {
  PotentialSystem s;
  const auto ecp = hand_made_potentials();
  const std::size_t U = s.packed();
  // each holds three packed matrices in a row, one per atom, so atom 1 starts at U and atom 2 at 2
  // * U.
  std::vector<double> total(U, 0.0), each(3 * U, 0.0);
  ecp_semilocal_matrix(total.data(), s.basis, ecp.data(), 0);
  ecp_local_matrix(total.data(), s.basis, ecp.data());
  ecp_semilocal_matrix(each.data(), s.basis, ecp.data(), 1);
  ecp_local_matrix_by_atom(each.data(), s.basis, ecp.data(), 1e-12);
  for (std::size_t x = 0; x < U; ++x) {
    // Atom 1 carries no potential, so nothing may be written to its matrix and the comparison is
    // exact.
    EXPECT_EQ(each[U + x], 0.0);
    EXPECT_NEAR(each[x] + each[2 * U + x], total[x], 1e-12);
  }
}

// tr(D V) at the current geometry. Only the lower triangle is stored, so an off-diagonal element
// counts twice. D stays fixed while atoms move, so differences of this value contain the
// derivatives of the integrals alone.
double ecp_energy(const PotentialSystem& s, const std::vector<ecp_atom_rec>& ecp,
                  const std::vector<double>& D) {
  std::vector<double> V(s.packed(), 0.0);
  ecp_semilocal_matrix(V.data(), s.basis, ecp.data(), 0);
  ecp_local_matrix(V.data(), s.basis, ecp.data());
  double e = 0.0;
  for (int i = 0; i < s.nf(); ++i)
    for (int j = 0; j <= i; ++j) e += (i == j ? 1.0 : 2.0) * D[test::pk(i, j)] * V[test::pk(i, j)];
  return e;
}

TEST_F(EcpIntegrals, GradientMatchesFiniteDifferences) {
  PotentialSystem s;
  const auto ecp = hand_made_potentials();
  const auto D = test::random_symmetric(s.nf(), 7);
  std::vector<double> g(9, 0.0);
  ecp_semilocal_grad(g.data(), D.data(), s.basis, ecp.data());
  ecp_local_grad(g.data(), D.data(), s.basis, ecp.data());
  const double scale = largest_abs(g);
  ASSERT_GT(scale, 1e-2);
  for (int x = 0; x < 9; ++x) {
    double& coord = s.mol->coords[x];
    const double keep = coord;
    const double fd = test::central_difference(
        [&](double u) {
          coord = u;
          const double e = ecp_energy(s, ecp, D);
          coord = keep;
          return e;
        },
        keep, 1e-4);
    EXPECT_NEAR(g[x], fd, 1e-8 * scale) << "coordinate " << x;
  }
  // Moving all atoms together, potentials included, changes no integral, so the forces along each
  // axis must cancel.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-11 * scale);
}

TEST_F(EcpIntegrals, OneCentreSProjectionAndEmptyRecords) {
  // An s primitive on the centre projects as exp(-alpha r^2) onto lambda = 0
  // only.
  const double D[3] = {0.0, 0.0, 0.0};
  // Harmonics up to lambda = 3 take 1 + 3 + 5 + 7 = 16 entries, with lambda = 0 first.
  double out[16];
  ecp_project_primitive(out, D, 3, 0, 0, 0.7, 1.3);
  // The radius is 0.7, hence the 0.49 in the exponent.
  EXPECT_NEAR(out[0], std::exp(-1.3 * 0.49), 1e-15);
  for (int k = 1; k < 16; ++k) EXPECT_EQ(out[k], 0.0);
  // Records without core electrons leave the matrix unchanged.
  PotentialSystem s;
  std::vector<ecp_atom_rec> none(3);
  for (auto& r : none) ecp_atom_clear(&r);
  // Non-zero starting values reveal a routine that clears its output as well as one that adds to
  // it. V also serves as the density of the gradient calls below.
  std::vector<double> V(s.packed(), 0.25), g(9, 0.5);
  ecp_semilocal_matrix(V.data(), s.basis, none.data(), 0);
  ecp_local_matrix(V.data(), s.basis, none.data());
  ecp_semilocal_grad(g.data(), V.data(), s.basis, none.data());
  ecp_local_grad(g.data(), V.data(), s.basis, none.data());
  for (double v : V) EXPECT_EQ(v, 0.25);
  for (double v : g) EXPECT_EQ(v, 0.5);
}

// Gradient (semi-local and local) of tr(D U) at the current geometry.
std::vector<double> ecp_gradient(const PotentialSystem& s, const std::vector<ecp_atom_rec>& ecp,
                                 const std::vector<double>& D) {
  std::vector<double> g(9, 0.0);
  ecp_semilocal_grad(g.data(), D.data(), s.basis, ecp.data());
  ecp_local_grad(g.data(), D.data(), s.basis, ecp.data());
  return g;
}

TEST_F(EcpIntegrals, SecondDerivativesMatchDifferencesOfTheGradient) {
  PotentialSystem s;
  const auto ecp = hand_made_potentials();
  const auto D = test::random_symmetric(s.nf(), 11);
  // Packed lower triangle of the 9 x 9 matrix over the coordinates: 9 * 10 / 2 = 45 elements.
  std::vector<double> H(45, 0.0);
  ecp_semilocal_deriv2(H.data(), D.data(), s.basis, ecp.data());
  ecp_local_deriv2(H.data(), D.data(), s.basis, ecp.data());
  const double scale = largest_abs(H);
  ASSERT_GT(scale, 1e-2);
  for (int x = 0; x < 9; ++x) {
    double& coord = s.mol->coords[x];
    const double keep = coord;
    for (int y = 0; y < 9; ++y) {
      const double fd = test::central_difference(
          [&](double u) {
            coord = u;
            const double v = ecp_gradient(s, ecp, D)[y];
            coord = keep;
            return v;
          },
          keep, 1e-4);
      // Packed storage needs the larger index first: x = 2, y = 5 reads element 5 * 6 / 2 + 2 =
      // 17. The pair x = 5, y = 2 reads it again, so one element is tested by differences in both
      // coordinates.
      const int i = std::max(x, y), j = std::min(x, y);
      EXPECT_NEAR(H[i * (i + 1) / 2 + j], fd, 1e-7 * scale) << x << " " << y;
    }
  }
}

TEST_F(EcpIntegrals, DerivativeMatricesOfAnAtomBlock) {
  PotentialSystem s;
  const auto ecp = hand_made_potentials();
  const std::size_t U = s.packed();
  // Atoms 1 and 2: atom 0's potential acts on them from outside the block.
  std::vector<double> M(6 * U, 0.0);
  // The last two arguments are the first atom and the number of atoms; the output has three
  // matrices per atom of the block.
  ecp_semilocal_deriv1(M.data(), s.basis, ecp.data(), 1, 2);
  ecp_local_deriv1(M.data(), s.basis, ecp.data(), 1, 2);
  const auto matrix = [&] {
    std::vector<double> V(U, 0.0);
    ecp_semilocal_matrix(V.data(), s.basis, ecp.data(), 0);
    ecp_local_matrix(V.data(), s.basis, ecp.data());
    return V;
  };
  const double scale = largest_abs(M);
  ASSERT_GT(scale, 1e-2);
  for (int q = 0; q < 6; ++q) {
    // The block starts at atom 1, so matrix q belongs to coordinate 3 + q of the molecule.
    double& coord = s.mol->coords[3 + q];
    const double keep = coord;
    std::vector<double> up, down;
    coord = keep + 1e-4;
    up = matrix();
    coord = keep - 1e-4;
    down = matrix();
    coord = keep;
    for (std::size_t x = 0; x < U; ++x)
      EXPECT_NEAR(M[q * U + x], (up[x] - down[x]) / 2e-4, 1e-6 * scale) << q << " " << x;
  }
  // All atoms: traced with a density the matrices give the gradient.
  const auto D = test::random_symmetric(s.nf(), 5);
  std::vector<double> A(9 * U, 0.0);
  ecp_semilocal_deriv1(A.data(), s.basis, ecp.data(), 0, 3);
  ecp_local_deriv1(A.data(), s.basis, ecp.data(), 0, 3);
  const auto g = ecp_gradient(s, ecp, D);
  for (int q = 0; q < 9; ++q) {
    double t = 0.0;
    for (int i = 0; i < s.nf(); ++i)
      for (int j = 0; j <= i; ++j)
        t += (i == j ? 1.0 : 2.0) * D[test::pk(i, j)] * A[q * U + test::pk(i, j)];
    EXPECT_NEAR(t, g[q], 1e-10 * largest_abs(g)) << q;
  }
}

} // namespace
}  // namespace ecp_integrals_test
} // namespace talvero

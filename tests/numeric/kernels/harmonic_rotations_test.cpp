// Real solid-harmonic rotation matrices checked by evaluating the harmonics
// (an independent evaluator from associated Legendre recurrences) at
// rotated points, orthogonality, rotations about z, derivative blocks
// against central differences, and the axial pair factors against their
// closed form.
#include "numeric/kernels/harmonic_rotations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace harmonic_rotations_test {
namespace {

using Vec = std::vector<double>;

// Real solid harmonics of degree l in the order m = 0, +1, -1, ...:
// N r^l P_l^m(z/r) {cos, sin}(m phi), no Condon-Shortley phase, unit mean
// square on the unit sphere. Built from rho^m {cos, sin} = Re/Im (x+iy)^m
// and the solid recurrence Q_l^m = ((2l-1) z Q_{l-1}^m - (l+m-1) r^2 Q_{l-2}^m)/(l-m).
Vec solid_harmonics(int l, const double* p) {
  // r2 is the squared radius. The recurrence keeps it explicit, so the result is a homogeneous
  // polynomial of degree l and needs no division by r, even at the origin.
  const double x = p[0], y = p[1], z = p[2], r2 = x * x + y * y + z * z;
  Vec S(2 * l + 1);
  double re = 1, im = 0; // (x + iy)^m
  for (int m = 0; m <= l; ++m) {
    // dfact becomes (2m-1)!!, the starting value Q_m^m, and stays 1 for m = 0. With q1 = Q_{m+1}^m
    // this seeds the recurrence: for l = 2, m = 0 the seeds are 1 and z, and the step k = 2 gives
    // (3 z^2 - r^2) / 2.
    double dfact = 1;
    for (int i = 1; i <= m; ++i) dfact *= 2 * i - 1;
    double q0 = dfact, q1 = (2 * m + 1) * z * dfact, q = q0;
    // The loop below does not run for l = m or l = m + 1, so q must already hold the right seed in
    // both cases.
    if (l == m + 1) q = q1;
    for (int k = m + 2; k <= l; ++k) {
      const double q2 = ((2 * k - 1) * z * q1 - (k + m - 1) * r2 * q0) / (k - m);
      q0 = q1;
      q1 = q2;
      q = q2;
    }
    double ratio = 1; // (l-m)!/(l+m)!
    for (int i = l - m + 1; i <= l + m; ++i) ratio /= i;
    // The m = 0 harmonic has no cosine/sine partner and loses the factor 2. For l = 1 the norm is
    // sqrt(3) for both m, so S = sqrt(3) (z, x, y).
    const double N = std::sqrt(2.0 * (2 * l + 1) * ratio / (m == 0 ? 2.0 : 1.0));
    if (m == 0) S[0] = N * q;
    else {
      S[2 * m - 1] = N * q * re;
      S[2 * m] = N * q * im;
    }
    // The new real part waits in t because the imaginary part still needs the old re.
    const double t = re * x - im * y;
    im = re * y + im * x;
    re = t;
  }
  return S;
}

// R = Rz(p0) Ry(p1) Rx(p2) with its first and second derivatives in the
// layout of spf_harmonic_tables (R, three first, six second derivatives).
Vec rotation_with_derivatives(const double* pr) {
  auto elem = [](int axis, double t, int d) {
    // d-th derivative of the rotation by t about the axis (column-major).
    double c = std::cos(t), s = std::sin(t);
    // The axis element is constant in t, so it drops to 0 in a derivative, while cosine and sine
    // are replaced by their own derivatives. Only d = 0, 1 and 2 are handled.
    double C = c, S = s, one = 1;
    if (d == 1) C = -s, S = c, one = 0;
    if (d == 2) C = -c, S = -s, one = 0;
    std::array<double, 9> M{};
    // a and b follow the axis cyclically, which fixes the sense of rotation. For axis 2 they are 0
    // and 1, so x turns towards y for positive t.
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    M[axis + 3 * axis] = one;
    M[a + 3 * a] = C;
    M[b + 3 * b] = C;
    M[b + 3 * a] = S;
    M[a + 3 * b] = -S;
    return M;
  };
  auto mul = [](const std::array<double, 9>& A, const std::array<double, 9>& B) {
    std::array<double, 9> C{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) C[i + 3 * j] += A[i + 3 * k] * B[k + 3 * j];
    return C;
  };
  const int axes[3] = {2, 1, 0};
  // Each angle enters just one factor, so a mixed derivative is the product of the separately
  // differentiated factors, with d[k] the order in angle k.
  auto product = [&](const int* d) {
    return mul(mul(elem(axes[0], pr[0], d[0]), elem(axes[1], pr[1], d[1])), elem(axes[2], pr[2], d[2]));
  };
  Vec out;
  const int d0[3] = {0, 0, 0};
  auto push = [&out](const std::array<double, 9>& M) { out.insert(out.end(), M.begin(), M.end()); };
  push(product(d0));
  for (int k = 0; k < 3; ++k) {
    int d[3] = {0, 0, 0};
    d[k] = 1;
    push(product(d));
  }
  // The pairs run through the lower triangle row by row: 00, 10, 11, 20, 21, 22. The derivative
  // test uses the same order to find its blocks.
  const int pi[6] = {0, 1, 1, 2, 2, 2}, pj[6] = {0, 0, 1, 0, 1, 2};
  for (int q = 0; q < 6; ++q) {
    // Counting both members of the pair makes (1, 1) into d = {0, 2, 0}, a true second derivative,
    // and (1, 0) into {1, 1, 0}.
    int d[3] = {0, 0, 0};
    d[pi[q]] += 1;
    d[pj[q]] += 1;
    push(product(d));
  }
  return out;
}

// Output buffers for l = 0 to 3 together with the pointer array the routine takes. ptr refers into
// the vectors of b, so the pointers hold only while this object lives and its vectors are not
// resized.
struct RotationBlocks {
  std::array<Vec, 4> b;
  std::array<double*, 4> ptr;
  explicit RotationBlocks(int order) {
    // One block for the matrix itself, then three first and six second derivatives: 1, 4 or 10
    // blocks for order 0, 1 or 2.
    const int nb = 1 + (order >= 1 ? 3 : 0) + (order >= 2 ? 6 : 0);
    for (int l = 0; l < 4; ++l) {
      // One element beyond the needed size keeps the fill value -77, so a write just past the last
      // block shows up, as does one to a degree that was not requested.
      b[l].assign(static_cast<std::size_t>(nb) * (2 * l + 1) * (2 * l + 1) + 1, -77.0);
      ptr[l] = b[l].data();
    }
  }
};

// Only the product B A can be the identity: six quadratic monomials carry five harmonics, and ten
// cubic ones carry seven. Both tables are column-major, A with monomials as rows and B with
// harmonics as rows.
TEST(HarmonicRotations, TablesAreLeftInverses) {
  double A2[30], B2[30], A3[70], B3[70];
  spf_harmonic_d_tables_init(A2, B2);
  spf_harmonic_f_tables_init(A3, B3);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      double t = 0;
      for (int e = 0; e < 6; ++e) t += B2[i + 5 * e] * A2[e + 6 * j];
      EXPECT_NEAR(t, i == j ? 1.0 : 0.0, 1e-15);
    }
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) {
      double t = 0;
      for (int e = 0; e < 10; ++e) t += B3[i + 7 * e] * A3[e + 10 * j];
      EXPECT_NEAR(t, i == j ? 1.0 : 0.0, 1e-15);
    }
  // The S20 column as listed.
  const double r5 = std::sqrt(5.0);
  // This is sqrt(5) (z^2 - x^2/2 - y^2/2), the value solid_harmonics gives for l = 2, m = 0, with
  // the three squares listed before the mixed products.
  const double s20[6] = {-r5 / 2, -r5 / 2, r5, 0, 0, 0};
  for (int e = 0; e < 6; ++e) EXPECT_DOUBLE_EQ(A2[e], s20[e]);
}

TEST(HarmonicRotations, RotatedHarmonicsAndOrthogonality) {
  std::mt19937 g(21);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  for (int trial = 0; trial < 5; ++trial) {
    const double pr[3] = {u(g), u(g), u(g)};
    const Vec Rd = rotation_with_derivatives(pr);
    RotationBlocks blk(0);
    spf_harmonic_tables(blk.ptr.data(), Rd.data(), 3, 0);
    EXPECT_EQ(blk.b[0][0], 1.0);
    for (int l = 1; l <= 3; ++l) {
      const int d = 2 * l + 1;
      const double* D = blk.ptr[l];
      for (int i = 0; i < d; ++i)
        for (int j = 0; j < d; ++j) {
          // D is stored by rows, so this is the product of rows i and j.
          double t = 0;
          for (int k = 0; k < d; ++k) t += D[d * i + k] * D[d * j + k];
          EXPECT_NEAR(t, i == j ? 1.0 : 0.0, 1e-13) << l;
        }
      for (int pt = 0; pt < 3; ++pt) {
        const double x[3] = {u(g), u(g), u(g)};
        double Rx[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) Rx[i] += Rd[i + 3 * j] * x[j];
        // The points are not normalized. Rotation keeps the radius, so S(R x) = D S(x) must hold
        // for any length of x.
        const Vec Sx = solid_harmonics(l, x), SRx = solid_harmonics(l, Rx);
        for (int mu = 0; mu < d; ++mu) {
          double t = 0;
          for (int nu = 0; nu < d; ++nu) t += D[d * mu + nu] * Sx[nu];
          EXPECT_NEAR(SRx[mu], t, 1e-12) << l << " " << mu;
        }
      }
    }
  }
}

TEST(HarmonicRotations, IdentityAndRotationAboutZ) {
  // The nine derivative matrices stay zero, so the matrix blocks must be the identity and all
  // derivative blocks must vanish.
  Vec Rd(90, 0.0);
  Rd[0] = Rd[4] = Rd[8] = 1;
  RotationBlocks blk(2);
  spf_harmonic_tables(blk.ptr.data(), Rd.data(), 3, 2);
  for (int l = 0; l <= 3; ++l) {
    const int d = 2 * l + 1;
    for (int e = 0; e < 10 * d * d; ++e) {
      const bool diag = e < d * d && e % (d + 1) == 0;
      EXPECT_NEAR(blk.b[l][e], diag ? 1.0 : 0.0, 1e-15) << l << " " << e;
    }
  }
  // About z by phi: pairs (+m, -m) turn by m phi, m = 0 stays.
  const double phi = 0.37, pr[3] = {phi, 0, 0};
  const Vec Rz = rotation_with_derivatives(pr);
  RotationBlocks b0(0);
  spf_harmonic_tables(b0.ptr.data(), Rz.data(), 3, 0);
  for (int l = 2; l <= 3; ++l) {
    const int d = 2 * l + 1;
    const double* D = b0.ptr[l];
    EXPECT_NEAR(D[0], 1.0, 1e-15);
    for (int m = 1; m <= l; ++m) {
      // The cosine member of the pair sits at 2m-1 and the sine member at 2m. Expanding cos(m (a +
      // phi)) puts -sin(m phi) in the cosine row, and expanding the sine puts +sin(m phi) in the
      // sine row.
      const int c = 2 * m - 1, s = 2 * m;
      EXPECT_NEAR(D[d * c + c], std::cos(m * phi), 1e-14);
      EXPECT_NEAR(D[d * s + s], std::cos(m * phi), 1e-14);
      EXPECT_NEAR(D[d * c + s], -std::sin(m * phi), 1e-14);
      EXPECT_NEAR(D[d * s + c], std::sin(m * phi), 1e-14);
    }
  }
}

TEST(HarmonicRotations, DerivativeBlocksMatchCentralDifferences) {
  // With h = 1e-5 the truncation error scales as h^2 = 1e-10 and rounding as about 1e-16 / h =
  // 1e-11, both below the tolerance of 1e-8.
  const double p[3] = {0.4, -0.9, 1.3}, h = 1e-5;
  const Vec Rd = rotation_with_derivatives(p);
  RotationBlocks blk(2);
  spf_harmonic_tables(blk.ptr.data(), Rd.data(), 3, 2);
  const int pi[6] = {0, 1, 1, 2, 2, 2}, pj[6] = {0, 0, 1, 0, 1, 2};
  for (int k = 0; k < 3; ++k) {
    double pp[3] = {p[0], p[1], p[2]}, pm[3] = {p[0], p[1], p[2]};
    pp[k] += h;
    pm[k] -= h;
    const Vec Rp = rotation_with_derivatives(pp), Rm = rotation_with_derivatives(pm);
    RotationBlocks bp(1), bm(1);
    // First order suffices at the shifted angles, since second derivatives are checked by
    // differencing first-derivative blocks.
    spf_harmonic_tables(bp.ptr.data(), Rp.data(), 3, 1);
    spf_harmonic_tables(bm.ptr.data(), Rm.data(), 3, 1);
    for (int l = 0; l <= 3; ++l) {
      const int dd = (2 * l + 1) * (2 * l + 1);
      // First derivative along p_k.
      for (int e = 0; e < dd; ++e)
        EXPECT_NEAR(blk.b[l][dd * (1 + k) + e], (bp.b[l][e] - bm.b[l][e]) / (2 * h), 1e-8) << l;
      // Second derivatives of the pairs containing k, from the first-derivative blocks.
      for (int q = 0; q < 6; ++q) {
        // Selecting on the second member checks each pair once: k = 0 takes q = 0, 1, 3, k = 1
        // takes 2 and 4, and k = 2 takes 5. Block 4 + q is then compared with the difference of
        // block 1 + i.
        if (pj[q] != k) continue;
        const int i = pi[q];
        for (int e = 0; e < dd; ++e)
          EXPECT_NEAR(blk.b[l][dd * (4 + q) + e],
                      (bp.b[l][dd * (1 + i) + e] - bm.b[l][dd * (1 + i) + e]) / (2 * h), 1e-8)
              << l << " q=" << q;
      }
    }
  }
}

TEST(HarmonicRotations, LowLmaxLeavesHigherBlocksUntouched) {
  const double p[3] = {0.2, 0.3, 0.4};
  const Vec Rd = rotation_with_derivatives(p);
  RotationBlocks blk(2);
  spf_harmonic_tables(blk.ptr.data(), Rd.data(), 1, 2);
  for (int l = 2; l <= 3; ++l)
    for (double v : blk.b[l]) EXPECT_EQ(v, -77.0);
  // For l = 1 the ten blocks of 9 fill elements 0 to 89, so element 90 is the guard.
  EXPECT_EQ(blk.b[1][90], -77.0);
  RotationBlocks b0(1);
  // The l = 0 harmonic is constant: its block is 1, its three first derivatives are 0, and element
  // 4 is the guard.
  spf_harmonic_tables(b0.ptr.data(), Rd.data(), 0, 1);
  EXPECT_EQ(b0.b[0][0], 1.0);
  for (int e = 1; e < 4; ++e) EXPECT_EQ(b0.b[0][e], 0.0);
  EXPECT_EQ(b0.b[0][4], -77.0);
  for (double v : b0.b[1]) EXPECT_EQ(v, -77.0);
}

// The closed form with long-double factorials.
double axial_reference(int a, int b, int m) {
  auto f = [](int n) {
    long double r = 1;
    for (int i = 2; i <= n; ++i) r *= i;
    return r;
  };
  auto df = [](int n) { // (2n-1)!!
    long double r = 1;
    for (int i = 1; i <= n; ++i) r *= 2 * i - 1;
    return r;
  };
  const long double v = f(a + b) * std::sqrt(static_cast<long double>((2 * a + 1) * (2 * b + 1))) *
                        df(a) * df(b) / std::sqrt(f(a + m) * f(a - m) * f(b + m) * f(b - m));
  // The sign is (-1)^(a+m). For a = b = 1, m = 0 the magnitude is 2! * 3 = 6 with odd a + m,
  // giving -6; for m = 1 the root in the divisor is 2, giving +3.
  return static_cast<double>((a + m) % 2 ? -v : v);
}

TEST(AxialPairFactors, WorkedValuesAndClosedForm) {
  // Seven entries cover m = 0 to min(a, b) for the largest case, a = b = 6.
  double f[7];
  struct Case {
    int a, b;
    std::vector<double> v;
  };
  const double r5 = std::sqrt(5.0), r15 = std::sqrt(15.0);
  for (const Case& c : {Case{2, 2, {270, -180, 45}}, Case{3, 3, {-31500, 23625, -9450, 1575}},
                        Case{1, 1, {-6, 3}}, Case{1, 2, {-9 * r15, 9 * r5}},
                        Case{2, 1, {9 * r15, -9 * r5}}, Case{3, 0, {-15 * std::sqrt(7.0)}}}) {
    // The routine returns its output pointer, which lets a call be used directly as an argument.
    EXPECT_EQ(spf_axial_pair_factors(f, c.a, c.b), f);
    for (std::size_t m = 0; m < c.v.size(); ++m)
      EXPECT_NEAR(f[m], c.v[m], 1e-12 * std::fabs(c.v[m])) << c.a << c.b << m;
  }
  for (int a = 0; a <= 6; ++a)
    for (int b = 0; b <= 6; ++b) {
      spf_axial_pair_factors(f, a, b);
      double g[7];
      spf_axial_pair_factors(g, b, a);
      for (int m = 0; m <= std::min(a, b); ++m) {
        const double ref = axial_reference(a, b, m);
        EXPECT_NEAR(f[m], ref, 1e-13 * std::fabs(ref)) << a << " " << b << " " << m;
        // Exchanging a and b changes only the sign, and only for odd a + b, as (1, 2) and (2, 1)
        // above show. The comparison is exact, so both orders must round identically.
        EXPECT_EQ(g[m], (a + b) % 2 ? -f[m] : f[m]);
      }
    }
}

} // namespace
}  // namespace harmonic_rotations_test
} // namespace talvero

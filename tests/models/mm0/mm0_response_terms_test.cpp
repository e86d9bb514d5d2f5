// The pair and angle loops of the MM0 response model against finite
// differences, closed forms and translation invariance, and their damped
// r^-6 and Coulomb pair kernels.
#include "models/mm0/mm0_response_terms.hpp"

#include "finite_difference.hpp"
#include "models/mm0/mm0_model.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace talvero::mm0_response_terms_test {
namespace {

using test::central_difference;

// The reader takes a FILE, so the body is wrapped in its group markers and passed through a
// temporary text file. The body must end with a newline, or the closing $end would run into its
// last row. Whatever the reader prints goes into the capture and not into the test log.
std::unique_ptr<mm0data_rec> params(const std::string& body) {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file("$mm0data\n" + body + "$end\n");
  test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

// Every pair and angle term switched on; the listed O-H bond of
// multiplicity 1 has a special entry with the stretch alone.
const char* const kSet = R"(model eq 2 nv 3
type
 O = @8
 H = @1
atom { cq c6 a0 r0 } O 0.6 1.2 1.8 3.6  H 0.3 0.5 1.2 2.4
bond { ro ar b0 b1 b2 roo aoo } O 0 H 1.8 1.1 -0.2 0.05 0.02 1.8 0.9  H 0 H 2.9 0.8 -0.01 0.0 0.0 2.9 0.5  O 0 O 5.2 0.7 -0.02 0.01 0 5.2 0.4
bond { keb ro b0 b1 } O 1 H 1 1.85 -0.1 0.3
ec { h0s h1s h2s h3s h0rrs h1rrs h2rrs h3rrs } H 0 O 0 H 0.02 0.01 0.03 0.004 0.1 0.05 0.02 0.01
)";

// Atom a owns entries 3a to 3a+2, in the order of kZ: O, H, H, then the second O, H, H. Entry 13
// is therefore the y coordinate of atom 4.
const std::vector<double> kDimer = {0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.1, 1.11,
                                    0.3, 0.4, 5.4, 0.3, 1.9, 6.3, 0.1, -0.9, 6.6};
const int kZ[6] = {8, 1, 1, 8, 1, 1};

// Neighbour rows for six atoms in two forms: klist and kmult are the fixed bond lists, two slots
// per atom, while list and mult are found from the distances with L slots per atom. Row i starts
// at i times the width, so a list must be passed with its own width.
struct lists_of {
  std::vector<int> types, list, mult, klist, kmult;
  int L = 0;
};

// Types and lists are derived anew from the coordinates given, so a displaced geometry in a
// difference quotient gets its own neighbours and not those of the reference point.
lists_of make_lists(const mm0data_rec* p, const std::vector<double>& x) {
  lists_of l;
  l.types.assign(6, 0);
  mm0_assign_types(l.types.data(), nullptr, nullptr, kZ, nullptr, p, 6);
  // The molecule lists O1-H2 as a bond of multiplicity 1.
  l.klist = {1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  // Parallel to klist. The bond appears in both rows, slot 0 of atom 0 and slot 2 of atom 1, so
  // either atom finds the other with multiplicity 1.
  l.kmult = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // With null outputs and width 0 the builder returns the row width needed. The arrays are sized
  // from it, and the second call fills them, so both calls must see the same coordinates, types
  // and parameters.
  l.L = mm0_build_neighbours(nullptr, nullptr, nullptr, nullptr, x.data(), l.types.data(), p, 0,
                             2, 6);
  l.list.assign(6 * l.L, -1);
  l.mult.assign(6 * l.L, 0);
  mm0_build_neighbours(l.list.data(), l.mult.data(), nullptr, nullptr, x.data(), l.types.data(),
                       p, l.L, 2, 6);
  return l;
}

// Energy, gradient and Hessian of both loops at x.
double evaluate(const mm0data_rec* p, const std::vector<double>& x, double* g, double* H,
                bool pairs, bool angles) {
  const lists_of l = make_lists(p, x);
  // The caller supplies zeroed g and H; either may be null, as the calls without a Hessian show.
  // All pointers in a refer to locals or arguments that live until the loops return.
  double E = 0.0;
  mm0_term_args a;
  a.energy = &E;
  a.gradient = g;
  a.hessian = H;
  a.coords = x.data();
  a.types = l.types.data();
  a.params = p;
  a.n = 6;
  // The pair loop reads the two-slot bond lists and the angle loop the distance lists. Pointers
  // and width are therefore set together before each call; a stale width would shift every row
  // after the first.
  if (pairs) {
    a.lists = l.klist.data();
    a.mults = l.kmult.data();
    a.width = 2;
    mm0_pair_terms(a);
  }
  if (angles) {
    a.lists = l.list.data();
    a.mults = l.mult.data();
    a.width = l.L;
    mm0_angle_terms(a);
  }
  return E;
}

TEST(Mm0ResponseTerms, LoopsAgreeWithDifferencesAndAreTranslationInvariant) {
  const auto p = params(kSet);
  // One loop is active per pass, so an error in one cannot be cancelled or hidden by the other.
  for (int which = 0; which < 2; ++which) {
    const bool pairs = which == 0, angles = which == 1;
    SCOPED_TRACE(pairs ? "pairs" : "angles");
    // 18 coordinates give 18 * 19 / 2 = 171 entries in the packed lower triangle.
    std::vector<double> g(18, 0.0), H(171, 0.0);
    const double E = evaluate(p.get(), kDimer, g.data(), H.data(), pairs, angles);
    // A term set that matched nothing would give zeros everywhere and pass the comparisons below.
    EXPECT_NE(E, 0.0);
    for (int i : {0, 2, 4, 9, 13}) {
      // One function serves both comparisons: k = -1 returns the energy with coordinate i set to
      // u, and k >= 0 returns component k of the analytic gradient there.
      auto at = [&](double u, int k) {
        std::vector<double> y = kDimer, gg(18, 0.0);
        y[i] = u;
        const double e = evaluate(p.get(), y, gg.data(), nullptr, pairs, angles);
        return k < 0 ? e : gg[k];
      };
      EXPECT_NEAR(g[i], central_difference([&](double u) { return at(u, -1); }, kDimer[i], 1e-4),
                  1e-8)
          << i;
      for (int j : {0, 3, 5, 10, 13, 17}) {
        // The larger index must be the row of the packed triangle: i = 4, j = 10 reads 10 * 11 / 2
        // + 4 = 59.
        const int hi = std::max(i, j), lo = std::min(i, j);
        // The reference is a first difference of the analytic gradient, which loses far fewer
        // digits than a second difference of the energy. It relies on the gradient being right,
        // which the check above covers.
        EXPECT_NEAR(H[hi * (hi + 1) / 2 + lo],
                    central_difference([&](double u) { return at(u, j); }, kDimer[i], 1e-4), 1e-7)
            << i << " " << j;
      }
    }
    // Moving all atoms together leaves the energy unchanged, so the gradient components along each
    // axis must add up to zero.
    for (int k = 0; k < 3; ++k) {
      double s = 0.0;
      for (int a = 0; a < 6; ++a) s += g[3 * a + k];
      EXPECT_NEAR(s, 0.0, 1e-12);
    }
    // Without a Hessian the energy and gradient are the same.
    std::vector<double> g2(18, 0.0);
    // The comparison is exact, so asking for a Hessian may not even change the rounding of the
    // energy or gradient.
    EXPECT_EQ(evaluate(p.get(), kDimer, g2.data(), nullptr, pairs, angles), E);
    for (int k = 0; k < 18; ++k) EXPECT_EQ(g2[k], g[k]);
  }
}

TEST(Mm0ResponseTerms, SpecialStretchEntryAndSkippedDispersion) {
  // Two atoms listed as a bond of multiplicity 1: the stretch alone.
  const auto p = params(kSet);
  const double x[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 1.7};
  const int types[2] = {0, 1}, klist[4] = {1, -1, 0, -1}, kmult[4] = {1, 0, 1, 0};
  double E = 0.0;
  mm0_term_args a;
  a.energy = &E;
  a.coords = x;
  a.types = types;
  a.lists = klist;
  a.mults = kmult;
  a.params = p.get();
  a.width = 2;
  a.n = 2;
  mm0_pair_terms(a);
  // With b0 = -0.1, b1 = 0.3 and ro = 1.85 the stretch is b0 + b1 (r - ro)^2 / r. At r = 1.7 this
  // is -0.1 + 0.3 * 0.0225 / 1.7, about -0.09603.
  EXPECT_NEAR(E, -0.1 + 0.3 * (1.7 - 1.85) * (1.7 - 1.85) / 1.7, 1e-15);
  // Listed with multiplicity 0 (or unlisted) the plain entry: its sech term
  // plus penetration and dispersion, here with c6 = 0 on one side.
  const auto q = params("model eq 2 nv 1\ntype\n O = @8\n H = @1\n"
                        "atom { cq c6 a0 } O 0.5 0 2.0  H 0.4 0.7 2.0\n"
                        "bond { b0 ar ro } O 0 H 0.2 1.0 1.5\n");
  const int k0[4] = {1, -1, 0, -1}, m0[4] = {0, 0, 0, 0};
  a.params = q.get();
  a.mults = m0;
  a.lists = k0;
  // Reset so that the stretch energy of the first call cannot enter the second comparison.
  E = 0.0;
  mm0_pair_terms(a);
  // Here x1 = 0.2 and F = 0.8187, so the sech term is 0.2 * F / (1 + F^2) = 0.0980. Penetration
  // adds 0.2 * 0.0530 = 0.0106, for a total near 0.1086. Dispersion is absent from the expected
  // value because the c6 of O is zero.
  const double r = 1.7, x1 = 1.0 * (r - 1.5), F = std::exp(-x1);
  const double pen = -std::exp(-2.0 * r) * (1.0 / r + 1.0);
  EXPECT_NEAR(E, -0.2 * pen + 0.2 * F / (1.0 + F * F), 1e-14);
  double c6 = -1.0;
  // Starting from -1 shows that the sum replaces the old value: 0 + 0.7 gives 0.7, where adding to
  // it would give -0.3. With no atoms the result is 0, not the previous 0.7.
  mm0_sum_c6(&c6, types, q.get(), 2);
  EXPECT_EQ(c6, 0.7);
  mm0_sum_c6(&c6, types, q.get(), 0);
  EXPECT_EQ(c6, 0.0);
}

// Methanol with out-of-plane terms at C and torsions H-C-O-H; every leg is
// a neighbour by distance (multiplicity 0), with the cut-offs of the radial
// weights well beyond the bonds.
const char* const kFourBodySet = R"(model eq 2
type
 C = @6
 O = @8
 H = @1
atom { r0 } C 6.0  O 5.0  H 1.0
bond { roo aoo } C 0 H 2.0 3.0  C 0 O 2.7 2.0  O 0 H 1.8 3.0
et { h0t h2t } H 0 H 0 O 0 C 0.02 0.3  H 0 H 0 H 0 C 0.01 0.2
ez { h0z h1z h2z h3z h0rz h1rz h2rz h3rz } H 0 C 0 O 0 H 0.01 0.02 -0.01 0.005 0.002 0.001 0 0
)";

const std::vector<double> kMethanol = {0.0,  0.0,  0.0,  2.69, 0.0,   0.0,  3.20, 1.70,  0.3,
                                       -0.7, 1.94, 0.0,  -0.7, -0.97, 1.68, -0.7, -0.97, -1.68};
const int kMethanolZ[6] = {6, 8, 1, 1, 1, 1};

// The same two passes as in make_lists, but without any bond lists, so bonded atoms too are found
// by distance alone.
double four_body(const mm0data_rec* p, const std::vector<double>& x, const int* z, double* g,
                 double* H) {
  std::vector<int> types(6);
  mm0_assign_types(types.data(), nullptr, nullptr, z, nullptr, p, 6);
  const int L = mm0_build_neighbours(nullptr, nullptr, nullptr, nullptr, x.data(), types.data(),
                                     p, 0, 0, 6);
  std::vector<int> list(6 * L), mult(6 * L);
  mm0_build_neighbours(list.data(), mult.data(), nullptr, nullptr, x.data(), types.data(), p, L,
                       0, 6);
  double E = 0.0;
  mm0_term_args a;
  a.energy = &E;
  a.gradient = g;
  a.hessian = H;
  a.coords = x.data();
  a.types = types.data();
  a.lists = list.data();
  a.mults = mult.data();
  a.params = p;
  a.width = L;
  a.n = 6;
  mm0_four_body_terms(a);
  return E;
}

TEST(Mm0ResponseTerms, FourBodyTermsAgreeWithDifferencesAndAtomOrder) {
  const auto p = params(kFourBodySet);
  // The text names neither limit, so 3 is what the reader leaves. A torsion H-C-O-H has three
  // legs, all of multiplicity 0 here, so a smaller limit would drop it.
  EXPECT_EQ(p->centre_zero_max, 3);
  EXPECT_EQ(p->torsion_zero_max, 3);
  std::vector<double> g(18, 0.0), H(171, 0.0);
  const double E = four_body(p.get(), kMethanol, kMethanolZ, g.data(), H.data());
  // Keeps the difference checks from passing on a vanishing energy.
  EXPECT_GT(std::fabs(E), 1e-4);
  // These indices touch C, O, the hydroxyl H and two methyl H atoms, so central and outer
  // positions are both displaced.
  for (int i : {0, 3, 7, 11, 16}) {
    auto at = [&](double u, int k) {
      std::vector<double> y = kMethanol, gg(18, 0.0);
      y[i] = u;
      const double e = four_body(p.get(), y, kMethanolZ, gg.data(), nullptr);
      return k < 0 ? e : gg[k];
    };
    EXPECT_NEAR(g[i], central_difference([&](double u) { return at(u, -1); }, kMethanol[i], 1e-4),
                1e-8)
        << i;
    for (int j : {1, 3, 6, 8, 11, 15, 17}) {
      const int hi = std::max(i, j), lo = std::min(i, j);
      EXPECT_NEAR(H[hi * (hi + 1) / 2 + lo],
                  central_difference([&](double u) { return at(u, j); }, kMethanol[i], 1e-4), 1e-7)
          << i << " " << j;
    }
  }
  for (int k = 0; k < 3; ++k) {
    double s = 0.0;
    for (int a = 0; a < 6; ++a) s += g[3 * a + k];
    EXPECT_NEAR(s, 0.0, 1e-12);
  }
  // Reversed atom order: every term once whichever atom of a central pair
  // comes first.
  std::vector<double> rev(18);
  // Atom a takes the place of atom 5 - a: the order C, O, H, H, H, H becomes H, H, H, H, O, C, and
  // O now precedes C.
  int zr[6];
  for (int a = 0; a < 6; ++a) {
    zr[a] = kMethanolZ[5 - a];
    for (int k = 0; k < 3; ++k) rev[3 * a + k] = kMethanol[3 * (5 - a) + k];
  }
  std::vector<double> gr(18, 0.0);
  // The terms are added in another order, so the energies agree to rounding and not bit for bit.
  EXPECT_NEAR(four_body(p.get(), rev, zr, gr.data(), nullptr), E, 1e-14);
  for (int a = 0; a < 6; ++a)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(gr[3 * (5 - a) + k], g[3 * a + k], 1e-13);
  // No non-bonded leg allowed: nothing is left.
  auto q = params(kFourBodySet);
  // All legs in these lists have multiplicity 0, so a limit of zero rejects each term and the
  // energy is exactly 0.
  q->centre_zero_max = 0;
  q->torsion_zero_max = 0;
  EXPECT_EQ(four_body(q.get(), kMethanol, kMethanolZ, nullptr, nullptr), 0.0);
}

TEST(Mm0ResponseTerms, HessianBlockPlacement) {
  // Atoms 0 and 2 of three: rows of v, columns of u; the diagonal gets M + M^T.
  const double M[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<double> H(45, 0.0);
  mm0_hess_add_block(H.data(), M, 0, 2);
  EXPECT_EQ(H[(6 + 0) * 7 / 2 + 1], 2.0);  // (6, 1) = M[0][1]
  EXPECT_EQ(H[(6 + 2) * 9 / 2 + 0], 7.0);  // (8, 0) = M[2][0]
  std::vector<double> K(45, 0.0);
  // With the atoms exchanged, row 0 and column 7 lie above the diagonal. The value is stored at
  // the mirrored place (7, 0), index 28, which means the block goes in transposed.
  mm0_hess_add_block(K.data(), M, 2, 0);
  EXPECT_EQ(K[(6 + 1) * 8 / 2 + 0], 2.0);  // (7, 0) = M[0][1]
  std::vector<double> D(45, 0.0);
  mm0_hess_add_block(D.data(), M, 1, 1);
  EXPECT_EQ(D[3 * 4 / 2 + 3], 2.0);        // (3, 3) = 2 M[0][0]
  EXPECT_EQ(D[4 * 5 / 2 + 3], 6.0);        // (4, 3) = M[1][0] + M[0][1]
}

TEST(Mm0ResponseTerms, PairKernelsAgainstClosedFormsAndDifferences) {
  const double A[3] = {0.3, -0.2, 0.5}, B[3] = {1.4, 0.6, -0.3};
  const double r = std::sqrt(1.1 * 1.1 + 0.8 * 0.8 + 0.8 * 0.8);
  double v, g[3], h[6];
  mm0_pair_coulomb(&v, g, h, A, B);
  EXPECT_NEAR(v, 1.0 / r, 1e-15);
  mm0_pair_damped_r6(&v, g, h, A, B, 1.3, 5.0);
  // Beyond the cut-off the bare r^-6; without one the Tang-Toennies sum.
  double vb;
  // The separation is (1.1, 0.8, -0.8), so r is about 1.578. A cut-off of 1.0 lies below that, and
  // a cut-off of 0 means that damping applies at every distance.
  mm0_pair_damped_r6(&vb, nullptr, nullptr, A, B, 1.3, 1.0);
  EXPECT_NEAR(vb, std::pow(r, -6.0), 1e-15);
  double tt;
  mm0_pair_damped_r6(&tt, nullptr, nullptr, A, B, 1.3, 0.0);
  // term runs through (1.3 r)^k / k! by recurrence, and the sum takes the ten terms k = 0 to 9.
  double sum = 0.0, term = 1.0;
  for (int k = 0; k <= 9; ++k) {
    sum += term;
    term *= 1.3 * r / (k + 1);
  }
  EXPECT_NEAR(tt, (1.0 - std::exp(-1.3 * r) * sum) / std::pow(r, 6.0), 1e-15);
  // Packed place of each second derivative: xx, xy, yy, xz, yz, zz. The table is symmetric, so
  // both (a, b) and (b, a) are checked against the one stored value.
  const int hi[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
  for (double rc : {0.0, 5.0})
    for (int kernel = 0; kernel < 2; ++kernel) {
      // Only the first point moves, so g and h are derivatives with respect to A. The Coulomb
      // kernel takes no cut-off and is evaluated alike for both values of rc.
      auto eval = [&](const double* P, double* gg, double* hh) {
        double o;
        if (kernel == 0)
          mm0_pair_damped_r6(&o, gg, hh, P, B, 1.3, rc);
        else
          mm0_pair_coulomb(&o, gg, hh, P, B);
        return o;
      };
      eval(A, g, h);
      for (int a = 0; a < 3; ++a) {
        auto val = [&](double u) {
          double P[3] = {A[0], A[1], A[2]};
          P[a] = u;
          return eval(P, nullptr, nullptr);
        };
        EXPECT_NEAR(g[a], central_difference(val, A[a], 1e-4), 1e-9);
        for (int b = 0; b < 3; ++b) {
          auto grad = [&](double u) {
            double P[3] = {A[0], A[1], A[2]}, gg[3];
            P[b] = u;
            eval(P, gg, nullptr);
            return gg[a];
          };
          EXPECT_NEAR(h[hi[a][b]], central_difference(grad, A[b], 1e-4), 1e-8);
        }
      }
    }
}

} // namespace
} // namespace talvero::mm0_response_terms_test

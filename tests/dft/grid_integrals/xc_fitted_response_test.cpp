// Exchange-correlation response of fitted densities: the point contractions
// against full derivative matrices and against differences of the
// functional's own second derivatives, the first-order response against
// central differences of the potential, the second-order response against
// central differences of the first-order one, and the closed-shell,
// linearity and multi-set properties.
#include "dft/grid_integrals/xc_fitted_response.hpp"

#include "../xc_integration_support.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace xc_fitted_response_test {
namespace {

using xc_test::System;

// Entries of the packed second-derivative blocks, written out from the
// layout: one-spin blocks (0,0), (0,1), (0,2), (0,3), (1,1), (1,2), (2,2),
// (1,3), (2,3), (3,3); the alpha-beta block (a0,b0), (a0,b1..3),
// (a1..3,b0), then (a p, b q) at 7 + 3(q - 1) + (p - 1).
int same_spin(int c, int d) {
  // Symmetric, so the order of the arguments does not matter. The packing runs column by column
  // within the gradient part: (2, 2) is entry 6 and comes before (1, 3) at 7.
  static const int t[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 7}, {2, 5, 6, 8}, {3, 7, 8, 9}};
  return t[c][d];
}
// Here the order matters, because p belongs to alpha and q to beta: (1, 2) is entry 10, but (2, 1)
// is entry 8. The last entry, (3, 3), is 7 + 6 + 2 = 15.
int alpha_beta(int p, int q) {
  if (p == 0) return q;
  if (q == 0) return 3 + p;
  return 7 + 3 * (q - 1) + (p - 1);
}

// The blocks hold arbitrary numbers rather than derivatives of a functional, since only the index
// mapping and the sums are tested. The packed product is compared with a plain multiplication by
// an 8 by 8 matrix.
TEST(XcFittedResponse, KernelApplyAgainstFullMatrix) {
  double kaa[10], kab[16], kbb[10];
  for (int e = 0; e < 10; ++e) {
    kaa[e] = std::sin(1.0 + e);
    kbb[e] = std::cos(2.0 + 0.5 * e);
  }
  for (int e = 0; e < 16; ++e) kab[e] = 0.3 * std::sin(0.7 * e + 0.2);
  double M[8][8];
  for (int c = 0; c < 4; ++c)
    for (int d = 0; d < 4; ++d) {
      // Rows and columns 0 to 3 are the alpha components and 4 to 7 the beta ones. The mixed block
      // is written to both off-diagonal corners, which makes M symmetric.
      M[c][d] = kaa[same_spin(c, d)];
      M[4 + c][4 + d] = kbb[same_spin(c, d)];
      M[c][4 + d] = M[4 + d][c] = kab[alpha_beta(c, d)];
    }
  const int n = 3;
  // Each of the n vectors takes eight slots, of which the product uses the first four at most. The
  // remaining slots are filled too, so a wrong stride or range changes the result.
  std::vector<double> xa(8 * n), xb(8 * n);
  for (int i = 0; i < 8 * n; ++i) {
    xa[i] = std::sin(0.9 * i);
    xb[i] = std::cos(1.3 * i);
  }
  for (int g = 0; g < 2; ++g)
    for (int alias = 0; alias < 2; ++alias) {
      // In the second pass alpha and beta inputs are the same array, as a closed-shell caller may
      // pass them.
      const std::vector<double>& yb = alias ? xa : xb;
      std::vector<double> oa(8 * n, 99.0), ob(8 * n, 99.0);
      grid_xc_kernel_apply(oa.data(), ob.data(), xa.data(), yb.data(), kaa, kab, kbb, g, n);
      const int nc = g ? 4 : 1;
      for (int i = 0; i < n; ++i)
        for (int r = 0; r < 8; ++r) {
          // r runs over all eight rows of M; rows below 4 are read from the alpha output, the rest
          // from the beta output.
          const int c = r % 4;
          double* out = r < 4 ? &oa[8 * i + c] : &ob[8 * i + c];
          if (c >= nc) {
            // For a local functional components 1 to 3 must keep the fill value. Slots 4 to 7 of
            // each vector must keep it in both cases.
            EXPECT_EQ(*out, 99.0);
            EXPECT_EQ(r < 4 ? oa[8 * i + 4 + c] : ob[8 * i + 4 + c], 99.0);
            continue;
          }
          double want = 0.0;
          // Columns of gradient components are skipped for a local functional. For a beta column s
          // the component is s - 4, so column 5 reads slot 1 of the beta vector.
          for (int s = 0; s < 8; ++s)
            if (s % 4 < nc) want += M[r][s] * (s < 4 ? xa[8 * i + s] : yb[8 * i + s - 4]);
          EXPECT_NEAR(*out, want, 1e-14) << g << " " << i << " " << r;
          EXPECT_EQ(r < 4 ? oa[8 * i + 4 + c] : ob[8 * i + 4 + c], 99.0);
        }
    }
  std::vector<double> oa(8, 99.0), ob(8, 99.0);
  // With a count of zero nothing may be written, so each pair still adds up to 99 + 99.
  grid_xc_kernel_apply(oa.data(), ob.data(), xa.data(), xb.data(), kaa, kab, kbb, 1, 0);
  for (int q = 0; q < 8; ++q) EXPECT_EQ(oa[q] + ob[q], 198.0);
}

// (T x) x at a point equals the derivative along x of K(rho + e x) x, with
// K the functional's own second derivatives.
TEST(XcFittedResponse, Kernel3ApplyIsDerivativeOfKernel) {
  test::init_runtime(8, 4);
  const double ra[4] = {0.21, 0.05, -0.08, 0.11}, rb[4] = {0.14, -0.03, 0.06, 0.02};
  const int n = 2;
  // Indexed by perturbation, spin and component, where component 0 is the density and 1 to 3 the
  // gradient.
  const double x[2][2][4] = {{{0.01, 0.004, -0.003, 0.002}, {-0.006, 0.001, 0.005, -0.002}},
                             {{0.003, -0.002, 0.001, 0.006}, {0.008, 0.003, -0.004, 0.001}}};
  for (const char* name : {"VWN", "PBE", "BLYP"}) {
    const functional_rec f = xc_test::make_functional(name);
    const int g = f.xc_type > 0;
    xc_deriv_blocks d;
    double ex, ec;
    // Order 3 fills the third-derivative blocks at the undisplaced point. The displaced
    // evaluations further down stop at order 2 and pass null for them.
    xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, d.d3aaa, d.d3aab, d.d3abb,
                       d.d3bbb, ra, rb, &f, 3);
    std::vector<double> xa(8 * n, 0.0), xb(8 * n, 0.0), oa(8 * n), ob(8 * n);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c) {
        // A local functional gets zero gradient components, so the displaced point differs from
        // the original in the density alone.
        xa[8 * i + c] = g || c == 0 ? x[i][0][c] : 0.0;
        xb[8 * i + c] = g || c == 0 ? x[i][1][c] : 0.0;
      }
    // The argument order differs from grid_xc_kernel_apply: here the derivative blocks come first
    // and the outputs follow the inputs.
    grid_xc_kernel3_apply(d.d3aaa, d.d3aab, d.d3abb, d.d3bbb, xa.data(), xb.data(), oa.data(),
                          ob.data(), g, n);
    // The perturbation components are at most 0.01, so the point moves by no more than 1e-5, small
    // against densities of 0.21 and 0.14.
    const double h = 1e-3;
    for (int i = 0; i < n; ++i) {
      double fd[2][4] = {};
      // Visits -1 and +1 only. Adding sgn * k / (2 * h) in both passes builds the central
      // difference without storing either side.
      for (int sgn = -1; sgn <= 1; sgn += 2) {
        double pa[4], pb[4];
        for (int c = 0; c < 4; ++c) {
          pa[c] = ra[c] + sgn * h * xa[8 * i + c];
          pb[c] = rb[c] + sgn * h * xb[8 * i + c];
        }
        xc_deriv_blocks e;
        xc_functional_eval(&ex, &ec, e.d1a, e.d1b, e.d2aa, e.d2ab, e.d2bb, nullptr, nullptr,
                           nullptr, nullptr, pa, pb, &f, 2);
        double ka[8], kb[8];
        // The kernel is taken at the displaced point but applied to the undisplaced vector x. The
        // difference then contains only the change of the kernel.
        grid_xc_kernel_apply(ka, kb, &xa[8 * i], &xb[8 * i], e.d2aa, e.d2ab, e.d2bb, g, 1);
        // For a local functional only component 0 of ka and kb is written, so the others must not
        // be read.
        for (int c = 0; c < (g ? 4 : 1); ++c) {
          fd[0][c] += sgn * ka[c] / (2 * h);
          fd[1][c] += sgn * kb[c] / (2 * h);
        }
      }
      for (int c = 0; c < (g ? 4 : 1); ++c) {
        // The added 1e-3 puts a floor of 1e-9 under the tolerance, for components whose derivative
        // is close to zero.
        EXPECT_NEAR(oa[8 * i + c], fd[0][c], 1e-6 * (1e-3 + std::fabs(fd[0][c]))) << name << c;
        EXPECT_NEAR(ob[8 * i + c], fd[1][c], 1e-6 * (1e-3 + std::fabs(fd[1][c]))) << name << c;
      }
    }
  }
}

// The alpha and beta coefficient vectors of a potential or a response. With several sets or
// perturbations the blocks of nfit entries follow one another.
struct Vectors {
  std::vector<double> a, b;
};

Vectors potential(System& S, const functional_rec& f, const std::vector<double>& ca,
                  const std::vector<double>& cb, int setflag) {
  Vectors v{std::vector<double>(S.nfit), std::vector<double>(S.nfit)};
  double ex, ec;
  // The grid data passed in and the setflag at the end must name the same point set: setflag 1
  // goes with index 0.
  grid_xc_energy_potential(&S.mol, S.fit, S.grid, S.W[setflag ? 0 : 1].data(), ca.data(),
                           cb.data(), v.a.data(), v.b.data(), &ex, &ec, f, 1, 0, setflag);
  return v;
}

Vectors response(System& S, const functional_rec& f, const std::vector<double>& ca,
                 const std::vector<double>& cb, const std::vector<double>& pa,
                 const std::vector<double>& pb, int nsets, int closed, int setflag, int order) {
  // Counts perturbations per set, because ca already spans all sets. Two sets with one
  // perturbation each give 2 * nf / (2 * nf) = 1.
  const int npert = static_cast<int>(pa.size() / ca.size());
  Vectors v{std::vector<double>(pa.size(), -3.0), std::vector<double>(pa.size(), -3.0)};
  // Both loops share one signature, so a single call serves either order; any order other than 1
  // selects the second-order loop.
  auto* loop = order == 1 ? grid_xc_response : grid_xc_response2;
  loop(&S.mol, S.fit, S.grid, S.W[setflag ? 0 : 1].data(), ca.data(), cb.data(), pa.data(),
       pb.data(), v.a.data(), v.b.data(), f, nsets, npert, closed, setflag);
  return v;
}

// Returns x + a * y, taking x.size() entries of y from the given offset. This picks one
// perturbation out of a joined vector without copying it first.
std::vector<double> axpy(const std::vector<double>& x, double a, const std::vector<double>& y,
                         std::size_t offset = 0) {
  std::vector<double> r = x;
  for (std::size_t k = 0; k < x.size(); ++k) r[k] += a * y[offset + k];
  return r;
}

// f = d/de v(c + e p) and g = d/de f(c + e p; p) for two perturbations in
// one call, local and gradient functionals.
TEST(XcFittedResponse, ResponsesAreDerivatives) {
  test::init_runtime(32, 4);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 20, 50, 26, 2.0);
  const int nf = S.nfit;
  const std::vector<double> ca = xc_test::coefficients(S.fit, 0),
                            cb = xc_test::coefficients(S.fit, 1, 0.7);
  std::vector<double> pa = xc_test::perturbation(nf, 0), pb = xc_test::perturbation(nf, 1);
  const std::vector<double> pa1 = xc_test::perturbation(nf, 2), pb1 = xc_test::perturbation(nf, 3);
  // Two perturbations are joined end to end, so perturbation i starts at i * nf. One call then
  // handles both, and each is checked separately.
  pa.insert(pa.end(), pa1.begin(), pa1.end());
  pb.insert(pb.end(), pb1.begin(), pb1.end());
  struct Case {
    const char* name;
    int setflag;
  };
  // The cases use both point sets, with one local and two gradient functionals.
  for (const Case c : {Case{"VWN", 1}, Case{"PBE", 0}, Case{"BLYP", 1}}) {
    const functional_rec f = xc_test::make_functional(c.name);
    const Vectors F = response(S, f, ca, cb, pa, pb, 1, 0, c.setflag, 1);
    const Vectors G = response(S, f, ca, cb, pa, pb, 1, 0, c.setflag, 2);
    const double h = 1e-4;
    for (int i = 0; i < 2; ++i) {
      const std::size_t o = static_cast<std::size_t>(i) * nf;
      // Alpha and beta move together along their own perturbations, since the response of each
      // spin contains contributions from both.
      const Vectors vp = potential(S, f, axpy(ca, h, pa, o), axpy(cb, h, pb, o), c.setflag);
      const Vectors vm = potential(S, f, axpy(ca, -h, pa, o), axpy(cb, -h, pb, o), c.setflag);
      // The single perturbation is cut out because the calls below take its length to mean one
      // perturbation.
      const std::vector<double> qa(pa.begin() + o, pa.begin() + o + nf),
          qb(pb.begin() + o, pb.begin() + o + nf);
      // The density is displaced along q and the response is taken for the same q. Differencing
      // these gives the second-order response with both directions equal.
      const Vectors fp = response(S, f, axpy(ca, h, qa), axpy(cb, h, qb), qa, qb, 1, 0, c.setflag, 1);
      const Vectors fm =
          response(S, f, axpy(ca, -h, qa), axpy(cb, -h, qb), qa, qb, 1, 0, c.setflag, 1);
      // The tolerances below are relative to the largest element over both spins, so small
      // elements are not held to an accuracy that differences cannot give.
      double fmax = 0.0, gmax = 0.0;
      for (int k = 0; k < nf; ++k) {
        fmax = std::max({fmax, std::fabs(F.a[o + k]), std::fabs(F.b[o + k])});
        gmax = std::max({gmax, std::fabs(G.a[o + k]), std::fabs(G.b[o + k])});
      }
      // Ensures that the responses are large enough for the comparison to mean something; with all
      // values near zero it would pass for any result.
      ASSERT_GT(fmax, 1e-3);
      ASSERT_GT(gmax, 1e-4);
      for (int k = 0; k < nf; ++k) {
        EXPECT_NEAR(F.a[o + k], (vp.a[k] - vm.a[k]) / (2 * h), 1e-6 * fmax) << c.name << i << k;
        EXPECT_NEAR(F.b[o + k], (vp.b[k] - vm.b[k]) / (2 * h), 1e-6 * fmax) << c.name << i << k;
        EXPECT_NEAR(G.a[o + k], (fp.a[k] - fm.a[k]) / (2 * h), 1e-6 * gmax) << c.name << i << k;
        EXPECT_NEAR(G.b[o + k], (fp.b[k] - fm.b[k]) / (2 * h), 1e-6 * gmax) << c.name << i << k;
      }
    }
  }
}

// closed != 0: fb = fa exactly and fa equals the open call with equal spins;
// f is linear and g quadratic in the perturbation; two sets in one call equal
// two single-set calls.
TEST(XcFittedResponse, ClosedShellScalingAndSets) {
  test::init_runtime(32, 4);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 12, 26, 6, 2.0);
  const int nf = S.nfit;
  const functional_rec f = xc_test::make_functional("PBE");
  const std::vector<double> c0 = xc_test::coefficients(S.fit, 0),
                            c1 = xc_test::coefficients(S.fit, 2, 0.6);
  const std::vector<double> p0 = xc_test::perturbation(nf, 0), p1 = xc_test::perturbation(nf, 5);
  // Checks x against s times y, element by element. The factor s expresses the expected scaling,
  // and 1 means plain equality.
  auto near = [](const std::vector<double>& x, const std::vector<double>& y, double s,
                 const char* what) {
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t k = 0; k < x.size(); ++k)
      EXPECT_NEAR(x[k], s * y[k], 1e-13 * (1.0 + std::fabs(x[k]))) << what << " " << k;
  };
  for (int order = 1; order <= 2; ++order) {
    // The beta inputs c1 and p1 differ from alpha on purpose. The closed result must match the
    // open call made with c0 and p0 for both spins, so these inputs can have no influence.
    const Vectors closed = response(S, f, c0, c1, p0, p1, 1, 1, 0, order);
    const Vectors open = response(S, f, c0, c0, p0, p0, 1, 0, 0, order);
    EXPECT_EQ(closed.a, closed.b);
    near(closed.a, open.a, 1.0, "closed");
    near(open.b, open.a, 1.0, "open spins");

    const Vectors base = response(S, f, c0, c1, p0, p1, 1, 0, 1, order);
    std::vector<double> q0 = p0, q1 = p1;
    for (double& x : q0) x *= -2.0;
    for (double& x : q1) x *= -2.0;
    const Vectors scaled = response(S, f, c0, c1, q0, q1, 1, 0, 1, order);
    // Scaling the perturbation by -2 scales the linear response by -2 and the quadratic one by 4.
    // The negative factor also tests the sign.
    const double s = order == 1 ? -2.0 : 4.0;
    near(scaled.a, base.a, s, "scaled a");
    near(scaled.b, base.b, s, "scaled b");
    const std::vector<double> zero(nf, 0.0);
    const Vectors none = response(S, f, c0, c1, zero, zero, 1, 0, 1, order);
    // Without a perturbation every term vanishes, so exact zeros are required and the -3 fill must
    // be gone.
    for (int k = 0; k < nf; ++k) EXPECT_EQ(none.a[k] + none.b[k], 0.0);

    // The second set is the first with its spins exchanged. Each array holds set 0 followed by set
    // 1, so entries from nf on belong to the swapped system.
    std::vector<double> A = c0, B = c1, PA = p0, PB = p1;
    A.insert(A.end(), c1.begin(), c1.end());
    B.insert(B.end(), c0.begin(), c0.end());
    PA.insert(PA.end(), p1.begin(), p1.end());
    PB.insert(PB.end(), p0.begin(), p0.end());
    const Vectors both = response(S, f, A, B, PA, PB, 2, 0, 1, order);
    const Vectors s1 = response(S, f, c1, c0, p1, p0, 1, 0, 1, order);
    for (int k = 0; k < nf; ++k) {
      // Compared to within a few units in the last place, a far tighter test than the 1e-13 used
      // above: a set must not notice that another one shares its call.
      EXPECT_DOUBLE_EQ(both.a[k], base.a[k]);
      EXPECT_DOUBLE_EQ(both.b[k], base.b[k]);
      EXPECT_DOUBLE_EQ(both.a[nf + k], s1.a[k]);
      EXPECT_DOUBLE_EQ(both.b[nf + k], s1.b[k]);
    }
  }
}

// Kept ground-state derivatives: the filling call and the later calls (new
// perturbations) equal the plain response exactly, whether all points fit,
// only some, or none; a local and a gradient functional, open and closed.
TEST(XcFittedResponse, KeptKernelsGiveThePlainResponse) {
  test::init_runtime(32, 4);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 12, 26, 6, 2.0);
  const int nf = S.nfit;
  const std::vector<double> ca = xc_test::coefficients(S.fit, 0),
                            cb = xc_test::coefficients(S.fit, 1, 0.7);
  std::vector<double> pa = xc_test::perturbation(nf, 0), pb = xc_test::perturbation(nf, 1);
  const std::vector<double> pa1 = xc_test::perturbation(nf, 2), pb1 = xc_test::perturbation(nf, 3);
  pa.insert(pa.end(), pa1.begin(), pa1.end());
  pb.insert(pb.end(), pb1.begin(), pb1.end());
  const std::vector<double> qa = xc_test::perturbation(nf, 4), qb = xc_test::perturbation(nf, 5);
  // The full capacity is the size of point set 0, the one that setflag 1 selects in both the plain
  // and the kept calls.
  const std::int64_t points = S.grid->npoints[0];
  for (const char* name : {"VWN", "PBE"})
    for (int closed = 0; closed < 2; ++closed)
      for (const std::int64_t capacity : {points, points / 3, std::int64_t{0}}) {
        SCOPED_TRACE(std::string(name) + " closed " + std::to_string(closed) + " capacity " +
                     std::to_string(capacity));
        const functional_rec f = xc_test::make_functional(name);
        // One record more than the capacity, so the buffer is not empty and has a valid address
        // even when the capacity is zero.
        std::vector<double> store(grid_xc_kernel_keep_len * (capacity + 1));
        // Declared outside the loop over calls, because the kept data must survive from one call
        // to the next. The test sets only the buffer and its capacity, and reads filled and count
        // back.
        grid_xc_kernel_keep keep;
        keep.data = store.data();
        keep.capacity = capacity;
        // Call 0 fills the store, call 1 reuses it with another perturbation, and call 2 returns
        // to the first pair. The ground state ca, cb stays the same throughout, as the stored
        // derivatives depend on it.
        for (int call = 0; call < 3; ++call) {
          const std::vector<double>& xa = call == 1 ? qa : pa;
          const std::vector<double>& xb = call == 1 ? qb : pb;
          // Two perturbations in calls 0 and 2 but one in call 1, so the store cannot depend on
          // how many there were when it was filled.
          const int npert = static_cast<int>(xa.size() / nf);
          const Vectors want = response(S, f, ca, cb, xa, xb, 1, closed, 1, 1);
          Vectors got{std::vector<double>(xa.size(), -3.0), std::vector<double>(xa.size(), -3.0)};
          grid_xc_response_kept(&S.mol, S.fit, S.grid, S.W[0].data(), ca.data(), cb.data(),
                                xa.data(), xb.data(), got.a.data(), got.b.data(), f, npert,
                                closed, 1, &keep);
          // Equality is exact, because a stored derivative must be the same number that the plain
          // call computes. This also holds for points beyond the capacity, which are not in the
          // store.
          EXPECT_EQ(got.a, want.a) << call;
          EXPECT_EQ(got.b, want.b) << call;
          // The filled mark is set even when the capacity is zero and no point was kept.
          EXPECT_EQ(keep.filled, 1);
          // All three capacities are at most the number of points, so the store is always used up:
          // a third of the points at points / 3, none at 0.
          EXPECT_EQ(keep.count, capacity);
        }
      }
}

} // namespace
}  // namespace xc_fitted_response_test
} // namespace talvero

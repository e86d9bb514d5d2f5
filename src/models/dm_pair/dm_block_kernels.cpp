// Pair contributions to the DM atom blocks: one value formula, evaluated on
// nested forward-mode numbers seeded for each kernel's derivatives.
#include "models/dm_pair/dm_block_kernels.hpp"

#include "models/dm_pair/dm_pair_jet.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {
namespace {

using dm_jet::Jet;

// Multiplicity of the packed entries in the trace product.
constexpr double kMu[10] = {1, 2, 1, 2, 2, 1, 2, 2, 2, 1};

// Pair coordinates in one list: t, th_a, th_b, q_z, q_x, q_y. A plain end a
// has no angle (index 1 unused).
constexpr int kNumVars = 6;

// Inputs of the value formula at the derivative type T.
template <class T> struct PairIn {
  // ca and sa are assigned only for a flagged pair; code working on a plain end a must not read
  // them.
  T t, ca, sa, cb, sb;
  // Ordered z, x, y like the p functions of a block, so q pairs with ub index by index.
  T q[3];
  // R_a - R_b in x, y, z order, unlike q; pair_blocks_t does the reordering.
  T d[3];
};

// What one nesting level of T differentiates along.
enum class Seed { cart, coords, dir };
// Entry L of a seed list describes nesting level L of T, counted from the outermost Jet. The
// kernels read their results in the same order, so for {cart, coords} the entry F.d[k].d[c] has k
// Cartesian and c a coordinate. Changing the list without the Jet type and the read-out mixes up
// derivatives.
struct LevelSeed {
  Seed kind;
  // Borrowed, and left null by the callers for the other two kinds; it must point to kNumVars
  // values.
  const double* dir; // for Seed::dir: a step over the six pair coordinates
};

// The coordinate of component k of a Seed::coords level.
int coord_of(bool two, int k) { return two ? k : (k == 0 ? 0 : 2); }

// Builds the formula's inputs as values plus one unit derivative per seeded variable and level.
// With nlev = 0 it yields plain values. The component count of level L in T must match its seed: 3
// for cart, nc for coords, 1 for dir.
template <class T>
PairIn<T> seed_inputs(bool two, double t, const double* cs_a, const double* cs_b, const double* q,
                      const double* Ra, const double* Rb, const LevelSeed* lev, int nlev) {
  PairIn<T> in;
  T var[kNumVars];
  var[0] = T(t);
  // Both angles start at zero because they are increments on the given (cos, sin) pairs; the
  // absolute angles are never needed.
  var[1] = T(0.0);
  var[2] = T(0.0);
  for (int k = 0; k < 3; ++k) {
    // q is null for a plain end a, so it may be dereferenced only when two is set.
    var[3 + k] = T(two ? q[k] : 0.0);
    in.d[k] = T(Ra[k] - Rb[k]);
  }
  // Must agree with the NC template argument of the coordinate kernels, 2 or 6, since k below
  // indexes the derivative slots of the level.
  const int nc = two ? 6 : 2;
  for (int L = 0; L < nlev; ++L) {
    switch (lev[L].kind) {
    case Seed::cart:
      // The units are added to d with a plus sign, which makes the results derivatives over R_a.
      // They accumulate over levels: with two cart levels, d[0] carries a unit on each, and their
      // product gives the second derivative.
      for (int k = 0; k < 3; ++k) in.d[k] += dm_jet::unit<T>(L, k);
      break;
    case Seed::coords:
      for (int k = 0; k < nc; ++k) var[coord_of(two, k)] += dm_jet::unit<T>(L, k);
      break;
    case Seed::dir:
      // One derivative slot carries the whole step, so the result is the derivative along dir
      // rather than one per coordinate. Zero entries add nothing and are skipped.
      for (int v = 0; v < kNumVars; ++v)
        if (lev[L].dir[v] != 0.0) var[v] += lev[L].dir[v] * dm_jet::unit<T>(L, 0);
      break;
    }
  }
  in.t = var[0];
  for (int k = 0; k < 3; ++k) in.q[k] = var[3 + k];
  // cos and sin of th0 + delta from the given (cos, sin) of th0.
  auto angle = [](T& c, T& s, const T& delta, const double* cs0) {
    // delta has value zero and only derivative parts, so the values of c and s come out as the
    // given pair while the addition theorem supplies derivatives of every nested order.
    T cd, sd;
    dm_jet::cos_sin(cd, sd, delta);
    c = cs0[0] * cd - cs0[1] * sd;
    s = cs0[1] * cd + cs0[0] * sd;
  };
  // A plain end a passes the same pair for both ends, but its cs_a is not used here.
  if (two) angle(in.ca, in.sa, var[1], cs_a);
  angle(in.cb, in.sb, var[2], cs_b);
  return in;
}

// The pair's blocks: Ba (1 value, or 10 when two) and Bb (10 values).
template <class T> void pair_blocks_t(const PairIn<T>& in, bool two, T* Ba, T* Bb) {
  // Infinite or undefined for coincident atoms; there is no guard.
  const T rinv = dm_jet::inv_sqrt(in.d[0] * in.d[0] + in.d[1] * in.d[1] + in.d[2] * in.d[2]);
  // Reorders x, y, z to z, x, y: d = (0, 0, 2) gives rinv = 0.5 and ub = (1, 0, 0).
  const T ub[3] = {in.d[2] * rinv, in.d[0] * rinv, in.d[1] * rinv};
  const T t2 = in.t * in.t;
  T hb[4] = {in.cb, in.sb * ub[0], in.sb * ub[1], in.sb * ub[2]};
  int m = 0;
  // Row-wise lower triangle, which fixes the packed order ss, zs, zz, xs and so on that p below
  // relies on.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) Bb[m++] = t2 * (hb[i] * hb[j]);
  // Only Ba[0] is written for a plain end a. The other nine entries stay unset, so callers have to
  // limit what they read.
  if (!two) {
    Ba[0] = t2;
    return;
  }
  // The p part has the opposite sign to hb because each hybrid points at the other atom.
  T ha[4] = {in.ca, -(in.sa * ub[0]), -(in.sa * ub[1]), -(in.sa * ub[2])};
  m = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) Ba[m++] = t2 * (ha[i] * ha[j]);
  const T g = in.q[0] * ub[0] + in.q[1] * ub[1] + in.q[2] * ub[2];
  const T g2 = g * g;
  T qp[3];
  // Splits q into its part along the bond, g, and the remainder across it; both depend on the
  // geometry through ub.
  for (int k = 0; k < 3; ++k) qp[k] = in.q[k] - g * ub[k];
  // Starts at 1 because the s function takes no part in the pi block, so entries 0, 1, 3 and 6 are
  // left as they are.
  for (int i = 1; i < 4; ++i)
    for (int j = 1; j <= i; ++j) {
      // With ub = (1, 0, 0) and q = (2, 3, 0), g2 is 4 and qp is (0, 3, 0): zz gets 0 - 4 + 4 = 0,
      // xx gets 9 + 4 = 13 and yy gets 4.
      T pi = qp[i - 1] * qp[j - 1] - g2 * (ub[i - 1] * ub[j - 1]);
      if (i == j) pi += g2;
      // Packed position of row i, column j: i = 2, j = 1 gives 4, the xz entry.
      const int p = i * (i + 1) / 2 + j;
      // Added on top of the hybrid products, so both blocks must already be filled. The two ends
      // receive the same pi block.
      Ba[p] += pi;
      Bb[p] += pi;
    }
}

// F = W_a . B_a + W_b . B_b (a null weight counts as zero).
template <class T>
T pair_weighted_t(const PairIn<T>& in, bool two, const double* Wa, const double* Wb) {
  // For a plain end a only Ba[0] gets a value, hence the test of two before the ten-entry Wa is
  // used below.
  T Ba[10], Bb[10];
  pair_blocks_t(in, two, Ba, Bb);
  T F(0.0);
  for (int m = 0; m < 10; ++m) {
    // The weights are plain doubles, so they scale values and derivatives alike. kMu counts an
    // off-diagonal entry twice, as the full matrix trace would.
    if (Wb && Wb[m] != 0.0) F += (kMu[m] * Wb[m]) * Bb[m];
    if (two && Wa && Wa[m] != 0.0) F += (kMu[m] * Wa[m]) * Ba[m];
  }
  // The single value of a plain atom has no off-diagonal partner and needs no multiplicity.
  if (!two && Wa && Wa[0] != 0.0) F += Wa[0] * Ba[0];
  return F;
}

// Steps of the two kinds in the six-coordinate list.
void step_vars(double* v, const dm_pair1_step& s) {
  v[0] = s.dt;
  // The angle of end a and q do not exist for this kind; explicit zeros make the Seed::dir loop
  // pass over them.
  v[1] = 0.0;
  v[2] = s.dth;
  v[3] = v[4] = v[5] = 0.0;
}
void step_vars(double* v, const dm_pair2_step& s) {
  v[0] = s.dt;
  v[1] = s.dth_a;
  v[2] = s.dth_b;
  for (int k = 0; k < 3; ++k) v[3 + k] = s.dq[k];
}

// The two kinds behind one interface.
struct Pair {
  // Holds borrowed pointers only, so the coordinates and positions behind it must outlive the
  // kernel call. two decides which of them are read and how many values Ba has.
  bool two;
  double t;
  const double* cs_a;
  const double* cs_b;
  const double* q;
  const double* Ra;
  const double* Rb;
};
Pair pair_of(const dm_pair1_coords& c, const double* Ra, const double* Rb) {
  // c.cs stands in for both ends, although only the cs_b copy is read when two is false.
  return {false, c.t, c.cs, c.cs, nullptr, Ra, Rb};
}
Pair pair_of(const dm_pair2_coords& c, const double* Ra, const double* Rb) {
  return {true, c.t, c.cs_a, c.cs_b, c.q, Ra, Rb};
}
// The list's backing array lives only for the duration of the call, which suffices because
// seed_inputs keeps no pointer to it.
template <class T> PairIn<T> inputs(const Pair& p, std::initializer_list<LevelSeed> lev) {
  return seed_inputs<T>(p.two, p.t, p.cs_a, p.cs_b, p.q, p.Ra, p.Rb, lev.begin(),
                        static_cast<int>(lev.size()));
}

// Packed lower triangle of a 3 x 3 from the symmetric accessor f(i, j).
template <class F> void packed3(double* h, F&& f) {
  // Calls f with i >= j only, in the order xx, yx, yy, zx, zy, zz.
  int m = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) h[m++] = f(i, j);
}

// Coordinate-gradient placement: component k of a coords level.
template <class F> void add_coords(const dm_pair1_coord_out& g, F&& f) {
  *g.t += f(0);
  *g.th += f(1);
}
template <class F> void add_coords(const dm_pair2_coord_out& g, F&& f) {
  *g.t += f(0);
  *g.th_a += f(1);
  *g.th_b += f(2);
  // Components 3 to 5 match coord_of and the layout of the six-coordinate list; all three places
  // have to change together.
  for (int k = 0; k < 3; ++k) g.q[k] += f(3 + k);
}
// Assigns instead of adding, unlike add_coords, so a caller summing over pairs has to accumulate
// the result itself.
template <class F> void put_cross(const dm_pair1_cross_out& G, F&& f) {
  for (int k = 0; k < 3; ++k) {
    G.G_t[k] = f(k, 0);
    G.G_th[k] = f(k, 1);
  }
}
template <class F> void put_cross(const dm_pair2_cross_out& G, F&& f) {
  for (int k = 0; k < 3; ++k) {
    G.G_t[k] = f(k, 0);
    G.G_th_a[k] = f(k, 1);
    G.G_th_b[k] = f(k, 2);
    for (int l = 0; l < 3; ++l) G.G_q[3 * k + l] = f(k, 3 + l);
  }
}

// ---- generic kernels over the pair kind (NC coordinates) ----

void blocks_k(const Pair& p, double* Ba, double* Bb) {
  // An empty seed list with T = double evaluates the formula without derivatives.
  PairIn<double> in = inputs<double>(p, {});
  double A[10], B[10];
  pair_blocks_t(in, p.two, A, B);
  // Copies one value for a plain end a, since the rest of A is unset and Ba may hold a single
  // double.
  for (int m = 0; m < (p.two ? 10 : 1); ++m) Ba[m] = A[m];
  for (int m = 0; m < 10; ++m) Bb[m] = B[m];
}

// Three directions of ten packed entries each: the derivative of entry 4 over R_a[1] is at 10 * 1
// + 4 = 14. Da may be null, and must be for a plain end a, where A has only one entry set.
void dgeom_k(const Pair& p, double* Da, double* Db) {
  using T = Jet<double, 3>;
  const PairIn<T> in = inputs<T>(p, {{Seed::cart, nullptr}});
  T A[10], B[10];
  pair_blocks_t(in, p.two, A, B);
  for (int k = 0; k < 3; ++k)
    for (int m = 0; m < 10; ++m) {
      Db[10 * k + m] = B[m].d[k];
      if (Da) Da[10 * k + m] = A[m].d[k];
    }
}

// One evaluation of the weighted sum yields all three components, without forming the block
// derivatives separately.
void grad_k(const Pair& p, const double* Wa, const double* Wb, double* g) {
  using T = Jet<double, 3>;
  const T F = pair_weighted_t(inputs<T>(p, {{Seed::cart, nullptr}}), p.two, Wa, Wb);
  for (int k = 0; k < 3; ++k) g[k] = F.d[k];
}

// Both levels are seeded with the same three directions, so F.d[i].d[j] is the second derivative
// over R_a[i] and R_a[j]; only the lower triangle is stored.
void hess_k(const Pair& p, const double* Wa, const double* Wb, double* h) {
  using T = Jet<Jet<double, 3>, 3>;
  const T F =
      pair_weighted_t(inputs<T>(p, {{Seed::cart, nullptr}, {Seed::cart, nullptr}}), p.two, Wa, Wb);
  packed3(h, [&](int i, int j) { return F.d[i].d[j]; });
}

// First-order change of the blocks along a step. For a plain end a it is 2 t dt: t = 0.5 and dt =
// 0.1 give 0.1.
void dcoord_k(const Pair& p, const double* dir, double* Ba, double* Bb) {
  using T = Jet<double, 1>;
  const PairIn<T> in = inputs<T>(p, {{Seed::dir, dir}});
  T A[10], B[10];
  pair_blocks_t(in, p.two, A, B);
  for (int m = 0; m < (p.two ? 10 : 1); ++m) Ba[m] = A[m].d[0];
  for (int m = 0; m < 10; ++m) Bb[m] = B[m].d[0];
}

// Outer level Cartesian, inner level the step, so d[k].d[0] is the change of the dgeom_k entry
// along the step. Da follows the same null rule as there.
void dgeom_dcoord_k(const Pair& p, const double* dir, double* Da, double* Db) {
  using T = Jet<Jet<double, 1>, 3>;
  const PairIn<T> in = inputs<T>(p, {{Seed::cart, nullptr}, {Seed::dir, dir}});
  T A[10], B[10];
  pair_blocks_t(in, p.two, A, B);
  for (int k = 0; k < 3; ++k)
    for (int m = 0; m < 10; ++m) {
      Db[10 * k + m] = B[m].d[k].d[0];
      if (Da) Da[10 * k + m] = A[m].d[k].d[0];
    }
}

// Bilinear in the two steps, not the second derivative along their sum: for Ba[0] = t^2 the result
// is 2 dt1 dt2, so steps 0.5 and 3 give 3.
void d2coord_k(const Pair& p, const double* dir1, const double* dir2, double* Ba, double* Bb) {
  using T = Jet<Jet<double, 1>, 1>;
  const PairIn<T> in = inputs<T>(p, {{Seed::dir, dir2}, {Seed::dir, dir1}});
  T A[10], B[10];
  pair_blocks_t(in, p.two, A, B);
  for (int m = 0; m < (p.two ? 10 : 1); ++m) Ba[m] = A[m].d[0].d[0];
  for (int m = 0; m < 10; ++m) Bb[m] = B[m].d[0].d[0];
}

template <int NC, class Out>
void coord_grad_k(const Pair& p, const double* Wa, const double* Wb, const Out& g) {
  using T = Jet<double, NC>;
  const T F = pair_weighted_t(inputs<T>(p, {{Seed::coords, nullptr}}), p.two, Wa, Wb);
  add_coords(g, [&](int k) { return F.d[k]; });
}

// Mixed second derivatives: three Cartesian directions outside, NC coordinates inside, which is
// the (k, c) order put_cross expects.
template <int NC, class Out>
void cross_k(const Pair& p, const double* Wa, const double* Wb, const Out& G) {
  using T = Jet<Jet<double, NC>, 3>;
  const T F = pair_weighted_t(inputs<T>(p, {{Seed::cart, nullptr}, {Seed::coords, nullptr}}), p.two,
                              Wa, Wb);
  put_cross(G, [&](int k, int c) { return F.d[k].d[c]; });
}

// The Cartesian gradient differentiated once more along the step, equal to contracting the cross_k
// blocks with that step but without building them.
void grad_dcoord_k(const Pair& p, const double* Wa, const double* Wb, const double* dir,
                   double* g) {
  using T = Jet<Jet<double, 1>, 3>;
  const T F =
      pair_weighted_t(inputs<T>(p, {{Seed::cart, nullptr}, {Seed::dir, dir}}), p.two, Wa, Wb);
  for (int k = 0; k < 3; ++k) g[k] = F.d[k].d[0];
}

// Third order in total. The step is the innermost level, so its single slot is read last.
void hess_dcoord_k(const Pair& p, const double* Wa, const double* Wb, const double* dir,
                   double* h) {
  using T = Jet<Jet<Jet<double, 1>, 3>, 3>;
  const T F = pair_weighted_t(
      inputs<T>(p, {{Seed::cart, nullptr}, {Seed::cart, nullptr}, {Seed::dir, dir}}), p.two, Wa,
      Wb);
  packed3(h, [&](int i, int j) { return F.d[i].d[j].d[0]; });
}

// Coordinate Hessian times the step, needing one inner slot instead of NC. In the example of
// coord_grad_k a step of dt = 1 adds 1.28 to the t entry and -0.96 to the th entry.
template <int NC, class Out>
void coord_hessvec_k(const Pair& p, const double* Wa, const double* Wb, const double* dir,
                     const Out& g) {
  using T = Jet<Jet<double, 1>, NC>;
  const T F =
      pair_weighted_t(inputs<T>(p, {{Seed::coords, nullptr}, {Seed::dir, dir}}), p.two, Wa, Wb);
  add_coords(g, [&](int k) { return F.d[k].d[0]; });
}

// The change of the cross_k blocks along a step, overwritten in the same layout.
template <int NC, class Out>
void cross_dcoord_k(const Pair& p, const double* Wa, const double* Wb, const double* dir,
                    const Out& G) {
  using T = Jet<Jet<Jet<double, 1>, NC>, 3>;
  const T F = pair_weighted_t(
      inputs<T>(p, {{Seed::cart, nullptr}, {Seed::coords, nullptr}, {Seed::dir, dir}}), p.two, Wa,
      Wb);
  put_cross(G, [&](int k, int c) { return F.d[k].d[c].d[0]; });
}

// Third derivative contracted with two steps, leaving one free coordinate; exchanging dir1 and
// dir2 changes the result by rounding at most.
template <int NC, class Out>
void coord_third_k(const Pair& p, const double* Wa, const double* Wb, const double* dir1,
                   const double* dir2, const Out& g) {
  using T = Jet<Jet<Jet<double, 1>, 1>, NC>;
  const T F = pair_weighted_t(
      inputs<T>(p, {{Seed::coords, nullptr}, {Seed::dir, dir2}, {Seed::dir, dir1}}), p.two, Wa, Wb);
  add_coords(g, [&](int k) { return F.d[k].d[0].d[0]; });
}

} // namespace

// ---- one plain and one flagged atom ----

void dm_pair1_blocks(double* Ba, double* Bb, const dm_pair1_coords& c, const double* Ra,
                     const double* Rb) {
  blocks_k(pair_of(c, Ra, Rb), Ba, Bb);
}
void dm_pair1_dgeom(double* D, const dm_pair1_coords& c, const double* Ra, const double* Rb) {
  // The block of the plain atom is t^2 and does not depend on the positions, so it has no
  // geometric derivative to return.
  dgeom_k(pair_of(c, Ra, Rb), nullptr, D);
}
void dm_pair1_grad(const double* Wb, double* g, const dm_pair1_coords& c, const double* Ra,
                   const double* Rb) {
  // No weight for end a is needed in the Cartesian kernels of this kind, because t^2 drops out of
  // every derivative over R_a.
  grad_k(pair_of(c, Ra, Rb), nullptr, Wb, g);
}
void dm_pair1_hess(const double* Wb, double* h, const dm_pair1_coords& c, const double* Ra,
                   const double* Rb) {
  hess_k(pair_of(c, Ra, Rb), nullptr, Wb, h);
}
void dm_pair1_dcoord(double* Ba, double* Bb, const dm_pair1_coords& c, const dm_pair1_step& s,
                     const double* Ra, const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  dcoord_k(pair_of(c, Ra, Rb), v, Ba, Bb);
}
void dm_pair1_dgeom_dcoord(double* D, const dm_pair1_coords& c, const dm_pair1_step& s,
                           const double* Ra, const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  dgeom_dcoord_k(pair_of(c, Ra, Rb), v, nullptr, D);
}
void dm_pair1_d2coord(double* Ba, double* Bb, const dm_pair1_coords& c, const dm_pair1_step& s1,
                      const dm_pair1_step& s2, const double* Ra, const double* Rb) {
  double v1[kNumVars], v2[kNumVars];
  step_vars(v1, s1);
  step_vars(v2, s2);
  d2coord_k(pair_of(c, Ra, Rb), v1, v2, Ba, Bb);
}
void dm_pair1_coord_grad(double Wa, const double* Wb, const dm_pair1_coord_out& g,
                         const dm_pair1_coords& c, const double* Ra, const double* Rb) {
  // Wa is a by-value argument whose address serves as a one-entry weight array for the duration of
  // the call. It matters here because t^2 does depend on t.
  coord_grad_k<2>(pair_of(c, Ra, Rb), &Wa, Wb, g);
}
void dm_pair1_cross(const double* Wb, const dm_pair1_cross_out& G, const dm_pair1_coords& c,
                    const double* Ra, const double* Rb) {
  cross_k<2>(pair_of(c, Ra, Rb), nullptr, Wb, G);
}
void dm_pair1_grad_dcoord(const double* Wb, double* g, const dm_pair1_coords& c,
                          const dm_pair1_step& s, const double* Ra, const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  grad_dcoord_k(pair_of(c, Ra, Rb), nullptr, Wb, v, g);
}
void dm_pair1_hess_dcoord(const double* Wb, double* h, const dm_pair1_coords& c,
                          const dm_pair1_step& s, const double* Ra, const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  hess_dcoord_k(pair_of(c, Ra, Rb), nullptr, Wb, v, h);
}
void dm_pair1_coord_hessvec(double Wa, const double* Wb, const dm_pair1_coord_out& g,
                            const dm_pair1_coords& c, const dm_pair1_step& s, const double* Ra,
                            const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  coord_hessvec_k<2>(pair_of(c, Ra, Rb), &Wa, Wb, v, g);
}
void dm_pair1_cross_dcoord(const double* Wb, const dm_pair1_cross_out& G, const dm_pair1_coords& c,
                           const dm_pair1_step& s, const double* Ra, const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  cross_dcoord_k<2>(pair_of(c, Ra, Rb), nullptr, Wb, v, G);
}
void dm_pair1_coord_third(double Wa, const double* Wb, const dm_pair1_coord_out& g,
                          const dm_pair1_coords& c, const dm_pair1_step& s1,
                          const dm_pair1_step& s2, const double* Ra, const double* Rb) {
  double v1[kNumVars], v2[kNumVars];
  step_vars(v1, s1);
  step_vars(v2, s2);
  coord_third_k<2>(pair_of(c, Ra, Rb), &Wa, Wb, v1, v2, g);
}

// ---- two flagged atoms ----

void dm_pair2_blocks(double* Ba, double* Bb, const dm_pair2_coords& c, const double* Ra,
                     const double* Rb) {
  blocks_k(pair_of(c, Ra, Rb), Ba, Bb);
}
void dm_pair2_dgeom(double* Da, double* Db, const dm_pair2_coords& c, const double* Ra,
                    const double* Rb) {
  dgeom_k(pair_of(c, Ra, Rb), Da, Db);
}
void dm_pair2_grad(const double* Wa, const double* Wb, double* g, const dm_pair2_coords& c,
                   const double* Ra, const double* Rb) {
  grad_k(pair_of(c, Ra, Rb), Wa, Wb, g);
}
void dm_pair2_hess(const double* Wa, const double* Wb, double* h, const dm_pair2_coords& c,
                   const double* Ra, const double* Rb) {
  hess_k(pair_of(c, Ra, Rb), Wa, Wb, h);
}
void dm_pair2_dcoord(double* Ba, double* Bb, const dm_pair2_coords& c, const dm_pair2_step& s,
                     const double* Ra, const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  dcoord_k(pair_of(c, Ra, Rb), v, Ba, Bb);
}
void dm_pair2_dgeom_dcoord(double* Da, double* Db, const dm_pair2_coords& c, const dm_pair2_step& s,
                           const double* Ra, const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  dgeom_dcoord_k(pair_of(c, Ra, Rb), v, Da, Db);
}
void dm_pair2_d2coord(double* Ba, double* Bb, const dm_pair2_coords& c, const dm_pair2_step& s1,
                      const dm_pair2_step& s2, const double* Ra, const double* Rb) {
  double v1[kNumVars], v2[kNumVars];
  step_vars(v1, s1);
  step_vars(v2, s2);
  d2coord_k(pair_of(c, Ra, Rb), v1, v2, Ba, Bb);
}
void dm_pair2_coord_grad(const double* Wa, const double* Wb, const dm_pair2_coord_out& g,
                         const dm_pair2_coords& c, const double* Ra, const double* Rb) {
  // NC = 6 covers t, both angles and the three q components, matching the six targets in g.
  coord_grad_k<6>(pair_of(c, Ra, Rb), Wa, Wb, g);
}
void dm_pair2_cross(const double* Wa, const double* Wb, const dm_pair2_cross_out& G,
                    const dm_pair2_coords& c, const double* Ra, const double* Rb) {
  cross_k<6>(pair_of(c, Ra, Rb), Wa, Wb, G);
}
void dm_pair2_grad_dcoord(const double* Wa, const double* Wb, double* g, const dm_pair2_coords& c,
                          const dm_pair2_step& s, const double* Ra, const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  grad_dcoord_k(pair_of(c, Ra, Rb), Wa, Wb, v, g);
}
void dm_pair2_hess_dcoord(const double* Wa, const double* Wb, double* h, const dm_pair2_coords& c,
                          const dm_pair2_step& s, const double* Ra, const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  hess_dcoord_k(pair_of(c, Ra, Rb), Wa, Wb, v, h);
}
void dm_pair2_coord_hessvec(const double* Wa, const double* Wb, const dm_pair2_coord_out& g,
                            const dm_pair2_coords& c, const dm_pair2_step& s, const double* Ra,
                            const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  coord_hessvec_k<6>(pair_of(c, Ra, Rb), Wa, Wb, v, g);
}
void dm_pair2_cross_dcoord(const double* Wa, const double* Wb, const dm_pair2_cross_out& G,
                           const dm_pair2_coords& c, const dm_pair2_step& s, const double* Ra,
                           const double* Rb) {
  double v[kNumVars];
  step_vars(v, s);
  cross_dcoord_k<6>(pair_of(c, Ra, Rb), Wa, Wb, v, G);
}
void dm_pair2_coord_third(const double* Wa, const double* Wb, const dm_pair2_coord_out& g,
                          const dm_pair2_coords& c, const dm_pair2_step& s1,
                          const dm_pair2_step& s2, const double* Ra, const double* Rb) {
  double v1[kNumVars], v2[kNumVars];
  step_vars(v1, s1);
  step_vars(v2, s2);
  coord_third_k<6>(pair_of(c, Ra, Rb), Wa, Wb, v1, v2, g);
}

// Shifts only R_a and holds the coordinates c fixed, as the Hessian does.
double dm_test_pair2_grad(const double* Wa, const double* Wb, const dm_pair2_coords& c,
                          const double* Ra, const double* Rb) {
  double h[6];
  dm_pair2_hess(Wa, Wb, h, c, Ra, Rb);
  std::printf("exx:\n");
  out_print_matrix(h, 3, 0, 0);
  // A power of two, so forming the step and scaling by its inverse add no rounding of their own.
  const double step = 1.0 / 65536.0;
  double R[3] = {Ra[0], Ra[1], Ra[2]}, worst = 0.0;
  for (int k = 0; k < 3; ++k) {
    double gp[3], gm[3], dq[3], diff[3];
    R[k] = Ra[k] + step;
    dm_pair2_grad(Wa, Wb, gp, c, R, Rb);
    R[k] = Ra[k] - step;
    dm_pair2_grad(Wa, Wb, gm, c, R, Rb);
    // Restores the component before the next one is shifted, so each difference varies a single
    // coordinate.
    R[k] = Ra[k];
    for (int l = 0; l < 3; ++l) {
      // 32768 is 1 / (2 step); it has to change together with step.
      dq[l] = (gp[l] - gm[l]) * 32768.0;
      // Looks up the symmetric entry whichever index is larger: k = 0, l = 2 gives 2 * 3 / 2 + 0 =
      // 3, the zx entry.
      const int p = k >= l ? k * (k + 1) / 2 + l : l * (l + 1) / 2 + k;
      diff[l] = h[p] - dq[l];
    }
    const double m = vec_max_abs(diff, 3);
    worst = m > worst ? m : worst;
    std::printf("max=%5.0e ", m);
    out_print_matrix(dq, 1, -3, 0);
  }
  return worst;
}

} // namespace talvero

// Pair-hybrid atom blocks, coordinate refinement and the developer checks
// of the atom-hybrid block wrappers.
#include "models/dm_pair/dm_blocks_ph.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm_pair/dm_block_kernels.hpp"
#include "models/dm_pair/dm_blocks.hpp"
#include "models/dm_pair/dm_pair_aux.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace {

// The refinement routines write this constant for every angle they produce; unlike t and the pi
// vector, angles are not derived from the blocks or the switch vector.
constexpr double kStartAngle = 1.0471975511965976;

// One pair of the pair-hybrid walk: kernel ends (plain a, flagged b for one
// flagged atom; a = j, b = i otherwise), their block offsets and the index
// of the pair's first coordinate.
struct PhPair {
  int kind, i, j, a, b, off_a, off_b, e, s;
};

// layout 0: atom-hybrid (e from b, +1/+4); otherwise pair-hybrid (e from 0,
// +1/+2/+6). s runs over the switch vector (+1, or +2 for a flagged pair).
template <class F> void walk(const int* flags, int n, int layout, F&& f) {
  // In the pair-hybrid layout no angles are stored in front, so e starts at 0. With flags {1,0,1}
  // the pairs start at e = 0, 2 and 8 there, and at 2, 3 and 7 in the atom-hybrid layout; s is 0,
  // 1 and 3 in both.
  int e = layout == 0 ? dm_count_nonzero(flags, n) : 0, s = 0;
  int off_i = flags[0] ? 10 : 1;
  for (int i = 1; i < n; ++i) {
    int off_j = 0;
    for (int j = 0; j < i; ++j) {
      const bool fi = flags[i] != 0, fj = flags[j] != 0;
      PhPair p{(fi ? 1 : 0) + (fj ? 1 : 0), i, j, j, i, off_j, off_i, e, s};
      if (p.kind == 1 && fj) p.a = i, p.b = j, p.off_a = off_i, p.off_b = off_j;
      f(p);
      // In the pair-hybrid layout a pair carries its own angles: t alone, t and one angle, or t,
      // two angles and three pi components. The atom-hybrid steps must stay the same as those of
      // the walk in dm_blocks.cpp.
      e += layout == 0 ? (p.kind == 2 ? 4 : 1) : (p.kind == 2 ? 6 : 1 + p.kind);
      s += p.kind == 2 ? 2 : 1;
      off_j += fj ? 10 : 1;
    }
    off_i += flags[i] ? 10 : 1;
  }
}

const double* dm_blocks_ph_pos(const double* R, int k) { return R + 3 * k; }

// The pair's own (cos, sin) table: one entry for one flagged atom, two
// (j then i) for a flagged pair.
struct LocalAngles {
  double cs[4];
  LocalAngles(const double* c, const PhPair& p) {
    // The angles follow t directly. Do not build this for a pair of plain atoms: c[e + 1] would
    // then be the next pair's coordinate or lie past the end. For one flagged atom the second half
    // of cs stays unset.
    dm_angle_cos_sin(cs, c + p.e + 1, p.kind == 2 ? 2 : 1);
  }
};

void add_ends(double* B, const PhPair& p, const double* Ba, const double* Bb) {
  if (p.kind == 1)
    B[p.off_a] += Ba[0];
  else
    vec_add(B + p.off_a, Ba, 10);
  vec_add(B + p.off_b, Bb, 10);
}

} // namespace

void dm_blocks_ph(double* B, const double* c, const double* R, const int* flags, int n) {
  if (n < 1) return;
  vec_fill(B, dm_block_length(flags, n), 0.0);
  walk(flags, n, 1, [&](const PhPair& p) {
    const double t = c[p.e];
    if (p.kind == 0) {
      B[p.off_a] += t * t;
      B[p.off_b] += t * t;
      return;
    }
    // Built only after the plain pair has returned, since that pair has no angle to read. For a
    // flagged pair a.cs belongs to atom j and a.cs + 2 to atom i, matching the ends a and b.
    const LocalAngles a(c, p);
    double Ba[10], Bb[10];
    if (p.kind == 1)
      dm_pair1_blocks(Ba, Bb, {t, a.cs}, dm_blocks_ph_pos(R, p.a), dm_blocks_ph_pos(R, p.b));
    else
      dm_pair2_blocks(Ba, Bb, {t, a.cs, a.cs + 2, c + p.e + 3}, dm_blocks_ph_pos(R, p.a), dm_blocks_ph_pos(R, p.b));
    add_ends(B, p, Ba, Bb);
  });
}

// The step dc uses the pair-hybrid layout of c, so the same offsets from p.e pick the value and
// its step: angles at +1 and +2, the pi vector at +3.
void dm_blocks_dcoord_ph(double* dB, const double* c, const double* dc, const double* R,
                         const int* flags, int n) {
  if (n < 1) return;
  vec_fill(dB, dm_block_length(flags, n), 0.0);
  walk(flags, n, 1, [&](const PhPair& p) {
    const double t = c[p.e];
    if (p.kind == 0) {
      dB[p.off_a] += 2.0 * t * dc[p.e];
      dB[p.off_b] += 2.0 * t * dc[p.e];
      return;
    }
    const LocalAngles a(c, p);
    double Ba[10], Bb[10];
    if (p.kind == 1)
      dm_pair1_dcoord(Ba, Bb, {t, a.cs}, {dc[p.e], dc[p.e + 1]}, dm_blocks_ph_pos(R, p.a), dm_blocks_ph_pos(R, p.b));
    else
      dm_pair2_dcoord(Ba, Bb, {t, a.cs, a.cs + 2, c + p.e + 3},
                      {dc[p.e], dc[p.e + 1], dc[p.e + 2], dc + p.e + 3}, dm_blocks_ph_pos(R, p.a), dm_blocks_ph_pos(R, p.b));
    add_ends(dB, p, Ba, Bb);
  });
}

// No coordinate is shared between pairs here, so each slot of gc gets its share from exactly one
// pair. An atom with several partners has a separate angle, and a separate angle gradient, for
// each of them.
void dm_blocks_coord_grad_ph(const double* W, double* gc, const double* c, const double* R,
                             const int* flags, int n) {
  if (n < 2) return;
  walk(flags, n, 1, [&](const PhPair& p) {
    const double t = c[p.e];
    if (p.kind == 0) {
      gc[p.e] += 2.0 * t * (W[p.off_a] + W[p.off_b]);
      return;
    }
    const LocalAngles a(c, p);
    if (p.kind == 1)
      dm_pair1_coord_grad(W[p.off_a], W + p.off_b, {gc + p.e, gc + p.e + 1}, {t, a.cs}, dm_blocks_ph_pos(R, p.a),
                          dm_blocks_ph_pos(R, p.b));
    else
      dm_pair2_coord_grad(W + p.off_a, W + p.off_b,
                          {gc + p.e, gc + p.e + 1, gc + p.e + 2, gc + p.e + 3},
                          {t, a.cs, a.cs + 2, c + p.e + 3}, dm_blocks_ph_pos(R, p.a), dm_blocks_ph_pos(R, p.b));
  });
}

void dm_blocks_coord_hessvec_ph(const double* W, double* gc, const double* c, const double* dc,
                                const double* R, const int* flags, int n) {
  if (n < 2) return;
  walk(flags, n, 1, [&](const PhPair& p) {
    const double t = c[p.e];
    if (p.kind == 0) {
      // The second derivative of t^2 is 2, so t itself drops out and only its step remains.
      gc[p.e] += 2.0 * dc[p.e] * (W[p.off_a] + W[p.off_b]);
      return;
    }
    const LocalAngles a(c, p);
    if (p.kind == 1)
      dm_pair1_coord_hessvec(W[p.off_a], W + p.off_b, {gc + p.e, gc + p.e + 1}, {t, a.cs},
                             {dc[p.e], dc[p.e + 1]}, dm_blocks_ph_pos(R, p.a), dm_blocks_ph_pos(R, p.b));
    else
      dm_pair2_coord_hessvec(
          W + p.off_a, W + p.off_b, {gc + p.e, gc + p.e + 1, gc + p.e + 2, gc + p.e + 3},
          {t, a.cs, a.cs + 2, c + p.e + 3}, {dc[p.e], dc[p.e + 1], dc[p.e + 2], dc + p.e + 3},
          dm_blocks_ph_pos(R, p.a), dm_blocks_ph_pos(R, p.b));
  });
}

namespace {

// The pi vector of a flagged pair from the two atoms' blocks without the
// pair's own share (P_j, P_i) and the pi order v.
void refine_pi(double* q, const double* B, const PhPair& p, const double* Pj, const double* Pi,
               const double* R, double v) {
  double M[10];
  // What remains of both atoms' blocks without this pair is summed. Entries of 0.9 and 0.8 with
  // own shares of 0.2 and 0.1 give 0.7 + 0.7 = 1.4. This removes the pair only if B contains its
  // share at the coordinates that produced Pj and Pi.
  for (int m = 0; m < 10; ++m) M[m] = (B[p.off_a + m] - Pj[m]) + (B[p.off_b + m] - Pi[m]);
  dm_pi_guess(M, q, dm_blocks_ph_pos(R, p.j), dm_blocks_ph_pos(R, p.i), v);
}

} // namespace

// Builds new coordinates y from the blocks B, the old coordinates c and the switch vector S. y
// must not overlap c: the angles of y are written before those of c are read, and the pair shares
// below need the old values.
void dm_coord_refine_ah(const double* B, double* y, const double* c, const double* S,
                        const double* R, const int* flags, int n) {
  if (n < 1) return;
  const int b = dm_count_nonzero(flags, n);
  for (int k = 0; k < b; ++k) y[k] = kStartAngle;
  MemDoubles cs(2 * b);
  dm_angle_cos_sin(cs.data(), c, b);
  // Ranks of the atoms among the flagged atoms.
  std::vector<int> rank(n);
  // The rank finds an atom's angle pair in cs. Plain atoms get -1, which is never used as an index
  // because only flagged pairs look it up.
  for (int a = 0, r = 0; a < n; ++a) rank[a] = flags[a] ? r++ : -1;
  walk(flags, n, 0, [&](const PhPair& p) {
    // S holds the square of the pair value, so 0.81 gives t = 0.9. A negative entry would give
    // NaN.
    y[p.e] = std::sqrt(S[p.s]);
    if (p.kind != 2) return;
    double Pj[10], Pi[10];
    // The pair's share is evaluated at the old coordinates c, not at the values just written to y.
    dm_pair2_blocks(Pj, Pi,
                    {c[p.e], cs.data() + 2 * rank[p.j], cs.data() + 2 * rank[p.i], c + p.e + 1},
                    dm_blocks_ph_pos(R, p.j), dm_blocks_ph_pos(R, p.i));
    // The second switch entry exists only for a flagged pair, so it may be read only after the
    // return above.
    refine_pi(y + p.e + 1, B, p, Pj, Pi, R, S[p.s + 1]);
  });
}

// Same refinement for the pair-hybrid layout. Every coordinate belongs to a pair here, so a single
// atom leaves nothing to write, whereas dm_coord_refine_ah still sets its angle. y must not
// overlap c, because y[p.e] is written before c[p.e] is read.
void dm_coord_refine_ph(const double* B, double* y, const double* c, const double* S,
                        const double* R, const int* flags, int n) {
  if (n < 2) return;
  walk(flags, n, 1, [&](const PhPair& p) {
    y[p.e] = std::sqrt(S[p.s]);
    if (p.kind == 1) y[p.e + 1] = kStartAngle;
    if (p.kind != 2) return;
    const LocalAngles a(c, p);
    double Pj[10], Pi[10];
    dm_pair2_blocks(Pj, Pi, {c[p.e], a.cs, a.cs + 2, c + p.e + 3}, dm_blocks_ph_pos(R, p.j), dm_blocks_ph_pos(R, p.i));
    y[p.e + 1] = y[p.e + 2] = kStartAngle;
    refine_pi(y + p.e + 3, B, p, Pj, Pi, R, S[p.s + 1]);
  });
}

// ---- developer checks ----

namespace {

// Displacement of the central differences below. The factor 2048 used there is 1 / (2 * kStep), so
// the two have to be changed together.
constexpr double kStep = 1.0 / 4096.0;

struct Sizes {
  int L, P;
  Sizes(const int* flags, int n)
      : L(dm_block_length(flags, n)), P(dm_pair_count(n, dm_count_nonzero(flags, n), 0)) {}
};

// Prints "%3d: max=%5.0e" and the analytic, numeric and difference rows.
double report_row(int k, const double* analytic, const double* numeric, int len) {
  std::vector<double> diff(len);
  for (int l = 0; l < len; ++l) diff[l] = analytic[l] - numeric[l];
  const double m = vec_max_abs(diff.data(), len);
  std::printf("%3d: max=%5.0e\n", k, m);
  out_print_matrix(analytic, 1, -len, 0);
  out_print_matrix(numeric, 1, -len, 0);
  out_print_matrix(diff.data(), 1, -len, 0);
  return m;
}

} // namespace

// Compares each row of dm_blocks_dgeom with a central difference of dm_blocks and returns the
// largest absolute deviation. No tolerance is applied; judging the number is left to the caller.
double dm_test_blocks_dgeom(const double* c, const double* R, const int* flags, int n) {
  const Sizes z(flags, n);
  const int n3 = 3 * n;
  std::vector<double> J(static_cast<long>(n3) * z.L), Bp(z.L), Bm(z.L), num(z.L), X(R, R + n3);
  dm_blocks_dgeom(J.data(), c, R, flags, n);
  double worst = 0;
  for (int k = 0; k < n3; ++k) {
    X[k] = R[k] + kStep;
    dm_blocks(Bp.data(), c, X.data(), flags, n);
    X[k] = R[k] - kStep;
    dm_blocks(Bm.data(), c, X.data(), flags, n);
    // Restoring the coordinate keeps exactly one of them displaced in the next pass.
    X[k] = R[k];
    for (int l = 0; l < z.L; ++l) num[l] = (Bp[l] - Bm[l]) * 2048.0;
    worst = std::max(worst, report_row(k, J.data() + static_cast<long>(k) * z.L, num.data(), z.L));
  }
  return worst;
}

// Checks dm_blocks_cross against central differences of dm_blocks_coord_grad by the positions. The
// weights are the blocks at the undisplaced positions and stay fixed, because both routines treat
// W as a constant.
double dm_test_blocks_cross(const double* c, const double* R, const int* flags, int n) {
  const Sizes z(flags, n);
  const int n3 = 3 * n;
  std::vector<double> W(z.L), M(static_cast<long>(n3) * z.P, 0.0), gp(z.P), gm(z.P), num(z.P),
      X(R, R + n3);
  dm_blocks(W.data(), c, R, flags, n);
  dm_blocks_cross(W.data(), M.data(), c, R, flags, z.P, n);
  double worst = 0;
  for (int k = 0; k < n3; ++k) {
    // dm_blocks_coord_grad adds to its output, so both buffers have to be cleared for every
    // coordinate or earlier passes would leak into the difference.
    std::fill(gp.begin(), gp.end(), 0.0);
    std::fill(gm.begin(), gm.end(), 0.0);
    X[k] = R[k] + kStep;
    dm_blocks_coord_grad(W.data(), gp.data(), c, X.data(), flags, n);
    X[k] = R[k] - kStep;
    dm_blocks_coord_grad(W.data(), gm.data(), c, X.data(), flags, n);
    X[k] = R[k];
    for (int l = 0; l < z.P; ++l) num[l] = (gp[l] - gm[l]) * 2048.0;
    worst = std::max(worst, report_row(k, M.data() + static_cast<long>(k) * z.P, num.data(), z.P));
  }
  return worst;
}

// Checks the third derivative along d1 and d2 by differencing dm_blocks_coord_hessvec for the step
// d1 at coordinates displaced along d2, with W fixed at its value for c.
double dm_test_blocks_coord_third(const double* c, const double* d1, const double* d2,
                                  const double* R, const int* flags, int n) {
  const Sizes z(flags, n);
  const int V = z.P + z.L;
  std::vector<double> W(z.L), a(V, 0.0), hp(V, 0.0), hm(V, 0.0), num(V), diff(V), x(c, c + z.P);
  dm_blocks(W.data(), c, R, flags, n);
  dm_blocks_coord_third(W.data(), a.data(), c, d1, d2, R, flags, n);
  // The displacement scales with d2, and so does the analytic result, so the divisor stays 2 *
  // kStep whatever the length of d2. A long d2 does widen the step and with it the error of the
  // difference.
  for (int k = 0; k < z.P; ++k) x[k] = c[k] + kStep * d2[k];
  dm_blocks_coord_hessvec(W.data(), hp.data(), x.data(), d1, R, flags, n);
  for (int k = 0; k < z.P; ++k) x[k] = c[k] - kStep * d2[k];
  dm_blocks_coord_hessvec(W.data(), hm.data(), x.data(), d1, R, flags, n);
  for (int k = 0; k < V; ++k) num[k] = (hp[k] - hm[k]) * 2048.0, diff[k] = a[k] - num[k];
  const double m = vec_max_abs(diff.data(), V);
  std::printf(" max=%5.0e\n", m);
  out_print_matrix(a.data(), 1, -V, 0);
  out_print_matrix(num.data(), 1, -V, 0);
  out_print_matrix(diff.data(), 1, -V, 0);
  return m;
}

// Repeats the previous check with d2 set to one unit vector after another, which shows the
// coordinate behind a deviation. The third derivative is linear in d2, so unit vectors are enough
// to cover general directions.
double dm_test_blocks_coord_third_unit(const double* c, const double* d1, const double* R,
                                       const int* flags, int n) {
  const Sizes z(flags, n);
  const int V = z.P + z.L;
  std::vector<double> e(V, 0.0);
  double worst = 0;
  for (int k = 1; k <= V; ++k) {
    std::printf(" %3d:\n", k);
    e[k - 1] = 1.0;
    worst = std::max(worst, dm_test_blocks_coord_third(c, d1, e.data(), R, flags, n));
    // Clearing the entry again keeps the direction a unit vector in the next pass.
    e[k - 1] = 0.0;
  }
  return worst;
}

} // namespace talvero

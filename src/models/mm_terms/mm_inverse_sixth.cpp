/*
 * Evaluates the r^-6 pair interaction and its derivatives through two kernels, one plain and one
 * damped, which share one output layout: the value in slot 0, the gradient by the first point in
 * slots 1 to 3, the second derivatives in slots 4 to 9. The passes scale a kernel result by the
 * coefficients of both atoms and add it to the caller's arrays. In the MM scheme the all-pairs
 * pass and the damping pass must run with the same coefficients into the same arrays, since
 * neither is meaningful alone. The MM_1 pass instead picks the final form of a pair at once, from
 * marks built per atom out of the partner lists.
 */
#include "models/mm_terms/mm_inverse_sixth.hpp"

#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm_terms/mm_pair_scatter.hpp"
#include "numeric/kernels/damping_functions.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace talvero {

namespace {

constexpr int kFaR0InverseSixth = 5;                          // fa: r0
constexpr int kQaAInverseSixth = 4, kQaC6InverseSixth = 6, kQaM6Int = 2;  // qa: a, c6; ints: m6

// Per-atom damping data of the pairs (steepness a, order m6, cut-off r0,
// MM_1 coefficient c6), laid out in one memory-stack block while in scope.
class DampingData {
public:
  explicit DampingData(const mm_term_lists& s)
      : block_(4 * static_cast<std::int64_t>(s.n)), n_(s.n),
        eb_(*mm_param_kind(s.record, MM_EB)), record_(s.record), type_(s.type) {
    const mm_kind_desc fa = *mm_param_kind(s.record, MM_FA), qa = *mm_param_kind(s.record, MM_QA);
    for (int i = 0; i < n_; ++i) {
      const mm_entry q = mm_required_type_entry(qa, s.type[i]);
      block_[i] = q.v[kQaAInverseSixth];
      // The integer order is stored as a double beside the real data; small integers survive this
      // exactly, and order() casts them back.
      block_[n_ + i] = q.i[kQaM6Int];
      block_[2 * n_ + i] = mm_type_entry(fa, s.type[i])[kFaR0InverseSixth];
      block_[3 * n_ + i] = q.v[kQaC6InverseSixth];
    }
  }
  // floor((m6_i + m6_j) / 2) + 5.
  int order(int i, int j) const {
    const int m = static_cast<int>(block_[n_ + i] + block_[n_ + j]);
    // Division truncates toward zero, so negative sums take a separate branch to get a true floor:
    // m = 7 gives 3 + 5 = 8, m = -3 gives -(4 / 2) + 5 = 3.
    return (m >= 0 ? m / 2 : -((1 - m) / 2)) + 5;
  }
  // Harmonic mean of the two steepnesses (0 when both are 0: fully damped).
  double beta(int i, int j) const {
    const double a = block_[i], b = block_[j];
    // The test avoids 0 / 0. Steepnesses 2 and 6 give 24 / 8 = 3, and a single zero already makes
    // the mean 0.
    return a + b == 0.0 ? 0.0 : 2.0 * a * b / (a + b);
  }
  double cutoff(int i, int j) const { return 0.5 * (block_[2 * n_ + i] + block_[2 * n_ + j]); }
  double c6(int i) const { return block_[3 * n_ + i]; }
  bool excluded(int i, int j, int code) const {
    return mm_pair_excluded(record_, eb_, type_[i], type_[j], code);
  }
  // Remainder (full 0) or whole (full 1) damped element of the pair, j the
  // first point.
  void damped(double* out, const double* x, int j, int i, int full, int d) const {
    // j goes in as the first point, so the derivatives in out are by r_j; callers must give j the
    // positive sign.
    mm_damped_inverse_sixth(out, x + 3 * j, x + 3 * i, order(i, j), full, d, beta(i, j),
                            cutoff(i, j));
  }

private:
  MemDoubles block_;
  int n_;
  mm_kind_desc eb_;
  const mmdata_rec* record_;
  const int* type_;
};

// The dE/dg and gradient updates of the MM passes for a pair value V of
// (j, i), gradient by r_j.
void add_mm_pair(double* dEdg, double* gradient, const double* g, const double* V, int j, int i) {
  // The pair energy is -g_i g_j V, so the derivative by one coefficient carries the other atom's
  // coefficient.
  dEdg[j] -= g[i] * V[0];
  dEdg[i] -= g[j] * V[0];
  mm_pair_grad_add(gradient, V + 1, j, i, -g[i] * g[j]);
}

} // namespace

void mm_inverse_sixth_derivs(double* out, const double* rA, const double* rB, int d) {
  const double R[3] = {rA[0] - rB[0], rA[1] - rB[1], rA[2] - rB[2]};
  const double r2 = R[0] * R[0] + R[1] * R[1] + R[2] * R[2];
  // The two points must be distinct, because the reciprocal has no guard for r = 0.
  const double i2 = 1.0 / r2, i6 = i2 * i2 * i2, i8 = i6 * i2;
  out[0] = i6;
  if (d < 1) return;
  for (int a = 0; a < 3; ++a) out[1 + a] = -6.0 * R[a] * i8;
  if (d < 2) return;
  int t = 4;
  // Fills slots 4 to 9 in the order xx, xy, yy, xz, yz, zz. For R = (1, 0, 0) the xx entry is 48 -
  // 6 = 42, the second derivative of r^-6 at r = 1.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b) out[t++] = 48.0 * R[a] * R[b] * i8 * i2 - (a == b ? 6.0 * i8 : 0.0);
}

void mm_damped_inverse_sixth(double* out, const double* rA, const double* rB, int n, int full,
                             int d, double beta, double rc) {
  const double R[3] = {rA[0] - rB[0], rA[1] - rB[1], rA[2] - rB[2]};
  const double r = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  if (r >= rc) {
    // Undamped: the plain kernel, or no remainder.
    if (full != 0) {
      mm_inverse_sixth_derivs(out, rA, rB, d);
    } else {
      // The zeros must be written out, since callers add the result without asking whether the
      // pair lies beyond the cut-off.
      const int m = d >= 2 ? 10 : d == 1 ? 4 : 1;
      for (int k = 0; k < m; ++k) out[k] = 0.0;
    }
    return;
  }
  // The derivative slots start at 0 because the formulas below read them whatever order d was
  // asked for.
  double D[3] = {1.0, 0.0, 0.0};
  spf_damped_series(D, n, d, beta * r, beta * rc);
  // The series is differentiated in y = beta r; each derivative by r brings one factor beta.
  D[1] *= beta;
  D[2] *= beta * beta;
  // Removing the undamped part shifts the value of D alone, as the constant 1 has no derivatives.
  if (full == 0) D[0] -= 1.0;
  const double s = std::pow(r, -6.0), s1 = -6.0 * s / r;
  const double V = s * D[0];
  const double V1 = s1 * D[0] + s * D[1];
  // Product rule for s D with s = r^-6: the second derivative of s is 42 r^-8, written here as -7
  // s1 / r.
  const double V2 = -7.0 * s1 * D[0] / r + 2.0 * s1 * D[1] + s * D[2];
  mm_radial_assemble(out, R, r, d, V, V1, V2);
}

void mm_c6_damped_term(double* dEdg, double* gradient, const double* g,
                       const mm_term_lists& s) {
  if (s.n < 1) return;
  const DampingData p(s);
  const int P = run_state.nproc, me = run_state.rank;
  double V[10];
  // Atoms are dealt round-robin: with 4 processes, rank 1 takes atoms 1, 5, 9 and so on.
  for (int i = me; i < s.n; i += P) {
    auto pair = [&](int j, int code) {
      // Skipping partners with a higher or equal index keeps a pair listed from both of its atoms
      // from being counted twice.
      if (j >= i) return;
      if (p.excluded(i, j, code)) {
        mm_inverse_sixth_derivs(V, s.coords + 3 * j, s.coords + 3 * i, 1);
        // Minus the plain kernel cancels what the all-pairs pass adds for this pair, in the value
        // and the gradient alike.
        for (int k = 0; k < 4; ++k) V[k] = -V[k];
      } else {
        p.damped(V, s.coords, j, i, 0, 1);
      }
      add_mm_pair(dEdg, gradient, g, V, j, i);
    };
    for (int q = s.bond_offsets[i]; q < s.bond_offsets[i + 1]; ++q)
      pair(s.bond_partner[q], s.bond_rank[q]);
    for (int q = s.near_offsets[i]; q < s.near_offsets[i + 1]; ++q) pair(s.near_partner[q], 0);
  }
}

void mm_c6_all_pairs_term(double* dEdg, double* gradient, const double* g, const double* coords,
                          int n) {
  const int P = run_state.nproc, me = run_state.rank;
  double V[4];
  // Atom 0 has no lower partner, so the loop starts at 1.
  for (int i = 1; i < n; ++i) {
    if (i % P != me) continue;
    const double* xi = coords + 3 * i;
    for (int j = 0; j < i; ++j) {
      mm_inverse_sixth_derivs(V, coords + 3 * j, xi, 1);
      add_mm_pair(dEdg, gradient, g, V, j, i);
    }
  }
}

void mm_c6_term_mm1(const mm_c6_mm1_out& out, const double* g, const mm_term_lists& s) {
  const int n = s.n;
  if (n < 1) return;
  // The lowest sufficient derivative order is chosen; the pair matrix by itself needs values only.
  const int d = out.hessian ? 2 : (out.gradient || out.dgrad) ? 1 : 0;
  const DampingData p(s);
  int* mark = static_cast<int*>(mem(nullptr, 4 * static_cast<std::int64_t>(n), 1));
  const std::size_t N = static_cast<std::size_t>(n);
  double v[10];
  for (int i = 0; i < n; ++i) {
    // Marks are rebuilt per atom: -1 for a partner in neither list, 0 for a near one, the bond
    // rank for a bonded one. The near list is written last and wins if an atom is in both.
    for (int k = 0; k < n; ++k) mark[k] = -1;
    for (int q = s.bond_offsets[i]; q < s.bond_offsets[i + 1]; ++q)
      mark[s.bond_partner[q]] = s.bond_rank[q];
    for (int q = s.near_offsets[i]; q < s.near_offsets[i + 1]; ++q) mark[s.near_partner[q]] = 0;
    for (int k = 0; k < i; ++k) {
      const int t = mark[k];
      if (t >= 1 && p.excluded(i, k, t)) {
        // The pair matrix is assigned, not added to, so an excluded pair needs its zero stored
        // explicitly.
        if (out.pair) out.pair[mm_packed_at(i, k)] = 0.0;
        continue;
      }
      if (t < 0)
        mm_inverse_sixth_derivs(v, s.coords + 3 * k, s.coords + 3 * i, d);
      else
        p.damped(v, s.coords, k, i, 1, d);
      const double w = -p.c6(k) * p.c6(i);
      if (out.pair) out.pair[mm_packed_at(i, k)] = w * v[0];
      const double E = g[k] * g[i] * w;
      if (out.gradient) mm_pair_grad_add(out.gradient, v + 1, k, i, E);
      if (out.hessian) {
        // The energy depends on r_k - r_i alone, hence the same block S on both diagonals and -S
        // off the diagonal.
        double S[6];
        for (int a = 0; a < 6; ++a) S[a] = E * v[4 + a];
        mm_hess_add_sym_block(out.hessian, S, k, k, 1.0);
        mm_hess_add_sym_block(out.hessian, S, i, i, 1.0);
        mm_hess_add_sym_block(out.hessian, S, i, k, -1.0);
      }
      if (out.dgrad)
        for (int c = 0; c < 3; ++c) {
          // The gradient on k is g_k g_i w v; its derivative by g_k drops g_k, and that by g_i
          // drops g_i. With N = 10, atom 2 and c = 1 use row 7, which starts at element 70.
          const double gk = g[i] * w * v[1 + c], gi = g[k] * w * v[1 + c];
          double* rk = out.dgrad + (3 * static_cast<std::size_t>(k) + c) * N;
          double* ri = out.dgrad + (3 * static_cast<std::size_t>(i) + c) * N;
          rk[k] += gk;
          rk[i] += gi;
          ri[k] -= gk;
          ri[i] -= gi;
        }
    }
    if (out.pair) out.pair[mm_packed_at(i, i)] = 0.0;
  }
  // The marks are released before p goes out of scope, in the reverse order of allocation.
  mem(mark, 0, -1);
}

} // namespace talvero

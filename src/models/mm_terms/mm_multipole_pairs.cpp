// Site-multipole pair electrostatics of the MM force field.
#include "models/mm_terms/mm_multipole_pairs.hpp"

#include "models/mm_terms/mm_angle.hpp"
#include "models/mm_terms/mm_site_electrostatics.hpp"
#include "models/mm_terms/mm_site_pair_kernel.hpp"

#include <cstring>
#include <vector>

namespace talvero {

namespace {

// 3 + 5 + 7 components. The fixed stack buffers below are sized by it, so a higher rank needs a
// larger constant.
constexpr int kMaxSiteMultipolePairs = 15; // components of a rank-3 site

// Value alone, value with 3 first derivatives, or these with 6 second derivatives.
int component_count_multipole_pairs(int d) { return d <= 0 ? 1 : d == 1 ? 4 : 10; }

// Steepness of ranks 1..3 of the set-A site j and the set-B site i.
const double* set_a_fields(const mm_site_params& p, int t, int flag) {
  // The flag changes the steepness of the A side alone; the B side keeps its permanent fields in
  // both modes.
  return p.site_fields(t, flag == 0 ? mm_site_params::kPaPermanent
                                    : mm_site_params::kPaInducedPair);
}
const double* set_b_fields(const mm_site_params& p, int t) {
  return p.site_fields(t, mm_site_params::kPaPermanent);
}

// Self coefficient of component c of a site (rank of c: the l with
// l^2 - 1 <= c < (l+1)^2 - 1).
double self_coefficient(const double* v, int c) {
  // Components 0 to 2 belong to rank 1, 3 to 7 to rank 2, 8 to 14 to rank 3.
  return c < 3 ? v[0] : c < 8 ? v[1] : v[2];
}

// sum_ab X(a, b) W(a, b) over an MA x MB block column by column, with
// W = u v^T.
double contract(const double* X, const double* u, const double* v, int MA, int MB) {
  double s = 0.0;
  for (int b = 0; b < MB; ++b) {
    double t = 0.0;
    for (int a = 0; a < MA; ++a) t += X[a + MA * b] * u[a];
    s += t * v[b];
  }
  return s;
}

} // namespace

void mm_multipole_pair_blocks(double* out, const double* rA, const double* rB, const double* pA,
                              const double* pB, int kind, double r_cut, int LA, int LB, int d) {
  // If either site has no multipoles, out stays untouched.
  if (LA < 1 || LB < 1) return;
  const int nc = component_count_multipole_pairs(d), MA = mm_site_size(LA), MB = mm_site_size(LB);
  const int stride = MA * MB;
  // Holds one rank pair at its largest: 10 derivative components of a 7 x 7 block.
  double set[10 * 7 * 7];
  for (int h = 1; h <= LB; ++h)
    for (int g = 1; g <= LA; ++g) {
      const int ng = 2 * g + 1, nh = 2 * h + 1;
      // A null pA means a kernel without damping data, and pB is then not read.
      const double p1 = pA ? mm_site_harmonic(pA[g - 1], pB[h - 1]) : 0.0;
      mm_site_pair_block(set, rA, rB, kind, g, h, p1, 0.0, r_cut, d);
      // Ranks g and h start at row g^2 - 1 and column h^2 - 1 of the full block. For LA = 2 (MA =
      // 8), g = 2 and h = 1 fill rows 3 to 7 of columns 0 to 2; derivative component k lies k *
      // stride further on.
      for (int k = 0; k < nc; ++k)
        for (int b = 0; b < nh; ++b)
          for (int a = 0; a < ng; ++a)
            out[k * stride + (g * g - 1 + a) + MA * (h * h - 1 + b)] =
                set[k * ng * nh + a + ng * b];
    }
}

void mm_multipole_pair_term(double* VA, double* VB, double* gradient, const double* mu_a,
                            const double* mu, const int* ranks_a, const int* ranks_b,
                            const mm_term_lists& s, int flag) {
  const int n = s.n;
  if (n < 1) return;
  // The ranks are checked before they are used for offsets and for indexing the fixed-size stack.
  mm_site_check_inputs(ranks_a, s);
  mm_site_check_inputs(ranks_b, s);
  const mm_site_params p(s.record);
  const int P = run_state.nproc, me = run_state.rank;
  const int d = gradient ? 1 : 0, nc = component_count_multipole_pairs(d);
  const std::vector<std::size_t> offA = mm_site_offsets(ranks_a, n);
  double stack[4 * kMaxSiteMultipolePairs * kMaxSiteMultipolePairs];
  std::size_t offB = 0;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const int Li = ranks_b[i], Mi = mm_site_size(Li);
    if (Li < 1) continue;
    // Counting just the sites that have multipoles spreads the work evenly. Every process must
    // count the same way: for ranks 1, 0, 2, 3 on two processes, rank 0 gets sites 0 and 3, rank 1
    // gets site 2.
    const bool own = count++ % P == me;
    if (own) {
      const int ti = s.type[i];
      const double* xi = s.coords + 3 * i;
      const double* pB = set_b_fields(p, ti);
      const double* mi = mu ? mu + offB : nullptr;
      mm_site_for_partners(s, i, [&](int j, int code, bool bonded) {
        const int Lj = ranks_a[j], Mj = mm_site_size(Lj);
        // With flag 0 a pair is handled once, from its higher-index site; otherwise every listed
        // partner contributes.
        if (Lj < 1 || (flag == 0 && j > i)) return;
        const int tj = s.type[j];
        const double* xj = s.coords + 3 * j;
        const int size = Mj * Mi;
        if (bonded && p.excluded(ti, tj, code)) {
          // An excluded pair yields minus the undamped block, which takes the pair out of a sum
          // that has counted it undamped. The MM_1 pass has no such sum and skips the pair.
          mm_multipole_pair_blocks(stack, xj, xi, nullptr, pB, 0, 0.0, Lj, Li, d);
          for (int k = 0; k < nc * size; ++k) stack[k] = -stack[k];
        } else {
          mm_multipole_pair_blocks(stack, xj, xi, set_a_fields(p, tj, flag), pB, -1,
                                   p.r_cut(tj, ti), Lj, Li, d);
        }
        // The moments may be null, but VA needs mu, VB needs mu_a, and the gradient needs both.
        const double* mj = mu_a ? mu_a + offA[j] : nullptr;
        if (VA)
          for (int b = 0; b < Mi; ++b)
            for (int a = 0; a < Mj; ++a) VA[offA[j] + a] += stack[a + Mj * b] * mi[b];
        if (VB)
          for (int b = 0; b < Mi; ++b) {
            double t = 0.0;
            for (int a = 0; a < Mj; ++a) t += stack[a + Mj * b] * mj[a];
            VB[offB + b] += t;
          }
        if (gradient)
          for (int c = 0; c < 3; ++c) {
            // Site j is the first point of the block, so this is the force derivative by r_j; site
            // i gets the opposite, as the pair depends on the difference vector alone.
            const double g = contract(stack + (1 + c) * size, mj, mi, Mj, Mi);
            gradient[3 * j + c] += g;
            gradient[3 * i + c] -= g;
          }
      });
      // The self term is added once per own site, outside the partner loop. It writes with the A
      // offsets but the B component count, so with flag 0 both rank arrays must agree.
      if (flag == 0 && VA) {
        const double* v = p.site_fields(ti, mm_site_params::kPaSelf);
        for (int c = 0; c < Mi; ++c) VA[offA[i] + c] += self_coefficient(v, c) * mi[c];
      }
    }
    // Advanced for sites of other processes too; inside the own branch, later sites would read and
    // write at wrong offsets.
    offB += static_cast<std::size_t>(Mi);
  }
}

void mm_multipole_pair_term_mm1(double* P, double* gradient, double* hessian, double* dVAdx,
                                double* dVBdx, const double* mu_a, const double* mu,
                                const int* ranks_a, const int* ranks_b,
                                const mm_term_lists& s, int flag) {
  const int n = s.n;
  if (n < 1) return;
  mm_site_check_inputs(ranks_a, s);
  mm_site_check_inputs(ranks_b, s);
  const mm_site_params p(s.record);
  // The highest derivative any output needs decides the order for the whole pass.
  const int d = hessian ? 2 : (gradient || dVAdx || dVBdx) ? 1 : 0;
  const std::vector<std::size_t> offA = mm_site_offsets(ranks_a, n), offB = mm_site_offsets(ranks_b, n);
  const std::size_t nA = offA[n], nB = offB[n];
  // P is cleared first because pairs skipped below, such as excluded ones, never write their
  // block.
  if (P) std::memset(P, 0, sizeof(double) * (flag == 0 ? nA * (nA + 1) / 2 : nA * nB));
  std::vector<int> mark(static_cast<std::size_t>(n));
  double stack[10 * kMaxSiteMultipolePairs * kMaxSiteMultipolePairs];
  double O[kMaxSiteMultipolePairs], Q[kMaxSiteMultipolePairs];
  for (int i = 0; i < n; ++i) {
    const int Li = ranks_b[i], Mi = mm_site_size(Li);
    if (Li < 1) continue;
    const int ti = s.type[i];
    const double* xi = s.coords + 3 * i;
    const double* pB = set_b_fields(p, ti);
    const double* mi = mu ? mu + offB[i] : nullptr;
    mm_site_mark_partners(mark, s, i);
    // Flag 0 visits the pairs j < i of a single set; otherwise both orders of a pair occur, and
    // the test below drops j = i.
    const int end = flag == 0 ? i : n;
    for (int j = 0; j < end; ++j) {
      const int Lj = ranks_a[j], Mj = mm_site_size(Lj);
      if (j == i || Lj < 1) continue;
      const int tj = s.type[j], c = mark[j];
      if (c >= 1 && p.excluded(ti, tj, c)) continue;
      const double* xj = s.coords + 3 * j;
      // Listed pairs get the damped kernel, the rest the plain one; a negative mark means the
      // partner is in neither list.
      if (c >= 0)
        mm_multipole_pair_blocks(stack, xj, xi, set_a_fields(p, tj, flag), pB, 1,
                                 p.r_cut(tj, ti), Lj, Li, d);
      else
        mm_multipole_pair_blocks(stack, xj, xi, nullptr, pB, 0, 0.0, Lj, Li, d);
      const int size = Mj * Mi;
      if (P)
        for (int b = 0; b < Mi; ++b)
          for (int a = 0; a < Mj; ++a) {
            const std::size_t row = offA[j] + a, col = offB[i] + b;
            // Since j < i, row is below col, as packed storage requires: row 1, column 4 lands at
            // 10 + 1 = 11.
            if (flag == 0)
              P[col * (col + 1) / 2 + row] = stack[a + Mj * b];
            else
              P[row + nA * col] = stack[a + Mj * b];
          }
      if (d < 1) continue;
      const double* mj = mu_a ? mu_a + offA[j] : nullptr;
      if (gradient)
        for (int k = 0; k < 3; ++k) {
          const double g = contract(stack + (1 + k) * size, mj, mi, Mj, Mi);
          gradient[3 * j + k] += g;
          gradient[3 * i + k] -= g;
        }
      if (hessian) {
        double S[6];
        // Slots 4 to 9 of the stack are the second derivatives, contracted with the moments of
        // both sites into one symmetric 3 x 3 block.
        for (int e = 0; e < 6; ++e) S[e] = contract(stack + (4 + e) * size, mj, mi, Mj, Mi);
        mm_hess_add_sym_block(hessian, S, j, j, 1.0);
        mm_hess_add_sym_block(hessian, S, i, i, 1.0);
        mm_hess_add_sym_block(hessian, S, j, i, -1.0);
      }
      for (int k = 0; k < 3; ++k) {
        const double* D = stack + (1 + k) * size;
        // Row 3 * atom + k, column = component of the A set. Moving j or i changes the potential
        // at site j by opposite amounts, so one vector O serves both rows.
        if (dVAdx) {
          for (int a = 0; a < Mj; ++a) O[a] = 0.0;
          for (int b = 0; b < Mi; ++b)
            for (int a = 0; a < Mj; ++a) O[a] += D[a + Mj * b] * mi[b];
          double* rj = dVAdx + (3 * j + k) * nA + offA[j];
          double* ri = dVAdx + (3 * i + k) * nA + offA[j];
          for (int a = 0; a < Mj; ++a) {
            rj[a] += O[a];
            ri[a] -= O[a];
          }
        }
        // The mirror case: the potential at site i from the moments of j, with nB columns per row.
        if (dVBdx) {
          for (int b = 0; b < Mi; ++b) {
            double t = 0.0;
            for (int a = 0; a < Mj; ++a) t += D[a + Mj * b] * mj[a];
            Q[b] = t;
          }
          double* rj = dVBdx + (3 * j + k) * nB + offB[i];
          double* ri = dVBdx + (3 * i + k) * nB + offB[i];
          for (int b = 0; b < Mi; ++b) {
            rj[b] += Q[b];
            ri[b] -= Q[b];
          }
        }
      }
    }
    // The self coefficients fill the diagonal, which no pair writes. They do not depend on the
    // coordinates, so the gradient, the Hessian and the other derivative outputs get nothing from
    // them.
    if (flag == 0 && P) {
      const double* v = p.site_fields(ti, mm_site_params::kPaSelf);
      for (int c = 0; c < Mi; ++c) {
        const std::size_t k = offA[i] + c;
        P[k * (k + 1) / 2 + k] = self_coefficient(v, c);
      }
    }
  }
}

} // namespace talvero

/*
 * Approximates a CI vector by one- and two-electron operators acting on its own reference part,
 * and stores what they cannot reproduce. The operators form a matrix that is never built: one
 * mapping routine applies it or its transpose by comparing each internal configuration with every
 * reference determinant. The fit solves the resulting least-squares equations by conjugate
 * gradients. The master holds the iteration vectors, and each input of the mapping must be
 * broadcast before all processes call it, since its result arrives on the master alone.
 */
#include "correlation/config_ci/gsci_fit.hpp"

#include "correlation/ci/ci_occupations.hpp"
#include "correlation/config_ci/gci_classes.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 C(int n, int k) { return mcscf_binomial(n, k); }

// Start of each operator block in the contracted vector.
struct Blocks {
  // The blocks follow one another after the single coefficient of the unchanged reference. For c=4
  // and Nv=2 they start at 1, 13, 19, 27 and 51, and L is 51+6*1=57.
  i64 internal_single, internal_double, external_single, semi_internal, external_double, L;
  Blocks(int c, int Nv) {
    internal_single = 1;
    internal_double = internal_single + i64(c) * (c - 1);
    external_single = internal_double + 6 * C(c, 4);
    semi_internal = external_single + i64(c) * Nv;
    external_double = semi_internal + 3 * C(c, 3) * Nv;
    L = external_double + C(c, 2) * C(Nv, 2);
  }
};

// Index of the first contracted coefficient of the operator taking Q to D:
// filled (only in D, a marker standing for a virtual) and emptied (only in
// Q) spin orbitals, both ascending; -1 for no operator of the set.
i64 operator_index(const Blocks& b, int y, int N, const int* filled, const int* emptied,
                   int marker, int Nv) {
  if (y == 0 && N == 0) return 0;
  if (y == 0 && N == 1) {
    // Each orbital pair has two slots, one per direction. Moving an electron from 1 to 3 gives
    // 1+2*(1+3)=9, and from 3 to 1 gives 10.
    const int e = emptied[0], f = filled[0];
    const int lo = std::min(e, f), hi = std::max(e, f);
    return b.internal_single + 2 * (lo + i64(hi) * (hi - 1) / 2) + (e == lo ? 0 : 1);
  }
  if (y == 0 && N == 2) {
    // The four distinct orbitals are ranked as a set, and kPair then numbers which two of them are
    // emptied. For emptied {0,3} and filled {1,2} the rank is 0, the positions are 0 and 3, and
    // the offset is 2.
    int o[4] = {emptied[0], emptied[1], filled[0], filled[1]};
    std::sort(o, o + 4);
    const i64 r4 = o[0] + C(o[1], 2) + C(o[2], 3) + C(o[3], 4);
    const int p1 = static_cast<int>(std::find(o, o + 4, emptied[0]) - o);
    const int p2 = static_cast<int>(std::find(o, o + 4, emptied[1]) - o);
    static constexpr int kPair[4][4] = {{-1, 0, 1, 2}, {0, -1, 3, 4}, {1, 3, -1, 5}, {2, 4, 5, -1}};
    return b.internal_double + 6 * r4 + kPair[p1][p2];
  }
  if (y == 1 && N == 1) {
    if (filled[0] != marker) run_abort();
    return b.external_single + i64(emptied[0]) * Nv;
  }
  if (y == 1 && N == 2) {
    if (filled[1] != marker || filled[0] >= marker) run_abort();
    // The three internal orbitals are ranked as a set, and s tells which one is filled, counted
    // from the highest. Each such choice owns Nv consecutive coefficients, one per virtual
    // orbital.
    const int f = filled[0];
    int o[3] = {emptied[0], emptied[1], f};
    std::sort(o, o + 3);
    const i64 r3 = o[0] + C(o[1], 2) + C(o[2], 3);
    const int s = f == o[2] ? 0 : f == o[1] ? 1 : 2;
    return b.semi_internal + (3 * r3 + s) * Nv;
  }
  if (y == 2 && N == 2) {
    if (filled[0] != marker || filled[1] != marker) run_abort();
    return b.external_double + (emptied[0] + C(emptied[1], 2)) * C(Nv, 2);
  }
  return -1;
}

// Returns the sum of squares; callers take the root.
double norm2(const std::vector<double>& x) {
  double s = 0.0;
  for (double v : x) s += v * v;
  return s;
}
double dot_fit(const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
  return s;
}

} // namespace

i64 corr_gsci_contracted_count(int c, int Nv) { return Blocks(c, Nv).L; }

void corr_gsci_contracted_map(const gsci_tables_rec& t, const int* Ko, const double* ref,
                              double* ci, double* con, int mode) {
  const int c = t.No + t.Nf, L = t.len();
  const Blocks b(c, t.Nv);
  const i64 F = t.NT[1], NT = t.NT.back();
  // Results collect in a local buffer and are copied out on the master only, so elsewhere the
  // output array keeps its old contents.
  std::vector<double> acc(static_cast<std::size_t>(mode == 1 ? NT : b.L), 0.0);
  for (int cl = 0; cl < t.nclass; ++cl) {
    const int y = t.rows[cl].y;
    if (y < 0 || y > 2) run_abort();
    const i64 V = t.virtual_strings(cl);
    if (V == 0) continue;
    for (i64 d = t.NTo[cl]; d < t.NTo[cl + 1]; ++d) {
      if (d % run_state.nproc != run_state.rank) continue;
      const int* De = Ko + d * L;
      const i64 D0 = t.NT[cl] + (d - t.NTo[cl]) * V;
      for (i64 q = 0; q < F; ++q) {
        if (ref[q] == 0.0) continue;
        int filled[2], emptied[2], sign = 1;
        const int N = dci_occ_compare_upto_double(De, Ko + q * L, filled, emptied, &sign, L);
        if (N > 2) continue;
        const i64 at = operator_index(b, y, N, filled, emptied, c, t.Nv);
        if (at < 0) continue;
        // One sign serves all virtual strings, because virtual orbitals come after every internal
        // one. The V determinants of the configuration and the V coefficients from at onward run
        // in the same string order, so they pair off one to one.
        const double w = sign * ref[q];
        if (mode == 1)
          for (i64 v = 0; v < V; ++v) acc[D0 + v] += w * con[at + v];
        else
          for (i64 v = 0; v < V; ++v) acc[at + v] += w * ci[D0 + v];
      }
    }
  }
  message_long(acc.data(), static_cast<i64>(acc.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) std::copy(acc.begin(), acc.end(), mode == 1 ? ci : con);
}

double corr_gsci_contracted_fit(const gsci_engine_args& a, const char* T, const char* T0, int i,
                                int r) {
  const gsci_tables_rec& t = *a.t;
  const i64 F = t.NT[1], NT = t.NT.back(), nko = t.NTo.back() * t.len();
  const i64 L = corr_gsci_contracted_count(t.No + t.Nf, t.Nv);
  std::vector<int> Ko(static_cast<std::size_t>(std::max<i64>(nko, 1)));
  std::vector<double> psi(static_cast<std::size_t>(NT)), ref(static_cast<std::size_t>(F));
  if (run_state.master) {
    if (nko > 0) rec_read(a.Ko, 0, Ko.data(), 4 * nko);
    rec_read(T, 8 * i64(i) * NT, psi.data(), 8 * NT);
    // Class 0 comes first in every vector, so the reference part is simply the first F
    // coefficients.
    std::copy_n(psi.begin(), F, ref.begin());
    rec_write(T0, 8 * i64(i) * F, ref.data(), 8 * F);
  }
  message_long(Ko.data(), nko, MSG_INT, 0, 'b');
  message_long(ref.data(), F, MSG_DOUBLE, 0, 'b');
  message_long(psi.data(), NT, MSG_DOUBLE, 0, 'b');

  // S p = T^T (T p), with p broadcast first.
  std::vector<double> work(static_cast<std::size_t>(NT));
  auto apply_S = [&](std::vector<double>& p, std::vector<double>& Sp) {
    message_long(p.data(), L, MSG_DOUBLE, 0, 'b');
    corr_gsci_contracted_map(t, Ko.data(), ref.data(), work.data(), p.data(), 1);
    message_long(work.data(), NT, MSG_DOUBLE, 0, 'b');
    corr_gsci_contracted_map(t, Ko.data(), ref.data(), work.data(), Sp.data(), -1);
  };
  std::vector<double> res(static_cast<std::size_t>(L), 0.0), x(res.size(), 0.0), p(res.size()),
      Sp(res.size()), p_old(res.size()), Sp_old(res.size());
  // The starting guess is x=0, so the first residual is the full right-hand side, the transpose
  // applied to psi.
  corr_gsci_contracted_map(t, Ko.data(), ref.data(), psi.data(), res.data(), -1);
  double d_old = 0.0;
  for (int k = 0; k < 128; ++k) {
    int stop = 0;
    if (run_state.master) {
      p = res;
      if (k > 0 && d_old > 0.0) {
        // Removing the component along the previous direction makes p conjugate to it with respect
        // to S. Only the last direction and its product are kept for this.
        const double beta = dot_fit(res, Sp_old) / d_old;
        for (i64 j = 0; j < L; ++j) p[j] -= beta * p_old[j];
      }
    }
    apply_S(p, Sp);
    if (run_state.master) {
      const double a1 = dot_fit(p, res), d = dot_fit(p, Sp);
      // If the reference part is all zero, the operator matrix vanishes and d is 0. Then alpha is
      // 0, the loop stops in its first pass with x=0, and the remainder equals psi.
      const double alpha = d > 0.0 ? a1 / d : 0.0;
      for (i64 j = 0; j < L; ++j) {
        x[j] += alpha * p[j];
        res[j] -= alpha * Sp[j];
      }
      const double g = std::sqrt(norm2(res));
      std::printf(" iter=%3d: g=%10.8lf\n", k, g);
      std::fflush(stdout);
      stop = d <= 0.0 || g <= 1e-6;
      p_old = p;
      Sp_old = Sp;
      d_old = d;
    }
    // Only the master knows the residual, so its decision is broadcast to make all processes leave
    // the loop in the same pass.
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) break;
  }
  message_long(x.data(), L, MSG_DOUBLE, 0, 'b');
  corr_gsci_contracted_map(t, Ko.data(), ref.data(), work.data(), x.data(), 1);
  double G = 0.0;
  if (run_state.master) {
    // Here g measured how well the fit equations are solved, whereas G is the norm of the part of
    // psi outside the fit. Processes other than the master return 0.
    for (i64 j = 0; j < NT; ++j) work[j] = psi[j] - work[j];
    rec_write(T, 8 * i64(r) * NT, work.data(), 8 * NT);
    G = std::sqrt(norm2(work));
    std::printf(" G=%10.8lf\n", G);
    std::fflush(stdout);
  }
  return G;
}

} // namespace talvero

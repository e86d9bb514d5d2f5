/*
 * Walks a basis split into atom blocks, mostly through packed lower triangles, to switch, scale,
 * measure and link block pairs. The pair routines loop over b <= a and visit elements through one
 * shared lambda walker, so they agree on which elements belong to a pair. Results go to
 * caller-owned arrays; the exception is the index list, which is taken from the memory stack and
 * has to be released by the caller. The neighbour graph needs two calls in order, one that counts
 * and turns counts into offsets, then one that fills.
 */
#include "analysis/mbf_fock/mbfx_block_helpers.hpp"

#include "numeric/kernels/damping_functions.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace talvero {

namespace {

std::size_t helpers_tri(std::size_t i) { return i * (i + 1) / 2; }

double helpers_distance(const double* xyz, int a, int b) {
  const double dx = xyz[3 * a] - xyz[3 * b];
  const double dy = xyz[3 * a + 1] - xyz[3 * b + 1];
  const double dz = xyz[3 * a + 2] - xyz[3 * b + 2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Calls f(i, j) for the elements of block pair (a, b), b <= a.
template <class F>
void helpers_for_block_pair(const int* offs, int a, int b, F&& f) {
  for (int i = offs[a]; i < offs[a + 1]; ++i) {
    // For a > b the row index lies past block b, so the block end is the bound; only on a diagonal
    // pair does i cut the row at the diagonal.
    const int jend = std::min(i, offs[b + 1] - 1);
    for (int j = offs[b]; j <= jend; ++j) f(i, j);
  }
}

} // namespace

double mbfx_switch_value(double R, double r0, double w, int* counted) {
  const double l = R - r0 + w;
  if (l <= 0.0) {
    if (counted) *counted = 1;
    return 1.0;
  }
  // Reached only with l > 0, so a width of 0 never divides: the function is then a plain step at
  // r0. With r0 = 10, w = 2 and R = 9, l = 1 and the smooth step is taken at 0, the middle of its
  // range.
  if (l < w) {
    if (counted) *counted = 1;
    double s = 0.0;
    spf_smooth_step(&s, 0, 2.0 * l / w - 1.0);
    return 0.5 * (1.0 - s);
  }
  if (counted) *counted = 0;
  return 0.0;
}

int mbfx_block_pair_switch(double* out, const double* xyz, const int* offs, int nblk, double r0,
                           double w) {
  int count = 0;
  for (int a = 0; a < nblk; ++a) {
    for (int b = 0; b <= a; ++b) {
      int counted = 0;
      const double R = a == b ? 0.0 : helpers_distance(xyz, a, b);
      const double s = mbfx_switch_value(R, r0, w, &counted);
      // Counts atom pairs, not matrix elements, in both output forms.
      count += counted;
      if (!offs)
        out[helpers_tri(a) + b] = s;
      else
        helpers_for_block_pair(offs, a, b, [&](int i, int j) { out[helpers_tri(i) + j] = s; });
    }
  }
  return count;
}

void mbfx_scale_block_pairs(double* P, const double* f, const int* offs, int flag, int nblk) {
  for (int a = 0; a < nblk; ++a) {
    for (int b = 0; b <= a; ++b) {
      // With flag 0 the diagonal entries of f are not read, so they may be left unset.
      const double s = (a == b && flag == 0) ? 0.0 : f[helpers_tri(a) + b];
      helpers_for_block_pair(offs, a, b, [&](int i, int j) { P[helpers_tri(i) + j] *= s; });
    }
  }
}

int mbfx_select_indices(int** list_out, const double* x, int flag, int count, double t) {
  // Both passes use this one test, so the list is filled with exactly the m entries it was sized
  // for. A NaN in x fails both comparisons and is selected under neither flag.
  const auto chosen = [&](int k) { return flag != 0 ? x[k] > t : x[k] <= t; };
  int m = 0;
  for (int k = 0; k < count; ++k) m += chosen(k) ? 1 : 0;
  int* list = static_cast<int*>(mem(nullptr, static_cast<std::int64_t>(std::max(m, 1)) * 4, 1));
  int p = 0;
  for (int k = 0; k < count; ++k)
    if (chosen(k)) list[p++] = k;
  *list_out = list;
  return m;
}

int mbfx_block_pair_graph(int* list, int* cnt, const int* offs, const double* P, int nblk,
                          double t) {
  if (nblk <= 0) {
    if (list) cnt[0] = 0;
    return cnt[nblk < 0 ? 0 : nblk];
  }
  const auto neighbours = [&](int a, int b) {
    bool hit = false;
    helpers_for_block_pair(offs, a, b, [&](int i, int j) {
      if (std::fabs(P[helpers_tri(i) + j]) > t) hit = true;
    });
    return hit;
  };
  if (!list) {
    std::fill(cnt, cnt + nblk + 1, 0);
    for (int a = 0; a < nblk; ++a)
      for (int b = 0; b <= a; ++b)
        if (neighbours(a, b)) {
          ++cnt[b];
          if (a != b) ++cnt[a];
        }
    int run = 0;
    // Exclusive running sum in place: counts 2, 1, 3 and the trailing 0 become 0, 2, 3, 6, the
    // last being the total.
    for (int k = 0; k <= nblk; ++k) {
      const int c = cnt[k];
      cnt[k] = run;
      run += c;
    }
    return cnt[nblk];
  }
  for (int a = 0; a < nblk; ++a)
    for (int b = 0; b <= a; ++b)
      if (neighbours(a, b)) {
        // cnt[a] serves as the write cursor of list a. On a diagonal pair both stores hit the same
        // slot and the cursor moves once, matching the count. List k gets its partners b <= k
        // during row k and the larger ones in later rows, hence ascending order. P and t must be
        // those of the counting pass.
        list[cnt[a]] = b;
        list[cnt[b]] = a;
        ++cnt[b];
        if (a != b) ++cnt[a];
      }
  // cnt[k] now holds the end of list k: shift back one place.
  for (int k = nblk; k > 0; --k) cnt[k] = cnt[k - 1];
  cnt[0] = 0;
  return cnt[nblk];
}

void mbfx_block_pair_norms(double* out, const double* P, const int* offs, int nblk) {
  for (int a = 1; a < nblk; ++a)
    for (int b = 0; b < a; ++b) {
      double s = 0.0;
      for (int i = offs[a]; i < offs[a + 1]; ++i) {
        const double* row = P + static_cast<std::size_t>(i) * (i + 1) / 2;
        for (int j = offs[b]; j < offs[b + 1]; ++j) s += row[j] * row[j];
      }
      out[static_cast<std::size_t>(a) * (a - 1) / 2 + b] = s;
    }
}

void mbfx_block_column_norms(double* out, const double* C, const int* offs, int nblk, int m) {
  if (nblk < 1 || m < 1) return;
  const std::size_t n = static_cast<std::size_t>(offs[nblk]);
  for (int c = 0; c < m; ++c) {
    const double* col = C + static_cast<std::size_t>(c) * n;
    for (int b = 0; b < nblk; ++b) {
      double s = 0.0;
      for (int u = offs[b]; u < offs[b + 1]; ++u) s += col[u] * col[u];
      out[static_cast<std::size_t>(c) * nblk + b] = s;
    }
  }
}

void mbfx_print_block_norms(const double* C, const int* offs, int nblk, int m) {
  std::printf("\n");
  const std::size_t n = nblk > 0 ? static_cast<std::size_t>(offs[nblk]) : 0;
  for (int b = 0; b < nblk; ++b) {
    std::printf("%3d", b + 1);
    for (int c = 0; c < m; ++c) {
      const double* col = C + static_cast<std::size_t>(c) * n;
      double s = 0.0;
      for (int u = offs[b]; u < offs[b + 1]; ++u) s += col[u] * col[u];
      std::printf(" %7.5lf", s);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

void mbfx_zero_packed_diagonal(double* P, int n) {
  // The diagonal element sits at i(i+1)/2 + i = i(i+3)/2, for example 5 for i = 2. A negative n is
  // taken as 0.
  for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(n, 0)); ++i)
    P[i * (i + 3) / 2] = 0.0;
}

int mbfx_block_polarizability(double* pop, double* pol, const double* C, const double* e,
                              const int* offs, int No, int nblk) {
  if (No < 1 || nblk < 1) return 0;
  const int n = offs[nblk];
  const int no = std::min(No, n);
  for (int i = 0; i < no; ++i) {
    const double* ci = C + static_cast<std::size_t>(i) * n;
    for (int k = 0; k < nblk; ++k) {
      double s = 0.0;
      for (int u = offs[k]; u < offs[k + 1]; ++u) s += ci[u] * ci[u];
      pop[k] += s;
    }
  }
  // With every column occupied there are no virtuals; the populations have already been added by
  // now.
  if (no >= n) return 0;
  int skipped = 0;
  MemDoubles q(nblk);
  for (int i = 0; i < no; ++i) {
    const double* ci = C + static_cast<std::size_t>(i) * n;
    for (int a = no; a < n; ++a) {
      const double gap = e[a] - e[i];
      if (gap == 0.0) {
        ++skipped;
        continue;
      }
      const double* ca = C + static_cast<std::size_t>(a) * n;
      for (int k = 0; k < nblk; ++k) {
        double s = 0.0;
        for (int u = offs[k]; u < offs[k + 1]; ++u) s += ca[u] * ci[u];
        q[k] = s;
      }
      // A gap of 1 with q = (0.3, -0.3) adds -0.18, 0.18, -0.18 to the triangle. Both pop and pol
      // are added to, so the caller has to clear them first.
      const double f = -2.0 / gap;
      for (int k = 0; k < nblk; ++k) {
        const double fk = f * q[k];
        double* row = pol + helpers_tri(k);
        for (int l = 0; l <= k; ++l) row[l] += fk * q[l];
      }
    }
  }
  return skipped;
}

} // namespace talvero

// Real solid harmonics from tables of (coefficient, monomial slot) terms.
// The tables are expanded once from the definition
//   S(l, 0)     = sqrt(2l+1) Q(l, 0),
//   S(l, m cos) = sqrt(2 (2l+1) (l-m)!/(l+m)!) A(m) Q(l, m),
//   S(l, m sin) = sqrt(2 (2l+1) (l-m)!/(l+m)!) B(m) Q(l, m),
// with Q(l, m) = r^(l-m) P_l^(m)(z/r), A(m) + i B(m) = (x + i y)^m, and
// differentiated term by term. A call then forms the monomials once and sums
// the precomputed terms of every entry: no division, root or recursion.
#include "dft/basis_values/solid_harmonics.hpp"

#include "dft/basis_values/basis_on_grid.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace talvero {
namespace {

constexpr int kSolidHarmonicsMaxL = 9;
constexpr int kSolidHarmonicsSlots = 220;     // monomials of degrees 0 to 9
constexpr int kComponents = 100; // (kMaxL + 1)^2
constexpr int kEntries = 20;    // value and derivatives to third order

// Dense polynomial of degree <= 9 in x, y, z: coefficient of x^a y^b z^c at
// a + 10 b + 100 c.
using poly = std::array<long double, 1000>;

int pidx(int a, int b, int c) { return a + 10 * b + 100 * c; }

long double fact(int n) {
  long double f = 1.0L;
  for (int k = 2; k <= n; ++k) f *= k;
  return f;
}

long double binom(int n, int k) { return fact(n) / (fact(k) * fact(n - k)); }

struct tables {
  int slot_of[10][10][10];  // slot of x^a y^b z^c
  int ex[kSolidHarmonicsSlots][3];        // exponents of each slot
  int fa[kSolidHarmonicsSlots], fb[kSolidHarmonicsSlots]; // slot s = fa[s] * fb[s] for degree >= 2
  std::vector<int> start;   // kComponents * kEntries + 1 term ranges
  std::vector<double> coef;
  std::vector<int> slot;
  // Per routine (B = 1, 4, 10, 20) the entries in output order: the constant
  // term of entry e and the range of its monomial terms (slots >= 1).
  struct flat {
    std::vector<double> constant;
    std::vector<int> start;
    std::vector<double> coef;
    std::vector<int> slot;
  } by_b[4];
};

// Cartesian component order of degree n: groups of sorted exponents
// e1 >= e2 >= e3 by decreasing e1, then e2; within a group the permutations
// (e1,e2,e3), (e1,e3,e2), (e2,e1,e3), (e3,e1,e2), (e2,e3,e1), (e3,e2,e1)
// without repeats.
void cartesian_order(int n, std::vector<std::array<int, 3>>& out) {
  out.clear();
  for (int e1 = n; e1 >= 0; --e1)
    for (int e2 = std::min(e1, n - e1); e2 >= 0; --e2) {
      const int e3 = n - e1 - e2;
      if (e3 > e2) continue;
      const std::array<std::array<int, 3>, 6> perm = {{{e1, e2, e3},
                                                       {e1, e3, e2},
                                                       {e2, e1, e3},
                                                       {e3, e1, e2},
                                                       {e2, e3, e1},
                                                       {e3, e2, e1}}};
      const std::size_t first = out.size();
      for (const auto& t : perm) {
        bool seen = false;
        for (std::size_t k = first; k < out.size(); ++k) seen = seen || out[k] == t;
        if (!seen) out.push_back(t);
      }
    }
}

poly harmonic(int l, int i) {
  poly q{};
  const int m = (i + 1) / 2;
  // Q(l, m), with r^(2k) expanded multinomially.
  for (int k = 0; 2 * k <= l - m; ++k) {
    const long double ck = ((k % 2) ? -1.0L : 1.0L) * fact(2 * l - 2 * k) /
                           (std::pow(2.0L, l) * fact(k) * fact(l - k) * fact(l - m - 2 * k));
    for (int u = 0; u <= k; ++u)
      for (int v = 0; u + v <= k; ++v) {
        const int w = k - u - v;
        q[pidx(2 * u, 2 * v, 2 * w + l - m - 2 * k)] +=
            ck * fact(k) / (fact(u) * fact(v) * fact(w));
      }
  }
  // Angular factor A(m) (cosine, odd i) or B(m) (sine, even i > 0).
  poly ab{};
  if (m == 0) {
    ab[0] = 1.0L;
  } else {
    const bool sine = (i % 2) == 0;
    for (int j = sine ? 1 : 0; j <= m; j += 2) {
      const int h = sine ? (j - 1) / 2 : j / 2;
      ab[pidx(m - j, j, 0)] = ((h % 2) ? -1.0L : 1.0L) * binom(m, j);
    }
  }
  const long double norm =
      m == 0 ? std::sqrt(static_cast<long double>(2 * l + 1))
             : std::sqrt(2.0L * (2 * l + 1) * fact(l - m) / fact(l + m));
  poly s{};
  for (int a = 0; a <= l; ++a)
    for (int b = 0; a + b <= l; ++b)
      for (int c = 0; a + b + c <= l; ++c) {
        const long double qa = q[pidx(a, b, c)];
        if (qa == 0.0L) continue;
        for (int a2 = 0; a2 <= m; ++a2) {
          const long double t = ab[pidx(a2, m - a2, 0)];
          if (t != 0.0L) s[pidx(a + a2, b + m - a2, c)] += norm * qa * t;
        }
      }
  return s;
}

poly derivative(const poly& p, int dx, int dy, int dz) {
  poly d{};
  for (int a = dx; a <= 9; ++a)
    for (int b = dy; a + b <= 9; ++b)
      for (int c = dz; a + b + c <= 9; ++c) {
        const long double v = p[pidx(a, b, c)];
        if (v == 0.0L) continue;
        const long double f = fact(a) / fact(a - dx) * fact(b) / fact(b - dy) * fact(c) / fact(c - dz);
        d[pidx(a - dx, b - dy, c - dz)] += v * f;
      }
  return d;
}

tables build_tables() {
  tables t{};
  std::vector<std::array<int, 3>> order;
  int s = 0;
  for (int n = 0; n <= kSolidHarmonicsMaxL; ++n) {
    cartesian_order(n, order);
    for (const auto& e : order) {
      t.slot_of[e[0]][e[1]][e[2]] = s;
      t.ex[s][0] = e[0];
      t.ex[s][1] = e[1];
      t.ex[s][2] = e[2];
      t.fa[s] = t.fb[s] = 0;
      if (n >= 2) {
        const int v = e[0] > 0 ? 0 : (e[1] > 0 ? 1 : 2);
        int r[3] = {e[0], e[1], e[2]};
        --r[v];
        t.fa[s] = t.slot_of[r[0]][r[1]][r[2]];
        t.fb[s] = 1 + v;
      }
      ++s;
    }
  }
  // Derivative orders of the 20 entries, in the Cartesian component order
  // of degrees 0 to 3.
  std::array<std::array<int, 3>, kEntries> deriv{};
  for (int d = 0; d < kEntries; ++d)
    for (int k = 0; k < 3; ++k) deriv[d][k] = t.ex[d][k];
  t.start.push_back(0);
  for (int l = 0; l <= kSolidHarmonicsMaxL; ++l)
    for (int i = 0; i <= 2 * l; ++i) {
      const poly p = harmonic(l, i);
      for (int d = 0; d < kEntries; ++d) {
        const poly q = derivative(p, deriv[d][0], deriv[d][1], deriv[d][2]);
        for (int a = 0; a <= 9; ++a)
          for (int b = 0; a + b <= 9; ++b)
            for (int c = 0; a + b + c <= 9; ++c) {
              const double v = static_cast<double>(q[pidx(a, b, c)]);
              // Cancellation in long double leaves tiny residues of terms
              // that vanish exactly; drop them.
              if (std::fabs(v) < 1e-12) continue;
              t.coef.push_back(v);
              t.slot.push_back(t.slot_of[a][b][c]);
            }
        t.start.push_back(static_cast<int>(t.coef.size()));
      }
    }
  const int bs[4] = {1, 4, 10, 20};
  for (int r = 0; r < 4; ++r) {
    tables::flat& f = t.by_b[r];
    f.start.push_back(0);
    for (int p = 0; p < kComponents; ++p)
      for (int d = 0; d < bs[r]; ++d) {
        double constant = 0.0;
        const int e = p * kEntries + d;
        for (int k = t.start[e]; k < t.start[e + 1]; ++k) {
          if (t.slot[k] == 0) {
            constant = t.coef[k];
          } else {
            f.coef.push_back(t.coef[k]);
            f.slot.push_back(t.slot[k]);
          }
        }
        f.constant.push_back(constant);
        f.start.push_back(static_cast<int>(f.coef.size()));
      }
  }
  return t;
}

const tables& get_tables() {
  static const tables t = build_tables();
  return t;
}

template <int R>
void evaluate(double* out, double* work, int lmax) {
  constexpr int B = R == 0 ? 1 : R == 1 ? 4 : R == 2 ? 10 : 20;
  out[0] = 1.0;
  for (int d = 1; d < B; ++d) out[d] = 0.0;
  if (lmax <= 0) return;
  const int L = lmax > kSolidHarmonicsMaxL ? kSolidHarmonicsMaxL : lmax;
  const tables& t = get_tables();
  // Monomials of degrees 2 to L, each the product of two lower ones.
  const int nslot = (L + 1) * (L + 2) * (L + 3) / 6;
  for (int s = 4; s < nslot; ++s) work[s] = work[t.fa[s]] * work[t.fb[s]];
  const tables::flat& f = t.by_b[R];
  const int* start = f.start.data();
  const double* constant = f.constant.data();
  const double* coef = f.coef.data();
  const int* slot = f.slot.data();
  const int nentry = B * (L + 1) * (L + 1);
  for (int e = B; e < nentry; ++e) {
    double sum = constant[e];
    for (int k = start[e]; k < start[e + 1]; ++k) sum += coef[k] * work[slot[k]];
    out[e] = sum;
  }
}

// The same sums for a block of points, each monomial and entry a row of
// BFG_BLOCK values (the arithmetic of every point is that of evaluate).
template <int R>
[[gnu::always_inline]] inline void evaluate_block(double* __restrict out, double* __restrict work, const double* x,
                    const double* y, const double* z, int lmax) {
  constexpr int B = R == 0 ? 1 : R == 1 ? 4 : R == 2 ? 10 : 20;
  constexpr int NB = BFG_BLOCK;
  for (int p = 0; p < NB; ++p) out[p] = 1.0;
  for (int k = NB; k < B * NB; ++k) out[k] = 0.0;
  if (lmax <= 0) return;
  const int L = lmax > kSolidHarmonicsMaxL ? kSolidHarmonicsMaxL : lmax;
  const tables& t = get_tables();
  for (int p = 0; p < NB; ++p) {
    work[NB + p] = x[p];
    work[2 * NB + p] = y[p];
    work[3 * NB + p] = z[p];
  }
  const int nslot = (L + 1) * (L + 2) * (L + 3) / 6;
  for (int s = 4; s < nslot; ++s) {
    double* __restrict w = work + s * NB;
    const double* __restrict a = work + t.fa[s] * NB;
    const double* __restrict b = work + t.fb[s] * NB;
    for (int p = 0; p < NB; ++p) w[p] = a[p] * b[p];
  }
  const tables::flat& f = t.by_b[R];
  const int nentry = B * (L + 1) * (L + 1);
  for (int e = B; e < nentry; ++e) {
    double* __restrict o = out + e * NB;
    const double c0 = f.constant[e];
    for (int p = 0; p < NB; ++p) o[p] = c0;
    for (int k = f.start[e]; k < f.start[e + 1]; ++k) {
      const double c = f.coef[k];
      const double* __restrict w = work + f.slot[k] * NB;
      for (int p = 0; p < NB; ++p) o[p] += c * w[p];
    }
  }
}

} // namespace

// Compiled for AVX2 as well (same arithmetic, wider vectors), chosen at load time.
[[gnu::target_clones("avx2", "default")]]
void bfg_solid_harmonics_block(double* out, double* work, const double* x, const double* y,
                               const double* z, int lmax, int order) {
  if (order <= 0)
    evaluate_block<0>(out, work, x, y, z, lmax);
  else if (order == 1)
    evaluate_block<1>(out, work, x, y, z, lmax);
  else if (order == 2)
    evaluate_block<2>(out, work, x, y, z, lmax);
  else
    evaluate_block<3>(out, work, x, y, z, lmax);
}

void bfg_solid_harmonics(double* out, double* work, int lmax) { evaluate<0>(out, work, lmax); }
void bfg_solid_harmonics_d1(double* out, double* work, int lmax) { evaluate<1>(out, work, lmax); }
void bfg_solid_harmonics_d2(double* out, double* work, int lmax) { evaluate<2>(out, work, lmax); }
void bfg_solid_harmonics_d3(double* out, double* work, int lmax) { evaluate<3>(out, work, lmax); }

} // namespace talvero

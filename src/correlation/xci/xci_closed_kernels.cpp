// Closed-form singles and doubles kernels: plain loops over the stored
// elements, the doubles read through their antisymmetric extension.
#include "correlation/xci/xci_closed_kernels.hpp"

#include "correlation/xci/xci_tuple_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

// The cutoff is absolute, not relative to the largest element, and the tests below use <=, so an
// element of exactly 1e-8 is dropped too. Only the vvvv ladder and the ring use it; the triples
// wrappers at the end pass their own cutoffs.
constexpr double kScreen = 1e-8;

// Needs p > q >= 0: (1,0), (2,0), (2,1), (3,0) map to 0, 1, 2, 3. Equal indices do not fail but
// alias another pair, as (2,2) also gives 3, so callers must exclude them first. The product is
// widened before it is formed.
i64 pair_of_closed_kernels(int p, int q) { return i64{p} * (p - 1) / 2 + q; }
// Unlike the pair index this includes the diagonal and accepts either order: (2,1) and (1,2) both
// give 4.
i64 packed_closed_kernels(i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; }

// Index and sign of t(p,q;r,s) in the pair-packed layout (sign 0: zero).
struct Slot {
  // Holds 0 when sign is 0; that is a placeholder, since offset 0 is also the real element of the
  // pairs (1,0) and (1,0).
  i64 at;
  double sign;
};
// Sorts each pair to its stored order, and each swap flips the sign, so two swaps cancel. Example:
// slot(0,2,1,0,V) swaps only the first pair and returns offset pair(2,0) V + pair(1,0) = V with
// sign -1.
Slot slot(int p, int q, int r, int s, i64 V) {
  // This must come before the offset is formed, because equal indices would land on the element of
  // a different pair.
  if (p == q || r == s) return {0, 0.0};
  double sign = 1.0;
  if (p < q) std::swap(p, q), sign = -sign;
  if (r < s) std::swap(r, s), sign = -sign;
  return {pair_of_closed_kernels(p, q) * V + pair_of_closed_kernels(r, s), sign};
}
// Lets the kernels below sum over unrestricted indices: terms with an equal occupied or virtual
// pair come back as zero without a read of T.
double ext_closed_kernels(const double* T, int p, int q, int r, int s, i64 V) {
  const Slot x = slot(p, q, r, s, V);
  return x.sign == 0.0 ? 0.0 : x.sign * T[x.at];
}

} // namespace

// R(i,a) -= sum_k F(i,k) S(k,a). The occupied block enters with a minus sign, the virtual block
// below with a plus. R must not overlap S, as later i still read rows of S that an overlapping R
// would already have changed.
void xci_singles_fock_oo(double* R, const double* foo, const double* S, int no, int nv) {
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k) {
      const double f = foo[packed_closed_kernels(i, k)];
      for (int a = 0; a < nv; ++a) R[i64{i} * nv + a] -= f * S[i64{k} * nv + a];
    }
}

void xci_singles_fock_vv(double* R, const double* fvv, const double* S, int no, int nv) {
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double r = 0.0;
      // foo and fvv store one triangle only, so the packed index serves both a >= b and a < b.
      for (int b = 0; b < nv; ++b) r += fvv[packed_closed_kernels(a, b)] * S[i64{i} * nv + b];
      R[i64{i} * nv + a] += r;
    }
}

void xci_singles_ovov(double* R, const double* wovov, const double* S, int no, int nv) {
  const i64 t = i64{no} * nv;
  for (i64 X = 0; X < t; ++X) {
    double r = 0.0;
    // Row X of the packed triangle covers Y <= X, diagonal included; the next loop takes the rest
    // from column X of the later rows by symmetry. Starting that loop at X + 1 keeps the diagonal
    // from being counted twice.
    for (i64 Y = 0; Y <= X; ++Y) r += wovov[X * (X + 1) / 2 + Y] * S[Y];
    for (i64 Y = X + 1; Y < t; ++Y) r += wovov[Y * (Y + 1) / 2 + X] * S[Y];
    R[X] += r;
  }
}

void xci_doubles_fock_occ(double* R, const double* foo, const double* T, int no, int nv) {
  const i64 V = i64{nv} * (nv - 1) / 2;
  // R(i,j;.) -= sum_k F(i,k) t(k,j;.) + F(j,k) t(i,k;.): whole rows.
  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j) {
      double* r = R + pair_of_closed_kernels(i, j) * V;
      for (int k = 0; k < no; ++k) {
        // t(j,j;.) is zero, and the pair index of (j,j) would address the row of another pair, so
        // the term is skipped rather than computed.
        if (k != j) {
          // The sign of the antisymmetric extension is folded into f, so the row loop stays a
          // plain update. For i=2, j=1, k=0 the stored row is (1,0) and t(0,1) = -t(1,0), hence f
          // = -F(2,0).
          const double f = foo[packed_closed_kernels(i, k)] * (k > j ? 1.0 : -1.0);
          const double* t = T + (k > j ? pair_of_closed_kernels(k, j) : pair_of_closed_kernels(j, k)) * V;
          for (i64 A = 0; A < V; ++A) r[A] -= f * t[A];
        }
        if (k != i) {
          // Here k is the second index of t(i,k), so the stored order is i > k and the sign test
          // is the reverse of the one above. For i=2, j=1, k=0 this gives f = +F(1,0) on row
          // (2,0).
          const double f = foo[packed_closed_kernels(j, k)] * (i > k ? 1.0 : -1.0);
          const double* t = T + (i > k ? pair_of_closed_kernels(i, k) : pair_of_closed_kernels(k, i)) * V;
          for (i64 A = 0; A < V; ++A) r[A] -= f * t[A];
        }
      }
    }
}

// R(.;a,b) += sum_c F(a,c) t(.;c,b) + F(b,c) t(.;a,c), separately for each occupied pair. With
// fewer than two occupied orbitals there are no doubles and R stays untouched.
void xci_doubles_fock_vir(double* R, const double* fvv, const double* T, int no, int nv) {
  if (no <= 1) return;
  const i64 V = i64{nv} * (nv - 1) / 2, U = i64{no} * (no - 1) / 2;
  for (i64 P = 0; P < U; ++P) {
    const double* t = T + P * V;
    double* r = R + P * V;
    for (int a = 1; a < nv; ++a)
      for (int b = 0; b < a; ++b) {
        double s = 0.0;
        for (int c = 0; c < nv; ++c) {
          // The guards c != b and c != a drop the terms with equal virtual indices, which are zero
          // and have no slot of their own. For a=2, b=0, c=1 the two lines add F(2,1) t(1,0) and
          // F(0,1) t(2,1).
          if (c != b) s += fvv[packed_closed_kernels(a, c)] * (c > b ? t[pair_of_closed_kernels(c, b)] : -t[pair_of_closed_kernels(b, c)]);
          if (c != a) s += fvv[packed_closed_kernels(b, c)] * (a > c ? t[pair_of_closed_kernels(a, c)] : -t[pair_of_closed_kernels(c, a)]);
        }
        r[pair_of_closed_kernels(a, b)] += s;
      }
  }
}

// The sum runs over unique pairs Q (k > l), so no factor 1/2 is needed. No element is screened
// here, unlike in the vvvv ladder.
void xci_doubles_oooo_ladder(double* R, const double* woooo, const double* T, int no, int nv) {
  const i64 V = i64{nv} * (nv - 1) / 2, U = i64{no} * (no - 1) / 2;
  for (i64 P = 0; P < U; ++P)
    for (i64 Q = 0; Q < U; ++Q) {
      const double w = woooo[packed_closed_kernels(P, Q)];
      const double* t = T + Q * V;
      double* r = R + P * V;
      for (i64 A = 0; A < V; ++A) r[A] += w * t[A];
    }
}

// One pass over the stored triangle applies each element in both directions, which is why R and T
// must be separate arrays: the second update reads T after the first has written R.
void xci_doubles_vvvv_ladder(double* R, const double* wvvvv, const double* T, int no, int nv) {
  const i64 V = i64{nv} * (nv - 1) / 2, U = i64{no} * (no - 1) / 2;
  for (i64 A = 0; A < V; ++A)
    for (i64 B = 0; B <= A; ++B) {
      double w = wvvvv[A * (A + 1) / 2 + B];
      // The screen is applied before the halving below, so a diagonal element of 1.5e-8 is kept
      // although it is then used as 0.75e-8.
      if (std::fabs(w) <= kScreen) continue;
      // For A == B the two updates hit the same target. An element of 0.8 is added as 0.4 twice,
      // giving 0.8 T(A) rather than 1.6 T(A).
      if (A == B) w *= 0.5;
      for (i64 P = 0; P < U; ++P) {
        R[P * V + A] += w * T[P * V + B];
        R[P * V + B] += w * T[P * V + A];
      }
    }
}

void xci_doubles_ovov_ring(double* R, const double* wovov, const double* T, int no, int nv) {
  // Without an occupied and a virtual pair there are no doubles, and the two square work arrays
  // below need not be allocated.
  if (no < 2 || nv < 2) return;
  const i64 V = i64{nv} * (nv - 1) / 2, t = i64{no} * nv;
  // The screened operand unpacked (t x t) and the amplitudes extended to
  // X(k, c; j, b) = t(k, j; c, b), so that each term is a dot product over
  // the compound (k, c).
  std::vector<double> W(t * t), X(t * t);
  for (i64 x = 0; x < t; ++x)
    for (i64 y = 0; y < t; ++y) {
      const double w = wovov[packed_closed_kernels(x, y)];
      W[x * t + y] = std::fabs(w) <= kScreen ? 0.0 : w;
    }
  for (int k = 0; k < no; ++k)
    for (int c = 0; c < nv; ++c)
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < nv; ++b)
          X[(i64{j} * nv + b) * t + i64{k} * nv + c] = ext_closed_kernels(T, k, j, c, b, V);
  // Returns sum_kc W(ia,kc) t(k,j;c,b), one term of the ring before antisymmetrisation.
  auto dot = [&](int i, int a, int j, int b) {
    const double* w = &W[(i64{i} * nv + a) * t];
    const double* x = &X[(i64{j} * nv + b) * t];
    double s = 0.0;
    for (i64 y = 0; y < t; ++y) s += w[y] * x[y];
    return s;
  };
  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < nv; ++a)
        for (int b = 0; b < a; ++b)
          R[pair_of_closed_kernels(i, j) * V + pair_of_closed_kernels(a, b)] +=
              dot(i, a, j, b) - dot(j, a, i, b) - dot(i, b, j, a) + dot(j, b, i, a);
}

// Adds to the reference element instead of setting it, so the caller must initialise r0. The same
// holds for the doubles version below.
void xci_ref_from_singles(double* r0, const double* fov, const double* S, int no, int nv) {
  double s = 0.0;
  for (i64 x = 0; x < i64{no} * nv; ++x) s += fov[x] * S[x];
  *r0 += s;
}

// The transpose of the kernel above, with the same fov elements; the two must stay matched for
// sigma to remain symmetric.
void xci_singles_from_ref(double* R, const double* fov, double c0, int no, int nv) {
  for (i64 x = 0; x < i64{no} * nv; ++x) R[x] += fov[x] * c0;
}

void xci_ref_from_doubles(double* r0, const double* woovv, const double* T, int no, int nv) {
  // The number of unique doubles, zero when no or nv is below 2. Each double appears once, so the
  // sum carries no factor 1/4.
  const i64 n = i64{no} * (no - 1) / 2 * (i64{nv} * (nv - 1) / 2);
  double s = 0.0;
  for (i64 x = 0; x < n; ++x) s += woovv[x] * T[x];
  *r0 += s;
}

void xci_doubles_from_ref(double* R, const double* woovv, double c0, int no, int nv) {
  const i64 n = i64{no} * (no - 1) / 2 * (i64{nv} * (nv - 1) / 2);
  for (i64 x = 0; x < n; ++x) R[x] += woovv[x] * c0;
}

// R(i,a) += sum_jb F(j,b) t(i,j;a,b) with j and b unrestricted; the terms j == i and b == a vanish
// through the extension.
void xci_singles_from_doubles_contract(double* R, const double* fov, const double* T, int no,
                                       int nv) {
  const i64 V = i64{nv} * (nv - 1) / 2;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < nv; ++b) s += fov[i64{j} * nv + b] * ext_closed_kernels(T, i, j, a, b, V);
      R[i64{i} * nv + a] += s;
    }
}

// The transpose of the contraction above: one stored double (i,j;a,b) is reached from four
// singles, and the signs are those the extension gives t(i,j;a,b), t(i,j;b,a), t(j,i;a,b) and
// t(j,i;b,a).
void xci_doubles_from_singles_product(double* R, const double* fov, const double* S, int no,
                                      int nv) {
  const i64 V = i64{nv} * (nv - 1) / 2;
  auto s = [&](int i, int a) { return S[i64{i} * nv + a]; };
  auto f = [&](int i, int a) { return fov[i64{i} * nv + a]; };
  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < nv; ++a)
        for (int b = 0; b < a; ++b)
          R[pair_of_closed_kernels(i, j) * V + pair_of_closed_kernels(a, b)] +=
              s(i, a) * f(j, b) - s(i, b) * f(j, a) - s(j, a) * f(i, b) + s(j, b) * f(i, a);
}

// R(k,b) += sum over i > j and c of w(kc;ij) t(i,j;c,b). The operand is laid out with the compound
// (k,c) as row and the occupied pair as column, U values per row.
void xci_singles_from_doubles_ooov(double* R, const double* wooov, const double* T, int no,
                                   int nv) {
  const i64 V = i64{nv} * (nv - 1) / 2, U = i64{no} * (no - 1) / 2;
  for (int k = 0; k < no; ++k)
    for (int b = 0; b < nv; ++b) {
      double s = 0.0;
      for (int i = 1; i < no; ++i)
        for (int j = 0; j < i; ++j)
          for (int c = 0; c < nv; ++c)
            s += wooov[(i64{k} * nv + c) * U + pair_of_closed_kernels(i, j)] * ext_closed_kernels(T, i, j, c, b, V);
      R[i64{k} * nv + b] += s;
    }
}

// The transpose of the kernel above. Exchanging a and b turns the first term into the second with
// a minus sign, which keeps the doubles antisymmetric in the virtuals.
void xci_doubles_from_singles_ooov(double* R, const double* wooov, const double* S, int no,
                                   int nv) {
  const i64 V = i64{nv} * (nv - 1) / 2, U = i64{no} * (no - 1) / 2;
  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < nv; ++a)
        for (int b = 0; b < a; ++b) {
          double s = 0.0;
          for (int k = 0; k < no; ++k)
            s += wooov[(i64{k} * nv + a) * U + pair_of_closed_kernels(i, j)] * S[i64{k} * nv + b] -
                 wooov[(i64{k} * nv + b) * U + pair_of_closed_kernels(i, j)] * S[i64{k} * nv + a];
          R[pair_of_closed_kernels(i, j) * V + pair_of_closed_kernels(a, b)] += s;
        }
}

// R(j,a) += sum over i and b > c of w(ia;bc) t(i,j;b,c). The virtual pair is the column index, so
// a row of the operand has V values, not U.
void xci_singles_from_doubles_vvov(double* R, const double* wvvov, const double* T, int no,
                                   int nv) {
  const i64 V = i64{nv} * (nv - 1) / 2;
  for (int j = 0; j < no; ++j)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int i = 0; i < no; ++i)
        for (int b = 1; b < nv; ++b)
          for (int c = 0; c < b; ++c)
            s += wvvov[(i64{i} * nv + a) * V + pair_of_closed_kernels(b, c)] * ext_closed_kernels(T, i, j, b, c, V);
      R[i64{j} * nv + a] += s;
    }
}

// The transpose of the kernel above; here the antisymmetry is in the occupied pair, so the two
// terms exchange i and j.
void xci_doubles_from_singles_vvov(double* R, const double* wvvov, const double* S, int no,
                                   int nv) {
  const i64 V = i64{nv} * (nv - 1) / 2;
  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j)
      for (int b = 1; b < nv; ++b)
        for (int c = 0; c < b; ++c) {
          double s = 0.0;
          for (int a = 0; a < nv; ++a)
            s += wvvov[(i64{i} * nv + a) * V + pair_of_closed_kernels(b, c)] * S[i64{j} * nv + a] -
                 wvvov[(i64{j} * nv + a) * V + pair_of_closed_kernels(b, c)] * S[i64{i} * nv + a];
          R[pair_of_closed_kernels(i, j) * V + pair_of_closed_kernels(b, c)] += s;
        }
}

namespace {

using LevelKernel = void (*)(double*, const double*, const double*, int, int, int);

// The tuple kernel at level k on a copy of the operand (n elements) whose
// elements of magnitude at most screen are zero (screen < 0: no copy).
void screened(LevelKernel f, double* R, const double* op, i64 n, double screen, const double* v,
              int no, int nv, int k) {
  // A block of level k needs k occupied and k virtual orbitals. With no=2 and k=3 the call returns
  // with R unchanged, before the operand is read or copied.
  if (std::min(no, nv) < k) return;
  if (screen < 0.0) {
    f(R, op, v, no, nv, k);
    return;
  }
  // The copy leaves the caller's operand unscreened for other kernels. n must equal the operand's
  // stored length, as it sets how much is read; without a screen it is not used.
  std::vector<double> w(op, op + n);
  for (double& x : w)
    if (std::fabs(x) <= screen) x = 0.0;
  f(R, w.data(), v, no, nv, k);
}

i64 pairs(int n) { return i64{n} * (n - 1) / 2; }
i64 tri_closed_kernels(i64 n) { return n * (n + 1) / 2; }

} // namespace

void xci_singles_from_triples_oovv(double* R, const double* w, const double* T3, int no, int nv) {
  screened(xci_level_sigma_oovv_from_upper2, R, w, pairs(no) * pairs(nv), 1e-7, T3, no, nv, 3);
}
void xci_doubles_from_triples_fov(double* R, const double* f, const double* T3, int no, int nv) {
  screened(xci_level_sigma_fov_from_upper, R, f, i64{no} * nv, -1.0, T3, no, nv, 3);
}
void xci_doubles_from_triples_ooov(double* R, const double* w, const double* T3, int no, int nv) {
  screened(xci_level_sigma_ooov_from_upper, R, w, i64{no} * nv * pairs(no), 1e-7, T3, no, nv, 3);
}
void xci_doubles_from_triples_vvov(double* R, const double* w, const double* T3, int no, int nv) {
  screened(xci_level_sigma_vvov_from_upper, R, w, i64{no} * nv * pairs(nv), 1e-7, T3, no, nv, 3);
}
// Passes level 4, the higher of the two coupled levels, whereas the triples wrappers pass 3. The
// operand is used unscreened and so is not copied.
void xci_doubles_from_quadruples_oovv(double* R, const double* w, const double* T4, int no,
                                      int nv) {
  screened(xci_level_sigma_oovv_from_upper2, R, w, pairs(no) * pairs(nv), -1.0, T4, no, nv, 4);
}
void xci_triples_from_singles_oovv(double* R, const double* w, const double* S, int no, int nv) {
  screened(xci_level_sigma_oovv_from_lower2, R, w, pairs(no) * pairs(nv), 1e-7, S, no, nv, 3);
}
void xci_triples_from_doubles_fov(double* R, const double* f, const double* T, int no, int nv) {
  screened(xci_level_sigma_fov_from_lower, R, f, i64{no} * nv, -1.0, T, no, nv, 3);
}
void xci_triples_from_doubles_ooov(double* R, const double* w, const double* T, int no, int nv) {
  screened(xci_level_sigma_ooov_from_lower, R, w, i64{no} * nv * pairs(no), 1e-7, T, no, nv, 3);
}
void xci_triples_from_doubles_vvov(double* R, const double* w, const double* T, int no, int nv) {
  screened(xci_level_sigma_vvov_from_lower, R, w, i64{no} * nv * pairs(nv), 1e-7, T, no, nv, 3);
}
void xci_triples_fock_occ(double* R, const double* f, const double* T3, int no, int nv) {
  screened(xci_level_sigma_foo, R, f, tri_closed_kernels(no), -1.0, T3, no, nv, 3);
}
void xci_triples_fock_vir(double* R, const double* f, const double* T3, int no, int nv) {
  screened(xci_level_sigma_fvv, R, f, tri_closed_kernels(nv), -1.0, T3, no, nv, 3);
}
void xci_triples_oooo_ladder(double* R, const double* w, const double* T3, int no, int nv) {
  screened(xci_level_sigma_oooo, R, w, tri_closed_kernels(pairs(no)), 1e-6, T3, no, nv, 3);
}
// The screened copy is made on each call and is the packed vvvv triangle: for nv=40 there are 780
// pairs and 304590 values, about 2.4 MB.
void xci_triples_vvvv_ladder(double* R, const double* w, const double* T3, int no, int nv) {
  screened(xci_level_sigma_vvvv, R, w, tri_closed_kernels(pairs(nv)), 1e-6, T3, no, nv, 3);
}
void xci_triples_ovov_ring(double* R, const double* w, const double* T3, int no, int nv) {
  screened(xci_level_sigma_ovov, R, w, tri_closed_kernels(i64{no} * nv), 1e-6, T3, no, nv, 3);
}

} // namespace talvero

// Two-centre two-electron pair and hybrid tensors.
#include "models/qm_kernels/qm_pair_blocks.hpp"

#include "models/nddo_integrals/four_index_blocks.hpp"
#include "models/nddo_integrals/one_centre_blocks.hpp"
#include "models/qm_kernels/qm_radial.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace talvero {

namespace {

constexpr int MAXL = 3;
constexpr int SHELL = 2 * MAXL + 1;
constexpr int TABLE = 10 * SHELL * SHELL;
constexpr int BLOCK = SHELL * SHELL * SHELL * SHELL;

long long pair_number(long long i, long long j) {
  const long long hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

long long tri(long long n) { return n * (n + 1) / 2; }

// Rotation matrices of l = 0..lmax for the frame of v = posA - posB, with
// their first derivatives by v for order 1; u = v / r.
struct pair_frame {
  double r = 0;
  double u[3] = {0, 0, 0};
  double tables[MAXL + 1][TABLE];
  pair_frame(const double* pos_a, const double* pos_b, int lmax, int order = 0) {
    const double v[3] = {pos_a[0] - pos_b[0], pos_a[1] - pos_b[1], pos_a[2] - pos_b[2]};
    double h[6];
    qm_distance_derivs(&r, u, h, v, 1);
    double frame[90];
    mol_unit_vector_derivs(frame, v, order);
    double* tp[MAXL + 1] = {tables[0], tables[1], tables[2], tables[3]};
    spf_harmonic_tables(tp, frame, lmax, order);
  }
  const double* D(int l) const { return tables[l]; }
  // dD_l/dv_k.
  const double* dD(int l, int k) const { return tables[l] + (2 * l + 1) * (2 * l + 1) * (1 + k); }
};

// Molecular-frame block of a pair-frame block X0 (order 0), or the three
// derivative blocks by v (order 1) from X0 and the block X1 of the radial
// derivatives: d/dv_k = D X1 u_k + the four terms with one dD/dv_k.
void rotate_with_derivatives(double* out, const double* X0, const double* X1, const pair_frame& fr, int l1,
                             int l2, int l3, int l4, int order) {
  const int total = (2 * l1 + 1) * (2 * l2 + 1) * (2 * l3 + 1) * (2 * l4 + 1);
  if (order == 0) {
    std::copy(X0, X0 + total, out);
    qm_rotate_4index_block(out, fr.D(l1), fr.D(l2), fr.D(l3), fr.D(l4), l1, l2, l3, l4);
    return;
  }
  const int ls[4] = {l1, l2, l3, l4};
  double work[BLOCK];
  for (int k = 0; k < 3; ++k) {
    double* y = out + k * total;
    std::copy(X1, X1 + total, y);
    qm_rotate_4index_block(y, fr.D(l1), fr.D(l2), fr.D(l3), fr.D(l4), l1, l2, l3, l4);
    for (int e = 0; e < total; ++e) y[e] *= fr.u[k];
    for (int i = 0; i < 4; ++i) {
      // D_0 = 1 does not move (and the rotation skips l = 0 indices).
      if (ls[i] == 0) continue;
      const double* d[4] = {fr.D(l1), fr.D(l2), fr.D(l3), fr.D(l4)};
      d[i] = fr.dD(ls[i], k);
      std::copy(X0, X0 + total, work);
      qm_rotate_4index_block(work, d[0], d[1], d[2], d[3], l1, l2, l3, l4);
      for (int e = 0; e < total; ++e) y[e] += work[e];
    }
  }
}

void check_l(int l) {
  if (l > MAXL) run_not_available("QM two-electron tensors beyond f functions (qm_pair_2e_block)");
}

// Amplitude of multipole J of the shell pair (l1 <= l2) in an array laid
// out per shell pair (l2 outer, l1 = 0..l2 inner), min(l1, l2) + 1 values each.
double amplitude(const double* amp, int l1, int l2, int J) {
  if (!amp) return 1.0;
  int at = 0;
  for (int b = 0; b <= l2; ++b)
    for (int c = 0; c <= b; ++c) {
      if (b == l2 && c == l1) return amp[at + (J - std::abs(l1 - l2)) / 2];
      at += std::min(b, c) + 1;
    }
  return 0.0;
}

// Axial orders of the pair block in the walk order: calls f(k, J1, J2, m).
template <class F>
void pair_axial_walk(int l1, int l2, int l3, int l4, F&& f) {
  const int a0 = std::abs(l1 - l2), b0 = std::abs(l3 - l4);
  for (int k = a0 + b0; k <= l1 + l2 + l3 + l4; k += 2)
    for (int J1 = a0; J1 <= l1 + l2; J1 += 2) {
      const int J2 = k - J1;
      if (J2 < b0 || J2 > l3 + l4 || (J2 - b0) % 2 != 0) continue;
      for (int m = 0; m <= std::min(J1, J2); ++m) f(k, J1, J2, m);
    }
}

template <class F>
void hybrid_axial_walk(int l1, int l2, int l3, int l4, F&& f) {
  for (int L = std::abs(l3 - l4); L <= l3 + l4; L += 2)
    for (int Lp = std::abs(L - l2); Lp <= L + l2; Lp += 2)
      for (int m = 0; m <= std::min(l1, Lp); ++m) f(L, Lp, m);
}

// Harmonic-type mean x y / (x + y), defined as 0 when both vanish.
double pair_mean(double x, double y) { return x + y == 0.0 ? 0.0 : x * y / (x + y); }

} // namespace

void qm_rotate_4index_block(double* x, const double* da, const double* db, const double* dc,
                            const double* dd, int la, int lb, int lc, int ld) {
  const int n[4] = {2 * la + 1, 2 * lb + 1, 2 * lc + 1, 2 * ld + 1};
  const double* d[4] = {da, db, dc, dd};
  const int total = n[0] * n[1] * n[2] * n[3];
  double work[BLOCK];
  int stride = 1;
  for (int idx = 0; idx < 4; ++idx) {
    const int m = n[idx];
    if (m > 1) {
      std::copy(x, x + total, work);
      for (int e = 0; e < total; ++e) {
        const int a = (e / stride) % m, base = e - a * stride;
        double s = 0.0;
        for (int b = 0; b < m; ++b) s += d[idx][m * a + b] * work[base + b * stride];
        x[e] = s;
      }
    }
    stride *= m;
  }
}

int qm_pair_2e_block_records(int la, int lb) {
  int n = 0;
  for (int l4 = 0; l4 <= lb; ++l4)
    for (int l3 = 0; l3 <= l4; ++l3)
      for (int l2 = 0; l2 <= la; ++l2)
        for (int l1 = 0; l1 <= l2; ++l1) pair_axial_walk(l1, l2, l3, l4, [&](int, int, int, int) { ++n; });
  return n;
}

void qm_pair_2e_block(const qm_pair_block_args& a) {
  if (a.la < 0 || a.lb < 0) return;
  check_l(std::max(a.la, a.lb));
  const int order = a.order >= 1 ? 1 : 0;
  const pair_frame fr(a.pos_a, a.pos_b, std::max(a.la, a.lb), order);
  const long long nA = (a.la + 1) * (a.la + 1), nB = (a.lb + 1) * (a.lb + 1);
  const long long TA = tri(nA), TB = tri(nB);
  const qm_radial_rec* rec = a.records;
  std::vector<double> coef, dcoef;
  double X[BLOCK], X1[BLOCK], Y[3 * BLOCK];
  for (int l4 = 0; l4 <= a.lb; ++l4)
    for (int l3 = 0; l3 <= l4; ++l3)
      for (int l2 = 0; l2 <= a.la; ++l2)
        for (int l1 = 0; l1 <= l2; ++l1) {
          double w = 1.0;
          if (a.scale_a && rec->marks != 0)
            w = pair_mean(a.scale_a[l1] + a.scale_a[l2], a.scale_b[l3] + a.scale_b[l4]);
          coef.clear();
          dcoef.clear();
          pair_axial_walk(l1, l2, l3, l4, [&](int k, int J1, int J2, int) {
            double v = 0.0, d = 0.0;
            double* dp = order ? &d : nullptr;
            if (k == 0) {
              qm_coulomb_radial_term(w, fr.r, a.rc, &v, dp, nullptr, rec->d, a.tail, order);
            } else {
              const double s = amplitude(a.amp_a, l1, l2, J1) * amplitude(a.amp_b, l3, l4, J2);
              qm_damped_multipole_term(&v, dp, nullptr, *rec, k, a.tail, w, s, fr.r, a.rc, order);
            }
            coef.push_back(v);
            dcoef.push_back(d);
            ++rec;
          });
          const int lt = l1 + l2 + l3 + l4;
          nddo_two_centre_4index_block(X, coef.data(), l1, l2, l3, l4, lt, 1);
          if (order) nddo_two_centre_4index_block(X1, dcoef.data(), l1, l2, l3, l4, lt, 1);
          rotate_with_derivatives(Y, X, X1, fr, l1, l2, l3, l4, order);
          const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1, n3 = 2 * l3 + 1, n4 = 2 * l4 + 1;
          const int total = n1 * n2 * n3 * n4;
          for (int c = 0; c <= 2 * order; c += (order ? 1 : 3)) {
            double* out = a.out + c * TA * TB;
            const double* y = Y + c * total;
            for (int m4 = 0; m4 < n4; ++m4)
              for (int m3 = 0; m3 < n3; ++m3) {
                const long long pB = pair_number(l3 * l3 + m3, l4 * l4 + m4);
                for (int m2 = 0; m2 < n2; ++m2)
                  for (int m1 = 0; m1 < n1; ++m1) {
                    const long long pA = pair_number(l1 * l1 + m1, l2 * l2 + m2);
                    const double val = y[m1 + n1 * (m2 + n2 * (m3 + n3 * m4))];
                    out[a.orient >= 0 ? pB * TA + pA : pA * TB + pB] = val;
                  }
              }
          }
        }
}

int qm_pair_2e_hybrid_block_records(int la, int lb) {
  int n = 0;
  for (int l4 = 0; l4 <= lb; ++l4)
    for (int l3 = 0; l3 <= l4; ++l3)
      for (int l2 = 0; l2 <= lb; ++l2)
        for (int l1 = 0; l1 <= la; ++l1) hybrid_axial_walk(l1, l2, l3, l4, [&](int, int, int) { ++n; });
  return n;
}

void qm_pair_2e_hybrid_block(const qm_hybrid_block_args& a) {
  if (a.la < 0 || a.lb < 0) return;
  check_l(std::max(a.la, a.lb));
  const int order = a.order >= 1 ? 1 : 0;
  const pair_frame fr(a.pos_a, a.pos_b, std::max(a.la, a.lb), order);
  const long long nA = (a.la + 1) * (a.la + 1), nB = (a.lb + 1) * (a.lb + 1);
  const long long size = nA * nB * tri(nB);
  const qm_radial_rec* rec = a.records;
  std::vector<double> coef, dcoef;
  double X[BLOCK], X1[BLOCK], Y[3 * BLOCK];
  for (int l4 = 0; l4 <= a.lb; ++l4)
    for (int l3 = 0; l3 <= l4; ++l3)
      for (int l2 = 0; l2 <= a.lb; ++l2)
        for (int l1 = 0; l1 <= a.la; ++l1) {
          double w = 1.0, b = 1.0;
          if (a.scale_a && rec->marks != 0) {
            const double t = a.scale_a[l1].a;
            const double q = (a.scale_b[l2].a + a.scale_b[l3].a + a.scale_b[l4].a) / 3.0;
            w = 2.0 * pair_mean(t, q);
            b = (a.scale_b[l2].c + a.scale_b[l3].c + a.scale_b[l4].c) / 3.0 * a.scale_a[l1].c;
          }
          coef.clear();
          dcoef.clear();
          hybrid_axial_walk(l1, l2, l3, l4, [&](int, int, int m) {
            double v = 0.0, d = 0.0;
            qm_pair_radial_term(&v, order ? &d : nullptr, nullptr, *rec, w, b, fr.r, a.rc);
            const double sign = (l1 + m) % 2 ? -1.0 : 1.0;
            coef.push_back(sign * v);
            dcoef.push_back(sign * d);
            ++rec;
          });
          nddo_one_three_4index_block(X, coef.data(), l1, l2, l3, l4);
          if (order) nddo_one_three_4index_block(X1, dcoef.data(), l1, l2, l3, l4);
          rotate_with_derivatives(Y, X, X1, fr, l1, l2, l3, l4, order);
          const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1, n3 = 2 * l3 + 1, n4 = 2 * l4 + 1;
          const int total = n1 * n2 * n3 * n4;
          for (int c = 0; c <= 2 * order; c += (order ? 1 : 3)) {
            double* out = a.out + c * size;
            const double* y = Y + c * total;
            for (int m4 = 0; m4 < n4; ++m4)
              for (int m3 = 0; m3 < n3; ++m3) {
                const long long pB = pair_number(l3 * l3 + m3, l4 * l4 + m4);
                for (int m2 = 0; m2 < n2; ++m2)
                  for (int m1 = 0; m1 < n1; ++m1) {
                    const long long xA = l1 * l1 + m1, xB = l2 * l2 + m2;
                    const double val = y[m1 + n1 * (m2 + n2 * (m3 + n3 * m4))];
                    out[a.orient >= 0 ? (pB * nB + xB) * nA + xA : (pB * nA + xA) * nB + xB] = val;
                  }
              }
          }
        }
}

} // namespace talvero

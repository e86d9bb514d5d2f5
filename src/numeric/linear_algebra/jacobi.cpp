// Cyclic threshold Jacobi solvers for small symmetric and Hermitian matrices.
#include "numeric/linear_algebra/jacobi.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

// Packed slot of the symmetric element (a, b).
inline i64 slot_jacobi(i64 a, i64 b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

// Double index of the stored Hermitian element (a, b), a >= b.
inline i64 cslot(i64 a, i64 b) { return a * (a + 1) + 2 * b; }

} // namespace

void mat_packed_jacobi_rotate(double* A, int p, int q, int n, double s, double c) {
  // Below both indices the two columns are contiguous runs of rows p and q:
  // one vector rotation, the same arithmetic per element as the loop.
  const i64 lo = std::min(p, q);
  vec_plane_rotate(A + i64{p} * (p + 1) / 2, A + i64{q} * (q + 1) / 2, static_cast<int>(lo), s,
                   c);
  // The other elements of the two columns: between the indices one lies in
  // row k and the other in the row of the larger index; beyond both, both
  // in row k. Each pair turns on its own, as in one loop over k.
  const auto turn = [s, c](double& akp, double& akq) {
    const double xp = akp, xq = akq;
    akp = c * xp + s * xq;
    akq = c * xq - s * xp;
  };
  const i64 hi = std::max(p, q);
  double* row_hi = A + hi * (hi + 1) / 2;
  for (i64 k = lo + 1; k < hi; ++k) {
    double* row_k = A + k * (k + 1) / 2;
    if (p < q) turn(row_k[p], row_hi[k]);
    else turn(row_hi[k], row_k[q]);
  }
  for (i64 k = hi + 1; k < n; ++k) {
    double* row_k = A + k * (k + 1) / 2;
    turn(row_k[p], row_k[q]);
  }
  double& app = A[slot_jacobi(p, p)];
  double& aqq = A[slot_jacobi(q, q)];
  double& apq = A[slot_jacobi(q, p)];
  const double pp = app, qq = aqq, pq = apq;
  app = c * c * pp + 2.0 * s * c * pq + s * s * qq;
  aqq = c * c * qq - 2.0 * s * c * pq + s * s * pp;
  apq = c * s * (qq - pp) + (c * c - s * s) * pq;
}

void eig_jacobi(double* A, double* V, double* w, int n, int len) {
  if (n < 1) return;
  const i64 nn = n;
  if (len == 0) {
    vec_fill(V, nn * nn, 0.0);
    for (i64 i = 0; i < nn; ++i) V[i * (nn + 1)] = 1.0;
    len = n;
  }
  for (i64 k = 0; k < nn; ++k) w[k] = A[k * (k + 3) / 2];
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0.0, dg = 0.0;
    for (i64 i = 0; i < nn; ++i) {
      const double* row = A + i * (i + 1) / 2;
      for (i64 j = 0; j < i; ++j) off += row[j] * row[j];
      dg += row[i] * row[i];
    }
    const double thr = std::sqrt(2.0 * off / (static_cast<double>(n) * n));
    if (thr <= 1e-14 * std::sqrt(dg / n)) break;
    for (i64 i = 1; i < nn; ++i) {
      for (i64 j = 0; j < i; ++j) {
        double& aij = A[i * (i + 1) / 2 + j];
        if (std::fabs(aij) < thr) continue;
        double s = 0.0, c = 0.0;
        eig_jacobi_2x2(s, c, w[j], w[i], aij);
        mat_packed_jacobi_rotate(A, static_cast<int>(j), static_cast<int>(i), n, s, c);
        aij = 0.0;
        vec_plane_rotate(V + j * len, V + i * len, len, s, c);
      }
    }
  }
  eig_sort_vectors(V, w, len, n, 1);
}

void vec_complex_plane_rotate(double* x, double* y, int m, double P1, double P2, double P3,
                              double P4) {
  for (i64 k = 0; k < m; ++k) {
    const double xr = x[2 * k], xi = x[2 * k + 1];
    const double yr = y[2 * k], yi = y[2 * k + 1];
    // (P2 - i P4) x + (P1 + i P3) y
    x[2 * k] = (P2 * xr + P4 * xi) + (P1 * yr - P3 * yi);
    x[2 * k + 1] = (P2 * xi - P4 * xr) + (P1 * yi + P3 * yr);
    // (P2 + i P4) y - (P1 - i P3) x
    y[2 * k] = (P2 * yr - P4 * yi) - (P1 * xr + P3 * xi);
    y[2 * k + 1] = (P2 * yi + P4 * yr) - (P1 * xi - P3 * xr);
  }
}

void mat_packed_hermitian_rotate(double* A, int p, int q, int n, double P1, double P2, double P3,
                                 double P4) {
  // Logical A_ak for a != k: the stored element when a > k, else the
  // conjugate of the stored mirror (k, a).
  auto get = [A](i64 a, i64 k, double& re, double& im) {
    if (a > k) {
      re = A[cslot(a, k)];
      im = A[cslot(a, k) + 1];
    } else {
      re = A[cslot(k, a)];
      im = -A[cslot(k, a) + 1];
    }
  };
  auto put = [A](i64 a, i64 k, double re, double im) {
    if (a > k) {
      A[cslot(a, k)] = re;
      A[cslot(a, k) + 1] = im;
    } else {
      A[cslot(k, a)] = re;
      A[cslot(k, a) + 1] = -im;
    }
  };
  for (i64 k = 0; k < n; ++k) {
    if (k == p || k == q) continue;
    double pr, pi, qr, qi;
    get(p, k, pr, pi);
    get(q, k, qr, qi);
    // U_pp = P2 - i P4, U_pq = P1 + i P3, U_qp = -P1 + i P3, U_qq = P2 + i P4.
    const double npr = (P2 * pr + P4 * pi) + (P1 * qr - P3 * qi);
    const double npi = (P2 * pi - P4 * pr) + (P1 * qi + P3 * qr);
    const double nqr = (-P1 * pr - P3 * pi) + (P2 * qr - P4 * qi);
    const double nqi = (-P1 * pi + P3 * pr) + (P2 * qi + P4 * qr);
    put(p, k, npr, npi);
    put(q, k, nqr, nqi);
  }
  double& app = A[cslot(p, p)];
  double& aqq = A[cslot(q, q)];
  double& xr = A[cslot(q, p)];
  double& yi = A[cslot(q, p) + 1];
  const double pp = app, qq = aqq, x = xr, y = yi;
  const double cross = 2.0 * (P1 * P2 - P3 * P4) * x - 4.0 * P2 * P3 * y;
  app = (P2 * P2 + P4 * P4) * pp + (P1 * P1 + P3 * P3) * qq + cross;
  aqq = (P2 * P2 + P4 * P4) * qq + (P1 * P1 + P3 * P3) * pp - cross;
  const double K = P2 * P2 - P1 * P1 - P4 * P4 + P3 * P3;
  const double L = P2 * P4 - P1 * P3;
  xr = (P1 * P2 + P3 * P4) * (qq - pp) + K * x - 2.0 * L * y;
  // (U A U^H)_qp: the imaginary part has its own pair of factors.
  const double Ki = P2 * P2 + P1 * P1 - P4 * P4 - P3 * P3;
  const double Li = P2 * P4 + P1 * P3;
  yi = Ki * y + 2.0 * Li * x;
}

void eig_jacobi_hermitian(double* A, double* V, double* w, int n, int len) {
  if (n < 1) return;
  const i64 nn = n;
  if (len == 0) {
    vec_fill(V, 2 * nn * nn, 0.0);
    for (i64 i = 0; i < nn; ++i) V[2 * i * (nn + 1)] = 1.0;
    len = n;
  }
  const i64 l2 = 2 * static_cast<i64>(len);
  for (i64 k = 0; k < nn; ++k) w[k] = A[cslot(k, k)];
  for (int iter = 0; iter < 50; ++iter) {
    double off = 0.0;
    for (i64 i = 1; i < nn; ++i)
      for (i64 j = 0; j < i; ++j) {
        const double re = A[cslot(i, j)], im = A[cslot(i, j) + 1];
        off += re * re + im * im;
      }
    const double thr2 = 2.0 * off / (static_cast<double>(n) * n);
    double dg = 0.0;
    for (i64 k = 0; k < nn; ++k) dg += w[k] * w[k];
    std::printf("iter = %2d, aaij = %18.14lf\n", iter, std::sqrt(thr2));
    if (1e-28 * dg / n >= thr2) break;
    for (i64 i = 1; i < nn; ++i) {
      for (i64 j = 0; j < i; ++j) {
        const double x = A[cslot(i, j)], y = A[cslot(i, j) + 1];
        if (x * x + y * y < thr2) continue;
        const double rho = std::sqrt(x * x + y * y);
        const double ch = std::sqrt((std::fabs(x) / rho + 1.0) / 2.0);
        double sh, o;
        if (x > 0.0) {
          sh = -y / (2.0 * ch * rho);
          o = rho;
        } else {
          sh = y / (2.0 * ch * rho);
          o = -rho;
        }
        double s = 0.0, c = 0.0;
        eig_jacobi_2x2(s, c, w[j], w[i], o);
        const double P1 = s * ch, P2 = c * ch, P3 = s * sh, P4 = c * sh;
        mat_packed_hermitian_rotate(A, static_cast<int>(j), static_cast<int>(i), n, P1, P2, P3,
                                    P4);
        A[cslot(i, j)] = 0.0;
        A[cslot(i, j) + 1] = 0.0;
        vec_complex_plane_rotate(V + j * l2, V + i * l2, len, P1, P2, P3, P4);
      }
    }
  }
  eig_sort_vectors(V, w, 2 * len, n, 1);
}

} // namespace talvero

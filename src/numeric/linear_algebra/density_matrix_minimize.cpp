// Conjugate-gradient density-matrix search with purification, on dense
// column-major copies of the packed matrices (all of them symmetric). Every
// product is the collective mat_mult; the other processes take part with
// empty operands and follow the master's broadcast flags.
#include "numeric/linear_algebra/density_matrix_minimize.hpp"

#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>; // dense n x n, column-major; empty off the master

constexpr int kOuter = 48;
constexpr int kInner = 256;
constexpr double kTolerance = 1e-7;
constexpr double kMaxChange = 0.1; // largest element change of one step

struct WorkDensityMatrixMinimize {
  int n;
  bool master;
  Mat make() const { return Mat(master ? static_cast<std::size_t>(n) * n : 0, 0.0); }
  // C = A B (collective).
  void mul(const Mat& A, const Mat& B, Mat& C) const {
    mat_mult(A.data(), B.data(), C.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  }
  double tr(const Mat& A, const Mat& B) const {
    return mat_trace_product(A.data(), B.data(), n, 1, 1);
  }
  double trace(const Mat& A) const { return mat_trace(A.data(), n, 1); }
  // A <- A + A^T (+ c B when B is given).
  void symmetrise(Mat& A, const Mat* B, double c) const {
    mat_transpose_combine(A.data(), A.data(), n, 1.0, 1.0);
    if (B) vec_axpy(A.data(), B->data(), static_cast<i64>(A.size()), c);
  }
  void remove_trace(Mat& X) const { mat_add_diag_scalar(X.data(), n, 1, -trace(X) / n); }
};

// Step length -g/|c|, capped so that no element changes by more than
// kMaxChange.
double capped_step(double g, double c, const Mat& X) {
  double s = c != 0.0 ? -g / std::fabs(c) : 0.0;
  const double big = vec_max_abs(X.data(), static_cast<i64>(X.size()));
  if (std::fabs(s) * big > kMaxChange) s = std::copysign(kMaxChange / big, s);
  return s;
}

bool broadcast_flag(bool master_value) {
  int flag = master_value ? 1 : 0;
  message(&flag, 1, MSG_INT, 0, 'b');
  return flag != 0;
}

// Purification of P towards P^2 = P (inner conjugate-gradient loop on
// f = 0.5 Tr((P - P^2)^2)).
void purify(const WorkDensityMatrixMinimize& w, Mat& P) {
  Mat P2 = w.make(), P3 = w.make(), PY = w.make(), YP2 = w.make(), PYP = w.make(),
      Y2 = w.make(), Y = w.make(), K = w.make(), Yold = w.make(), Kold = w.make(), G = w.make(),
      D = w.make();
  double xv_old = 0.0;
  for (int j = 0; j < kInner; ++j) {
    w.mul(P, P, P2);
    w.mul(P2, P, P3);
    double d = 0.0;
    if (w.master) {
      for (std::size_t k = 0; k < P.size(); ++k) {
        D[k] = P[k] - P2[k];
        G[k] = P[k] - 3.0 * P2[k] + 2.0 * P3[k];
      }
      d = std::sqrt(w.tr(D, D));
      std::printf(" f=%13.10lf d=%12.8lf g=%12.8lf\n", 0.5 * d * d, d, std::sqrt(w.tr(G, G)));
      Y = G;
      if (j > 0 && xv_old != 0.0) vec_axpy(Y.data(), Yold.data(), static_cast<i64>(Y.size()), -w.tr(Y, Kold) / xv_old);
      const double norm = std::sqrt(w.tr(Y, Y));
      if (norm > 0.0) vec_scale(Y.data(), static_cast<i64>(Y.size()), 1.0 / norm);
      w.remove_trace(Y);
      std::printf(" q=%12.8lf,%12.8lf\n", w.trace(P), w.trace(Y));
    }
    // K = Y - 3 (P Y + Y P) + 2 (Y P^2 + P Y P + P^2 Y).
    w.mul(P, Y, PY);
    w.mul(Y, P2, YP2);
    w.mul(PY, P, PYP);
    w.mul(Y, Y, Y2);
    if (w.master) {
      Mat a = PY, b = YP2;
      w.symmetrise(a, nullptr, 0.0);
      w.symmetrise(b, nullptr, 0.0);
      for (std::size_t k = 0; k < K.size(); ++k) K[k] = Y[k] - 3.0 * a[k] + 2.0 * (b[k] + PYP[k]);
      double q[5];
      q[0] = 0.5 * w.trace(P2) - w.trace(P3) + 0.5 * w.tr(P2, P2);
      q[1] = w.tr(Y, G);
      q[2] = 0.5 * w.trace(Y2) - 3.0 * w.tr(P, Y2) + 2.0 * w.tr(P2, Y2) + w.tr(PY, PY);
      q[3] = 2.0 * w.tr(PY, Y2) - w.tr(Y2, Y);
      q[4] = 0.5 * w.tr(Y2, Y2);
      std::printf("a:\n");
      out_print_matrix(q, 1, 5, 8);
      const double xg = q[1], xv = w.tr(Y, K);
      const double t = capped_step(xg, xv, Y);
      std::printf(" xg=%12.8lf\n xv=%12.8lf\n  s=%12.8lf\n", xg, xv, t);
      std::printf(" f=%13.10lf\n", q[0] + t * (q[1] + t * (q[2] + t * (q[3] + t * q[4]))));
      std::fflush(stdout);
      vec_axpy(P.data(), Y.data(), static_cast<i64>(P.size()), t);
      Yold = Y;
      Kold = K;
      xv_old = xv;
    }
    if (broadcast_flag(d <= kTolerance)) break;
  }
}

} // namespace

void nddo_density_matrix_minimize(const double* F, double* P, int n, int Ne, int start) {
  const WorkDensityMatrixMinimize w{n, run_state.master != 0};
  Mat Fd = w.make(), Pd = w.make();
  if (w.master) {
    if (start) {
      std::vector<double> diag(static_cast<std::size_t>(n));
      std::vector<int> idx(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) diag[i] = F[i64{i} * (i + 1) / 2 + i];
      vec_sort_index_double(diag.data(), idx.data(), work.data(), n);
      vec_fill(P, i64{n} * (n + 1) / 2, 0.0);
      for (int k = 0; k < Ne && k < n; ++k) P[i64{idx[k]} * (idx[k] + 1) / 2 + idx[k]] = 1.0;
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const i64 p = i64{i} * (i + 1) / 2 + j;
        Fd[i + i64{j} * n] = Fd[j + i64{i} * n] = F[p];
        Pd[i + i64{j} * n] = Pd[j + i64{i} * n] = P[p];
      }
  }
  Mat FP = w.make(), PFP = w.make(), A = w.make(), FmFP = w.make(), X = w.make(), XP = w.make(),
      PXP = w.make(), HX = w.make(), Xold = w.make(), HXold = w.make();
  double c_old = 0.0;
  for (int k = 0; k < kOuter; ++k) {
    if (w.master) mat_add_diag_scalar(Pd.data(), n, 1, (Ne - w.trace(Pd)) / n);
    // Manifold gradient A = F P + P F - 2 P F P.
    w.mul(Fd, Pd, FP);
    w.mul(Pd, FP, PFP);
    double gg = 0.0;
    if (w.master) {
      A = FP;
      w.symmetrise(A, &PFP, -2.0);
      for (std::size_t x = 0; x < FmFP.size(); ++x) FmFP[x] = Fd[x] - 2.0 * FP[x];
      gg = w.tr(A, A);
      std::printf(" gg=%12.8lf\n it=%2d: E=%16.12lf g=%10.8lf\n", gg, k, w.tr(Fd, Pd),
                  std::sqrt(gg));
      std::fflush(stdout);
      X = A;
      if (gg > 0.0) vec_scale(X.data(), static_cast<i64>(X.size()), 1.0 / std::sqrt(gg));
      if (k > 0 && c_old != 0.0)
        vec_axpy(X.data(), Xold.data(), static_cast<i64>(X.size()), -w.tr(X, HXold) / c_old);
      w.remove_trace(X);
    }
    if (broadcast_flag(std::sqrt(gg) <= kTolerance)) break;
    // Tangent projection X = X P + P X - 2 P X P.
    w.mul(X, Pd, XP);
    w.mul(Pd, XP, PXP);
    if (w.master) {
      X = XP;
      w.symmetrise(X, &PXP, -2.0);
      w.remove_trace(X);
    }
    // Curvature vector H X = X (F - 2 F P) + (F - 2 P F) X.
    w.mul(X, FmFP, HX);
    if (w.master) {
      w.symmetrise(HX, nullptr, 0.0);
      const double xg = w.tr(X, A), c = w.tr(X, HX);
      const double s = capped_step(xg, c, X);
      std::printf(" xg=%12.8lf\n xy=%12.8lf\n", xg, c);
      vec_axpy(Pd.data(), X.data(), static_cast<i64>(Pd.size()), s);
      Xold = X;
      HXold = HX;
      c_old = c;
    }
    purify(w, Pd);
  }
  if (w.master)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) P[i64{i} * (i + 1) / 2 + j] = Pd[i + i64{j} * n];
}

} // namespace talvero

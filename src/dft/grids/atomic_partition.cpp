// Atomic partition weights. Each scheme writes, per list position, its raw
// nuclear gradient g_i straight into the gradient array and its raw second
// derivatives K_i into the Hessian's diagonal block; the shared assembly then
// turns them into derivatives of W = w0 P_own / S in place, so nothing is
// allocated.
#include "dft/grids/atomic_partition.hpp"

#include "dft/functionals/xc_screening.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {
namespace {

using i64 = std::int64_t;

// Lower-triangle position of (a, b), b <= a, within a 3 x 3 block.
constexpr int kLow[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};

// W = w0 P_own / S; gradient q1 g_i; Hessian q2 g_i g_j (j < i) and
// q1 K_i + q2 g_i g_i on the diagonal blocks, q1 = -W/S, q2 = 2W/S^2.
// With point given (order >= 1), the gradient of W with respect to the
// point: every P_B depends on p through p - R_B alone, so dP_B/dp = -g_B
// and dW/dp = -(w0/S) g_own + (W/S) sum_B g_B.
void assemble(double* weight, double* grad, double* hess, double S, double p_own, int n,
              int order, int own = 0, double* point = nullptr) {
  // With w0 = 1, P_own = 1 and S = 4 this gives W = 0.25, q1 = -0.0625 and q2 = 0.03125. When S is
  // 0 the three factors stay 0, so the weight becomes 0 and the scaling below clears the
  // derivatives without a division by zero.
  double W = 0.0, q1 = 0.0, q2 = 0.0;
  if (S > 0.0) {
    W = p_own * (1.0 / S) * *weight;
    q1 = -W / S;
    q2 = -2.0 * q1 / S;
  }
  // This has to run before *weight is overwritten and before the gradient is scaled, because it
  // needs w0 itself and the raw g_B of every list position.
  if (point) {
    point[0] = point[1] = point[2] = 0.0;
    if (order >= 1 && S > 0.0) {
      const double a = -*weight / S, b = W / S;
      for (int k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += grad[3 * i + k];
        point[k] = a * grad[3 * own + k] + b * sum;
      }
    }
  }
  *weight = W;
  const i64 ld = 3 * static_cast<i64>(n);
  // These products need the raw gradients as well, so the gradient is scaled only after this
  // block. Each P_B depends on its own nucleus alone, which is why the blocks with j < i hold just
  // the q2 product and no K term.
  if (order >= 2) {
    for (int i = 0; i < n; ++i) {
      const double* gi = grad + 3 * i;
      for (int j = 0; j < i; ++j) {
        const double* gj = grad + 3 * j;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) hess[(3 * i + a) * ld + 3 * j + b] = q2 * gi[a] * gj[b];
      }
      for (const auto& ab : kLow) {
        double& h = hess[(3 * i + ab[0]) * ld + 3 * i + ab[1]];
        h = q1 * h + q2 * gi[ab[0]] * gi[ab[1]];
      }
    }
  }
  if (order >= 1)
    for (i64 k = 0; k < ld; ++k) grad[k] *= q1;
}

// The first pass finds m, the smallest t = a_B d^2, and catches points on a nucleus; the second
// evaluates every P_B with a common factor exp(m^2). W is a ratio, so that factor cancels from the
// weight and from all its derivatives, and m may be treated as a constant although it moves with
// the nearest atoms.
void partition_distance(double* weight, double* grad, double* hess, const double* size,
                        const double* point, const double* coords, double p, const int* list,
                        int own, int n, int order, double* dpoint) {
  // Cleared up front because the early returns below never reach assemble.
  if (dpoint) dpoint[0] = dpoint[1] = dpoint[2] = 0.0;
  if (n < 1) {
    *weight = 0.0;
    return;
  }
  const i64 ld = 3 * static_cast<i64>(n);
  double m = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* R = coords + 3 * list[i];
    const double e0 = point[0] - R[0], e1 = point[1] - R[1], e2 = point[2] - R[2];
    const double s = e0 * e0 + e1 * e1 + e2 * e2;
    // The test is on the squared distance, so the limit is 2^-40. Returning here also keeps log(s)
    // and p / s away from s = 0. For the own nucleus *weight is left as it came in, which is w0.
    if (s <= 9.094947017729282e-13) { // within 2^-20 of this nucleus
      if (i != own) *weight = 0.0;
      if (order >= 1) vec_fill(grad, ld, 0.0);
      if (order >= 2) vec_fill(hess, ld * ld, 0.0);
      return;
    }
    const double t = size[list[i]] * s;
    m = i == 0 ? t : std::min(m, t);
  }
  double S = 0.0, p_own = 0.0;
  for (int i = 0; i < n; ++i) {
    const int B = list[i];
    const double* R = coords + 3 * B;
    const double e[3] = {point[0] - R[0], point[1] - R[1], point[2] - R[2]};
    const double s = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    const double aB = size[B], t = aB * s;
    // Weights alone: an atom whose factor underflows to exactly 0 adds
    // nothing (at s >= 1 and p >= 0 the log term only lowers the exponent,
    // and e^x is 0 for x < -746), so its log and exp are skipped.
    if (order == 0 && i != own && s >= 1.0 && p >= 0.0 && m * m - t * t < -746.0) continue;
    // The factor d^-p becomes -0.5 p ln s because s is d^2. For t = 30 and 31, exp(-900) and
    // exp(-961) would both underflow and leave S at 0, while the shifted factors are exp(0) and
    // exp(-61).
    const double P = std::exp(m * m - t * t - 0.5 * p * std::log(s));
    S += P;
    if (i == own) p_own = P;
    if (order >= 1) {
      // The slope of ln P with respect to the point is -(4 a_B^2 s + p / s) e. The nucleus enters
      // e with the opposite sign, hence the positive c; aB * t stands for a_B^2 s.
      const double c = (4.0 * aB * t + p / s) * P;
      for (int k = 0; k < 3; ++k) grad[3 * i + k] = c * e[k];
      if (order >= 2) {
        // K is the derivative of g = c e. The change of c gives the U e_a e_b part, and e itself
        // drops by 1 per unit of R_B, which subtracts c on the diagonal.
        const double U = P * (8.0 * aB * aB * (2.0 * t * t + p - 1.0) + p * (p + 2.0) / (s * s));
        for (const auto& ab : kLow) {
          double K = U * e[ab[0]] * e[ab[1]];
          if (ab[0] == ab[1]) K -= c;
          hess[(3 * i + ab[0]) * ld + 3 * i + ab[1]] = K;
        }
      }
    }
  }
  assemble(weight, grad, hess, S, p_own, n, order, own, dpoint);
}

} // namespace

void bfg_partition_weight_grad(double* weight, double* grad, double* hess, const double* a,
                               const double* point, const double* coords, double p,
                               const int* list, int own, int n, int order, double* dpoint) {
  // For order 0 dpoint is not passed on, so the caller's array keeps its old contents.
  partition_distance(weight, grad, hess, a, point, coords, p, list, own, n, std::min(order, 2),
                     order >= 1 ? dpoint : nullptr);
}

void bfg_partition_weight_grad_only(double* weight, double* grad, const double* a,
                                    const double* point, const double* coords, const int* list,
                                    double p, int own, int n) {
  // Order 1 never touches the Hessian, so null is enough. In this signature list comes before p,
  // the reverse of bfg_partition_weight_grad.
  partition_distance(weight, grad, nullptr, a, point, coords, p, list, own, n, 1, nullptr);
}

void bfg_partition_weight_check(const double* a, const double* point, double* coords,
                                const int* list, int own, int n, double p) {
  const i64 n3 = 3 * static_cast<i64>(n);
  // One block holds the n3 x n3 Hessian, then the analytic gradient and the gradients at the plus
  // and minus steps, so a single release at the end covers all four.
  double* hess = static_cast<double*>(mem(nullptr, 8 * (n3 * n3 + 3 * n3), 1));
  double* grad = hess + n3 * n3;
  double* gp = grad + n3;
  double* gm = gp + n3;
  // The weight routine need only write the lower triangle, but vec_axpy below runs over full rows,
  // so the upper part must hold defined values.
  vec_fill(hess, n3 * n3, 0.0);
  double w = 1.0;
  bfg_partition_weight_grad(&w, grad, hess, a, point, coords, p, list, own, n, 2);
  std::printf("w=%12.10lf\n", w);
  double gmax = 0.0, hmax = 0.0;
  for (int i = 1; i <= n3; ++i) {
    const int pos = (i - 1) / 3, comp = (i - 1) % 3;
    // Own-atom entries are derivatives of 1/S alone, while moving that nucleus would change P_own
    // too, so differences would not match them. Its columns in the other rows still compare, since
    // moving another nucleus leaves P_own fixed.
    if (pos == own) continue;
    // x refers into the caller's coordinates. They are restored from the saved value, not by
    // undoing the step, so no rounding error stays behind.
    double& x = coords[3 * list[pos] + comp];
    const double saved = x;
    double wp = 1.0, wm = 1.0;
    x = saved + 1e-4;
    bfg_partition_weight_grad_only(&wp, gp, a, point, coords, list, p, own, n);
    x = saved - 1e-4;
    bfg_partition_weight_grad_only(&wm, gm, a, point, coords, list, p, own, n);
    x = saved;
    const double D = (wp - wm) * 0.5 / 1e-4;
    vec_axpy(gp, gm, n3, -1.0);
    // 5000 is 1 / (2 * 1e-4): the difference of the two gradients becomes a numerical Hessian row.
    vec_scale(gp, n3, 5000.0);
    const double A = grad[i - 1];
    gmax = std::max(gmax, std::fabs(A - D));
    std::printf("g(%2d)=%13.10lf (%13.10lf)\n", i, A, A - D);
    double* row = hess + (i - 1) * n3;
    out_print_matrix(row, 1, i, 0);
    vec_axpy(row, gp, n3, -1.0);
    out_print_matrix(row, 1, i, 0);
    for (int k = 0; k < i; ++k) hmax = std::max(hmax, std::fabs(row[k]));
  }
  std::printf("gmax=%13.10lf hmax=%13.10lf\n", gmax, hmax);
  mem(hess, 0, -1);
}

void bfg_partition_weight_hess(double* weight, double* grad, double* hess, const double* c,
                               const double* table, const int* index, const int* ranges, int own,
                               int stride, int n, int order, double* dpoint) {
  if (dpoint) dpoint[0] = dpoint[1] = dpoint[2] = 0.0;
  if (n < 1) {
    *weight = 0.0;
    return;
  }
  const i64 ld = 3 * static_cast<i64>(n);
  // Second-derivative entries of a row for the lower-triangle pairs
  // xx, yx, yy, zx, zy, zz.
  constexpr int kRow2[6] = {4, 7, 5, 8, 9, 6};
  double S = 0.0, p_own = 0.0;
  for (int i = 0; i < n; ++i) {
    double rho = 0.0, G[3] = {0.0, 0.0, 0.0}, T[6] = {0, 0, 0, 0, 0, 0};
    for (int k = ranges[i]; k < ranges[i + 1]; ++k) {
      const double* row = table + static_cast<i64>(k) * stride;
      const double ck = c[index[k]];
      rho += ck * row[0];
      if (order >= 1)
        for (int a = 0; a < 3; ++a) G[a] -= ck * row[1 + a];
      // The table differentiates with respect to the point. Going over to the nucleus flips the
      // sign of a first derivative, hence the minus for G, but flips a second derivative twice, so
      // T is added.
      if (order >= 2)
        for (int q = 0; q < 6; ++q) T[q] += ck * row[kRow2[q]];
    }
    double F[5];
    xc_screen_density(F, rho, 1e-7, 1e-16);
    const double P = std::pow(F[0], 1.3333333333333333);
    S += P;
    if (i == own) p_own = P;
    if (order >= 1) {
      // Q is dP/dF, with F[1] and F[2] used as the first and second derivatives of F. For F[0] =
      // 8, P = 16 and Q = 8/3; the factor Q / (3 F[0]) in S2 is then 1/9, the second derivative of
      // F^(4/3).
      const double Q = 1.3333333333333333 * P / F[0], R = F[1] * Q;
      for (int a = 0; a < 3; ++a) grad[3 * i + a] = R * G[a];
      if (order >= 2) {
        const double S2 = Q * F[2] + F[1] * F[1] * (0.3333333333333333 * Q / F[0]);
        for (int q = 0; q < 6; ++q)
          hess[(3 * i + kLow[q][0]) * ld + 3 * i + kLow[q][1]] =
              R * T[q] + S2 * G[kLow[q][0]] * G[kLow[q][1]];
      }
    }
  }
  assemble(weight, grad, hess, S, p_own, n, order, own, order >= 1 ? dpoint : nullptr);
}

void bfg_partition_weight_orbital(int own, int n, const int* list, const int* ranges,
                                  const int* index, const double* table, int stride,
                                  const int* first, const int* offset, const double* occ,
                                  const double* coefs, double* weight, double* grad, double* hess,
                                  int order) {
  if (n < 1) {
    *weight = 0.0;
    return;
  }
  const i64 ld = 3 * static_cast<i64>(n);
  // Second-derivative components for the lower-triangle pairs xx, yx, yy,
  // zx, zy, zz.
  constexpr int kComp2[6] = {4, 5, 6, 7, 8, 9};
  double S = 0.0, p_own = 0.0;
  for (int i = 0; i < n; ++i) {
    const int B = list[i];
    const int nf = first[B + 1] - first[B];
    const double* A = coefs + offset[B];
    double rho = 0.0, ra[3] = {0, 0, 0}, rab[6] = {0, 0, 0, 0, 0, 0};
    for (int j = 0; j < nf; ++j) {
      const double o = occ[first[B] + j];
      if (o == 0.0) continue;
      const double* Aj = A + static_cast<i64>(j) * nf;
      double phi = 0.0, H[3] = {0, 0, 0}, T[6] = {0, 0, 0, 0, 0, 0};
      for (int k = ranges[i]; k < ranges[i + 1]; ++k) {
        // The subtraction turns a function number into a row of the atom's own coefficient block,
        // so every entry in the range of list position i must belong to atom B.
        const double a = Aj[index[k] - first[B]];
        phi += a * table[k];
        if (order >= 1)
          for (int q = 0; q < 3; ++q) H[q] -= a * table[static_cast<i64>(q + 1) * stride + k];
        if (order >= 2)
          for (int q = 0; q < 6; ++q) T[q] += a * table[static_cast<i64>(kComp2[q]) * stride + k];
      }
      rho += o * phi * phi;
      for (int q = 0; q < 3; ++q) ra[q] += 2.0 * o * phi * H[q];
      if (order >= 2)
        for (int q = 0; q < 6; ++q)
          rab[q] += 2.0 * o * (H[kLow[q][0]] * H[kLow[q][1]] + phi * T[q]);
    }
    // The floor keeps P positive, so S cannot be 0 and the divisions by w stay finite.
    const double w = std::max(1e-10, rho);
    const double P = std::pow(w, 1.3333333333333333);
    S += P;
    if (i == own) p_own = P;
    if (order >= 1) {
      const double D = 1.3333333333333333 * P / w;
      for (int a = 0; a < 3; ++a) grad[3 * i + a] = D * ra[a];
      if (order >= 2) {
        const double E = 0.3333333333333333 * D / w;
        for (int q = 0; q < 6; ++q)
          hess[(3 * i + kLow[q][0]) * ld + 3 * i + kLow[q][1]] =
              D * rab[q] + E * ra[kLow[q][0]] * ra[kLow[q][1]];
      }
    }
  }
  // This scheme offers no gradient with respect to the point, so own and point keep their
  // defaults.
  assemble(weight, grad, hess, S, p_own, n, order);
}

} // namespace talvero

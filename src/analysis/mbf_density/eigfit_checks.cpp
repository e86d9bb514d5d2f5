// Central-difference checks of the eigenbasis-fit objectives.
#include "analysis/mbf_density/eigfit_checks.hpp"

#include "analysis/mbf_density/eigfit_objectives.hpp"
#include "analysis/mbf_density/eigfit_penalty.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "numeric/kernels/special_functions.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Both the length of a packed triangle of order n and the start of its row n: element (2, 1) is at
// tri(2) + 1 = 4.
i64 tri(i64 n) { return n * (n + 1) / 2; }

void copy(double* y, const double* x, i64 n) {
  for (i64 k = 0; k < n; ++k) y[k] = x[k];
}

// out = a - b; returns max |out|.
double difference(double* out, const double* a, const double* b, i64 n) {
  // out may be the same array as a or b, as in the calls that pass gp twice, because both operands
  // are read before the element is written.
  double m = 0.0;
  for (i64 k = 0; k < n; ++k) {
    out[k] = a[k] - b[k];
    m = std::fmax(m, std::fabs(out[k]));
  }
  return m;
}

} // namespace

void oos_denominator_fit_check(const double* A, const double* B, const double* U,
                               const double* e, const int* offsets, int count) {
  long Nc = 0;
  eigfit_block_sizes(&Nc, nullptr, nullptr, offsets, count);
  // With no blocks offsets is not read here, and N stays 0.
  const int N = count > 0 ? offsets[count] : 0;
  const int n = static_cast<int>(Nc) + N;
  // rh = 1 / (2h): with h = 2^-16 that is 2^15 = 32768. Both are powers of two, so multiplying by
  // rh adds no rounding of its own.
  const double h = std::ldexp(1.0, -16), rh = 32768.0;
  MemDoubles work(5 * i64{n});
  double* x = work.data(); // U then e, moved one entry at a time
  double* g = x + n;
  double* gp = g + n;
  double* gm = gp + n;
  double* u = gm + n;
  copy(x, U, Nc);
  copy(x + Nc, e, N);
  double f = 0.0, fp = 0.0, fm = 0.0;
  // The gradient has the layout of x: the first Nc entries belong to U, the N after them to e.
  oos_denominator_fit_value_grad(&f, g, g + Nc, A, B, x, x + Nc, offsets, count);
  std::printf("f = %12.8lf\n", f);
  for (int k = 0; k < n; ++k) u[k] = 0.0;
  double gmax = 0.0, hmax = 0.0;
  for (int i = 0; i < n; ++i) {
    // The saved value is put back instead of subtracting h again, so rounding cannot build up over
    // the loop.
    const double save = x[i];
    x[i] = save + h;
    oos_denominator_fit_value_grad(&fp, gp, gp + Nc, A, B, x, x + Nc, offsets, count);
    x[i] = save - h;
    oos_denominator_fit_value_grad(&fm, gm, gm + Nc, A, B, x, x + Nc, offsets, count);
    x[i] = save;
    const double fd = (fp - fm) * rh;
    // gp now holds column i of the numerical Hessian, from the two gradients taken at x[i] + h and
    // x[i] - h.
    for (int k = 0; k < n; ++k) gp[k] = (gp[k] - gm[k]) * rh;
    gmax = std::fmax(gmax, std::fabs(g[i] - fd));
    const bool in_U = i < Nc;
    // Entries are numbered from 1 within each part: with Nc = 4, i = 3 prints as gc(4) and i = 4
    // as ga(1).
    std::printf("g%c(%3d) = %12.8lf (%12.8lf)", in_U ? 'c' : 'a',
                in_U ? i + 1 : i - static_cast<int>(Nc) + 1, g[i], g[i] - fd);
    // The product with a unit vector is column i of the analytic Hessian. The entry is cleared
    // right after, so u is zero at the start of each turn.
    u[i] = 1.0;
    oos_denominator_fit_hessvec(gm, gm + Nc, A, B, x, x + Nc, u, u + Nc, offsets, count);
    u[i] = 0.0;
    std::printf(" h =");
    out_print_matrix(gm, 1, n, 0);
    std::printf("%41s", "");
    // gp changes from the numerical column to analytic minus numerical, which is the second row
    // printed.
    hmax = std::fmax(hmax, difference(gp, gm, gp, n));
    out_print_matrix(gp, 1, n, 0);
  }
  std::printf("gmax = %16.12lf\nhmax = %16.12lf\n", gmax, hmax);
  std::fflush(stdout);
}

void oos_denominator_potential_check(const double* x, const double* F, const double* W,
                                     const double* V, int N, double target, double s) {
  if (N < 0) N = 0;
  // A wider step than in the fit check, h = 2^-12, with rh = 1 / (2h) = 2048.
  const double h = std::ldexp(1.0, -12), rh = 2048.0;
  const i64 nn = i64{N} * N, c = tri(N);
  MemDoubles work(nn + 4 * i64{N} + 3 * c);
  double* D = work.data();
  double* a = D + nn;
  double* g = a + N;
  double* gp = g + N;
  double* gm = gp + N;
  double* H = gm + N;
  double* Dp = H + c;
  double* R = Dp + c;
  // The same convention as in the potential runs: a negative s takes x as the widths, otherwise a
  // = x^2 + s, so x = 0.5 and s = 0.03125 give 0.28125. All derivatives below are with respect to
  // a, not x.
  for (int i = 0; i < N; ++i) a[i] = s < 0.0 ? x[i] : x[i] * x[i] + s;
  // Called after every evaluation, the shifted ones included, since a step of h can itself make a
  // denominator zero. Any nonzero count ends the run.
  auto fault = [](int bad) {
    if (bad == 0) return;
    std::printf("\n Denominator potential check: %d zero denominators (zero widths, or pairs "
                "of zero weight and zero shift)\n",
                bad);
    std::fflush(stdout);
    run_abort();
  };
  double E = 0.0, Ep = 0.0, Em = 0.0;
  fault(oos_denominator_potential(&E, g, a, F, W, V, target, N));
  std::printf("\nf=%12.8lf\n", E);
  std::printf("g:\n");
  out_print_matrix(g, N, 1, 0);
  for (int i = 0; i < N; ++i) {
    const double save = a[i];
    a[i] = save + h;
    fault(oos_denominator_potential(&Ep, gp, a, F, W, V, target, N));
    a[i] = save - h;
    fault(oos_denominator_potential(&Em, gm, a, F, W, V, target, N));
    a[i] = save;
    for (int k = 0; k < N; ++k) D[k + i64{i} * N] = (gp[k] - gm[k]) * rh;
    std::printf("g(%2d) = %12.8lf (%11.8lf)\n", i + 1, g[i], g[i] - (Ep - Em) * rh);
  }
  double asym = 0.0;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      // The exact matrix is symmetric, so asym shows the size of the difference error. It is
      // measured first because only the lower triangle is kept.
      asym = std::fmax(asym, std::fabs(D[p + i64{q} * N] - D[q + i64{p} * N]));
      Dp[tri(p) + q] = D[p + i64{q} * N];
    }
  std::printf("Hn(%5.0e):\n", asym);
  out_print_matrix(Dp, N, 0, 0);
  fault(oos_denominator_potential_hessian(H, a, F, W, V, target, N));
  std::printf("H:\n");
  out_print_matrix(H, N, 0, 0);
  // The call inside printf also fills R with analytic minus numerical values, so it has to come
  // before R is printed.
  std::printf("max=%5.0e\n", difference(R, H, Dp, c));
  out_print_matrix(R, N, 0, 0);
  std::fflush(stdout);
}

void oos_block_quartic_check(const double* U, const double* F, const int* offsets, int count,
                             double A, double B) {
  long Nc = 0, Nr = 0;
  eigfit_block_sizes(&Nc, &Nr, nullptr, offsets, count);
  const int n = static_cast<int>(Nr);
  const double h = std::ldexp(1.0, -16);
  MemDoubles work(5 * i64{n} + Nc + i64{n} * n);
  double* Ur = work.data();
  double* g = Ur + Nc;
  double* gp = g + n;
  double* gm = gp + n;
  double* u = gm + n;
  double* fd = u + n;
  double* D = fd + n; // difference columns, then their symmetric part
  double f = 0.0, fp = 0.0, fm = 0.0;
  oos_block_quartic_value_grad_rot(&f, g, U, F, offsets, count, A, B);
  std::printf("\nf = %17.12lf\n", f);
  // Without rotation angles there is nothing to differentiate, and only the value is printed.
  if (n == 0) {
    std::fflush(stdout);
    return;
  }
  for (int k = 0; k < n; ++k) u[k] = 0.0;
  for (int i = 0; i < n; ++i) {
    for (const double sign : {1.0, -1.0}) {
      // The rotation is applied in place, so every step starts again from a fresh copy of U.
      // Rotating back would leave rounding errors in the blocks.
      copy(Ur, U, Nc);
      u[i] = sign * h;
      mbfx_apply_block_rotations(Ur, u, offsets, count);
      oos_block_quartic_value_grad_rot(sign > 0.0 ? &fp : &fm, sign > 0.0 ? gp : gm, Ur, F,
                                       offsets, count, A, B);
    }
    u[i] = 0.0;
    // 0.5 * 65536 = 32768 = 1 / (2h), the same factor as for the gradient columns below.
    fd[i] = (fp - fm) * (0.5 * 65536.0);
    for (int k = 0; k < n; ++k) D[k + i64{i} * n] = (gp[k] - gm[k]) * 32768.0;
  }
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < p; ++q) {
      // The gradients were taken with respect to angles measured from the rotated Ur. Rotations do
      // not commute, so the columns need not form a symmetric matrix; the mean of the two
      // triangles is what the analytic Hessian is compared with.
      const double m = 0.5 * (D[p + i64{q} * n] + D[q + i64{p} * n]);
      D[p + i64{q} * n] = D[q + i64{p} * n] = m;
    }
  for (int i = 0; i < n; ++i) {
    std::printf("g(%3d) = %15.12lf (%15.12lf)\n", i + 1, g[i], g[i] - fd[i]);
    u[i] = 1.0;
    oos_block_quartic_hessvec_rot(gm, U, u, F, offsets, count, A, B);
    u[i] = 0.0;
    out_print_matrix(gm, 1, n, 0);
    difference(gp, gm, D + i64{i} * n, n);
    out_print_matrix(gp, 1, n, 0);
  }
  std::fflush(stdout);
}

void oos_density_penalty_check(double* P, const double* Q, const double* q, const int* offsets,
                               int mode, int count, double w, double wq) {
  const bool master = run_state.master != 0;
  // Modes 2 and 3 are evaluated by the master alone. In the other modes all processes stay,
  // because the value and Hessian calls below are then collective.
  if (mode >= 2 && mode <= 3 && !master) return;
  const int N = count > 0 ? offsets[count] : 0;
  const int n = static_cast<int>(tri(N));
  const double h = std::ldexp(1.0, -16), rh = 32768.0;
  // Four vectors of n; the extra element keeps the request above zero when there are no functions.
  double* base = mem_take_doubles_master(4 * i64{n} + 1);
  double* g = base;
  double* gp = master ? g + n : nullptr;
  double* gm = master ? gp + n : nullptr;
  double* u = master ? gm + n : nullptr;
  if (master) {
    // P is changed in place and keeps these shifts on return; the loop below restores each entry
    // to its shifted value, not to the caller's.
    for (int k = 0; k < n; ++k) P[k] += (spf_random_uniform48(0) - 0.5) / 8.0;
    for (int k = 0; k < n; ++k) u[k] = 0.0;
  }
  double f = 0.0, fp = 0.0, fm = 0.0;
  oos_density_penalty_value_grad(&f, g, P, Q, q, offsets, mode, count, w, wq);
  if (master) {
    std::printf("f = %12.8lf\n", f);
    std::printf("G:\n");
  }
  out_print_matrix(g, N, 0, 0);
  // n follows from offsets on every process, so all of them make the same number of collective
  // calls. Only the master touches P, u and the difference arrays.
  for (int i = 0; i < n; ++i) {
    const double save = master ? P[i] : 0.0;
    if (master) P[i] = save + h;
    oos_density_penalty_value_grad(&fp, gp, P, Q, q, offsets, mode, count, w, wq);
    if (master) P[i] = save - h;
    oos_density_penalty_value_grad(&fm, gm, P, Q, q, offsets, mode, count, w, wq);
    if (master) {
      P[i] = save;
      for (int k = 0; k < n; ++k) gp[k] = (gp[k] - gm[k]) * rh;
      std::printf("g(%4d) = %12.8lf (%12.8lf)  h =", i + 1, g[i], g[i] - (fp - fm) * rh);
      u[i] = 1.0;
    }
    // gm is reused for the analytic column, which is possible because its gradient has already
    // gone into gp.
    oos_density_penalty_hessvec(gm, u, P, Q, q, offsets, mode, count, w, wq);
    if (master) u[i] = 0.0;
    out_print_matrix(gm, 1, n, 0);
    if (master) {
      std::printf("%42s", "");
      difference(gp, gm, gp, n);
    }
    out_print_matrix(gp, 1, n, 0);
  }
  if (master) std::fflush(stdout);
  mem_give_master(base);
}

} // namespace talvero

// Finite-difference checks of the idempotent and penalised density models.
#include "analysis/mbf_models/idem_checks.hpp"

#include "analysis/mbf_models/idem_cg_solver.hpp"
#include "analysis/mbf_models/idem_direct.hpp"
#include "analysis/mbf_models/idem_dual_energy.hpp"
#include "analysis/mbf_models/idem_dual_model.hpp"
#include "analysis/mbf_models/idem_lagrangian.hpp"
#include "analysis/mbf_models/idem_support.hpp"
#include "numeric/kernels/special_functions.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <functional>

namespace talvero {

using idem::i64;
using idem::packed_size;

namespace {

// Compares analytic gradients, Hessian products, responses and density derivatives with central
// differences or with each other, and prints the outcome; nothing is returned to the caller. A
// check takes one block from the master's memory stack, divides it into arrays, evaluates at the
// given point, then at shifted points, and gives the block back. ElementLoop carries the shifts
// for energies that come with a gradient, while the direct density check has its own loop because
// it differentiates a matrix. The routines under test are entered by every process, but the checks
// themselves write array elements on the master alone.
constexpr double kIdemChecksStep = 0.000244140625; // 2^-12
// Has to stay 1/kIdemChecksStep; the direct density check also writes its half and quarter, 2048
// and 1024, as literals.
constexpr double kIdemChecksInvStep = 4096.0;
// The response check multiplies by the literal 32768 = 1/(2 * 2^-16), so the two change together.
constexpr double kResponseStep = 1.52587890625e-05; // 2^-16
// An error of this size in one shifted density grows by the factor 32768 to 2^-17, about 7.6e-6,
// in the numeric response, which bounds the agreement to expect there.
constexpr double kCgTol = 2.3283064365386963e-10;   // 2^-32
constexpr int kCgIt = 128;

bool is_master() { return run_state.master != 0; }

void label(const char* text) {
  if (is_master()) std::printf("%s", text);
}

// A packed matrix, or a row of len values.
void show(const char* text, const double* a, int n) {
  // The text appears on the master only, whereas the printer is entered by whichever process
  // calls; processes other than the master pass a null array.
  label(text);
  out_print_matrix(a, n, 0, 0);
}
void show_row(const char* text, const double* a, i64 len) {
  label(text);
  out_print_matrix(a, 1, -static_cast<int>(len), 0);
}

// Master: the unit matrix E_a of packed position a (1 on the diagonal, ½
// at both mirrors otherwise).
void unit_matrix(double* E, i64 a, bool diagonal, i64 c) {
  // The halves make an off-diagonal position count once over its two mirrors, which matches the
  // smaller weight of the numeric columns.
  vec_fill(E, c, 0.0);
  E[a] = diagonal ? 1.0 : 0.5;
}

// The differences stay in d after the call, and several callers print them next.
double max_diff(const double* x, const double* y, double* d, i64 len) {
  for (i64 k = 0; k < len; ++k) d[k] = x[k] - y[k];
  return vec_max_abs(d, len);
}

// The common element loop over the packed elements of x (master values):
// eval(E, G) evaluates the routine at the current x (collectively); after
// both evaluations of element a, column(a, i, j, gnum, Hcol) gets the
// numeric gradient element and Hessian column (len values).
struct ElementLoop {
  // Shifted by the master and put back after each element; the other processes only pass the
  // pointer on.
  double* x;
  int n;
  // May exceed the number of packed elements: the check in K and mu adds one value for the
  // derivative in mu.
  i64 len;        // values of the gradient
  double* Gp;     // len
  double* Gm;     // len
  // Holds the column of the current element only, so the after callback must use or copy it before
  // the next element overwrites it.
  double* col;    // len
  double* gnum;   // numeric gradient, one per element of the loop
  const double* G; // analytic gradient
  // Walks the lower triangle by rows, a = i(i+1)/2 + j. Every process calls after, which may
  // therefore make collective calls, and by then x is back at the base point.
  void run(const std::function<void(double*, double*)>& eval,
           const std::function<void(i64, int, int)>& after) {
    const bool master = is_master();
    i64 a = 0;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j, ++a) {
        const double x0 = master ? x[a] : 0.0;
        double Ep = 0.0, Em = 0.0;
        if (master) x[a] = x0 + kIdemChecksStep;
        // Both evaluations stand outside the master blocks so that all processes enter eval
        // equally often.
        eval(&Ep, Gp);
        if (master) x[a] = x0 - kIdemChecksStep;
        eval(&Em, Gm);
        if (master) {
          // Putting back the saved value, rather than undoing the step by arithmetic, keeps
          // rounding out of x.
          x[a] = x0;
          // A central difference divides by 2h, a factor of 2048. An off-diagonal element stands
          // for two mirrors, so Ep - Em = 4hG there, and 4 * 2^-12 * 1024 = 1 gives back G.
          const double w = (i == j ? 0.5 : 0.25) * kIdemChecksInvStep;
          gnum[a] = (Ep - Em) * w;
          for (i64 k = 0; k < len; ++k) col[k] = (Gp[k] - Gm[k]) * w;
          std::printf("G(%2d,%2d) = %12.8lf (%12.8lf)\n", j + 1, i + 1, G[a], G[a] - gnum[a]);
          std::printf("H: ");
          out_print_matrix(col, 1, -static_cast<int>(len), 0);
        }
        after(a, i, j);
      }
    }
  }
};

} // namespace

// Energy differences test the gradient, and gradient differences test oos_idem_hessian_product. Y
// is copied first, so the caller's matrix is not shifted.
void oos_idem_lagrangian_fd_check(const double* F, const double* Y, const double* A,
                                  const double* W, int n, double N, double mu, double s) {
  const bool master = is_master();
  const i64 c = packed_size(n);
  double* base = mem_take_doubles_master(10 * c);
  double *x = base, *G = nullptr, *GA = nullptr, *Gp = nullptr, *Gm = nullptr, *col = nullptr;
  double *R = nullptr, *Ea = nullptr, *gnum = nullptr, *d = nullptr;
  if (master) {
    G = x + c, GA = G + c, Gp = GA + c, Gm = Gp + c, col = Gm + c, R = col + c, Ea = R + c;
    gnum = Ea + c, d = gnum + c;
    vec_copy(x, Y, c);
  }
  double E = 0.0, dmu = 0.0;
  oos_idem_lagrangian(&E, G, GA, &dmu, F, x, N, mu, s, A, W, n);
  if (master) std::printf("E = %18.12lf\n", E);
  show("G:\n", G, n);
  ElementLoop loop{x, n, c, Gp, Gm, col, gnum, G};
  // d takes the third output here so that GA keeps its value from the base point, which is printed
  // at the end.
  loop.run([&](double* e, double* g) { oos_idem_lagrangian(e, g, d, &dmu, F, x, N, mu, s, A, W, n); },
           [&](i64 a, int i, int j) {
             if (master) unit_matrix(Ea, a, i == j, c);
             // The product with E_a is column a of the Hessian, in the same scaling as col.
             oos_idem_hessian_product(R, Ea, A, W, n, s);
             if (master) std::printf("max2 = %5.0e\n", max_diff(col, R, d, c));
           });
  show("Gn:\n", gnum, n);
  if (master) std::printf("diff: max = %5.0e\n", max_diff(G, gnum, d, c));
  out_print_matrix(d, n, 0, 0);
  show("Y:\n", GA, n);
  std::fflush(stdout);
  mem_give_master(base);
}

// Builds the Hessian column by column from products with unit matrices, and once more with
// oos_idem_hessian_matrix, then prints the difference. Storage grows as n^4: n = 3 gives c = 6 and
// cc = 21, hence 36 + 63 + 6 = 105 doubles.
void oos_idem_hessian_matrix_check(const double* A, const double* W, int n, double s) {
  const bool master = is_master();
  const i64 c = packed_size(n), cc = packed_size(c);
  double* dense = mem_take_doubles_master(c * c + 3 * cc + c);
  double *M = nullptr, *H = nullptr, *D = nullptr, *Ea = nullptr;
  if (master) M = dense + c * c, H = M + cc, D = H + cc, Ea = D + cc;
  i64 a = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++a) {
      if (master) unit_matrix(Ea, a, i == j, c);
      // The product writes straight into column a of dense.
      oos_idem_hessian_product(master ? dense + a * c : nullptr, Ea, A, W, n, s);
    }
  if (master) {
    double asym = 0.0;
    for (i64 q = 0; q < c; ++q)
      for (i64 p = 0; p < c; ++p) {
        asym = std::fmax(asym, std::fabs(dense[p + c * q] - dense[q + c * p]));
        // Only p >= q is kept, so a mismatch between the triangles shows up in asymm and not in M.
        if (p >= q) M[idem::idx(p, q)] = dense[p + c * q];
      }
    std::printf("asymm = %5.0e\n", asym);
    std::printf("H:\n");
    out_print_matrix(M, static_cast<int>(c), 0, 0);
    oos_idem_hessian_matrix(H, A, W, n, s);
    std::printf("H:\n");
    out_print_matrix(H, static_cast<int>(c), 0, 0);
    std::printf("max = %5.0e:\n", max_diff(H, M, D, cc));
    out_print_matrix(D, static_cast<int>(c), 0, 0);
    std::fflush(stdout);
  }
  mem_give_master(dense);
}

// Tests the response of the density to a change Q of A in two ways: by a trace identity between
// the two response routines, and by differences of the density along Q.
void oos_idem_response_fd_check(const double* F, const double* A, const double* W, int n,
                                double N, double s) {
  const bool master = is_master();
  const i64 c = packed_size(n);
  double* Q = mem_take_doubles_master(9 * c);
  double *R = nullptr, *D = nullptr, *Dx = nullptr, *T = nullptr, *Ap = nullptr;
  double *Dp = nullptr, *Dm = nullptr, *d = nullptr;
  if (master) {
    R = Q + c, D = R + c, Dx = D + c, T = Dx + c, Ap = T + c, Dp = Ap + c, Dm = Dp + c;
    d = Dm + c;
    for (i64 a = 0; a < c; ++a) {
      // Random directions are drawn on the master alone; Q perturbs A, and R probes the density.
      Q[a] = spf_random_uniform48(0) - 0.5;
      R[a] = spf_random_uniform48(0) - 0.5;
    }
  }
  oos_idem_density_solve(D, F, A, W, n, kCgIt, N, s, kCgTol);
  show("D:\n", D, n);
  // Needs the density D at the unshifted A, so the solve above has to come first.
  oos_idem_response_adjoint(Dx, Q, D, A, W, n, s, kCgTol, kCgIt);
  oos_idem_response_forward(R, T, D, A, W, n, s, kCgTol, kCgIt);
  if (master) {
    // If the two routines are transposes of each other, tr(R Dx) and tr(T Q) agree up to the
    // solver tolerance.
    std::printf("tr=%16.12lf\n", mat_trace_product(R, Dx, n, 0, 0));
    std::printf("tr=%16.12lf\n", mat_trace_product(T, Q, n, 0, 0));
    vec_copy(Ap, A, c);
    vec_axpy(Ap, Q, c, kResponseStep);
  }
  oos_idem_density_solve(Dp, F, Ap, W, n, kCgIt, N, s, kCgTol);
  if (master) {
    // Starts again from A, so the second point is exactly A - hQ and carries no rounding from the
    // first shift.
    vec_copy(Ap, A, c);
    vec_axpy(Ap, Q, c, -kResponseStep);
  }
  oos_idem_density_solve(Dm, F, Ap, W, n, kCgIt, N, s, kCgTol);
  if (master) {
    // Dp is overwritten by the numeric response; Dm is not needed afterwards.
    for (i64 a = 0; a < c; ++a) Dp[a] = (Dp[a] - Dm[a]) * 32768.0;
    show("Dx:\n", Dx, n);
    show("num:\n", Dp, n);
    std::printf("max=%5.0e\n", max_diff(Dx, Dp, d, c));
    out_print_matrix(d, n, 0, 0);
    std::fflush(stdout);
  }
  mem_give_master(Q);
}

// With flag != 0 both routines return the residual (Y∘W)^2 - Y∘W in place of the density, and the
// derivative compared is that of the residual.
void oos_idem_direct_deriv_fd_check(const double* F, const double* A, const double* W, int n,
                                    int flag, double N, double s) {
  const bool master = is_master();
  const i64 c = packed_size(n);
  double* dY = mem_take_doubles_master(c * c + 6 * c);
  double *Y = nullptr, *x = nullptr, *Yp = nullptr, *Ym = nullptr, *col = nullptr, *d = nullptr;
  if (master) {
    Y = dY + c * c, x = Y + c, Yp = x + c, Ym = Yp + c, col = Ym + c, d = col + c;
    vec_copy(x, A, c);
  }
  oos_idem_density_direct_deriv(Y, dY, F, A, W, n, N, s, flag);
  show(flag != 0 ? "Y:\n" : "D:\n", Y, n);
  double mu = 0.0;
  i64 a = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++a) {
      const double x0 = master ? x[a] : 0.0;
      if (master) x[a] = x0 + kIdemChecksStep;
      oos_idem_density_direct(Yp, &mu, F, x, W, n, N, s, flag);
      if (master) x[a] = x0 - kIdemChecksStep;
      oos_idem_density_direct(Ym, &mu, F, x, W, n, N, s, flag);
      // The other processes leave only after both collective solves; continue still advances a
      // with j.
      if (!master) continue;
      x[a] = x0;
      // Half of 4096 on the diagonal and a quarter off it, because an off-diagonal shift moves
      // both mirrors.
      const double w = i == j ? 2048.0 : 1024.0;
      for (i64 k = 0; k < c; ++k) col[k] = (Yp[k] - Ym[k]) * w;
      show_row("D1: ", col, c);
      std::printf("max = %5.0e\n", max_diff(col, dY + a * c, d, c));
      show_row("  : ", d, c);
      std::printf("\n");
    }
  std::fflush(stdout);
  mem_give_master(dY);
}

// The energy is quadratic in Y and its gradient linear, so central differences have no truncation
// error here and what remains is rounding.
void oos_dual_lagrangian_fd_check(const double* F, const double* Y, const double* K,
                                  const double* W, const double* V, int n, double N, double mu) {
  const bool master = is_master();
  const i64 c = packed_size(n);
  double* base = mem_take_doubles_master(9 * c);
  double *x = base, *G = nullptr, *Gp = nullptr, *Gm = nullptr, *col = nullptr, *R = nullptr;
  double *Ea = nullptr, *gnum = nullptr, *d = nullptr;
  if (master) {
    G = x + c, Gp = G + c, Gm = Gp + c, col = Gm + c, R = col + c, Ea = R + c, gnum = Ea + c;
    d = gnum + c;
    vec_copy(x, Y, c);
  }
  double E = 0.0;
  oos_dual_lagrangian(&E, G, F, x, K, W, N, mu, V, n);
  if (master) std::printf("E = %18.12lf\n", E);
  show("G:\n", G, n);
  ElementLoop loop{x, n, c, Gp, Gm, col, gnum, G};
  loop.run([&](double* e, double* g) { oos_dual_lagrangian(e, g, F, x, K, W, N, mu, V, n); },
           [&](i64 a, int i, int j) {
             if (master) unit_matrix(Ea, a, i == j, c);
             // Collective, hence called outside the master test; K stays fixed while Y is shifted.
             oos_dual_hessian_product(R, Ea, K, W, V, n);
             show_row(" : ", R, c);
             if (master) std::printf("max2 = %5.0e\n", max_diff(col, R, d, c));
           });
  show("Gn:\n", gnum, n);
  if (master) std::printf("max = %5.0e\n", max_diff(G, gnum, d, c));
  out_print_matrix(d, n, 0, 0);
  std::fflush(stdout);
  mem_give_master(base);
}

// Checks the gradient of oos_dual_energy_sq in S. With flag != 0 the numeric columns are also
// collected into a Hessian and diagonalised.
void oos_dual_energy_fd_check(const double* F, const double* S, const double* W, const double* V,
                              int n, int maxit_cg, double N, double f, double tol_cg, int flag) {
  const bool master = is_master();
  const i64 c = packed_size(n);
  // For n = 3, c = 6: the base part is 42 doubles, and the Hessian part adds 36 + 21 + 36 + 6 =
  // 99.
  const i64 hess = flag != 0 ? c * c + packed_size(c) + c * c + c : 0;
  double* base = mem_take_doubles_master(7 * c + hess);
  double *x = base, *G = nullptr, *Gp = nullptr, *Gm = nullptr, *col = nullptr, *gnum = nullptr;
  double *d = nullptr, *Hd = nullptr, *Hp = nullptr, *U = nullptr, *ev = nullptr;
  if (master) {
    G = x + c, Gp = G + c, Gm = Gp + c, col = Gm + c, gnum = col + c, d = gnum + c;
    if (flag != 0) Hd = d + c, Hp = Hd + c * c, U = Hp + packed_size(c), ev = U + c * c;
    vec_copy(x, S, c);
  }
  double E = 0.0;
  oos_dual_energy_sq(&E, G, F, x, W, V, N, f, tol_cg, n, maxit_cg);
  if (master) std::printf("E = %18.12lf\n", E);
  show("G:\n", G, n);
  ElementLoop loop{x, n, c, Gp, Gm, col, gnum, G};
  loop.run([&](double* e, double* g) { oos_dual_energy_sq(e, g, F, x, W, V, N, f, tol_cg, n, maxit_cg); },
           [&](i64 a, int, int) {
             // col is reused by the next element, so the column is saved here. Hd is null when
             // flag is 0.
             if (master && flag != 0) vec_copy(Hd + a * c, col, c);
           });
  show("Gn:\n", gnum, n);
  if (master) std::printf("max = %5.0e\n", max_diff(G, gnum, d, c));
  out_print_matrix(d, n, 0, 0);
  if (flag != 0) {
    if (master) {
      double asym = 0.0;
      for (i64 q = 0; q < c; ++q)
        for (i64 p = 0; p < c; ++p) {
          asym = std::fmax(asym, std::fabs(Hd[p + c * q] - Hd[q + c * p]));
          if (p >= q) Hp[idem::idx(p, q)] = Hd[p + c * q];
        }
      std::printf("H: (%5e)\n", asym);
      out_print_matrix(Hp, static_cast<int>(c), 0, 0);
    }
    // Entered by every process, which is why the master block is closed before it.
    eig_sym_mpi(Hp, U, ev, static_cast<int>(c));
    // An empty matrix has no ev[0] or ev[c - 1] to print.
    if (master && c > 0) {
      std::printf("h: %12.8lf %12.8lf\n", ev[0], ev[c - 1]);
      out_print_matrix(ev, 1, -static_cast<int>(c), 0);
      std::printf("C:\n");
      out_print_matrix(U, static_cast<int>(c), static_cast<int>(c), 0);
    }
  }
  std::fflush(stdout);
  mem_give_master(base);
}

// Checks oos_dual_energy_mu in K and in mu together, treating mu as one more variable after the c
// packed elements.
void oos_dual_energy_mu_fd_check(const double* F, const double* K, const double* W,
                                 const double* V, int n, int maxit_cg, double mu, double N,
                                 double tol_cg) {
  const bool master = is_master();
  // n = 3 gives c = 6 and v = 7: x needs 6 doubles and the other arrays 7 each, 48 in all.
  const i64 c = packed_size(n), v = c + 1;
  double* base = mem_take_doubles_master(c + 6 * v);
  double *x = base, *G = nullptr, *Gp = nullptr, *Gm = nullptr, *col = nullptr, *gnum = nullptr;
  double* d = nullptr;
  if (master) {
    G = x + c, Gp = G + v, Gm = Gp + v, col = Gm + v, gnum = col + v, d = gnum + v;
    vec_copy(x, K, c);
  }
  // eval captures m by reference, so assigning m shifts the next evaluation.
  double m = mu;
  // E and the c + 1 derivatives (G, then g_mu) at the current K and m.
  auto eval = [&](double* e, double* g) {
    double gmu = 0.0;
    oos_dual_energy_mu(e, g, &gmu, F, x, W, m, N, tol_cg, V, n, maxit_cg);
    if (master) g[c] = gmu;
  };
  double E = 0.0;
  eval(&E, G);
  if (master) {
    std::printf("E = %18.12lf\n", E);
    std::printf("gu = %12.8lf\n", G[c]);
  }
  show("G:\n", G, n);
  // The loop covers the c elements of K with columns of v values; gnum[c] is left for the step in
  // mu below.
  ElementLoop loop{x, n, v, Gp, Gm, col, gnum, G};
  loop.run(eval, [](i64, int, int) {});
  // The last row of the loop: mu alone.
  double Ep = 0.0, Em = 0.0;
  // Unlike x, m is a plain local, so every process shifts its own copy.
  m = mu + kIdemChecksStep;
  eval(&Ep, Gp);
  m = mu - kIdemChecksStep;
  eval(&Em, Gm);
  m = mu;
  if (master) {
    // mu is a single variable without a mirror, so it takes the diagonal weight 2048.
    const double w = 0.5 * kIdemChecksInvStep;
    gnum[c] = (Ep - Em) * w;
    for (i64 k = 0; k < v; ++k) col[k] = (Gp[k] - Gm[k]) * w;
    std::printf("G(%2d,%2d) = %12.8lf (%12.8lf)\n", n + 1, n + 1, G[c], G[c] - gnum[c]);
    std::printf("H: ");
    out_print_matrix(col, 1, -static_cast<int>(v), 0);
    std::printf("gu = %12.8lf\n", gnum[c]);
  }
  show("Gn:\n", gnum, n);
  if (master) {
    // Runs over v values and so includes mu; the matrix print of d below shows the first c.
    std::printf("max = %5.0e\n", max_diff(G, gnum, d, v));
    std::printf("gu = %12.8lf\n", d[c]);
  }
  out_print_matrix(d, n, 0, 0);
  std::fflush(stdout);
  mem_give_master(base);
}

} // namespace talvero

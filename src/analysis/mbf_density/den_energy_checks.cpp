// Finite-difference and transpose checks of the denominator energy model,
// the implicit-denominator derivatives and the residual kernels.
#include "analysis/mbf_density/den_energy_checks.hpp"

#include "analysis/mbf_density/den_energy_implicit.hpp"
#include "analysis/mbf_density/den_energy_model.hpp"
#include "analysis/mbf_density/den_energy_work.hpp"
#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "analysis/mbf_fock/oos_gauss_newton.hpp"
#include "analysis/mbf_fock/oos_orbital_value.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Being a power of two, the step scales without rounding: dividing by h becomes an exact
// multiplication by 4096. If kStep changes, kInvStep must change with it, because every quotient
// below uses the reciprocal and not the step.
constexpr double kStep = 0.000244140625; // 2^-12
constexpr double kInvStep = 4096.0;
// The quotients multiply any error left in a solved quantity by up to 2048. An error of 2^-36
// grows to 2^-25, about 3e-8, and one of 2^-40 to 2^-29, about 1.9e-9, so the finer tolerance
// serves the checks that difference whole matrices.
constexpr double kSolveTol = 1.4551915228366852e-11; // 2^-36
constexpr double kFineTol = 9.094947017729282e-13;   // 2^-40

// A count of zero or less gives 0 without reading offsets, and the checks then return before they
// allocate or print.
int order_of(const int* offsets, int count) { return count > 0 ? offsets[count] : 0; }
// The product is formed in 64 bits, which matters where the packed length itself becomes the order
// of a Hessian: n = 10 gives 55, and the packed Hessian of order 55 holds 1540 values.
i64 packed_size(int n) { return i64{n} * (n + 1) / 2; }

// The factor of a central difference in one packed element (r, c).
double element_factor(int r, int c) { return (c == r ? 0.5 : 0.25) * kInvStep; }

// Master: labelled matrices in the layouts of out_print_matrix.
void print_labelled(const char* label, const double* a, int n, int m) {
  if (run_state.master) std::printf("%s\n", label);
  out_print_matrix(a, n, m, 0);
}

// z = x - y over n values.
void difference(double* z, const double* x, const double* y, i64 n) {
  for (i64 k = 0; k < n; ++k) z[k] = x[k] - y[k];
}

// The denominators solved for F (collective; e and F matter on the master).
void solve(double* e, const double* F, const double* V, const double* U, const int* offsets,
           double N, double tol, int count, int ctype) {
  oos_gauss_newton_fit(e, F, V, U, nullptr, offsets, N, 0.0, tol, count, ctype, 1024, 0);
}

// Master: L = Tr(A X(F, e)) + a.e with the model density of trace N.
double density_functional(double* X, const double* e, const double* a, const double* A,
                          const double* F, const double* V, const double* U, const int* offsets,
                          double N, int count) {
  // X is scratch for P packed values and is overwritten on each call. Nothing is solved here, so e
  // must already belong to F unless the caller wants the partial change with e held.
  const int n = order_of(offsets, count);
  mbfx_block_denominator_fixed_trace(X, F, e, V, U, offsets, N, count, 1);
  double L = mat_trace_product(A, X, n, 0, 0);
  // A null a drops the linear term, which leaves the pure trace that the gradient check by e
  // differentiates.
  if (a != nullptr) L += vec_dot(a, e, n);
  return L;
}

// The n x 3 table (analytic, numeric, difference) as n rows of 3 values.
void print_table(const char* label, double* T, const double* ya, const double* yn, int n) {
  for (int k = 0; k < n; ++k) {
    T[3 * k] = ya[k];
    T[3 * k + 1] = yn[k];
    T[3 * k + 2] = ya[k] - yn[k];
  }
  print_labelled(label, T, n, -3);
}

// Rows i of G1 and G2 from the kernels with the unit vector u_i, then
// G1 - G2^T.
template <class Row1, class Row2> void symmetry_check(int n, const Row1& row1, const Row2& row2) {
  if (n < 1) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(2 * nn + n);
  double* G1 = work.data();
  double* G2 = G1 + nn;
  double* u = G2 + nn;
  vec_fill(u, n, 0.0);
  for (int i = 0; i < n; ++i) {
    u[i] = 1.0;
    row1(G1 + i64{i} * n, u);
    row2(G2 + i64{i} * n, u);
    // Clearing the entry again keeps exactly one 1 in u for the next row; otherwise the rows would
    // be running sums.
    u[i] = 0.0;
  }
  print_labelled("G:", G1, n, -n);
  print_labelled("G:", G2, n, -n);
  // The result replaces G1, so both matrices have to be printed before this point, and the maximum
  // below is that of the difference.
  mat_transpose_combine(G1, G2, n, 1.0, -1.0);
  if (run_state.master) std::printf("max=%5.0e\n", vec_max_abs(G1, nn));
  out_print_matrix(G1, n, -n, 0);
  std::fflush(stdout);
}

// The kernel check of an n-vector function: analytic ya against
// (f(+h) - f(-h)) 2048.
template <class Shifted> void kernel_fd_check(int n, const double* ya, const Shifted& at) {
  MemDoubles work(6 * i64{n});
  double* yp = work.data();
  double* ym = yp + n;
  double* yn = ym + n;
  double* T = yn + n;
  at(yp, kStep);
  at(ym, -kStep);
  for (int k = 0; k < n; ++k) yn[k] = (yp[k] - ym[k]) * 0.5 * kInvStep;
  // yp is free once yn is formed and takes the deviation; the table below recomputes it from ya
  // and yn.
  difference(yp, ya, yn, n);
  if (run_state.master) std::printf("y: max = %6.0e\n", vec_max_abs(yp, n));
  print_table("y:", T, ya, yn, n);
  std::fflush(stdout);
}

} // namespace

void oos_denominator_energy_fd_check(const double* F, const double* H, double* e, const double* V,
                                     const double* U, const int* offsets, double N, double wQ,
                                     double wq, double wa, double tol, int count, int ctype,
                                     int level, int mode) {
  const int n = order_of(offsets, count);
  if (n < 1) return;
  const bool master = run_state.master != 0;
  const i64 P = packed_size(n);
  // Eight packed matrices come first and the n saved denominators last, which is why e0 sits at
  // slot 8 in units of P.
  DenEnergyWork w(8 * P + n);
  double* G = w.at(0, P);
  double* Gn = w.at(1, P);
  double* Gp = w.at(2, P);
  double* Gm = w.at(3, P);
  double* S = w.at(4, P);
  double* Fw = w.at(5, P);
  double* Ha = w.at(6, P);
  double* Dl = w.at(7, P);
  double* e0 = w.at(8, P);
  // Holds the packed Hessian, its P x P rows and P eigenvalues. For n = 4, P = 10 and the size is
  // 55 + 100 + 10 = 165; mode 0 asks for nothing and keeps the pointers null.
  DenEnergyWork hw(mode >= 1 ? packed_size(static_cast<int>(P)) + P * P + P : 0);
  double* Hp = mode >= 1 ? hw.data() : nullptr;
  double* rows = Hp ? Hp + packed_size(static_cast<int>(P)) : nullptr;
  double* hval = rows ? rows + P * P : nullptr;
  // The lambda reads the working copy Fw and overwrites e, so a shift of Fw is all that is needed
  // to evaluate a displaced point, and F stays untouched.
  auto evaluate = [&](double* E, double* Gout, int print) {
    oos_denominator_energy_basic(E, Gout, Fw, H, e, N, wQ, wq, wa, tol, V, U, offsets, count,
                                 ctype, level, print);
  };
  double E = 0.0, Ep = 0.0, Em = 0.0, dmax = 0.0;
  if (master) vec_copy(Fw, F, P);
  evaluate(&E, G, 2);
  if (master) {
    std::printf("E = %18.12lf\n", E);
    print_labelled("G:", G, n, 0);
    // The displaced evaluations below change e, so the denominators belonging to the unshifted F
    // are kept for the Hessian-vector products.
    vec_copy(e0, e, n);
  }
  // This order runs idx through 0 .. P - 1 in sequence. Only the master shifts Fw, but every
  // process must take part in each evaluation because it is collective.
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c <= r; ++c) {
      const i64 idx = i64{r} * (r + 1) / 2 + c;
      const double f = element_factor(r, c);
      if (master) Fw[idx] = F[idx] + kStep;
      evaluate(&Ep, Gp, 0);
      if (master) Fw[idx] = F[idx] - kStep;
      evaluate(&Em, Gm, 0);
      if (master) {
        // Copying the element back from F restores it exactly, whereas undoing the step by
        // arithmetic could leave a rounding error.
        Fw[idx] = F[idx];
        Gn[idx] = (Ep - Em) * f;
        std::printf("G(%2d,%2d) = %12.8lf (%12.8lf)\n", c + 1, r + 1, G[idx], G[idx] - Gn[idx]);
        // Without the Hessian analysis a row is only printed, so Dl serves as a buffer that each
        // element overwrites.
        double* R = mode >= 1 ? rows + idx * P : Dl;
        for (i64 q = 0; q < P; ++q) R[q] = (Gp[q] - Gm[q]) * f;
        print_labelled("H: ", R, 1, static_cast<int>(P));
      }
      if (mode >= 2) {
        if (master) {
          // The product has to be taken at the unshifted point, while e still belongs to F - h
          // from the last evaluation.
          vec_copy(e, e0, n);
          vec_fill(S, P, 0.0);
          // The direction matches element_factor: 0.5 in an off-diagonal packed entry moves each
          // mirror element by one half, just as the factor 0.25 is half of the diagonal 0.5. Both
          // rows are then in the same units.
          S[idx] = c == r ? 1.0 : 0.5;
        }
        oos_denominator_energy_hessian_vector(Ha, Fw, S, H, e, V, N, wQ, wq, wa, U, offsets, count,
                                              ctype, level);
        if (master) {
          double* R = rows + idx * P;
          print_labelled("H: ", Ha, 1, static_cast<int>(P));
          difference(Dl, Ha, R, P);
          const double m = vec_max_abs(Dl, P);
          dmax = std::fmax(dmax, m);
          std::printf("max=%5.0e\n", m);
          print_labelled("dH:", Dl, 1, static_cast<int>(P));
          // The numeric row is replaced only after its deviation has been taken and printed.
          vec_copy(R, Ha, P);
        }
      }
    }
  }
  if (master) {
    print_labelled("Gn:", Gn, n, 0);
    difference(Dl, G, Gn, P);
    std::printf("diff: max = %5.0e\n", vec_max_abs(Dl, P));
    out_print_matrix(Dl, n, 0, 0);
    if (mode >= 2) std::printf("dH(MAX) = %5.0e\n", dmax);
  }
  if (mode >= 1) {
    const int Pn = static_cast<int>(P);
    // The lower triangle must be copied out first, because the next step overwrites rows with H -
    // H^T, whose largest element measures the asymmetry.
    if (master) {
      for (i64 a = 0; a < P; ++a)
        for (i64 b = 0; b <= a; ++b) Hp[a * (a + 1) / 2 + b] = rows[a * P + b];
      mat_transpose_combine(rows, rows, Pn, 1.0, -1.0);
      std::printf("H: (%5e)\n", vec_max_abs(rows, P * P));
      out_print_matrix(Hp, Pn, 0, 0);
    }
    // Called outside the master branch because it is collective. The eigenvectors go into rows,
    // whose asymmetry has already been reported.
    eig_sym_mpi(Hp, rows, hval, Pn);
    if (master) {
      std::printf("h: %12.8lf %12.8lf\n", hval[0], hval[P - 1]);
      out_print_matrix(hval, 1, Pn, 0);
      print_labelled("C:", rows, Pn, Pn);
    }
  }
  if (master) std::fflush(stdout);
}

void oos_check_total_gradient(double* e, const double* a, const double* A, const double* F,
                              const double* V, const double* U, double N, const int* offsets,
                              int count, int ctype) {
  const int n = order_of(offsets, count);
  if (n < 1) return;
  const bool master = run_state.master != 0;
  const i64 P = packed_size(n);
  DenEnergyWork w(4 * P);
  double* D = w.at(0, P);
  double* Dn = w.at(1, P);
  double* X = w.at(2, P);
  double* Fw = w.at(3, P);
  if (master) vec_copy(Fw, F, P);
  // The total gradient assumes denominators that solve the constraints at this F, so the solve has
  // to come first.
  solve(e, Fw, V, U, offsets, N, kSolveTol, count, ctype);
  oos_denominator_total_gradient(D, e, a, A, Fw, V, N, U, offsets, count, ctype);
  print_labelled("D:", D, n, 0);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c <= r; ++c) {
      const i64 idx = i64{r} * (r + 1) / 2 + c;
      double Lp = 0.0, Lm = 0.0;
      if (master) Fw[idx] = F[idx] + kStep;
      solve(e, Fw, V, U, offsets, N, kSolveTol, count, ctype);
      // The solves are collective while the functional is evaluated on the master alone. Lp must
      // be taken before Fw moves to -h, since the functional reads Fw together with the e just
      // solved for it.
      if (master) {
        Lp = density_functional(X, e, a, A, Fw, V, U, offsets, N, count);
        Fw[idx] = F[idx] - kStep;
      }
      solve(e, Fw, V, U, offsets, N, kSolveTol, count, ctype);
      if (master) {
        Lm = density_functional(X, e, a, A, Fw, V, U, offsets, N, count);
        Fw[idx] = F[idx];
        Dn[idx] = (Lp - Lm) * element_factor(r, c);
        std::printf("D(%2d,%2d) = %12.8lf (%12.8lf)\n", c + 1, r + 1, D[idx], D[idx] - Dn[idx]);
      }
    }
  }
  // Leaves e solved at the unshifted F instead of at the last displaced point.
  solve(e, Fw, V, U, offsets, N, kSolveTol, count, ctype);
  if (master) {
    print_labelled("Dn:", Dn, n, 0);
    // X is no longer needed as a density and takes the difference.
    difference(X, D, Dn, P);
    std::printf("diff: max = %5.0e\n", vec_max_abs(X, P));
    out_print_matrix(X, n, 0, 0);
    std::fflush(stdout);
  }
}

void oos_check_total_gradient_deriv(double* e, const double* a, const double* A, const double* F,
                                    const double* S, const double* V, double N, const double* U,
                                    const int* offsets, int count, int ctype) {
  const int n = order_of(offsets, count);
  if (n < 1) return;
  const bool master = run_state.master != 0;
  const i64 P = packed_size(n);
  DenEnergyWork w(4 * P);
  double* Dx = w.at(0, P);
  double* Tp = w.at(1, P);
  double* Tm = w.at(2, P);
  double* Fw = w.at(3, P);
  if (master) vec_copy(Fw, F, P);
  solve(e, Fw, V, U, offsets, N, kFineTol, count, ctype);
  // Taken before the displaced solves, while e still belongs to the unshifted F.
  oos_denominator_total_gradient_deriv(Dx, e, a, A, Fw, S, N, V, U, offsets, count, ctype);
  // The whole matrix moves along S here, so the plain factor 2048 applies and no distinction
  // between diagonal and off-diagonal entries is needed.
  for (const double t : {kStep, -kStep}) {
    if (master)
      for (i64 q = 0; q < P; ++q) Fw[q] = F[q] + t * S[q];
    solve(e, Fw, V, U, offsets, N, kFineTol, count, ctype);
    oos_denominator_total_gradient2(t > 0.0 ? Tp : Tm, e, a, A, Fw, V, N, U, offsets, count,
                                    ctype);
  }
  if (master) vec_copy(Fw, F, P);
  solve(e, Fw, V, U, offsets, N, kFineTol, count, ctype);
  if (master) {
    // The quotient replaces Tp in place, after which Tm is free to hold the deviation.
    for (i64 q = 0; q < P; ++q) Tp[q] = (Tp[q] - Tm[q]) * 0.5 * kInvStep;
    print_labelled("Dx:", Dx, n, 0);
    print_labelled("D1:", Tp, n, 0);
    difference(Tm, Dx, Tp, P);
    std::printf("diff: max = %6.0e\n", vec_max_abs(Tm, P));
    out_print_matrix(Tm, n, 0, 0);
    std::fflush(stdout);
  }
}

void oos_check_response(double* e, const double* S, const double* F, const double* V,
                        const double* U, const int* offsets, double N, int count, int ctype) {
  const int n = order_of(offsets, count);
  if (n < 1) return;
  const bool master = run_state.master != 0;
  const i64 P = packed_size(n);
  DenEnergyWork w(4 * P);
  double* dX = w.at(0, P);
  double* Xp = w.at(1, P);
  double* Xm = w.at(2, P);
  double* Fw = w.at(3, P);
  if (master) vec_copy(Fw, F, P);
  print_labelled("Fx:", S, n, 0);
  solve(e, Fw, V, U, offsets, N, kFineTol, count, ctype);
  // The null argument leaves out the copy of the change of e; its effect is still contained in dX,
  // which is what gets compared.
  oos_denominator_response(dX, nullptr, e, S, Fw, V, N, U, offsets, count, ctype);
  for (const double t : {kStep, -kStep}) {
    if (master)
      for (i64 q = 0; q < P; ++q) Fw[q] = F[q] + t * S[q];
    solve(e, Fw, V, U, offsets, N, kFineTol, count, ctype);
    // The density is rebuilt from the shifted Fw and the e re-solved for it, so the quotient holds
    // both the direct change and the one through e, as dX does.
    if (master)
      mbfx_block_denominator_fixed_trace(t > 0.0 ? Xp : Xm, Fw, e, V, U, offsets, N, count, 1);
  }
  if (master) vec_copy(Fw, F, P);
  solve(e, Fw, V, U, offsets, N, kFineTol, count, ctype);
  if (master) {
    for (i64 q = 0; q < P; ++q) Xp[q] = (Xp[q] - Xm[q]) * 0.5 * kInvStep;
    print_labelled("Dx:", dX, n, 0);
    print_labelled("D1:", Xp, n, 0);
    difference(Xm, dX, Xp, P);
    std::printf("diff: max = %6.0e\n", vec_max_abs(Xm, P));
    out_print_matrix(Xm, n, 0, 0);
    std::fflush(stdout);
  }
}

void oos_check_residual_matrix_deriv_symmetry(const double* e, const double* F, const double* S,
                                              const double* V, const double* U, const int* offsets,
                                              double N, int count) {
  symmetry_check(
      order_of(offsets, count),
      [&](double* row, const double* u) {
        oos_diag_residual_matrix_jvp_deriv(row, e, u, F, S, V, N, U, offsets, count);
      },
      [&](double* row, const double* u) {
        oos_diag_residual_matrix_jvp_vjp(row, e, u, F, S, V, N, U, offsets, count);
      });
}

void oos_check_residual_e_deriv2_symmetry(const double* e, const double* v, const double* F,
                                          const double* V, const double* U, const int* offsets,
                                          double N, int count) {
  // With g the residual, both G1(i, k) and G2(k, i) are the second derivative of g_k by e_i and
  // along v. Agreement thus tests two separately coded kernels against each other.
  symmetry_check(
      order_of(offsets, count),
      [&](double* row, const double* u) {
        oos_diag_residual_second_deriv(row, e, v, u, F, V, N, U, offsets, count);
      },
      [&](double* row, const double* u) {
        oos_diag_residual_jvp_vjp(row, e, v, u, F, V, N, U, offsets, count);
      });
}

void oos_check_residual_matrix_deriv_fd(const double* e, const double* v, const double* F,
                                        const double* S, const double* V, const double* U,
                                        double N, const int* offsets, int count) {
  const int n = order_of(offsets, count);
  if (n < 1) return;
  const i64 P = packed_size(n);
  MemDoubles work(n + P);
  double* ya = work.data();
  double* Fw = ya + n;
  oos_diag_residual_matrix_jvp_deriv(ya, e, v, F, S, V, N, U, offsets, count);
  // Only F moves and e stays as given, with no new solve, so this is a partial derivative and e
  // need not solve the constraints.
  kernel_fd_check(n, ya, [&](double* y, double t) {
    for (i64 q = 0; q < P; ++q) Fw[q] = F[q] + t * S[q];
    oos_diag_residual_jvp(y, e, v, Fw, V, U, N, offsets, count);
  });
}

void oos_check_residual_e_deriv2_fd(const double* e, const double* v, const double* de,
                                    const double* F, const double* V, const double* U, double N,
                                    const int* offsets, int count) {
  const int n = order_of(offsets, count);
  if (n < 1) return;
  MemDoubles work(2 * i64{n});
  double* ya = work.data();
  double* ew = ya + n;
  oos_diag_residual_second_deriv(ya, e, v, de, F, V, N, U, offsets, count);
  // The displaced denominators are rebuilt from e for each t, so the second point does not depend
  // on the first.
  kernel_fd_check(n, ya, [&](double* y, double t) {
    for (int k = 0; k < n; ++k) ew[k] = e[k] + t * de[k];
    oos_diag_residual_jvp(y, ew, v, F, V, U, N, offsets, count);
  });
}

void oos_check_density_dot_e_grad_fd(const double* e, const double* A, const double* F,
                                     const double* V, const double* U, const int* offsets,
                                     double N, int count) {
  const int n = order_of(offsets, count);
  if (n < 1) return;
  const i64 P = packed_size(n);
  // One packed density, then g, gn and ew with n values each and 3 n for the table, which makes up
  // the 6 n.
  MemDoubles work(P + 6 * i64{n});
  double* X = work.data();
  double* g = X + P;
  double* gn = g + n;
  double* ew = gn + n;
  double* T = ew + n;
  const bool master = run_state.master != 0;
  oos_diag_energy_grad(g, e, A, F, V, U, N, offsets, count, 1);
  vec_copy(ew, e, n);
  // Each e_i moves alone, without the constraints and without re-solving, and is put back from e
  // before the next one starts.
  for (int i = 0; i < n; ++i) {
    ew[i] = e[i] + kStep;
    const double Lp = density_functional(X, ew, nullptr, A, F, V, U, offsets, N, count);
    ew[i] = e[i] - kStep;
    const double Lm = density_functional(X, ew, nullptr, A, F, V, U, offsets, N, count);
    ew[i] = e[i];
    gn[i] = (Lp - Lm) * 0.5 * kInvStep;
    if (master) std::printf("fa(%3d) = %13.10lf (%13.10lf)\n", i + 1, g[i], g[i] - gn[i]);
  }
  print_table("g,gn,d:", T, g, gn, n);
  std::fflush(stdout);
}

} // namespace talvero

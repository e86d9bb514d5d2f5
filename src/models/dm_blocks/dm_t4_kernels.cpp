/*
 * Evaluates f(T) = 1/2 |S + T^2|^2 for packed symmetric 4 x 4 blocks and differentiates its
 * stationary point with respect to S and the trace v. The form and Hessian routines give
 * derivatives of f at fixed p, S and v; dm_t4_inverse_op turns the Hessian in p into an inverse.
 * The response and solve routines combine that inverse with the mixed derivatives by implicit
 * differentiation, so they need the T that is stationary for the S passed with it. The derivatives
 * of <G, T> go through an adjoint vector, which avoids forming second derivatives of T. The check
 * routines at the end compare all this with central differences and print the deviations.
 */
#include "models/dm_blocks/dm_t4_kernels.hpp"

#include "models/dm/dm_sp_blocks.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "report/matrix_printers.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// Packed positions of the diagonal, i * (i + 1) / 2 + i for i = 0..3. Factors of two that separate
// diagonal from off-diagonal variables are applied through this table.
constexpr int kT4Diag[4] = {0, 2, 5, 9};

// T(p, v) packed.
void block_of(double* T, const double* p, double v) {
  // The nine parameters fix a trace-free block, so adding v to entry 00 alone sets the trace to v
  // and leaves the other nine entries equal to p.
  dm_sp_params_to_block(T, p);
  T[0] += v;
}
// Y = T^2. The anticommutator of T with itself is T T + T T, hence the factor one half.
void square(double* Y, const double* T) {
  dm_sp_anticommutator(Y, T, T);
  for (int k = 0; k < 10; ++k) Y[k] *= 0.5;
}
void add(double* Y, const double* A, double s = 1.0) {
  for (int k = 0; k < 10; ++k) Y[k] += s * A[k];
}
// The matrix E_k belonging to packed entry k. For an off-diagonal k the single 1 stands for both
// symmetric positions, so <Y, E_k> is twice the packed Y[k] there and Y[k] itself on the diagonal.
void unit(double* E, int k) {
  std::fill(E, E + 10, 0.0);
  E[k] = 1;
}
// Inner product of the full matrices: an off-diagonal packed entry counts twice.
double dot(const double* A, const double* B) { return mat_trace_product(A, B, 4, 0, 0); }
// Packed symmetric 9 x 9 times a vector.
void sym9_apply(double* y, const double* M, const double* x) {
  for (int i = 0; i < 9; ++i) {
    double s = 0;
    // The index is swapped so that the lower triangle is read: i = 2, j = 4 reads M[4 * 5 / 2 + 2]
    // = M[12]. y must not overlap x, since x is read again for each row.
    for (int j = 0; j < 9; ++j) s += M[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * x[j];
    y[i] = s;
  }
}

} // namespace

// Either output pointer may be null. The gradient follows from d<W, W> = 2 <W, dT T + T dT> = 2 <W
// T + T W, dT>, which dm_sp_grad_to_params reduces to the nine parameters. The value is 2 f, so
// its derivatives are twice those of f.
void dm_t4_form1(double* value, double* grad, const double* p, const double* S, double v) {
  double T[10], W[10], Y[10];
  block_of(T, p, v);
  square(W, T);
  add(W, S);
  if (value) *value = dot(W, W);
  if (grad) {
    dm_sp_anticommutator(Y, W, T);
    for (double& y : Y) y *= 2;
    dm_sp_grad_to_params(grad, Y);
  }
}

// With X = R T + T R the value is 2 <W, X>. Both factors depend on T, so the gradient has two
// parts: X T + T X from moving W, and W R + R W from moving X. R is held fixed.
void dm_t4_form2(double* value, double* grad, const double* R9, const double* p,
                 const double* S, double v) {
  double T[10], R[10], W[10], X[10], Y[10], Z[10];
  block_of(T, p, v);
  dm_sp_params_to_block(R, R9);
  square(W, T);
  add(W, S);
  dm_sp_anticommutator(X, R, T);
  if (value) *value = 2 * dot(W, X);
  if (grad) {
    dm_sp_anticommutator(Y, X, T);
    dm_sp_anticommutator(Z, W, R);
    for (int k = 0; k < 10; ++k) Y[k] = 2 * (Y[k] + Z[k]);
    dm_sp_grad_to_params(grad, Y);
  }
}

// The gradient of f is the parameter form of W T + T W. Raising v moves T by E_00 and W by C0(T) =
// E_00 T + T E_00, which leaves C0(W) + T C0(T) + C0(T) T.
void dm_t4_grad_pair(double* out, const double* T, const double* S) {
  double W[10], Y[10], C[10], Z[10];
  square(W, T);
  add(W, S);
  dm_sp_s_anticommutator(Y, W);
  dm_sp_s_anticommutator(C, T);
  dm_sp_anticommutator(Z, T, C);
  add(Y, Z);
  dm_sp_grad_to_params(out, Y);
}

// Differentiates X T + T X + W R + R W by v. S does not appear because it enters W only additively
// and drops out of the derivative.
void dm_t4_hess3(double* out, const double* R9, const double* T) {
  double R[10], X[10], Y[10], C[10], Z[10];
  dm_sp_params_to_block(R, R9);
  dm_sp_anticommutator(X, R, T);
  dm_sp_s_anticommutator(Y, X);
  dm_sp_s_anticommutator(C, R);
  dm_sp_anticommutator(Z, C, T);
  add(Y, Z);
  dm_sp_s_anticommutator(C, T);
  dm_sp_anticommutator(Z, C, R);
  add(Y, Z);
  for (double& y : Y) y *= 2;
  dm_sp_grad_to_params(out, Y);
}

void dm_t4_hess5(double* out, const double* R9) {
  double R[10], E[10], Y[10];
  dm_sp_params_to_block(R, R9);
  // S enters the gradient of dm_t4_form2 linearly, through W R + R W, so the derivative by packed
  // entry k puts E_k in place of W. Neither T nor S is needed.
  for (int k = 0; k < 10; ++k) {
    unit(E, k);
    dm_sp_anticommutator(Y, R, E);
    for (double& y : Y) y *= 2;
    dm_sp_grad_to_params(out + 9 * k, Y);
  }
}

void dm_t4_hess2(double* out, const double* R9, const double* T) {
  // C0(X) = E00 X + X E00.
  double R[10], E[10], X[10], Y[10], Z[10], C[10];
  unit(E, 0);
  dm_sp_params_to_block(R, R9);
  dm_sp_anticommutator(X, R, T);
  dm_sp_anticommutator(Y, E, X);
  dm_sp_anticommutator(C, E, R);
  dm_sp_anticommutator(Z, C, T);
  add(Y, Z);
  dm_sp_anticommutator(C, E, T);
  dm_sp_anticommutator(Z, C, R);
  add(Y, Z);
  for (double& y : Y) y *= 2;
  dm_sp_grad_to_params(out, Y);
}

void dm_t4_hess4(double* out, const double* R9) {
  double R[10], Y[10];
  dm_sp_params_to_block(R, R9);
  auto r = [&](int a, int b) { return a >= b ? R[a * (a + 1) / 2 + b] : R[b * (b + 1) / 2 + a]; };
  for (int i = 0, k = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      // (R E_k + E_k R)_ab with E_k = e_i e_j^T + e_j e_i^T (once for i = j).
      for (int a = 0, at = 0; a < 4; ++a)
        for (int b = 0; b <= a; ++b, ++at) {
          // Entry (a, b) of R E_k is r(a, i) when b = j, and of E_k R is r(j, b) when a = i. For i
          // != j the mirrored half of E_k adds the same terms with i and j exchanged; adding them
          // for i = j would double a diagonal variable.
          double y = r(a, i) * (j == b) + (i == a) * r(j, b);
          if (i != j) y += r(a, j) * (i == b) + (j == a) * r(i, b);
          Y[at] = 2 * y;
        }
      dm_sp_grad_to_params(out + 9 * k, Y);
    }
}

// This is the derivative of twice dm_t4_hess1 as T moves along R: 2 T^2 becomes 2 (R T + T R), and
// the term quadratic in T becomes the two mixed terms, one for each order of T and R. S is
// constant and drops out.
void dm_t4_hess6(double* out, const double* R9, const double* T) {
  double R[10], X[10];
  dm_sp_params_to_block(R, R9);
  dm_sp_anticommutator(X, R, T);
  for (double& x : X) x *= 2;
  dm_sp_bilinear_hess9(out, X);
  dm_sp_quartic_hess9_add_mixed(out, T, R);
  dm_sp_quartic_hess9_add_mixed(out, R, T);
  for (int k = 0; k < 45; ++k) out[k] *= 4;
}

// Along a trace-free direction D the second derivative of f is 2 (tr((S + 2 T^2) D^2) + tr(D T D
// T)). The bilinear call supplies the first trace and the quartic call adds the second, so the
// bilinear call has to come first.
void dm_t4_hess1(double* out, const double* T, const double* S) {
  double X[10];
  square(X, T);
  for (int k = 0; k < 10; ++k) X[k] = S[k] + 2 * X[k];
  dm_sp_bilinear_hess9(out, X);
  dm_sp_quartic_hess9_add(out, T);
  for (int k = 0; k < 45; ++k) out[k] *= 2;
}

// Inverts through the eigenvalues, replacing each by 1 / |e|. For a positive definite Hessian this
// is the ordinary inverse; a negative eigenvalue changes sign, e.g. -2 gives 0.5.
void dm_t4_inverse_op(double* out, const double* T, const double* S) {
  double H[45], V[81], h[9];
  dm_t4_hess1(H, T, S);
  eig_jacobi(H, V, h, 9, 0);
  double scale = 0;
  for (double e : h) scale = std::max(scale, std::fabs(e));
  for (double& e : h) {
    // The threshold is relative to the largest |e|, so scaling the Hessian does not change the
    // decision. The negated comparison also catches a NaN eigenvalue and a Hessian that is
    // entirely zero, where 0 > 0 is false.
    if (!(std::fabs(e) > 1e-14 * scale)) {
      std::printf("dm: singular Hessian of a 4 x 4 block (eigenvalue %.3e)\n", e);
      run_abort();
    }
    e = 1.0 / std::fabs(e);
  }
  for (int i = 0, at = 0; i < 9; ++i)
    for (int j = 0; j <= i; ++j, ++at) {
      double s = 0;
      // V[9 * k + i] is component i of eigenvector k, so the sum runs over eigenvectors stored as
      // rows.
      for (int k = 0; k < 9; ++k) s += V[9 * k + i] * h[k] * V[9 * k + j];
      out[at] = s;
    }
}

void dm_t4_lmat_cols(double* out, const double* T) {
  double E[10], Y[10];
  for (int k = 0; k < 10; ++k) {
    unit(E, k);
    dm_sp_anticommutator(Y, T, E);
    dm_sp_grad_to_params(out + 9 * k, Y);
  }
}

namespace {

// B rows 0..10 (9 values each): the response right-hand sides.
void response_rows(double* B, const double* T, const double* S) {
  // Rows 0..9 are the derivatives of the gradient of f by the entries of S, row 10 (offset 90) the
  // one by v. Callers rely on v being last.
  dm_t4_lmat_cols(B, T);
  dm_t4_grad_pair(B + 90, T, S);
}
// a = -Hinv grad9(G).
void adjoint_vector(double* a, const double* Hinv, const double* G) {
  double g[9];
  dm_sp_grad_to_params(g, G);
  sym9_apply(a, Hinv, g);
  for (int k = 0; k < 9; ++k) a[k] = -a[k];
}

} // namespace

// Stationarity keeps the gradient of f at zero as y changes, so Hinv applied to row j of B, with
// the sign reversed, is dp/dy_j. dm_sp_params_to_block then expands it to a packed block.
void dm_t4_response(double* out, const double* T, const double* S) {
  double Hinv[45], B[99], y[9];
  dm_t4_inverse_op(Hinv, T, S);
  response_rows(B, T, S);
  for (int j = 0; j < 11; ++j) {
    sym9_apply(y, Hinv, B + 9 * j);
    for (double& e : y) e = -e;
    dm_sp_params_to_block(out + 10 * j, y);
  }
  // Entry 00 of row 10: T = D(p) + v E_00 also depends on v directly. D(dp) has trace zero, so
  // this 1 makes the trace of dT/dv equal to 1.
  out[100] += 1;
}

void dm_t4_solve_energy(double* out, const double* G, const double* T, const double* S) {
  double Hinv[45], a[9], A[10];
  dm_t4_inverse_op(Hinv, T, S);
  adjoint_vector(a, Hinv, G);
  dm_sp_params_to_block(A, a);
  // <A, T E_k + E_k T> = <T A + A T, E_k>, so one anticommutator yields all ten S derivatives. Its
  // packed off-diagonal entries are already half derivatives, as the output convention wants.
  dm_sp_anticommutator(out, T, A);
  // dm_t4_form5 is half of a . B_10, and 0.5 * G[0] is half of the direct effect of v on T00.
  out[10] = dm_t4_form5(a, T, S) + 0.5 * G[0];
}

void dm_t4_response_grad(double* out, const double* G, const double* T, const double* S) {
  double Hinv[45], B[99], a[9];
  dm_t4_inverse_op(Hinv, T, S);
  response_rows(B, T, S);
  adjoint_vector(a, Hinv, G);
  for (int j = 0; j < 11; ++j) {
    double s = 0;
    for (int k = 0; k < 9; ++k) s += B[9 * j + k] * a[k];
    // The half suits the off-diagonal entries and v; the loop over kT4Diag restores the full
    // derivative for the diagonal entries of S.
    out[j] = 0.5 * s;
  }
  for (int k : kT4Diag) out[k] *= 2;
  out[10] += 0.5 * G[0];
}

void dm_t4_response_apply(double* out, const double* G, const double* T, const double* S) {
  double M[110], Gh[10];
  dm_t4_response(M, T, S);
  // Half the full-matrix inner product of dT/dy_j with G: the packed sum
  // with the diagonal of G halved.
  for (int k = 0; k < 10; ++k) Gh[k] = G[k];
  for (int k : kT4Diag) Gh[k] = 0.5 * G[k];
  for (int j = 0; j < 11; ++j) {
    double s = 0;
    for (int e = 0; e < 10; ++e) s += M[10 * j + e] * Gh[e];
    out[j] = s;
  }
  // The sums above are half derivatives for each variable, so the diagonal ones are doubled here.
  // v needs no direct G[0] term, because row 10 of M already contains the added 1.
  for (int k : kT4Diag) out[k] *= 2;
}

// Differentiates the Lagrangian <G, T> + a . grad f twice. <G, T> is linear in (p, v), so the
// second-order terms come from a . grad f alone. dm_t4_hess5, dm_t4_hess3 and dm_t4_hess6 each
// return twice the derivative they stand for, which is why the result is twice the Hessian.
void dm_t4_solve_hess(double* out, const double* G, const double* T, const double* S) {
  double Hinv[45], a[9], R[10], B[99], Y[99], Z[99], D[45];
  dm_t4_inverse_op(Hinv, T, S);
  adjoint_vector(a, Hinv, G);
  dm_sp_params_to_block(R, a);
  response_rows(B, T, S);
  for (int j = 0; j < 11; ++j) {
    // Y[9 * j] starts dp/dy_j, the same vector that dm_t4_response expands to a block.
    sym9_apply(Y + 9 * j, Hinv, B + 9 * j);
    for (int k = 0; k < 9; ++k) Y[9 * j + k] = -Y[9 * j + k];
  }
  dm_t4_hess5(Z, a);
  dm_t4_hess3(Z + 90, a, T);
  dm_t4_hess6(D, a, T);
  std::fill(out, out + 66, 0.0);
  double C[10];
  dm_t4_first_row_grad(C, a);
  // Second derivatives taken directly in y at fixed p fill only the last packed row (offset 10 *
  // 11 / 2 = 55): S with v, then v with v at 65. The S-with-S part stays zero since grad f is
  // linear in S.
  for (int k = 0; k < 10; ++k) out[55 + k] = C[k];
  out[65] = dm_t4_form6(a, T);
  for (int j = 0; j < 11; ++j) {
    double dy[9];
    sym9_apply(dy, D, Y + 9 * j);
    // Half of D dp is folded into Z because the closing sum adds both Y_i . Z_j and Z_i . Y_j;
    // together they give the term dp_i . D dp_j exactly once.
    for (int k = 0; k < 9; ++k) Z[9 * j + k] += 0.5 * dy[k];
  }
  for (int i = 0; i < 11; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k < 9; ++k) s += Y[9 * i + k] * Z[9 * j + k] + Z[9 * i + k] * Y[9 * j + k];
      out[i * (i + 1) / 2 + j] += s;
    }
}

void dm_t4_sandwich(double* out, const double* A, const double* p) {
  double T[10];
  dm_sp_params_to_block(T, p);
  dm_sp_anticommutator(out, A, T);
}

// Half the product of R9 with the output of dm_t4_grad_pair. dm_t4_form4 and dm_t4_form5 reach the
// same number from entries 00 of matrix products.
double dm_t4_form3(const double* R9, const double* T, const double* S) {
  double R[10], W[10], Y[10], C[10], Z[10];
  dm_sp_params_to_block(R, R9);
  square(W, T);
  add(W, S);
  dm_sp_s_anticommutator(Y, W);
  dm_sp_s_anticommutator(C, T);
  dm_sp_anticommutator(Z, T, C);
  add(Y, Z);
  return 0.5 * dot(R, Y);
}

double dm_t4_form4(const double* R9, const double* T, const double* S) {
  double R[10], T2[10], X[10];
  dm_sp_params_to_block(R, R9);
  square(T2, T);
  dm_sp_anticommutator(X, R, T);
  // X holds R T + T R, so the last product supplies (T R T)_00 and (T T R)_00 together.
  return dm_sp_product_00(R, S) + dm_sp_product_00(R, T2) + dm_sp_product_00(T, X);
}

double dm_t4_form5(const double* R9, const double* T, const double* S) {
  double R[10];
  dm_sp_params_to_block(R, R9);
  // (X Y Z)_00 is dm_sp_triple_00(X, Z, Y).
  return dm_sp_product_00(R, S) + dm_sp_triple_00(R, T, T) + dm_sp_triple_00(T, T, R) +
         dm_sp_triple_00(T, R, T);
}

// The derivative of s_grad-type terms by v: a diagonal entry of S carries the factor 2 and an
// off-diagonal one 4. C0(R) is zero outside its first row and column, so 00 is the only diagonal
// entry whose factor must be halved.
void dm_t4_first_row_grad(double* out, const double* R9) {
  double R[10];
  dm_sp_params_to_block(R, R9);
  dm_sp_s_anticommutator(out, R);
  for (int k = 0; k < 10; ++k) out[k] *= 4;
  out[0] *= 0.5;
}

// The second derivative by v of 2 <S + T^2, R T + T R>. S contributes nothing, as both factors are
// differentiated or the second derivative of T^2, 2 E_00, is taken.
double dm_t4_form6(const double* R9, const double* T) {
  double R[10];
  dm_sp_params_to_block(R, R9);
  return 16 * dm_sp_product_00(R, T) + 8 * R[0] * T[0];
}

namespace {

// A power of two, so the step is exact in binary; the central quotient divides by 2 * 2^-16, i.e.
// multiplies by 2^15 = 32768.
constexpr double kCheckStep = 1.52587890625e-05; // 2^-16

bool is_diag(int k) { return k == 0 || k == 2 || k == 5 || k == 9; }

double max_deviation(const double* a, const double* q, int m) {
  double w = 0;
  for (int k = 0; k < m; ++k) w = std::max(w, std::fabs(a[k] - q[k]));
  return w;
}

// Prints the analytic row and then its deviations. m may be at most 11, the size of d.
double row_deviation(const double* a, const double* q, int m) {
  double d[11], w = 0;
  for (int k = 0; k < m; ++k) {
    d[k] = a[k] - q[k];
    w = std::max(w, std::fabs(d[k]));
  }
  out_print_matrix(a, 1, -m, 0);
  out_print_matrix(d, 1, -m, 0);
  return w;
}

double sym_at(const double* M, int i, int j) {
  return i >= j ? M[i * (i + 1) / 2 + j] : M[j * (j + 1) / 2 + i];
}

// The parameters of T and its trace.
void params_of(double* p, double* v, const double* T) {
  for (int k = 0; k < 9; ++k) p[k] = T[k + 1];
  *v = T[0] + T[2] + T[5] + T[9];
}

// Shared body of the form checks: f(p) value and gradient, H the analytic
// Hessian (packed 9 x 9) of the value.
template <class F>
double check_form(const double* T, const F& f, const double* H, bool print_max) {
  double p[9], v, g[9], worst = 0;
  params_of(p, &v, T);
  f(nullptr, g, p, v);
  for (int i = 0; i < 9; ++i) {
    double pp[9], pm[9], fp, fm, gp[9], gm[9];
    std::copy(p, p + 9, pp);
    std::copy(p, p + 9, pm);
    // v stays fixed, so stepping a diagonal parameter of T also moves T00 by the opposite amount.
    pp[i] += kCheckStep, pm[i] -= kCheckStep;
    f(&fp, gp, pp, v);
    f(&fm, gm, pm, v);
    const double q = (fp - fm) * 32768;
    std::printf("g(%d) = %13.10lf (%13.10lf)\n", i + 1, g[i], g[i] - q);
    worst = std::max(worst, std::fabs(g[i] - q));
    double row[9], qr[9];
    for (int j = 0; j < 9; ++j) {
      row[j] = sym_at(H, i, j);
      qr[j] = (gp[j] - gm[j]) * 32768;
    }
    double d[9], m = 0;
    for (int j = 0; j < 9; ++j) d[j] = row[j] - qr[j], m = std::max(m, std::fabs(d[j]));
    if (print_max) std::printf("max=%5.0e\n", m);
    out_print_matrix(row, 1, -9, 0);
    out_print_matrix(d, 1, -9, 0);
    worst = std::max(worst, m);
  }
  return worst;
}

} // namespace

double dm_t4_check_form1(const double* T, const double* S) {
  double H[45];
  dm_t4_hess1(H, T, S);
  // dm_t4_hess1 is the Hessian of f, while dm_t4_form1 returns <W, W> = 2 f.
  for (double& h : H) h *= 2;
  return check_form(
      T, [&](double* val, double* g, const double* p, double v) { dm_t4_form1(val, g, p, S, v); }, H,
      false);
}

double dm_t4_check_form2(const double* T, const double* S, const double* G) {
  double R9[9], H[45];
  dm_sp_grad_to_params(R9, G);
  dm_t4_hess6(H, R9, T);
  return check_form(
      T, [&](double* val, double* g, const double* p, double v) { dm_t4_form2(val, g, R9, p, S, v); },
      H, true);
}

double dm_t4_check_form2_hess(const double* T, const double* S, const double* G) {
  double R9[9], R[10], p[9], v, h5[90], worst = 0;
  dm_sp_grad_to_params(R9, G);
  dm_sp_params_to_block(R, R9);
  params_of(p, &v, T);
  dm_t4_hess5(h5, R9);
  // The value 2 <S + T^2, RT + TR> is linear in S: its derivative by a
  // packed entry is 2 (RT + TR)_kk, or 4 (RT + TR)_ij off the diagonal.
  auto s_grad = [&](double* out, const double* Tb) {
    double Xb[10];
    dm_sp_anticommutator(Xb, R, Tb);
    for (int k = 0; k < 10; ++k) out[k] = (is_diag(k) ? 2.0 : 4.0) * Xb[k];
  };
  double z[10];
  s_grad(z, T);
  for (int k = 0; k < 10; ++k) {
    double Sp[10], Sm[10], fp, fm, gp[9], gm[9], q[9];
    std::copy(S, S + 10, Sp);
    std::copy(S, S + 10, Sm);
    Sp[k] += kCheckStep, Sm[k] -= kCheckStep;
    dm_t4_form2(&fp, gp, R9, p, Sp, v);
    dm_t4_form2(&fm, gm, R9, p, Sm, v);
    const double dz = (fp - fm) * 32768;
    // Recovers the row from the packed index: k = 7 gives (sqrt(57) - 1) / 2 = 3.27, so row 3 and
    // column 7 - 6 = 1.
    const int r = static_cast<int>((std::sqrt(8.0 * k + 1) - 1) / 2);
    std::printf("z(%d,%d) = %13.10lf (%13.10lf)\n", r, k - r * (r + 1) / 2, z[k], z[k] - dz);
    worst = std::max(worst, std::fabs(z[k] - dz));
    for (int j = 0; j < 9; ++j) q[j] = (gp[j] - gm[j]) * 32768;
    const double m = row_deviation(h5 + 9 * k, q, 9);
    std::printf("max=%5.0e\n", m);
    worst = std::max(worst, m);
  }
  // Along v: the value, its gradient in p and its gradient in S.
  double f0, fp, fm, gp[9], gm[9];
  dm_t4_form2(&f0, nullptr, R9, p, S, v);
  dm_t4_form2(&fp, gp, R9, p, S, v + kCheckStep);
  dm_t4_form2(&fm, gm, R9, p, S, v - kCheckStep);
  // The form2 value is twice the derivative of f along R, and dm_t4_form5 is half the v derivative
  // of that same slope, hence the factor 4.
  const double zq = 4 * dm_t4_form5(R9, T, S), dq = (fp - fm) * 32768;
  std::printf("zq  = %13.10lf (%13.10lf)\n", zq, zq - dq);
  worst = std::max(worst, std::fabs(zq - dq));
  // The second derivative in v: from the differences of the first one
  // (T00 moved) and as a pure second difference of the value.
  double Tp[10], Tm[10];
  std::copy(T, T + 10, Tp);
  std::copy(T, T + 10, Tm);
  // Moving T00 with the other entries fixed is the same as moving v at fixed p.
  Tp[0] += kCheckStep, Tm[0] -= kCheckStep;
  const double zqq = dm_t4_form6(R9, T),
               dqq = (4 * dm_t4_form5(R9, Tp, S) - 4 * dm_t4_form5(R9, Tm, S)) * 32768;
  std::printf("zqq = %13.10lf (%13.10lf)\n", zqq, zqq - dqq);
  worst = std::max(worst, std::fabs(zqq - dqq));
  // Dividing by the squared step multiplies by 2^32, which magnifies rounding too: a relative
  // error of 1e-16 in the value grows to about 4e-7. This line does not enter the returned
  // maximum.
  std::printf("zqq = %13.10lf\n", (fp - 2 * f0 + fm) * 4294967296.0);
  double h3[9], q[9];
  dm_t4_hess3(h3, R9, T);
  for (int j = 0; j < 9; ++j) q[j] = (gp[j] - gm[j]) * 32768;
  double m = max_deviation(h3, q, 9);
  std::printf("zhq: max=%5.0e\n", m);
  row_deviation(h3, q, 9);
  worst = std::max(worst, m);
  double c0[10], zp[10], zm[10], qz[10];
  dm_t4_first_row_grad(c0, R9);
  s_grad(zp, Tp);
  s_grad(zm, Tm);
  for (int k = 0; k < 10; ++k) qz[k] = (zp[k] - zm[k]) * 32768;
  m = max_deviation(c0, qz, 10);
  std::printf("zyq: max=%5.0e\n", m);
  row_deviation(c0, qz, 10);
  return std::max(worst, m);
}

double dm_t4_check_solve(const double* S, double v, const double* G) {
  double T[10], o[11], h[66], worst = 0;
  dm_block_density(T, S, v, 0);
  dm_t4_solve_energy(o, G, T, S);
  dm_t4_solve_hess(h, G, T, S);
  // Solves for the block again at the displaced y, so the differences include the motion of T that
  // the analytic derivatives account for implicitly.
  auto at = [&](const double* y, double* out, double* energy) {
    double Tn[10];
    dm_block_density(Tn, y, y[10], 0);
    if (energy) *energy = mat_trace_product(G, Tn, 4, 0, 0);
    if (out) dm_t4_solve_energy(out, G, Tn, y);
  };
  double y0[11];
  std::copy(S, S + 10, y0);
  y0[10] = v;
  for (int i = 0; i < 11; ++i) {
    const bool diag = i < 10 && (i == 0 || i == 2 || i == 5 || i == 9);
    double yp[11], ym[11], ep, em, op[11], om[11];
    std::copy(y0, y0 + 11, yp);
    std::copy(y0, y0 + 11, ym);
    yp[i] += kCheckStep, ym[i] -= kCheckStep;
    at(yp, op, &ep);
    at(ym, om, &em);
    // The symmetric-matrix convention: half of the off-diagonal and v
    // derivatives.
    const double q = (ep - em) * (diag ? 32768.0 : 16384.0);
    const int r = i < 10 ? static_cast<int>((std::sqrt(8.0 * i + 1) - 1) / 2) : 4;
    const int c = i < 10 ? i - r * (r + 1) / 2 : 4;
    std::printf("z(%d,%d) = %13.10lf (%13.10lf)\n", r, c, o[i], o[i] - q);
    worst = std::max(worst, std::fabs(o[i] - q));
    // Twice the Hessian: the differences of the full derivatives.
    double row[11], qr[11];
    for (int j = 0; j < 11; ++j) {
      const bool dj = j < 10 && (j == 0 || j == 2 || j == 5 || j == 9);
      row[j] = sym_at(h, i, j);
      // op and om hold full derivatives for diagonal entries and halves for the rest. Twice the
      // full derivative therefore takes 2 for a diagonal j and 4 for an off-diagonal one or v.
      qr[j] = (op[j] - om[j]) * 32768 * (dj ? 2.0 : 4.0);
    }
    const double m = row_deviation(row, qr, 11);
    std::printf("max=%5.0e\n", m);
    worst = std::max(worst, m);
  }
  return worst;
}

double dm_t4_check_response(const double* S, double v) {
  double T[10], M[110], worst = 0;
  dm_block_density(T, S, v, 0);
  dm_t4_response(M, T, S);
  std::printf("Q:\n");
  out_print_matrix(S, 4, 0, 0);
  std::printf("D:\n");
  out_print_matrix(T, 4, 0, 0);
  double y0[11];
  std::copy(S, S + 10, y0);
  y0[10] = v;
  for (int i = 0; i < 11; ++i) {
    double yp[11], ym[11], Tp[10], Tm[10], q[10];
    std::copy(y0, y0 + 11, yp);
    std::copy(y0, y0 + 11, ym);
    yp[i] += kCheckStep, ym[i] -= kCheckStep;
    dm_block_density(Tp, yp, yp[10], 0);
    dm_block_density(Tm, ym, ym[10], 0);
    // Packed entries are compared one by one, so no symmetric-matrix factor is applied here,
    // unlike in dm_t4_check_solve.
    for (int e = 0; e < 10; ++e) q[e] = (Tp[e] - Tm[e]) * 32768;
    double m = 0;
    for (int e = 0; e < 10; ++e) m = std::max(m, std::fabs(M[10 * i + e] - q[e]));
    if (i < 10) {
      const int r = static_cast<int>((std::sqrt(8.0 * i + 1) - 1) / 2);
      std::printf("%d,%d: max=%5.0e\n", r, i - r * (r + 1) / 2, m);
    } else {
      std::printf("q: max=%5.0e\n", m);
    }
    out_print_matrix(M + 10 * i, 4, 0, 0);
    worst = std::max(worst, m);
  }
  return worst;
}

} // namespace talvero

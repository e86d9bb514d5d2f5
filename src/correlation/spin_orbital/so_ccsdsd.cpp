/*
 * Solves the CCSD ground state and then the excited states one after another, by repeated passes
 * of product, residual, DIIS and Jacobi step. so_ccsdsd_solve sets the order: the ground phase
 * leaves converged T1 and T2 in Work, S is then rebuilt at another scale, and the state loop reads
 * all three unchanged while it overwrites X, Y and HX. One flag chooses whether the triples and
 * quadruples of the exponential are formed as arrays or reached through the non-linear kernels. A
 * phase that reaches its pass limit ends the run, so the excited states can rely on converged
 * amplitudes.
 */
#include "correlation/spin_orbital/so_ccsdsd.hpp"

#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// With Q the T1, T1 outer product at factor 1, T2 already holds Q/2. The triples of exp(T) need T1
// (t2 + Q/6), but T1 T2 brings Q/2, so the correction is 1/6 - 1/2 = -1/3. The quadruples of the
// excited product need the same number.
constexpr double kThird = -0.3333333333333333;
// The quadruples of exp(T) hold Q^2/24 where T2^2/2 brings Q^2/8, which leaves 1/24 - 1/8 = -1/12.
// so_t2_residual_quadratic at factor 1 stands for half a square, so the factor passed is twice
// that, -1/6.
constexpr double kSixth = -0.16666666666666666;
constexpr int kDiis = 5;

// <X, Y>_w = <X1, Y1> + 1/4 <X2, Y2> of two singles-doubles pairs.
double weighted_ccsdsd(const double* X1, const double* X2, const double* Y1, const double* Y2,
                so_dims d) {
  // An antisymmetric doubles array holds each distinct element four times up to sign: one element
  // of 0.2 adds 4 * 0.04 / 4 = 0.04 to the squared norm.
  return vec_dot(X1, Y1, d.vo()) + vec_dot(X2, Y2, d.vvoo()) / 4;
}

// X += R / D, the orbital-energy denominators without shift.
void jacobi_step(double* X1, double* X2, const double* R1, const double* R2,
                 const so_blocks_view& b, so_dims d) {
  so_t1_update_denominators(X1, R1, b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(X2, R2, b.Foo, b.Fvv, 0.0, d);
}

// The arrays of both routes; the stored-triples ones only for that route.
struct Work {
  // X, Y and HX each hold K singles followed directly by M doubles, and code below relies on this
  // to treat them as one vector of length L. Arrays the factored route does not use shrink to one
  // element.
  i64 K, M, L;
  MemDoubles T1, T2, X, Y, HX, S, Z, W, U3, U4;
  Work(so_dims d, bool n8)
      : K(d.vo()), M(d.vvoo()), L(K + M), T1(K), T2(M), X(L), Y(L), HX(L), S(M), Z(n8 ? M : 1),
        W(n8 ? M : 1), U3(n8 ? K * K * K : 1), U4(n8 ? M * M : 1) {}
  // Use only when the object was built with n8 true; otherwise these pointers lead to single
  // elements.
  so_ccsdsd_n8_work n8() const { return {Z.data(), W.data(), U3.data(), U4.data()}; }
};

// The ground state: returns the energy of its converged pass; stops the run
// when the pass limit comes first.
double ground_state_ccsdsd(const so_blocks_view& b, Work& w, bool n8, const so_ccsdsd_settings& s,
                    so_dims d) {
  const i64 K = w.K, M = w.M;
  double *T1 = w.T1.data(), *T2 = w.T2.data();
  // The ground phase borrows HX for its residuals; nothing in it survives into the excited phase.
  double *R1 = w.HX.data(), *R2 = w.HX.data() + K;
  vec_fill(T1, K, 0.0);
  vec_fill(T2, M, 0.0);
  // From zero amplitudes this step gives the first-order ones, so the E2 printed next is the
  // second-order energy.
  jacobi_step(T1, T2, b.Fvo, b.V, b, d);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", vec_dot(b.Fvo, T1, K) + vec_dot(b.V, T2, M) / 4,
              std::sqrt(weighted_ccsdsd(T1, T2, T1, T2, d)));
  std::fflush(stdout);
  double E = 0.0, G = 0.0;
  so_diis diis(K + M);
  for (int pass = 0; pass < s.ground_passes; ++pass) {
    if (n8)
      so_ccsd_n8_residual(&E, R1, R2, T1, T2, b, {w.S.data(), w.U3.data(), w.U4.data()}, d);
    else
      so_ccsdsd_ground_residual(&E, R1, R2, T1, T2, b, w.S.data(), d);
    const double tau = weighted_ccsdsd(T1, T2, T1, T2, d);
    // Both residual routines leave the unlinked E T in R; the equations are solved when R - E T
    // vanishes.
    vec_axpy(R1, T1, K, -E);
    vec_axpy(R2, T2, M, -E);
    G = std::sqrt(weighted_ccsdsd(R1, R2, R1, R2, d));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(tau), G);
    std::fflush(stdout);
    // Returning before the next step keeps T1 and T2 the very amplitudes that E and G were
    // computed from. A NaN norm fails this test.
    if (G <= s.ground_threshold) return E;
    diis.extrapolate({{T1, R1, K, 1.0}, {T2, R2, M, 0.25}});
    jacobi_step(T1, T2, R1, R2, b, d);
  }
  run_stop_not_converged("CCSDSD ground-state equations", s.ground_passes, "passes",
                         "a fixed limit of the S_ family", G);
}

// The projections of e^-T H e^T X on the singles and doubles from those of
// H e^T X (H1, H2) and the coefficients Y of e^T X: e^-T reaches them only
// from the reference, singles and doubles parts, the reference part being
// h0 = <Fvo, Y1> + 1/4 <V, Y2>. With S the pair product T1(a,i) T1(b,j) -
// T1(a,j) T1(b,i) and T2 = t2 + S: H1 -= h0 T1, H2 -= T1^H1 + h0 (T2 - 2 S).
// Without this the states that share the ground state's symmetry (those
// with a reference part in their right vector) miss that part.
void transform_product(double* H1, double* H2, const double* Y1, const double* Y2,
                       const double* T1, const double* T2, const double* S,
                       const so_blocks_view& b, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  const double h0 = vec_dot(b.Fvo, Y1, K) + vec_dot(b.V, Y2, M) / 4;
  // This must run while H1 is still uncorrected. Taking h0 T1 off H1 first would change H2 by h0
  // times the T1, T1 outer product, which is 2 h0 S.
  so_vvoo_add_vo_outer(H2, T1, H1, -1.0, d);
  // Together with the next line this adds h0 (S - t2), the doubles part of e^-T: -h0 (t2 + S) + 2
  // h0 S = h0 (S - t2).
  vec_axpy(H2, T2, M, -h0);
  vec_axpy(H2, S, M, 2.0 * h0);
  vec_axpy(H1, T1, K, -h0);
}

// One excited state from the start vector: the eigenvector X of the
// transformed Hamiltonian over the singles and doubles; returns the energy
// of the last pass.
double excited_state(int state, const double* start, const so_blocks_view& b, Work& w,
                     so_diis& diis, bool n8, const so_ccsdsd_settings& s, so_dims d) {
  const i64 K = w.K, M = w.M, L = w.L;
  double *X1 = w.X.data(), *X2 = X1 + K, *Y1 = w.Y.data(), *Y2 = Y1 + K, *H1 = w.HX.data(),
         *H2 = H1 + K;
  const double *T1 = w.T1.data(), *T2 = w.T2.data();
  std::printf(" State %2d:\n", state);
  vec_copy(X1, start, K);
  vec_fill(X2, M, 0.0);
  // One DIIS object serves all states, so the previous state's vectors must be dropped before this
  // one begins.
  diis.reset();
  double E = 0.0, g = 0.0;
  bool converged = false;
  for (int pass = 0; pass < s.state_passes; ++pass) {
    if (n8) {
      so_ccsdsd_n8_product(H1, H2, Y1, Y2, X1, X2, T1, T2, b, w.n8(), d);
      // The divisors count the signed copies of each distinct element in a full array: (2!)^2 = 4,
      // (3!)^2 = 36 and (4!)^2 = 576.
      const double x1 = vec_dot(Y1, Y1, K), x2 = vec_dot(Y2, Y2, M) / 4,
                   x3 = vec_dot(w.U3.data(), w.U3.data(), K * K * K) / 36,
                   x4 = vec_dot(w.U4.data(), w.U4.data(), M * M) / 576;
      std::printf("n=%2d: X1=%8.6lf,X2=%8.6lf,X3=%8.6lf,X4=%8.6lf\n", state, std::sqrt(x1),
                  std::sqrt(x2), std::sqrt(x3), std::sqrt(x4));
      std::printf("x=%10.8lf\n", std::sqrt(x1 + x2 + x3 + x4));
    } else {
      so_ccsdsd_product(H1, H2, Y1, Y2, X1, X2, T1, T2, b, d);
    }
    transform_product(H1, H2, Y1, Y2, T1, T2, w.S.data(), b, d);
    const double n = weighted_ccsdsd(X1, X2, X1, X2, d);
    // Dividing by n makes E independent of the length of X; the residual norm g below does scale
    // with it.
    E = weighted_ccsdsd(X1, X2, H1, H2, d) / n;
    vec_axpy(w.HX.data(), w.X.data(), L, -E);
    g = std::sqrt(weighted_ccsdsd(H1, H2, H1, H2, d));
    std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", pass, E, g);
    std::fflush(stdout);
    // Leaving before the step keeps w.X the vector that belongs to E; so_ccsdsd_solve reads its
    // norms from there afterwards.
    if (g <= s.state_threshold) {
      converged = true;
      break;
    }
    // Over the state's last five vectors; the stored-triples route prints
    // the residuals' overlaps too.
    diis.extrapolate({{X1, H1, K, 1.0}, {X2, H2, M, 0.25}});
    diis.print(n8);
    jacobi_step(X1, X2, H1, H2, b, d);
    // Only the factored route brings X back to unit weighted norm after a step; the other carries
    // on with the length the step gives.
    if (!n8) {
      const double f = std::sqrt(1.0 / weighted_ccsdsd(X1, X2, X1, X2, d));
      vec_scale(X1, K, f);
      vec_scale(X2, M, f);
    }
  }
  if (!converged) {
    std::printf(" State %2d: not converged in %d passes\n", state, s.state_passes);
    std::fflush(stdout);
    run_stop_not_converged("CCSDSD excited-state equations", s.state_passes, "passes",
                           "a fixed limit of the S_ family", g);
  }
  return E;
}

} // namespace

// Adds the action of H within the singles and doubles to R, so callers must first fill R with
// zeros or with the constant term. The ground residual passes T here, the excited products pass Y.
void so_add_sd_linear_terms(double* R1, double* R2, const double* Y1, const double* Y2,
                            const so_blocks_view& b, so_dims d) {
  so_t1_residual_t1_linear(R1, Y1, b.Foo, b.Fvv, b.Rvovo, d);
  so_t1_residual_from_t2(R1, Y2, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_from_t1(R2, Y1, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_t2_linear(R2, Y2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
}

void so_ccsdsd_ground_residual(double* E, double* R1, double* R2, const double* T1,
                               const double* T2, const so_blocks_view& b, double* S, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  vec_copy(R1, b.Fvo, K);
  vec_copy(R2, b.V, M);
  so_add_sd_linear_terms(R1, R2, T1, T2, b, d);
  // S is the outer product at factor 1 here, twice the S that transform_product expects.
  vec_fill(S, M, 0.0);
  so_vvoo_add_vo_outer(S, T1, T1, 1.0, d);
  so_t1_residual_nonlinear(R1, T1, T2, b.V, 1.0, d);
  so_t1_residual_nonlinear(R1, T1, S, b.V, kThird, d);
  so_t2_residual_t1_nonlinear(R2, T1, T2, b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
  so_t2_residual_t1_nonlinear(R2, T1, S, b.Fvo, b.Rvooo, b.Rvvvo, kThird, d);
  so_t2_residual_quadratic(R2, T2, T2, b.V, 1.0, d);
  so_t2_residual_quadratic(R2, S, S, b.V, kSixth, d);
  // This is the quotient <C|H|C> / <C|C> for C = (1, T1, T2). At convergence R = E T and it equals
  // the projected energy: with tau = 0.1 and a projected energy of -0.3, it is (-0.3 - 0.03) / 1.1
  // = -0.3.
  const double tau = weighted_ccsdsd(T1, T2, T1, T2, d);
  *E = (vec_dot(b.Fvo, T1, K) + vec_dot(b.V, T2, M) / 4 + weighted_ccsdsd(R1, R2, T1, T2, d)) /
       (1.0 + tau);
}

void so_ccsdsd_n8_product(double* HX1, double* HX2, double* Y1, double* Y2, const double* X1,
                          const double* X2, const double* T1, const double* T2,
                          const so_blocks_view& b, const so_ccsdsd_n8_work& w, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  vec_copy(Y1, X1, K);
  vec_copy(Y2, X2, M);
  so_vvoo_add_vo_outer(Y2, T1, X1, 1.0, d);
  vec_fill(w.U3, K * K * K, 0.0);
  so_vvvooo_add_scaled_vo_vvoo_product(w.U3, T1, X2, 1.0, d);
  so_vvvooo_add_scaled_vo_vvoo_product(w.U3, X1, T2, 1.0, d);
  vec_fill(w.U4, M * M, 0.0);
  // T2 times Y2 covers T2 X2 and T2 (T1 X1), but the second brings T1^3 X1 with 1/2 where the
  // exponential has 1/6. The Z, W product below takes off the difference.
  so_t4_add_scaled_t2_t2_product(w.U4, T2, Y2, 1.0, d);
  vec_fill(w.Z, M, 0.0);
  so_vvoo_add_vo_outer(w.Z, T1, T1, 1.0, d);
  vec_fill(w.W, M, 0.0);
  so_vvoo_add_vo_outer(w.W, T1, X1, 1.0, d);
  so_t4_add_scaled_t2_t2_product(w.U4, w.Z, w.W, kThird, d);
  vec_fill(HX1, K, 0.0);
  vec_fill(HX2, M, 0.0);
  so_add_sd_linear_terms(HX1, HX2, Y1, Y2, b, d);
  so_t1_residual_from_t3(HX1, w.U3, b.V, d);
  so_t2_residual_from_t3(HX2, w.U3, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_from_t4(HX2, w.U4, b.V, d);
}

void so_ccsdsd_product(double* HX1, double* HX2, double* Y1, double* Y2, const double* X1,
                       const double* X2, const double* T1, const double* T2,
                       const so_blocks_view& b, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  vec_fill(HX1, K, 0.0);
  vec_fill(HX2, M, 0.0);
  vec_copy(Y1, X1, K);
  vec_copy(Y2, X2, M);
  so_vvoo_add_vo_outer(Y2, T1, X1, 1.0, d);
  so_add_sd_linear_terms(HX1, HX2, Y1, Y2, b, d);
  so_t1_residual_nonlinear(HX1, T1, X2, b.V, 1.0, d);
  so_t1_residual_nonlinear(HX1, X1, T2, b.V, 1.0, d);
  so_t2_residual_t1_nonlinear(HX2, T1, X2, b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
  so_t2_residual_t1_nonlinear(HX2, X1, T2, b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
  // Both orders are needed: one call at factor 1 carries half of a product, so the pair gives the
  // full T2 Y2. The quartic call then makes the T1^3 X1 correction that the other route makes with
  // Z and W.
  so_t2_residual_quadratic(HX2, T2, Y2, b.V, 1.0, d);
  so_t2_residual_quadratic(HX2, Y2, T2, b.V, 1.0, d);
  so_t2_residual_t1_quartic(HX2, T1, X1, b.V, kThird, d);
}

void so_ccsdsd_solve(const so_call& c, bool n8, const so_ccsdsd_settings& s, double* E) {
  const so_dims d = c.dims;
  const i64 K = d.vo(), M = d.vvoo();
  const int states = c.NE - 1;
  // Each state starts from its own CIS vector and there are only K of them, so a larger request
  // stops here, before the blocks are loaded.
  if (states < 1 || states > K) {
    std::printf("\n CCSDSD: %d excited states asked for; there are %lld singles excitations\n",
                states, static_cast<long long>(K));
    run_abort();
  }
  std::printf("\n CCSDSD:\n");
  std::fflush(stdout);
  if (n8)
    std::printf(" N1=%2lld, N2=%4lld, N3=%6lld, N4=%8lld\n", static_cast<long long>(K),
                static_cast<long long>(M), static_cast<long long>(K * M),
                static_cast<long long>(M * M));
  else
    std::printf(" N1=%2lld, N2=%4lld\n", static_cast<long long>(K), static_cast<long long>(M));
  so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  Work w(d, n8);
  const double E0 = ground_state_ccsdsd(b, w, n8, s, d);
  E[0] = E0;
  // Rebuilt at factor 0.5 because transform_product needs T2 = t2 + S; the ground phase may have
  // left the full product here.
  vec_fill(w.S.data(), M, 0.0);
  so_vvoo_add_vo_outer(w.S.data(), w.T1.data(), w.T1.data(), 0.5, d);

  // The CIS start vectors, ascending.
  MemDoubles vectors(K * K), values(K), A(K * (K + 1) / 2);
  // The lower or upper half alone is stored, K (K + 1) / 2 elements: 10 for K = 4.
  so_cis_matrix_packed(A.data(), b.Foo, b.Fvv, b.Rvovo, d);
  eig_jacobi(A.data(), vectors.data(), values.data(), int(K), 0);
  std::printf(" E1:\n");
  out_print_matrix(values.data(), 1, states, 0);
  std::printf(" T1:\n");
  out_print_matrix(vectors.data(), int(K), states, 0);
  std::fflush(stdout);

  so_diis diis(K + M, kDiis);
  for (int state = 1; state <= states; ++state) {
    // The vectors lie one after another, K elements each, so state 1 starts at offset 0 and state
    // 2 at K.
    const double e = excited_state(state, vectors.data() + K * (state - 1), b, w, diis, n8, s, d);
    E[state] = e;
    const double t1 = std::sqrt(vec_dot(w.X.data(), w.X.data(), K)),
                 t2 = std::sqrt(vec_dot(w.X.data() + K, w.X.data() + K, M) / 4);
    if (n8)
      std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", state, e, t1, t2);
    else
      std::printf(" St. %2d: E=%11.8lf,E-E0=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", state, e, e - E0,
                  t1, t2);
    std::fflush(stdout);
  }
}

namespace {

void ccsdsd_run(const so_call& c, bool stored_triples) {
  // The max keeps a negative NE from turning into a huge unsigned size; so_ccsdsd_solve then
  // rejects any NE below 2.
  std::vector<double> E(std::size_t(std::max(c.NE, 1)));
  so_ccsdsd_solve(c, stored_triples, {}, E.data());
  *c.energy = E[0];
}

} // namespace

void so_ccsdsd_n8_run(const so_call& c) { ccsdsd_run(c, true); }

void so_ccsdsd_run(const so_call& c) { ccsdsd_run(c, false); }

} // namespace talvero

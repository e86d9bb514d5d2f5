/*
 * Computes a doubles energy in which all virtuals are treated to first order and coupled-cluster
 * terms, with singles on request, act only within a leading group of virtuals. That group is
 * chosen by its overlap with a second, smaller or equal span of functions. run_dual sets up one
 * dual_state, converges the first-order doubles in it, and lets the coupled-cluster phase continue
 * from the same T2, so the phases cannot be swapped. The arrays live on the memory stack and are
 * released together at the end.
 */
#include "correlation/spin_orbital_full/sn_dual.hpp"

#include "correlation/incore_kernels/amplitude_products.hpp"
#include "correlation/model_methods/full_basis_kernels.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_full/sn_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The d columns C (n x d) rotated among themselves so that C^T M C is
// diagonal, ascending (sign < 0: descending); work d(d+1)/2 + 2 d^2 + d + n d.
void diagonalise_columns(double* C, const double* M, int n, int d, double sign, double* work) {
  // An empty group is legal: it occurs when the leading virtuals are none or all of the virtuals.
  if (d < 1) return;
  double* P = work;
  double* A = P + i64(d) * d;
  double* U = A + i64(d) * (d + 1) / 2;
  double* w = U + i64(d) * d;
  double* X = w + d;
  so_nn_orbital_product(P, C, M, C, n, d, d, X);
  // Packs the lower triangle, averaging each pair so that rounding differences in P do not matter.
  // A negative sign reverses the order: weights 0.9 and 0.1 become -0.9 and -0.1, and the
  // ascending solver then puts the 0.9 column first.
  for (i64 i = 0; i < d; ++i)
    for (i64 j = 0; j <= i; ++j) A[i * (i + 1) / 2 + j] = sign * 0.5 * (P[i + d * j] + P[j + d * i]);
  eig_sym(A, U, w, d);
  // X, the scratch of the product above, now keeps the old columns, because C is overwritten while
  // they are still needed.
  vec_copy(X, C, i64(n) * d);
  for (i64 k = 0; k < d; ++k)
    for (i64 r = 0; r < n; ++r) {
      double s = 0.0;
      for (i64 l = 0; l < d; ++l) s += X[r + n * l] * U[l + d * k];
      C[r + n * k] = s;
    }
}

// The working arrays of both drivers.
struct dual_state {
  // The pointers do not own their arrays. Nw is the number of leading virtuals, at most Nv. Fww,
  // Fwo, wooo, wwwo, tau, T1 and R1 are set only with singles and stay null otherwise.
  int n, m, nc, No, Nv, Nw;
  double e0 = 0.0;
  double *Foo, *Fvv, *Fww, *Fwo;
  double *vvoo, *oooo, *wwww, *wowo, *wwoo, *wooo, *wwwo;
  double *T2, *R2, *T2w, *R2w, *tau, *T1, *R1;
};

i64 pow4(i64 a, i64 b) { return a * a * b * b; }

// Set-up shared by the drivers: reference Fock matrix and energy, the split
// virtuals, the Fock and integral blocks. Takes its arrays from the memory
// stack (released by the caller with the first block).
dual_state dual_setup(const so_nn_method_inputs& a, bool singles, double** first) {
  // The order of the steps is fixed: the Fock matrix needs the density, the split needs the Fock
  // matrix, and the sizes of the w blocks need the Nw that the split returns.
  dual_state s{};
  const int n = a.n, k = a.nc + a.No;
  s.n = n;
  s.m = a.m;
  s.nc = a.nc;
  s.No = a.No;
  s.Nv = n - k;
  const i64 n2 = i64(n) * n, nm = i64(n) * a.m, m2 = i64(a.m) * a.m;
  // Has to stay the first array taken, since the caller releases the stack from this address.
  double* H = mem_take_doubles(n2);
  *first = H;
  double* V = mem_take_doubles(n2 * n2);
  double* Cno = mem_take_doubles(n2);
  double* Snm = mem_take_doubles(nm > 0 ? nm : 1);
  double* Smm = mem_take_doubles(m2 > 0 ? m2 : 1);
  rec_read(a.r.Hnn, 0, H, 8 * n2);
  rec_read(a.r.Vnnnn, 0, V, 8 * n2 * n2);
  rec_read(a.r.Cno, 0, Cno, 8 * n2);
  rec_read(a.r.Snm, 0, Snm, 8 * nm);
  rec_read(a.r.Smm, 0, Smm, 8 * m2);

  // Reference density (core and occupied), Fock matrix and energy.
  double* D = mem_take_doubles(n2);
  double* F = mem_take_doubles(n2);
  for (i64 q = 0; q < n; ++q)
    for (i64 p = 0; p < n; ++p) {
      // Each of the k spin orbitals is occupied once, so there is no factor of two.
      double v = 0.0;
      for (i64 o = 0; o < k; ++o) v += Cno[p + n * o] * Cno[q + n * o];
      D[p + n * q] = v;
    }
  // F is built on a copy because the energy below still needs the bare H.
  vec_copy(F, H, n2);
  mcm_coulomb_contract(F, D, V, n, 1.0);
  mcm_exchange_contract(F, D, V, n, 1.0);
  // F already contains H, so the two halves count H once and the two-electron part by half, which
  // removes its double counting.
  s.e0 = 0.5 * vec_dot(H, D, n2) + 0.5 * vec_dot(F, D, n2) + a.e_nuc;
  std::printf(" E0=%12.8lf\n", s.e0);
  std::fflush(stdout);

  double* Cv = mem_take_doubles(i64(n) * (s.Nv > 0 ? s.Nv : 1));
  s.Nw = so_split_virtual_space({Cv, Cno, F, Snm, Smm, n, a.m, k});
  const int No = s.No, Nv = s.Nv, Nw = s.Nw;
  // Core orbitals enter the density and the Fock matrix but are left out of the correlated blocks.
  const double* Co = Cno + i64(n) * a.nc;
  // The leading virtuals are the first Nw columns of Cv, so no copy is needed.
  const double* Cw = Cv;

  double* work = mem_take_doubles(i64(n) * (n > 0 ? n : 1));
  s.Foo = mem_take_doubles(i64(No) * No);
  s.Fvv = mem_take_doubles(i64(Nv) * Nv);
  so_nn_orbital_product(s.Foo, Co, F, Co, n, No, No, work);
  so_nn_orbital_product(s.Fvv, Cv, F, Cv, n, Nv, Nv, work);
  if (singles) {
    s.Fww = mem_take_doubles(i64(Nw) * Nw);
    s.Fwo = mem_take_doubles(i64(Nw) * No);
    so_nn_orbital_product(s.Fww, Cw, F, Cw, n, Nw, Nw, work);
    so_nn_orbital_product(s.Fwo, Cw, F, Co, n, Nw, No, work);
  }
  const i64 M2 = pow4(Nv, No), W2 = pow4(Nw, No);
  s.vvoo = mem_take_doubles(M2);
  s.oooo = mem_take_doubles(pow4(No, No));
  s.wwww = mem_take_doubles(pow4(Nw, Nw));
  s.wowo = mem_take_doubles(W2);
  s.wwoo = mem_take_doubles(W2);
  auto block = [&](double* T, const double* C1, const double* C2, const double* C3,
                   const double* C4, int d1, int d2, int d3, int d4) {
    so_nn_antisymmetrised_block(T, V, C1, C2, C3, C4, n, d1, d2, d3, d4);
  };
  // The only integral block over all virtuals; the others with virtual indices are confined to the
  // leading Nw, which keeps the fourth-power block wwww small.
  block(s.vvoo, Cv, Cv, Co, Co, Nv, Nv, No, No);
  block(s.oooo, Co, Co, Co, Co, No, No, No, No);
  block(s.wwww, Cw, Cw, Cw, Cw, Nw, Nw, Nw, Nw);
  block(s.wowo, Cw, Co, Cw, Co, Nw, No, Nw, No);
  block(s.wwoo, Cw, Cw, Co, Co, Nw, Nw, No, No);
  if (singles) {
    s.wooo = mem_take_doubles(i64(Nw) * No * No * No);
    s.wwwo = mem_take_doubles(i64(Nw) * Nw * Nw * No);
    block(s.wooo, Cw, Co, Co, Co, Nw, No, No, No);
    block(s.wwwo, Cw, Cw, Cw, Co, Nw, Nw, Nw, No);
  }
  s.T2 = mem_take_doubles(M2);
  s.R2 = mem_take_doubles(M2);
  s.T2w = mem_take_doubles(W2);
  s.R2w = mem_take_doubles(W2);
  if (singles) {
    s.tau = mem_take_doubles(W2);
    s.T1 = mem_take_doubles(i64(Nw) * No);
    s.R1 = mem_take_doubles(i64(Nw) * No);
  }
  return s;
}

// Phase 1: the first-order doubles over all virtuals from one Jacobi step on
// the bare integrals, iterated with the full Fock blocks.
void dual_mp2_phase(dual_state& s) {
  const so_dims d{s.No, s.Nv};
  const i64 M2 = d.vvoo();
  vec_fill(s.T2, M2, 0.0);
  // From zero amplitudes the residual is just the bare integrals, so this step gives the starting
  // T2.
  so_t2_update_denominators(s.T2, s.vvoo, s.Foo, s.Fvv, 0.0, d);
  for (int it = 0; it < 64; ++it) {
    vec_copy(s.R2, s.vvoo, M2);
    so_t2_add_oo_vv_terms(s.R2, s.T2, s.Foo, s.Fvv, d);
    // The factor 0.25 undoes the unrestricted sum: an antisymmetric block holds each pair of
    // occupied and pair of virtuals four times.
    const double E = 0.25 * vec_dot(s.vvoo, s.T2, M2);
    const double g = std::sqrt(0.25 * vec_dot(s.R2, s.R2, M2));
    std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", it, E, g);
    std::fflush(stdout);
    // Leaves before the update, so T2 is the set just measured. After 64 passes without reaching
    // the limit, the next phase starts from the last T2.
    if (g <= 1e-10) break;
    so_t2_update_denominators(s.T2, s.R2, s.Foo, s.Fvv, 0.0, d);
  }
}

// Phase 2: the coupled-cluster terms over the leading virtuals added to the
// first-order residual. Returns the correlation energy of the last pass
// (with the singles term sum Fwo T1).
so_nn_result dual_cc_phase(dual_state& s, bool singles) {
  const so_dims d{s.No, s.Nv}, w{s.No, s.Nw};
  const i64 M2 = d.vvoo(), W2 = w.vvoo(), K = w.vo();
  const double third = 1.0 / 3;
  if (singles) vec_fill(s.T1, K, 0.0);
  so_nn_result result;
  for (int it = 0; it < 64; ++it) {
    vec_copy(s.R2, s.vvoo, M2);
    so_t2_add_oo_vv_terms(s.R2, s.T2, s.Foo, s.Fvv, d);
    // The w arrays are cleared before each use because the kernels add to them. The final argument
    // picks the direction: 1 takes the leading block out of T2, 0 further down adds R2w back into
    // R2.
    vec_fill(s.T2w, W2, 0.0);
    ick_t2_leading_block_add(s.T2, s.T2w, s.No, s.Nv, s.Nw, 1);
    vec_fill(s.R2w, W2, 0.0);
    double ecc = 0.25 * vec_dot(s.wwoo, s.T2w, W2), fwt = 0.0;
    if (singles) {
      vec_fill(s.tau, W2, 0.0);
      // tau carries the T1 T1 product in the shape of a doubles block, so the doubles kernels can
      // be reused for it. The factor third completes the exponential series: T1 times T1^2/2 times
      // 1/3 is T1^3/6.
      so_vvoo_add_vo_outer(s.tau, s.T1, s.T1, 0.5, w);
      vec_copy(s.R1, s.Fwo, K);
      so_t1_residual_t1_linear(s.R1, s.T1, s.Foo, s.Fww, s.wowo, w);
      so_t1_residual_from_t2(s.R1, s.T2w, s.Fwo, s.wooo, s.wwwo, w);
      so_t1_residual_from_t2(s.R1, s.tau, s.Fwo, s.wooo, s.wwwo, w);
      so_t1_residual_nonlinear(s.R1, s.T1, s.T2w, s.wwoo, 1.0, w);
      so_t1_residual_nonlinear(s.R1, s.T1, s.tau, s.wwoo, third, w);
      so_t2_residual_from_t1(s.R2w, s.T1, s.Fwo, s.wooo, s.wwwo, w);
      // No Fock blocks are passed for T2w, since its Fock terms are already in R2 from the sum
      // over all virtuals; passing them would count them twice. tau is not part of T2, so the next
      // call does pass them.
      so_t2_residual_t2_linear(s.R2w, s.T2w, nullptr, nullptr, s.oooo, s.wowo, s.wwww, w);
      so_t2_residual_t2_linear(s.R2w, s.tau, s.Foo, s.Fww, s.oooo, s.wowo, s.wwww, w);
      so_t2_residual_t1_nonlinear(s.R2w, s.T1, s.T2w, s.Fwo, s.wooo, s.wwwo, 1.0, w);
      so_t2_residual_t1_nonlinear(s.R2w, s.T1, s.tau, s.Fwo, s.wooo, s.wwwo, third, w);
      so_t2_residual_quadratic(s.R2w, s.T2w, s.T2w, s.wwoo, 1.0, w);
      so_t2_residual_quadratic(s.R2w, s.T2w, s.tau, s.wwoo, 1.0, w);
      so_t2_residual_quadratic(s.R2w, s.tau, s.T2w, s.wwoo, 1.0, w);
      so_t2_residual_quadratic(s.R2w, s.tau, s.tau, s.wwoo, third, w);
      fwt = vec_dot(s.Fwo, s.T1, K);
      // ecc has to be complete before the three subtractions below, which use it as the factor of
      // the amplitudes.
      ecc += fwt + 0.25 * vec_dot(s.wwoo, s.tau, W2);
      vec_axpy(s.R1, s.T1, K, -ecc);
      vec_axpy(s.R2w, s.T2w, W2, -ecc);
      vec_axpy(s.R2w, s.tau, W2, -ecc);
    } else {
      so_t2_residual_t2_linear(s.R2w, s.T2w, nullptr, nullptr, s.oooo, s.wowo, s.wwww, w);
      so_t2_residual_quadratic(s.R2w, s.T2w, s.T2w, s.wwoo, 1.0, w);
      vec_axpy(s.R2w, s.T2w, W2, -ecc);
    }
    ick_t2_leading_block_add(s.R2, s.R2w, s.No, s.Nv, s.Nw, 0);
    // E runs over all virtuals, with tau added on the leading ones only. The stored energy is the
    // total, e0 + E + fwt, while the printed E contains neither e0 nor fwt.
    double E = 0.25 * vec_dot(s.vvoo, s.T2, M2);
    if (singles) E += 0.25 * vec_dot(s.wwoo, s.tau, W2);
    result.energy = s.e0 + E + fwt;
    const double g = std::sqrt(0.25 * vec_dot(s.R2, s.R2, M2));
    if (singles) {
      const double g1 = std::sqrt(vec_dot(s.R1, s.R1, K));
      std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf,%10.8lf\n", it, E, g1, g);
      std::fflush(stdout);
      // The two norms are combined, so 8e-11 in each gives about 1.13e-10 and the iteration goes
      // on.
      result.converged = std::sqrt(g1 * g1 + g * g) <= 1e-10;
      if (result.converged) break;
    } else {
      std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", it, E, g);
      std::fflush(stdout);
      result.converged = g <= 1e-10;
      if (result.converged) break;
    }
    so_t2_update_denominators(s.T2, s.R2, s.Foo, s.Fvv, 0.0, d);
    if (singles) so_t1_update_denominators(s.T1, s.R1, s.Foo, s.Fww, 0.0, w);
  }
  return result;
}

so_nn_result run_dual(const so_nn_method_inputs& a, bool singles) {
  double* first = nullptr;
  dual_state s = dual_setup(a, singles, &first);
  dual_mp2_phase(s);
  const so_nn_result r = dual_cc_phase(s, singles);
  // Frees everything from the first array onward, after which the pointers in s are dead; r is a
  // plain value and survives.
  mem(first, 0, -1);
  return r;
}

} // namespace

// Writes n - k virtual columns to Cv, those closest to the second basis first, and returns how
// many belong to that group. Cno is only read.
int so_split_virtual_space(const so_split_inputs& s) {
  const int n = s.n, m = s.m, k = s.k, Nv = n - k;
  const i64 m2 = i64(m) * m;
  MemDoubles work(m2 + m2 + m + i64(n) * m + i64(n) * n + 8);
  double* A = work.data();      // packed Smm, m(m+1)/2
  double* U = A + m2;           // eigenvectors, row q = vector q
  double* sv = U + m2;          // eigenvalues
  double* B = sv + m;           // n x m', overlaps with the orthonormal combinations
  double* Q = B + i64(n) * m;   // n x n projector
  for (i64 i = 0; i < m; ++i)
    for (i64 j = 0; j <= i; ++j) A[i * (i + 1) / 2 + j] = s.Smm[i + m * j];
  eig_sym(A, U, sv, m);
  // Canonical orthonormalisation without the near-dependent combinations.
  int kept = 0;
  for (i64 q = 0; q < m; ++q) {
    // Directions with a tiny overlap eigenvalue are dropped, because the factor 1/sqrt would blow
    // up their rounding errors. Kept columns are stored in B without gaps.
    if (!(sv[q] > so_second_basis_dependence)) continue;
    const double f = 1.0 / std::sqrt(sv[q]);
    for (i64 mu = 0; mu < n; ++mu) {
      double v = 0.0;
      for (i64 l = 0; l < m; ++l) v += s.Snm[mu + n * l] * U[l + m * q];
      B[mu + n * kept] = f * v;
    }
    ++kept;
  }
  // The second basis must hold the k occupied functions as well, so only the rest counts as
  // virtual: 6 kept functions with k = 2 give Nw = 4. A negative count, or more than Nv, ends the
  // run.
  const int Nw = kept - k;
  if (Nw < 0 || Nw > Nv) {
    std::printf("\n the second basis spans %d independent spin functions (%d given, overlap"
                " eigenvalues above %.0e); the virtual split needs between nc + No = %d and"
                " n = %d of them\n",
                kept, m, so_second_basis_dependence, k, n);
    run_abort();
  }
  for (i64 q = 0; q < n; ++q)
    for (i64 p = 0; p < n; ++p) {
      double v = 0.0;
      for (i64 l = 0; l < kept; ++l) v += B[p + n * l] * B[q + n * l];
      Q[p + n * q] = v;
    }
  vec_copy(s.Cv, s.Cno + i64(n) * k, i64(n) * Nv);
  // Decreasing weight in the span of the second basis, then canonical
  // orbitals inside each of the two groups.
  MemDoubles cw(i64(Nv) * (Nv + 1) / 2 + 2 * i64(Nv) * Nv + Nv + i64(n) * (Nv > n ? Nv : n) + 8);
  // Sorting by weight has to come first, as it decides which columns form each group. The two
  // rotations by F then stay inside their groups and keep both spans, so Fock couplings between
  // the groups can remain; the iterations handle them through the full Fvv.
  diagonalise_columns(s.Cv, Q, n, Nv, -1.0, cw.data());
  diagonalise_columns(s.Cv, s.F, n, Nw, 1.0, cw.data());
  diagonalise_columns(s.Cv + i64(n) * Nw, s.F, n, Nv - Nw, 1.0, cw.data());
  return Nw;
}

so_nn_result so_run_ccd_mp2(const so_nn_method_inputs& a) { return run_dual(a, false); }

so_nn_result so_run_ccsd_mp2(const so_nn_method_inputs& a) { return run_dual(a, true); }

} // namespace talvero

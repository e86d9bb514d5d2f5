// Product-space states of the spin-orbital family: every state is the
// ground-state CISD operator (1 + T1 + T2), held fixed, applied to a
// reference-singles-doubles operator (c0 + C1 + C2). The expanded state
// X = (1 + T1 + T2)(c0 + C1 + C2)|0> reaches quadruples (T2 C2; left out
// with the quadruples switch at 0). Its overlap and Hamiltonian images are
// the projections of X and of H X onto levels 0 to 2 through
// (1 + T1 + T2)^dagger, formed here with explicit triples and quadruples
// arrays. The states solve the generalised eigenproblem of these images in
// a growing subspace (CISDSD_N10), or, for the excited states alone, the
// projected equations of the singles and doubles of H X by Jacobi steps
// (CISDSD_P). Energies are relative to the reference determinant.
#include "correlation/spin_orbital/so_ci_products.hpp"

#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"
#include "correlation/spin_orbital_solvers/so_reference_ritz.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// kCycles also fixes the storage of the subspace solver, which holds at most kCycles * NE vectors;
// raising it raises the memory of run_cisdsd_n10 in proportion.
constexpr int kGroundIterations = 128, kCycles = 32, kStateIterations = 32;
constexpr double kGroundResidual = 1e-8, kResidual = 1e-6;
// Overlap eigenvalues below this fraction of the largest are dropped from
// the subspace (linearly dependent directions).
constexpr double kOverlapDropCisdsd = 1e-10;

// Element counts of the levels: N1 = No Nv, N2 = N1^2, N3 = N1^3 and, with
// the quadruples switch on, N4 = N1^4 (else 0).
struct sd_sizes {
  // L is the length of a state vector (c0, C1, C2) and X that of an expanded vector. With No Nv =
  // 4: N1 = 4, N2 = 16, N3 = 64, so L = 21; X is 85 without quadruples and 341 with them (N4 =
  // 256).
  i64 N1, N2, N3, N4, L, X;
  sd_sizes(so_dims d, bool quadruples) {
    N1 = d.vo();
    N2 = N1 * N1;
    N3 = N2 * N1;
    // A zero N4 doubles as the switch itself: expand, sigma_cisdsd and project test N4 > 0 before
    // they touch level 4.
    N4 = quadruples ? N2 * N2 : 0;
    L = 1 + N1 + N2;
    X = L + N3 + N4;
  }
};

// A vector over levels 0..4 in one array: c0, then the level blocks.
struct level_view {
  // The pointers do not own the array, which must hold n.X doubles. With N4 = 0, x4 points just
  // past its end and may only be used with length 0.
  double *x0, *x1, *x2, *x3, *x4;
  level_view(double* x, const sd_sizes& n)
      : x0(x), x1(x + 1), x2(x + 1 + n.N1), x3(x + n.L), x4(x + n.L + n.N3) {}
};

// The callers pass w = 1/(k!)^2 for level k. Full antisymmetric storage repeats each distinct
// coefficient (k!)^2 times, hence 1/36 for triples and 1/576 for quadruples.
double weighted_cisdsd(const double* a, const double* b, i64 n, double w) {
  return w * vec_dot(a, b, n);
}

// <a|b> over levels 0..2 of two state vectors.
double state_dot(const double* a, const double* b, const sd_sizes& n) {
  // The factor 0.25 is the same count for doubles: one distinct amplitude appears four times,
  // through the two orders of the virtual and the two of the occupied pair. A doubles block
  // holding a single distinct amplitude 0.5 sums to 4 * 0.25 = 1 and contributes 0.25.
  return a[0] * b[0] + vec_dot(a + 1, b + 1, n.N1) +
         0.25 * vec_dot(a + 1 + n.N1, b + 1 + n.N1, n.N2);
}

void print_row_cisdsd(const char* label, const double* x, int m) {
  std::printf("%s\n", label);
  // run_cisdsd_p passes m = 0 when only the ground state is asked for; then the label stands
  // alone.
  if (m > 0) out_print_matrix(x, 1, m, 0);
}

// The ground-state CISD amplitudes (intermediate normalisation) from the
// first-order ones; stops the run when they do not converge.
void ground_state_cisdsd(double* T1, double* T2, double* R1, double* R2, const so_blocks_view& b,
                  so_dims d, const char* name) {
  const i64 N1 = d.vo(), N2 = d.vvoo();
  // The denominator updates build on what the amplitude arrays already hold, so both must be zero
  // here to yield the first-order amplitudes.
  vec_fill(T1, N1, 0.0);
  vec_fill(T2, N2, 0.0);
  so_t1_update_denominators(T1, b.Fvo, b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(T2, b.V, b.Foo, b.Fvv, 0.0, d);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", vec_dot(b.Fvo, T1, N1) + 0.25 * vec_dot(b.V, T2, N2),
              std::sqrt(vec_dot(T1, T1, N1) + 0.25 * vec_dot(T2, T2, N2)));
  // T1 and T2 are both the starting guess and the result. Every later expansion and projection
  // uses these same arrays, so they must stay unchanged once this function returns.
  const so_cisd_iteration it =
      so_cisd_amplitudes(b, T1, T2, R1, R2, kGroundIterations, kGroundResidual, d);
  if (it.converged) return;
  run_stop_not_converged((std::string(name) + " ground-state CISD equations").c_str(),
                         kGroundIterations, "iterations", "a fixed limit of the S_ family", it.G);
}

// X = (1 + T1 + T2)(c0 + C1 + C2) over levels 0..4 (level 4 with the
// switch only; with p_space the reference part is left out).
void expand(double* X, const double* C, const double* T1, const double* T2, const sd_sizes& n,
            so_dims d) {
  // The levels 3 and 4 are built purely by adding kernels, and X is reused from one vector to the
  // next, so old contents must be cleared first.
  vec_fill(X, n.X, 0.0);
  const level_view x(X, n);
  const double c0 = C[0];
  const double* C1 = C + 1;
  const double* C2 = C + 1 + n.N1;
  // Collected by level, X0 = c0, X1 = C1 + c0 T1, X2 = C2 + c0 T2 + T1 C1, X3 = T1 C2 + C1 T2 and
  // X4 = T2 C2. For c0 = 1 and C1 = C2 = 0 this leaves 1, T1 and T2, the ground-state CISD vector
  // itself.
  x.x0[0] = c0;
  vec_copy(x.x1, C1, n.N1);
  vec_axpy(x.x1, T1, n.N1, c0);
  vec_copy(x.x2, C2, n.N2);
  vec_axpy(x.x2, T2, n.N2, c0);
  so_vvoo_add_vo_outer(x.x2, T1, C1, 1.0, d);
  so_vvvooo_add_scaled_vo_vvoo_product(x.x3, T1, C2, 1.0, d);
  so_vvvooo_add_scaled_vo_vvoo_product(x.x3, C1, T2, 1.0, d);
  if (n.N4 > 0) so_t4_add_scaled_t2_t2_product(x.x4, T2, C2, 1.0, d);
}

// The Hamiltonian on X over levels 0..4 (level 4 with the switch only);
// with sd_only just the singles and doubles (no reference row).
void sigma_cisdsd(double* G, const double* X, const so_blocks_view& b, const sd_sizes& n, so_dims d,
           bool sd_only) {
  // All of G is cleared because the kernels below accumulate. With sd_only the reference, triples
  // and quadruples parts of G therefore come back as zero.
  vec_fill(G, n.X, 0.0);
  const level_view g(G, n);
  // The const_cast only serves the shared view type; X is read, not written.
  const level_view x(const_cast<double*>(X), n);
  const bool q = n.N4 > 0;
  // Skipping this block also drops the terms by which x0 feeds the singles and doubles. That loses
  // nothing in run_cisdsd_p, where c0 and hence x0 is zero.
  if (!sd_only) {
    g.x0[0] = vec_dot(b.Fvo, x.x1, n.N1) + 0.25 * vec_dot(b.V, x.x2, n.N2);
    vec_axpy(g.x1, b.Fvo, n.N1, x.x0[0]);
    vec_axpy(g.x2, b.V, n.N2, x.x0[0]);
  }
  so_t1_residual_t1_linear(g.x1, x.x1, b.Foo, b.Fvv, b.Rvovo, d);
  so_t1_residual_from_t2(g.x1, x.x2, b.Fvo, b.Rvooo, b.Rvvvo, d);
  // The singles and doubles rows still need the higher levels of X, so sd_only saves work on the
  // rows of H X but not on the expansion.
  so_t1_residual_from_t3(g.x1, x.x3, b.V, d);
  so_t2_residual_from_t1(g.x2, x.x1, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_t2_linear(g.x2, x.x2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  so_t2_residual_from_t3(g.x2, x.x3, b.Fvo, b.Rvooo, b.Rvvvo, d);
  if (q) so_t2_residual_from_t4(g.x2, x.x4, b.V, d);
  if (sd_only) return;
  // A two-body Hamiltonian changes the excitation level by at most two. Triples thus receive from
  // levels 1 to 4 and quadruples from 2 to 4. The levels 5 and 6 of H X are not formed, because
  // T2^dagger lowers by two and cannot bring them down to level 2.
  so_vvvooo_add_vo_vvoo_product(g.x3, x.x1, b.V, d);
  so_t3_residual_from_t2(g.x3, x.x2, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t3_residual_t3_linear(g.x3, x.x3, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  if (!q) return;
  so_t3_residual_from_t4(g.x3, x.x4, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t4_add_t2_t2_product(g.x4, x.x2, b.V, d);
  so_t4_residual_from_t3(g.x4, x.x3, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t4_residual_t4_linear(g.x4, x.x4, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
}

// P = the projection of the levels 0..4 vector Y onto levels 0..2 through
// (1 + T1 + T2)^dagger.
void project(double* P, const double* Y, const double* T1, const double* T2, const sd_sizes& n,
             so_dims d) {
  const level_view y(const_cast<double*>(Y), n);
  // This is the transpose of expand, taken level by level: P0 = Y0 + T1.Y1 + T2.Y2/4, P1 = Y1 +
  // T1^dagger Y2 + T2^dagger Y3, P2 = Y2 + T1^dagger Y3 + T2^dagger Y4. A term added to or removed
  // from expand needs its counterpart here, or the overlap and Hamiltonian matrices lose their
  // symmetry.
  P[0] = y.x0[0] + vec_dot(T1, y.x1, n.N1) + 0.25 * vec_dot(T2, y.x2, n.N2);
  double* P1 = P + 1;
  double* P2 = P + 1 + n.N1;
  // P1 and P2 are overwritten by the copies before anything is added, so P needs no clearing, but
  // contributions from elsewhere can be added only after this call.
  vec_copy(P1, y.x1, n.N1);
  so_vo_add_vvoo_times_vo(P1, T1, y.x2, 1.0, d);
  so_doubles_singles_contract(P1, T2, y.x3, 1.0, d);
  vec_copy(P2, y.x2, n.N2);
  so_vvoo_add_vvvooo_times_vo(P2, T1, y.x3, 1.0, d);
  if (n.N4 > 0) so_doubles_pair_contract(P2, T2, y.x4, 1.0, d);
}

// The level norms of a levels 0..4 vector.
void print_levels(const char* fmt, int k, const double* X, const sd_sizes& n, bool with0) {
  // The format string must match with0: one integer followed by five doubles when it is true, by
  // four when it is false.
  const level_view x(const_cast<double*>(X), n);
  const double w[5] = {std::abs(x.x0[0]), std::sqrt(vec_dot(x.x1, x.x1, n.N1)),
                       std::sqrt(0.25 * vec_dot(x.x2, x.x2, n.N2)),
                       std::sqrt(weighted_cisdsd(x.x3, x.x3, n.N3, 1.0 / 36)),
                       std::sqrt(weighted_cisdsd(x.x4, x.x4, n.N4, 1.0 / 576))};
  if (with0)
    std::printf(fmt, k, w[0], w[1], w[2], w[3], w[4]);
  else
    std::printf(fmt, k, w[1], w[2], w[3], w[4]);
}

// For a vector X expanded from C this equals state_dot(C, SC) with SC its projection, since
// project is the transpose of expand. The printed xx and TA, and likewise XY and TG, thus check
// each other up to rounding.
double levels_dot(const double* A, const double* B, const sd_sizes& n) {
  const level_view a(const_cast<double*>(A), n), b(const_cast<double*>(B), n);
  return a.x0[0] * b.x0[0] + vec_dot(a.x1, b.x1, n.N1) + 0.25 * vec_dot(a.x2, b.x2, n.N2) +
         weighted_cisdsd(a.x3, b.x3, n.N3, 1.0 / 36) + weighted_cisdsd(a.x4, b.x4, n.N4, 1.0 / 576);
}

// The lowest eigenvectors of the bordered singles matrix (reference
// decoupled with eigenvalue 0), printed; vector k in row k (N1 + 1 long).
void bordered_singles(double* U, double* e, const so_blocks_view& b, so_dims d, int NE) {
  // Both matrices are packed lower triangles with element (i, j), j <= i, at i(i+1)/2 + j. Each
  // singles element moves one row down and one column right to make room for the reference: (1, 0)
  // goes from index 1 in A to 2*3/2 + 1 = 4 in P. Row 0 and column 0 keep their zeros, which
  // decouples the reference.
  const i64 N1 = d.vo(), n = N1 + 1;
  std::vector<double> A(static_cast<std::size_t>(N1 * (N1 + 1) / 2));
  std::vector<double> P(static_cast<std::size_t>(n * (n + 1) / 2), 0.0);
  so_cis_matrix_packed(A.data(), b.Foo, b.Fvv, b.Rvovo, d);
  for (i64 i = 0; i < N1; ++i)
    for (i64 j = 0; j <= i; ++j)
      P[std::size_t((i + 1) * (i + 2) / 2 + j + 1)] = A[std::size_t(i * (i + 1) / 2 + j)];
  eig_sym(P.data(), U, e, int(n));
  print_row_cisdsd(" E1:", e, NE);
  std::printf(" T1:\n");
  out_print_matrix(U, int(n), NE, 0);
  std::fflush(stdout);
}

// Both solvers start from the reference or ground state plus singles vectors, so there are N1 + 1
// starts at most. The check comes before the integral blocks are loaded.
void check_states_cisdsd(const char* name, int NE, i64 most, const char* what) {
  if (NE >= 1 && NE <= most) return;
  std::printf("\n %s: NE = %d states asked for; give 1 <= NE <= %lld (%s)\n", name, NE,
              static_cast<long long>(most), what);
  run_abort();
}

// The entry points fill this by position, so the order of the members matters. The call is held by
// reference and must outlive the run.
struct cisdsd_run {
  const so_call& c;
  const char* name;
  bool quadruples;
  bool factorised = false;
};

// The overlap and Hamiltonian images of C without a quadruples array: the
// expanded vector and H on it up to triples, the parts of the quadruples
// T2 C2 and of H on them through doubles contractions.
void factorised_images(double* SCk, double* HCk, const double* Ck, double* X, double* G,
                       double* W, const double* T1, const double* T2, const so_blocks_view& b,
                       const sd_sizes& n, so_dims d, bool quadruples) {
  // The sizes n come with N4 = 0 here even when quadruples is true, so expand, sigma_cisdsd and
  // project stay below level 4. The flag, not n.N4, decides whether the terms of T2 C2 are added.
  const double* C2 = Ck + 1 + n.N1;
  expand(X, Ck, T1, T2, n, d);
  project(SCk, X, T1, T2, n, d);
  if (quadruples) {
    // This is T2^dagger acting on T2 C2, which lands on the doubles alone. T2 and C2 enter the
    // product alike, so both orders are taken at half weight. It must follow project, which
    // overwrites SCk.
    so_doubles_intermediates(SCk + 1 + n.N1, T2, T2, C2, 0.5, d);
    so_doubles_intermediates(SCk + 1 + n.N1, T2, C2, T2, 0.5, d);
  }
  std::printf("TA=%10.8lf\n", std::sqrt(state_dot(Ck, SCk, n)));
  sigma_cisdsd(G, X, b, n, d, false);
  const level_view g(G, n), x(X, n);
  if (quadruples) {
    // The Hamiltonian takes the quadruples T2 C2 down to doubles and triples. These parts must be
    // in G before project runs, because project also carries g.x2 and g.x3 on to the lower levels
    // through T1^dagger and T2^dagger.
    so_t2_residual_quadratic(g.x2, T2, C2, b.V, 1.0, d);
    so_t2_residual_quadratic(g.x2, C2, T2, b.V, 1.0, d);
    vec_fill(W, n.N3, 0.0);
    so_t3_residual_t2_t2(W, T2, C2, b.Fvo, b.Rvooo, b.Rvvvo, 0.5, d);
    so_t3_residual_t2_t2(W, C2, T2, b.Fvo, b.Rvooo, b.Rvvvo, 0.5, d);
    vec_axpy(g.x3, W, n.N3, 1.0);
  }
  // What remains after this call is the quadruples level of H X seen through T2^dagger. It reaches
  // only the doubles and is added straight to H2: first from the doubles of X through V, then from
  // T2 C2 itself, last from the triples of X.
  project(HCk, G, T1, T2, n, d);
  if (quadruples) {
    double* H2 = HCk + 1 + n.N1;
    so_t2_residual_quadratic(H2, b.V, x.x2, T2, 1.0, d);
    so_t2_residual_quadratic(H2, x.x2, b.V, T2, 1.0, d);
    so_doubles_pair_product_hamiltonian(H2, T2, T2, C2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv,
                                        0.5, d);
    so_doubles_pair_product_hamiltonian(H2, T2, C2, T2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv,
                                        0.5, d);
    so_doubles_triples_hamiltonian(H2, T2, x.x3, b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
  }
  std::printf("TG=%11.8lf\n", state_dot(Ck, HCk, n));
}

void run_cisdsd_n10(const cisdsd_run& r) {
  const so_call& c = r.c;
  const so_dims d = c.dims;
  // The factorised route asks for sizes without level 4 and so spares the N1^4 elements in both X
  // and G. The header below prints N4 from r.quadruples instead, as n.N4 would show 0.
  const sd_sizes n(d, r.quadruples && !r.factorised);
  const int NE = c.NE;
  check_states_cisdsd(r.name, NE, n.N1 + 1, "the reference and the singles excitations");
  std::printf("\n CISDSD:\n N1=%2lld, N2=%4lld, N3=%6lld, N4=%8lld\n",
              static_cast<long long>(n.N1), static_cast<long long>(n.N2),
              static_cast<long long>(n.N3),
              static_cast<long long>(r.quadruples ? n.N2 * n.N2 : 0));
  std::fflush(stdout);
  // The view b points into blocks, which must therefore live until the end of the run.
  const so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  MemDoubles T1(n.N1), T2(n.N2), R1(n.N1), R2(n.N2), X(n.X), G(n.X),
      W(r.factorised ? n.N3 : 1);
  ground_state_cisdsd(T1.data(), T2.data(), R1.data(), R2.data(), b, d, r.name);

  // The basis starts with NE vectors and gains at most NE per cycle, so cycle c begins with no
  // more than (c + 1) NE. For NE = 3 that is 96 at the last of the 32 cycles, which is just Mmax.
  const int Mmax = kCycles * NE;
  const i64 L = n.L;
  std::vector<double> C(std::size_t(L * Mmax), 0.0), SC(C.size()), HC(C.size()), tmp(C.size());
  {
    const i64 nb = n.N1 + 1;
    std::vector<double> U(static_cast<std::size_t>(nb * nb)), e(static_cast<std::size_t>(nb));
    bordered_singles(U.data(), e.data(), b, d, NE);
    // The start vectors fill only the first N1 + 1 of the L elements; the doubles stay zero from
    // the initialisation of C.
    for (int k = 0; k < NE; ++k) vec_copy(C.data() + L * k, U.data() + nb * k, nb);
  }
  // M is the number of basis vectors and F the first one without images. The vectors below F keep
  // the images that were rotated along with them.
  int M = NE, F = 0;
  std::vector<double> E(static_cast<std::size_t>(Mmax)), g(static_cast<std::size_t>(NE)), S, H;
  bool converged = false;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (int k = F; k < M; ++k) {
      const double* Ck = C.data() + L * k;
      if (r.factorised) {
        factorised_images(SC.data() + L * k, HC.data() + L * k, Ck, X.data(), G.data(), W.data(),
                          T1.data(), T2.data(), b, n, d, r.quadruples);
        continue;
      }
      expand(X.data(), Ck, T1.data(), T2.data(), n, d);
      print_levels("n=%2d: X0=%8.6lf,X1=%8.6lf,X2=%8.6lf,X3=%8.6lf,X4=%8.6lf\n", k, X.data(), n,
                   true);
      std::printf("xx=%10.8lf\n", std::sqrt(levels_dot(X.data(), X.data(), n)));
      project(SC.data() + L * k, X.data(), T1.data(), T2.data(), n, d);
      std::printf("TA=%10.8lf\n", std::sqrt(state_dot(Ck, SC.data() + L * k, n)));
      sigma_cisdsd(G.data(), X.data(), b, n, d, false);
      std::printf("XY=%11.8lf\n", levels_dot(X.data(), G.data(), n));
      project(HC.data() + L * k, G.data(), T1.data(), T2.data(), n, d);
      std::printf("TG=%11.8lf\n", state_dot(Ck, HC.data() + L * k, n));
    }
    // S and H are rebuilt in full each cycle, element (l, k) at l + M k, from vector l and the
    // image of vector k.
    S.assign(std::size_t(M * M), 0.0);
    H.assign(S.size(), 0.0);
    for (int k = 0; k < M; ++k)
      for (int l = 0; l < M; ++l) {
        S[std::size_t(l + M * k)] = state_dot(C.data() + L * l, SC.data() + L * k, n);
        H[std::size_t(l + M * k)] = state_dot(C.data() + L * l, HC.data() + L * k, n);
      }
    std::printf("S:\n");
    out_print_matrix(S.data(), M, M, 0);
    std::printf("H:\n");
    out_print_matrix(H.data(), M, M, 0);
    std::fflush(stdout);

    // Canonical orthogonalisation: the overlap eigenvectors scaled by
    // s^-1/2, those of small s dropped; the symmetrised H in that basis.
    std::vector<double> P(static_cast<std::size_t>(M * (M + 1) / 2));
    std::vector<double> U(static_cast<std::size_t>(M * M)), s(static_cast<std::size_t>(M));
    // Averaging the two triangles removes rounding differences between (l, k) and (k, l) before
    // the packed solver, which sees one triangle only.
    for (int k = 0; k < M; ++k)
      for (int l = 0; l <= k; ++l)
        P[std::size_t(k * (k + 1) / 2 + l)] =
            0.5 * (S[std::size_t(l + M * k)] + S[std::size_t(k + M * l)]);
    eig_sym(P.data(), U.data(), s.data(), M);
    print_row_cisdsd(" s:", s.data(), M);
    // The cut is relative to the largest eigenvalue: with top = 4, directions with s at or below
    // 4e-10 go. Without it the division by sqrt(s) would blow up noise along nearly dependent
    // directions.
    const double top = *std::max_element(s.begin(), s.end());
    std::vector<int> kept;
    for (int k = 0; k < M; ++k)
      if (s[std::size_t(k)] > kOverlapDropCisdsd * top) kept.push_back(k);
    const int Mk = int(kept.size());
    if (Mk < M)
      std::printf(" %s: %d of the %d subspace directions have overlap eigenvalues below %.0le"
                  " of the largest and are dropped\n",
                  r.name, M - Mk, M, kOverlapDropCisdsd);
    // NE Ritz vectors are read below, so fewer independent directions than states cannot be
    // continued.
    if (Mk < NE) {
      std::printf("\n %s: the subspace holds only %d independent directions for %d states\n",
                  r.name, Mk, NE);
      run_abort();
    }
    // The columns of Z satisfy Z^T S Z = 1, which turns the generalised problem into an ordinary
    // one of order Mk.
    std::vector<double> Z(static_cast<std::size_t>(M * Mk));
    for (int j = 0; j < Mk; ++j) {
      const int k = kept[std::size_t(j)];
      for (int m = 0; m < M; ++m)
        Z[std::size_t(m + M * j)] = U[std::size_t(m + M * k)] / std::sqrt(s[std::size_t(k)]);
    }
    // This local W is the product H Z and hides the triples work array of the same name; Hp = Z^T
    // W follows from it.
    std::vector<double> W(std::size_t(M * Mk), 0.0);
    std::vector<double> Hp(static_cast<std::size_t>(Mk * (Mk + 1) / 2));
    for (int j = 0; j < Mk; ++j)
      for (int l = 0; l < M; ++l) {
        double v = 0.0;
        for (int m = 0; m < M; ++m)
          v += 0.5 * (H[std::size_t(l + M * m)] + H[std::size_t(m + M * l)]) *
               Z[std::size_t(m + M * j)];
        W[std::size_t(l + M * j)] = v;
      }
    for (int i = 0; i < Mk; ++i)
      for (int j = 0; j <= i; ++j) {
        double v = 0.0;
        for (int l = 0; l < M; ++l) v += Z[std::size_t(l + M * i)] * W[std::size_t(l + M * j)];
        Hp[std::size_t(i * (i + 1) / 2 + j)] = v;
      }
    std::vector<double> Uh(static_cast<std::size_t>(Mk * Mk));
    eig_sym(Hp.data(), Uh.data(), E.data(), Mk);
    // V = Z Uh gives the Ritz vectors in terms of the current basis, column q at V + M q.
    std::vector<double> V(std::size_t(M * Mk), 0.0);
    for (int q = 0; q < Mk; ++q)
      for (int j = 0; j < Mk; ++j)
        vec_axpy(V.data() + M * q, Z.data() + M * j, M, Uh[std::size_t(j + Mk * q)]);
    print_row_cisdsd(" E:", E.data(), Mk);
    std::printf(" V:\n");
    out_print_matrix(V.data(), M, Mk, 0);

    // Rotate the basis and its images to the Ritz vectors.
    for (std::vector<double>* set : {&C, &SC, &HC}) {
      std::fill(tmp.begin(), tmp.end(), 0.0);
      for (int q = 0; q < Mk; ++q)
        for (int l = 0; l < M; ++l)
          vec_axpy(tmp.data() + L * q, set->data() + L * l, L, V[std::size_t(l + M * q)]);
      std::copy(tmp.begin(), tmp.begin() + L * Mk, set->begin());
    }
    // Dropped directions leave the basis for good, and the Mk vectors that remain are orthonormal
    // in the overlap metric.
    M = Mk;
    F = M;
    std::vector<double> y(static_cast<std::size_t>(L)), rr(static_cast<std::size_t>(L));
    for (int k = 0; k < NE; ++k) {
      // The residual of the generalised problem is HC - E SC, so the overlap image must be used
      // here and not C itself.
      vec_copy(rr.data(), HC.data() + L * k, L);
      vec_axpy(rr.data(), SC.data() + L * k, L, -E[std::size_t(k)]);
      g[std::size_t(k)] = std::sqrt(state_dot(rr.data(), rr.data(), n));
      // The negated test also passes over a residual that is not a number, so that no such vector
      // enters the basis. Converged states add nothing either.
      if (!(g[std::size_t(k)] >= kResidual) || M >= Mmax) continue;
      // Only singles and doubles get a correction; the reference element of a new vector stays
      // zero.
      vec_fill(y.data(), L, 0.0);
      so_t1_update_denominators(y.data() + 1, rr.data() + 1, b.Foo, b.Fvv, 0.0, d);
      so_t2_update_denominators(y.data() + 1 + n.N1, rr.data() + 1 + n.N1, b.Foo, b.Fvv, 0.0, d);
      const double nu = std::sqrt(state_dot(y.data(), y.data(), n));
      if (!(nu > 0.0)) continue;
      // The new vector is normalised but not orthogonalised against the others. The overlap matrix
      // of the next cycle accounts for that, and its eigenvalue cut removes a repeated direction.
      vec_scale(y.data(), L, 1.0 / nu);
      vec_copy(C.data() + L * M, y.data(), L);
      ++M;
    }
    print_row_cisdsd(" E:", E.data(), NE);
    print_row_cisdsd(" g:", g.data(), NE);
    std::fflush(stdout);
    const double largest = *std::max_element(g.begin(), g.end());
    if (!std::isfinite(largest)) {
      std::printf("\n %s: the residual norms are not numbers in cycle %d\n", r.name, cycle);
      run_abort();
    }
    converged = largest < kResidual;
    // M == F means that no state contributed a new vector, so a further cycle would repeat the
    // same subspace.
    if (M == F) break;
  }
  // States left above the threshold by the cycle limit are no result.
  if (!converged) {
    for (int k = 0; k < NE; ++k)
      if (!(g[std::size_t(k)] < kResidual))
        std::printf(" %s: state %d not converged in %d cycles (residual norm %.3le)\n", r.name,
                    k, kCycles, g[std::size_t(k)]);
    std::fflush(stdout);
    run_stop_not_converged((std::string(r.name) + " states").c_str(), kCycles, "cycles",
                           "a fixed limit of the S_ family");
  }
  // These are norms of C, not of the expanded X. The vectors are normalised through the overlap,
  // so the squares of T0, T1 and T2 need not sum to 1.
  for (int k = 0; k < NE; ++k) {
    const double* Ck = C.data() + L * k;
    std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf\n", k,
                E[std::size_t(k)], std::abs(Ck[0]), std::sqrt(vec_dot(Ck + 1, Ck + 1, n.N1)),
                std::sqrt(0.25 * vec_dot(Ck + 1 + n.N1, Ck + 1 + n.N1, n.N2)));
  }
  std::fflush(stdout);
}

void run_cisdsd_p(const cisdsd_run& r) {
  const so_call& c = r.c;
  const so_dims d = c.dims;
  const sd_sizes n(d, r.quadruples);
  const int NE = c.NE;
  check_states_cisdsd(r.name, NE, n.N1 + 1, "the ground state and the singles excitations");
  std::printf("\n CISDSD:\n N1=%2lld, N2=%4lld, N3=%6lld, N4=%8lld\n",
              static_cast<long long>(n.N1), static_cast<long long>(n.N2),
              static_cast<long long>(n.N3), static_cast<long long>(n.N4));
  std::fflush(stdout);
  const so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  MemDoubles T1(n.N1), T2(n.N2), R1(n.N1), R2(n.N2), C(n.L), X(n.X), G(n.X);
  ground_state_cisdsd(T1.data(), T2.data(), R1.data(), R2.data(), b, d, r.name);
  const i64 N1 = n.N1;
  std::vector<double> A(static_cast<std::size_t>(N1 * (N1 + 1) / 2)),
      U(static_cast<std::size_t>(N1 * N1)),
      e(static_cast<std::size_t>(N1));
  // The singles matrix is used without the reference border, as the ground state counts as state 0
  // and is not iterated here. NE = 3 thus solves states 1 and 2 from rows 0 and 1 of U.
  so_cis_matrix_packed(A.data(), b.Foo, b.Fvv, b.Rvovo, d);
  eig_sym(A.data(), U.data(), e.data(), int(N1));
  print_row_cisdsd(" E1:", e.data(), NE - 1);
  std::printf(" T1:\n");
  if (NE > 1) out_print_matrix(U.data(), int(N1), NE - 1, 0);
  std::fflush(stdout);
  // s views G, which first holds the singles and doubles of H X and is then turned into the
  // residual in place.
  const level_view x(X.data(), n), s(G.data(), n);
  so_diis diis(n.N1 + n.N2);
  for (int k = 1; k < NE; ++k) {
    std::printf(" State %2d:\n", k);
    // The history belongs to one state; mixing in vectors of the previous state would spoil the
    // extrapolation.
    diis.reset();
    // c0 is set to zero and the updates start at C + 1, so the reference stays out of X throughout
    // the iteration.
    vec_fill(C.data(), n.L, 0.0);
    vec_copy(C.data() + 1, U.data() + N1 * (k - 1), N1);
    double E = 0.0, gn = 0.0;
    bool converged = false;
    for (int it = 0; it < kStateIterations; ++it) {
      expand(X.data(), C.data(), T1.data(), T2.data(), n, d);
      print_levels("n=%2d: X1=%8.6lf,X2=%8.6lf,X3=%8.6lf,X4=%8.6lf\n", k, X.data(), n, false);
      std::printf("x=%10.8lf\n", std::sqrt(levels_dot(X.data(), X.data(), n)));
      sigma_cisdsd(G.data(), X.data(), b, n, d, true);
      // E is the quotient over the singles and doubles of X, not of C. This choice makes the
      // residual H X - E X orthogonal to X within those two levels.
      E = (vec_dot(x.x1, s.x1, n.N1) + 0.25 * vec_dot(x.x2, s.x2, n.N2)) /
          (vec_dot(x.x1, x.x1, n.N1) + 0.25 * vec_dot(x.x2, x.x2, n.N2));
      vec_axpy(s.x1, x.x1, n.N1, -E);
      vec_axpy(s.x2, x.x2, n.N2, -E);
      gn = std::sqrt(vec_dot(s.x1, s.x1, n.N1) + 0.25 * vec_dot(s.x2, s.x2, n.N2));
      std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", it, E, gn);
      std::fflush(stdout);
      // A residual that is not a number ends the loop with converged still false, so it takes the
      // same exit as running out of iterations.
      if (!std::isfinite(gn)) break;
      if (gn <= kResidual) {
        converged = true;
        break;
      }
      // The extrapolation comes before the Jacobi step so that the step uses the combined
      // amplitudes with their matching residual. The weights 1 and 0.25 are those of state_dot.
      diis.extrapolate({{C.data() + 1, s.x1, N1, 1.0}, {C.data() + 1 + N1, s.x2, n.N2, 0.25}});
      so_t1_update_denominators(C.data() + 1, s.x1, b.Foo, b.Fvv, 0.0, d);
      so_t2_update_denominators(C.data() + 1 + N1, s.x2, b.Foo, b.Fvv, 0.0, d);
    }
    if (!converged) {
      std::printf(" %s: state %d not converged in %d iterations\n", r.name, k, kStateIterations);
      std::fflush(stdout);
      run_stop_not_converged((std::string(r.name) + " states").c_str(), kStateIterations,
                             "iterations", "a fixed limit of the S_ family", gn);
    }
    std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E,
                std::sqrt(vec_dot(C.data() + 1, C.data() + 1, N1)),
                std::sqrt(0.25 * vec_dot(C.data() + 1 + N1, C.data() + 1 + N1, n.N2)));
    std::fflush(stdout);
  }
}

} // namespace

// The second flag picks factorised_images over the explicit level 4 arrays, and the first switches
// T2 C2 on. CISDSD and CISDSD_N10 thus describe the same states by two routes, as do CISDSD_T and
// CISDSD_T_N10.
void so_run_cisdsd_n10(const so_call& c) { run_cisdsd_n10({c, "CISDSD_N10", true}); }
void so_run_cisdsd(const so_call& c) { run_cisdsd_n10({c, "CISDSD", true, true}); }
void so_run_cisdsd_t(const so_call& c) { run_cisdsd_n10({c, "CISDSD_T", false, true}); }
void so_run_cisdsd_t_n10(const so_call& c) { run_cisdsd_n10({c, "CISDSD_T_N10", false}); }
void so_run_cisdsd_p(const so_call& c) { run_cisdsd_p({c, "CISDSD_P", true}); }
void so_run_cisdsd_t_p(const so_call& c) { run_cisdsd_p({c, "CISDSD_T_P", false}); }

// The sums mirror the work arrays of the run functions, so a MemDoubles added there needs its term
// here. The subspace arrays C, SC, HC and tmp are std::vectors and are not counted.
std::int64_t so_cisdsd_work_doubles(so_method m, so_dims d) {
  const bool n10 = m == so_method::cisdsd_n10 || m == so_method::cisdsd_t_n10;
  if (m == so_method::cisdsd || m == so_method::cisdsd_t) {
    const sd_sizes n(d, false);
    const i64 blocks = d.oo() + d.vo() + d.vv() + d.oooo() + d.vooo() + 2 * d.vvoo() +
                       d.vvvo() + d.vvvv();
    // The pair-product kernel's intermediates: seven oooo, about twenty
    // vvoo and five vvvv arrays.
    const i64 kernel = 7 * d.oooo() + 20 * d.vvoo() + 5 * d.vvvv() + 4 * d.oo() + 4 * d.vv();
    // In order: the integral blocks, T1 with R1, T2 with R2, a state vector, X with G, and the
    // triples array W.
    return blocks + 2 * n.N1 + 2 * n.N2 + n.L + 2 * n.X + n.N3 + kernel +
           so_diis::work_doubles(n.N1 + n.N2) + so_reference_ritz::work_doubles(n.N1 + n.N2);
  }
  const bool p = m == so_method::cisdsd_p || m == so_method::cisdsd_t_p;
  // Methods outside this family need nothing from here and get 0.
  if (!n10 && !p) return 0;
  // This choice must agree with the quadruples flag in the entry points, since N4 dominates the
  // size of X and G.
  const bool quadruples = m == so_method::cisdsd_n10 || m == so_method::cisdsd_p;
  const sd_sizes n(d, quadruples);
  const i64 blocks = d.oo() + d.vo() + d.vv() + d.oooo() + d.vooo() + 2 * d.vvoo() + d.vvvo() +
                     d.vvvv();
  return blocks + 2 * n.N1 + 2 * n.N2 + n.L + 2 * n.X + so_diis::work_doubles(n.N1 + n.N2) +
         so_reference_ritz::work_doubles(n.N1 + n.N2);
}

} // namespace talvero

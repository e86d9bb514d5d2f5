// Spin-orbital CCSD in the second arrangement: the doubles amplitudes carry
// the pair product of the singles (T2 = t2 + T1^T1), so the energy has no
// singles-pair term and the quartic singles enter through one correction
// kernel; plain Jacobi iterations.
#include "correlation/spin_orbital/so_ccsd.hpp"

#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Ix = so_index;

// [X^Y](a,b,i,j) = X(a,i) Y(b,j) + Y(a,i) X(b,j) - X(a,j) Y(b,i) - Y(a,j) X(b,i).
double pair_ccsd_2(const double* X, const double* Y, const Ix& ix, int a, int b, int i, int j) {
  // When X and Y are the same array the four terms fold in pairs into 2 (X(a,i) X(b,j) - X(a,j)
  // X(b,i)), so a caller's factor on this counts double against one on the plain two-term product.
  return X[ix.vo(a, i)] * Y[ix.vo(b, j)] + Y[ix.vo(a, i)] * X[ix.vo(b, j)] -
         X[ix.vo(a, j)] * Y[ix.vo(b, i)] - Y[ix.vo(a, j)] * X[ix.vo(b, i)];
}

// Q(k, i) = sum_l P(k, l, i, l), q = sum_i Q(i, i) and S(a, i) = -sum_k
// Q(i, k) X(a, k).
double trace_and_singles(double* Q, double* S, const double* P, const double* X, const Ix& ix,
                         so_dims d) {
  const int no = d.no, nv = d.nv;
  double q = 0.0;
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k) {
      double s = 0.0;
      for (int l = 0; l < no; ++l) s += P[ix.oooo(k, l, i, l)];
      Q[ix.oo(k, i)] = s;
    }
  // Q has to be complete here: the trace needs its whole diagonal, and S below reads row i across
  // every k. Q and S are both overwritten, so a caller may pass the same arrays again with a new
  // P.
  for (int i = 0; i < no; ++i) q += Q[ix.oo(i, i)];
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s -= Q[ix.oo(i, k)] * X[ix.vo(a, k)];
      S[ix.vo(a, i)] = s;
    }
  return q;
}


// Two scalars, each by two routes (the singles and the doubles output of one
// product kernel), between the first-order amplitudes P = (Fvo, V) / D and
// the converged ones: through the doubles alone ("S12T12=") and through the
// Fock, oooo, vovo and vvvv blocks ("E12T12="). Each pair agrees.
void test_products(const so_blocks_view& b, const double* T1, const double* T2, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  MemDoubles P1(K), P2(M), A1(K), A2(M);
  // The zeroed start makes P the bare first-order step, the same one from which so_ccsd_2_run
  // begins its iterations.
  vec_fill(P1.data(), K, 0.0);
  vec_fill(P2.data(), M, 0.0);
  so_t1_update_denominators(P1.data(), b.Fvo, b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(P2.data(), b.V, b.Foo, b.Fvv, 0.0, d);
  // Reads A1 and A2 by reference, so each call reports whatever the last product kernel left
  // there. The doubles are divided by 4 because the full vvoo array holds each pair a<b, i<j four
  // times.
  auto print = [&](const char* label) {
    std::printf("%s=%15.12lf\n", label, vec_dot(A1.data(), P1.data(), K));
    std::printf("%s=%15.12lf\n", label, vec_dot(A2.data(), P2.data(), M) / 4);
    std::fflush(stdout);
  };
  vec_fill(A1.data(), K, 0.0);
  vec_fill(A2.data(), M, 0.0);
  so_sd_products_vvoo(A1.data(), A2.data(), P1.data(), P2.data(), T1, T2, d);
  print("S12T12");
  // Cleared again so that the second pair of numbers holds nothing of the doubles-only products
  // just printed.
  vec_fill(A1.data(), K, 0.0);
  vec_fill(A2.data(), M, 0.0);
  so_sd_products_all_blocks(A1.data(), A2.data(), P1.data(), P2.data(), T1, T2, b.Foo, b.Fvv,
                            b.Roooo, b.Rvovo, b.Rvvvv, d);
  print("E12T12");
}

void print_block_ccsd_2(const char* label, const double* X, int rows, int cols) {
  std::printf("%s\n", label);
  // An empty occupied or virtual space still gets its label, but no matrix is handed to the
  // printer.
  if (rows > 0 && cols > 0) out_print_matrix(X, rows, cols, 0);
  std::fflush(stdout);
}

} // namespace

// Adds to Out the terms with three factors A, one factor B and one W, scaled by x. The first half
// puts B on the outer legs and contracts W with A alone; the second puts B inside the contraction
// and leaves A outside. With A equal to B and W antisymmetric in its virtual pair, both halves add
// the same amount. A and B may be one array, as the callers here pass T1 twice, but Out must not
// overlap W, which is read again after Out has changed.
void so_t2_residual_t1_quartic(double* Out, const double* A, const double* B, const double* W,
                               double x, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles P(d.oooo()), Q(d.oo()), slice(d.vo()), S(d.vo()), Sp(d.vo());
  auto a_ = [&](int a, int i) { return A[ix.vo(a, i)]; };
  auto b_ = [&](int a, int i) { return B[ix.vo(a, i)]; };
  // P(k,l,i,j) = sum_cd A(c,k) A(d,l) W(c,d,i,j), one pair (i, j) at a time
  // through slice(c, l) = sum_d W(c,d,i,j) A(d,l).
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      // Contracting one virtual index at a time costs about no^3 nv^2 for the slices and no^4 nv
      // for P, instead of no^4 nv^2 in one go. The index e is the d of the formula, since d here
      // holds the dimensions.
      for (int l = 0; l < no; ++l)
        for (int c = 0; c < nv; ++c) {
          double s = 0.0;
          for (int e = 0; e < nv; ++e) s += W[ix.vvoo(c, e, i, j)] * a_(e, l);
          slice[ix.vo(c, l)] = s;
        }
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) {
          double s = 0.0;
          for (int c = 0; c < nv; ++c) s += a_(c, k) * slice[ix.vo(c, l)];
          P[ix.oooo(k, l, i, j)] = s;
        }
    }
  double q = trace_and_singles(Q.data(), S.data(), P.data(), A, ix, d);
  // Sp is S with B on the open virtual leg and the same Q, so that B can stand on either leg of
  // the outer pair in the sum below.
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s -= Q[ix.oo(i, k)] * b_(a, k);
      Sp[ix.vo(a, i)] = s;
    }
  // Y(a,b,i,j) = sum_kl A(a,l) B(b,k) P(i,j,l,k).
  auto y = [&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int k = 0; k < no; ++k)
      for (int l = 0; l < no; ++l) s += a_(a, l) * b_(b, k) * P[ix.oooo(i, j, l, k)];
    return s;
  };
  // Three shapes are added: the full trace q times a pair, a pair with one leg dressed by Q, and y
  // with both legs tied to P. The y terms carry signs for exchanging a with b and i with j, which
  // keeps the sum antisymmetric. This loop must finish before P, Q and S are refilled, because y
  // reads P by reference.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          Out[ix.vvoo(a, b, i, j)] +=
              3 * x * q * pair_ccsd_2(A, B, ix, a, b, i, j) +
              6 * x * (pair_ccsd_2(A, Sp.data(), ix, a, b, i, j) + pair_ccsd_2(S.data(), B, ix, a, b, i, j)) +
              3 * x * (y(a, b, i, j) - y(b, a, i, j) - y(a, b, j, i) + y(b, a, j, i));
  // P'(k,l,i,j) = sum_cd W(c,d,i,j) (B(c,k) A(d,l) - B(c,l) A(d,k)).
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      for (int l = 0; l < no; ++l)
        for (int c = 0; c < nv; ++c) {
          double s = 0.0;
          for (int e = 0; e < nv; ++e) s += W[ix.vvoo(c, e, i, j)] * a_(e, l);
          slice[ix.vo(c, l)] = s;
        }
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) {
          double s = 0.0;
          for (int c = 0; c < nv; ++c) s += b_(c, k) * slice[ix.vo(c, l)];
          P[ix.oooo(k, l, i, j)] = s;
        }
      // Antisymmetrises the first pair in place. Both values are read before either is written,
      // and k < l visits each pair once: u = 5 and v = 2 become 3 and -3. Running over all k and l
      // would process each pair twice and double the result.
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < l; ++k) {
          const double u = P[ix.oooo(k, l, i, j)], v = P[ix.oooo(l, k, i, j)];
          P[ix.oooo(k, l, i, j)] = u - v;
          P[ix.oooo(l, k, i, j)] = v - u;
        }
      for (int k = 0; k < no; ++k) P[ix.oooo(k, k, i, j)] = 0.0;
    }
  // q, Q and S now belong to the antisymmetrised P, and B enters only through them; the outer legs
  // are A throughout.
  q = trace_and_singles(Q.data(), S.data(), P.data(), A, ix, d);
  auto y2 = [&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int k = 0; k < no; ++k)
      for (int l = 0; l < no; ++l) s += a_(a, l) * a_(b, k) * P[ix.oooo(i, j, l, k)];
    return s;
  };
  // Only a and b are exchanged explicitly in the y2 terms. The sign under exchange of i and j
  // already sits in the first pair of P, so adding those two terms as well would count them twice.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          Out[ix.vvoo(a, b, i, j)] +=
              3 * x * q * (a_(a, i) * a_(b, j) - a_(a, j) * a_(b, i)) +
              6 * x * pair_ccsd_2(A, S.data(), ix, a, b, i, j) +
              3 * x * (y2(a, b, i, j) - y2(b, a, i, j));
}

void so_ccsd_2_run(const so_call& c) {
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 K = d.vo(), M = d.vvoo();
  constexpr int kPasses = 128;
  constexpr double kThreshold = 1e-10;
  std::printf("\n CCSD:\n");
  std::fflush(stdout);
  const so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  MemDoubles T1(K), T2(M), A1(K), A2(M), C2(M);
  vec_fill(T1.data(), K, 0.0);
  vec_fill(T2.data(), M, 0.0);
  so_t1_update_denominators(T1.data(), b.Fvo, b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(T2.data(), b.V, b.Foo, b.Fvv, 0.0, d);
  {
    // Squared norms are kept until printing so that they can be summed: singles and doubles norms
    // of 0.3 and 0.4 give a total of 0.5, not 0.7.
    const double t1 = vec_dot(T1.data(), T1.data(), K), t2 = vec_dot(T2.data(), T2.data(), M) / 4;
    const double e1 = vec_dot(b.Fvo, T1.data(), K), e2 = vec_dot(b.V, T2.data(), M) / 4;
    std::printf(" E1=%16.12lf, T1=%10.8lf\n", e1, std::sqrt(t1));
    std::printf(" E2=%16.12lf, T2=%10.8lf\n", e2, std::sqrt(t2));
    std::printf(" E =%16.12lf, T =%10.8lf\n", e1 + e2, std::sqrt(t1 + t2));
    std::fflush(stdout);
  }
  double E = 0.0, G = 0.0;
  bool converged = false;
  so_diis diis(K + M);
  for (int pass = 0; pass < kPasses; ++pass) {
    vec_copy(A1.data(), b.Fvo, K);
    vec_copy(A2.data(), b.V, M);
    so_t1_residual_t1_linear(A1.data(), T1.data(), b.Foo, b.Fvv, b.Rvovo, d);
    so_t1_residual_from_t2(A1.data(), T2.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_t2_residual_from_t1(A2.data(), T1.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_t2_residual_t2_linear(A2.data(), T2.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
    // With s the outer product the kernel adds for (T1, T1), T2 here is t2 + s/2. Taking off s/3
    // leaves t2 + s/6, the same effective doubles that so_ccsd_residual uses in its non-linear
    // terms.
    vec_copy(C2.data(), T2.data(), M);
    so_vvoo_add_vo_outer(C2.data(), T1.data(), T1.data(), -1.0 / 3, d);
    so_t1_residual_nonlinear(A1.data(), T1.data(), C2.data(), b.V, 1.0, d);
    so_t2_residual_t1_nonlinear(A2.data(), T1.data(), C2.data(), b.Fvo, b.Rvooo, b.Rvvvo, 1.0,
                                d);
    so_t2_residual_quadratic(A2.data(), T2.data(), T2.data(), b.V, 1.0, d);
    // With T2 = t2 + s/2 the quadratic call f(T2, T2) brings in 1/4 f(s, s), where CCSD has 1/12
    // f(s, s), the amount this kernel gives at 1/24 in so_ccsd_residual_by_powers. The excess of
    // 1/6 f(s, s) is twice that amount, hence -1/12.
    so_t2_residual_t1_quartic(A2.data(), T1.data(), T1.data(), b.V, -1.0 / 12, d);
    // Taken at the amplitudes that entered the pass. The unlinked E T is then removed from both
    // parts, which is only right if E and T belong together.
    E = vec_dot(b.Fvo, T1.data(), K) + vec_dot(b.V, T2.data(), M) / 4;
    vec_axpy(A1.data(), T1.data(), K, -E);
    vec_axpy(A2.data(), T2.data(), M, -E);
    const double g1 = vec_dot(A1.data(), A1.data(), K), g2 = vec_dot(A2.data(), A2.data(), M) / 4;
    std::printf(" E =%16.12lf, T1=%10.8lf,T2=%10.8lf, G1=%10.8lf,G2=%10.8lf\n", E,
                std::sqrt(vec_dot(T1.data(), T1.data(), K)),
                std::sqrt(vec_dot(T2.data(), T2.data(), M) / 4), std::sqrt(g1), std::sqrt(g2));
    std::fflush(stdout);
    G = std::sqrt(g1 + g2);
    // Tested before the step, so on success T1 and T2 are exactly the amplitudes that gave E and
    // G.
    if (G <= kThreshold) {
      converged = true;
      break;
    }
    // The doubles carry the pair product of the singles: the coefficients
    // of the excited determinants are (T1, T2).
    so_quotient_shift({{T1.data(), A1.data(), K, 1.0}, {T2.data(), A2.data(), M, 0.25}});
    // The combination has to come before the division by the denominators, so that the Jacobi step
    // starts from the mixed amplitudes and residual. The weights 1 and 0.25 match the norm G.
    diis.extrapolate({{T1.data(), A1.data(), K, 1.0}, {T2.data(), A2.data(), M, 0.25}});
    so_t1_update_denominators(T1.data(), A1.data(), b.Foo, b.Fvv, 0.0, d);
    so_t2_update_denominators(T2.data(), A2.data(), b.Foo, b.Fvv, 0.0, d);
  }
  // Stops the run here, so the energy and the records below are set only from converged
  // amplitudes.
  if (!converged)
    run_stop_not_converged("CCSD amplitude equations", kPasses, "passes",
                           "a fixed limit of the S_ family", G);
  *c.energy = E;
  rec_write_as(r.Tvo, T1.data(), K);
  rec_write_as(r.Tvvoo, T2.data(), M);
  test_products(b, T1.data(), T2.data(), d);
}

void so_ccsd_2_left_residual(double* G1, double* G2, const double* Z1, const double* Z2,
                             const double* T1, const double* T2, double E,
                             const so_blocks_view& b, double* U, double* W, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  // The -E T term of the amplitude equations depends on T through E as well; its derivative is
  // what turns the source (Fvo, V) into (1 - zt) (Fvo, V).
  const double zt = vec_dot(Z1, T1, K) + vec_dot(Z2, T2, M) / 4;
  vec_copy(G1, b.Fvo, K);
  vec_scale(G1, K, 1.0 - zt);
  vec_copy(G2, b.V, M);
  vec_scale(G2, M, 1.0 - zt);
  // The linear kernels of so_ccsd_2_run, with Z in the place of T.
  so_t1_residual_t1_linear(G1, Z1, b.Foo, b.Fvv, b.Rvovo, d);
  so_t1_residual_from_t2(G1, Z2, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_from_t1(G2, Z1, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_t2_linear(G2, Z2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  // U is the effective doubles T2 - s/3 that so_ccsd_2_run forms in C2, so the left equations
  // differentiate the same non-linear terms.
  vec_copy(U, T2, M);
  so_vvoo_add_vo_outer(U, T1, T1, -1.0 / 3, d);
  // The derivative by U is gathered apart in W because U depends on both amplitudes. By T2 it has
  // slope 1, so W goes into G2 unchanged. By T1 the product -1/3 T1 T1 gives 2 times -1/3, so W
  // goes into G1 contracted with T1 at -2/3. Both bilinear calls must have added to W before
  // either use.
  vec_fill(W, M, 0.0);
  so_sd_bilinear_terms_vvoo(G1, W, T1, U, Z1, b.V, 1.0, d);
  so_sd_bilinear_terms_full(G1, W, T1, U, Z2, b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
  vec_axpy(G2, W, M, 1.0);
  so_vo_add_vvoo_times_vo(G1, T1, W, -2.0 / 3, d);
  // T2 stands twice in the quadratic term, so its derivative has two parts, with V and Z2
  // exchanging places and T2 taking the slot of the integrals.
  so_t2_residual_quadratic(G2, b.V, Z2, T2, 1.0, d);
  so_t2_residual_quadratic(G2, Z2, b.V, T2, 1.0, d);
  // The quartic correction contains T1 but no T2, so it contributes to G1 alone.
  so_vo_add_vo_vo_vvoo_vvoo(G1, T1, T1, Z2, b.V, -1.0 / 3, d);
  so_vo_add_vo_vo_vvoo_vvoo(G1, T1, T1, b.V, Z2, -1.0 / 3, d);
  vec_axpy(G1, Z1, K, -E);
  vec_axpy(G2, Z2, M, -E);
}

void so_ccsd_2_response_run(const so_call& c) {
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 K = d.vo(), M = d.vvoo();
  constexpr int kPasses = 128;
  std::printf("\n CCSD:\n");
  std::fflush(stdout);
  so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  MemDoubles T1(K), T2(M), Z1(K), Z2(M), G1(K), G2(M), W(M), U(M);
  // Needs the records written by so_ccsd_2_run, with the singles product already inside T2; the
  // energy on the following line has no separate singles-pair term and would be wrong for the
  // other arrangement.
  rec_read_as(r.Tvo, T1.data(), K);
  rec_read_as(r.Tvvoo, T2.data(), M);
  const double E = vec_dot(b.Fvo, T1.data(), K) + vec_dot(b.V, T2.data(), M) / 4;
  const double norm = vec_dot(T1.data(), T1.data(), K) + vec_dot(T2.data(), T2.data(), M) / 4;
  // Starts from Z = T / (1 + <T, T>), which satisfies Z = (1 - ZT) T. With a norm of 0.25 the
  // scale is 0.8, ZT is 0.2 and 1 - ZT is again 0.8.
  vec_copy(Z1.data(), T1.data(), K);
  vec_scale(Z1.data(), K, 1.0 / (norm + 1.0));
  vec_copy(Z2.data(), T2.data(), M);
  vec_scale(Z2.data(), M, 1.0 / (norm + 1.0));
  double ZT = 0.0, G = 0.0;
  bool converged = false;
  so_diis diis(K + M);
  for (int pass = 0; pass < kPasses; ++pass) {
    // Recomputed at the top of each pass, so after the break ZT belongs to the final Z; the
    // densities below rely on that.
    ZT = vec_dot(Z1.data(), T1.data(), K) + vec_dot(Z2.data(), T2.data(), M) / 4;
    so_ccsd_2_left_residual(G1.data(), G2.data(), Z1.data(), Z2.data(), T1.data(), T2.data(), E,
                            b, U.data(), W.data(), d);
    G = std::sqrt(vec_dot(G1.data(), G1.data(), K) + vec_dot(G2.data(), G2.data(), M) / 4);
    std::printf(" ZT=%16.12lf G =%12.8lf\n", ZT, G);
    std::fflush(stdout);
    if (G <= 1e-10) {
      converged = true;
      break;
    }
    diis.extrapolate({{Z1.data(), G1.data(), K, 1.0}, {Z2.data(), G2.data(), M, 0.25}});
    so_t1_update_denominators(Z1.data(), G1.data(), b.Foo, b.Fvv, 0.0, d);
    so_t2_update_denominators(Z2.data(), G2.data(), b.Foo, b.Fvv, 0.0, d);
  }
  if (!converged)
    run_stop_not_converged("CCSD left-vector equations", kPasses, "passes",
                           "a fixed limit of the S_ family", G);
  rec_write_as(r.Zvo, Z1.data(), K);
  rec_write_as(r.Zvvoo, Z2.data(), M);

  // The densities, each the derivative of the energy by the block of the
  // same letters.
  MemDoubles Doo(d.oo()), Dvo(K), Dvv(d.vv()), Poooo(d.oooo()), Pvooo(d.vooo()), Pvvoo(M),
      Pvovo(M), Pvvvo(d.vvvo()), Pvvvv(d.vvvv());
  // This order is shared by sizes, names and blocks9 and must change in all four together. Entries
  // 5 and 6 (vvoo and vovo) have equal length, so swapping them in one table would go unnoticed by
  // the sizes.
  double* dens[9] = {Doo.data(),   Dvo.data(),   Dvv.data(),   Poooo.data(), Pvooo.data(),
                     Pvvoo.data(), Pvovo.data(), Pvvvo.data(), Pvvvv.data()};
  const i64 sizes[9] = {d.oo(), K, d.vv(), d.oooo(), d.vooo(), M, M, d.vvvo(), d.vvvv()};
  // The kernels below add their parts, and several blocks, Dvo among them, receive more than one.
  for (int k = 0; k < 9; ++k) vec_fill(dens[k], sizes[k], 0.0);
  // The derivative of E + <Z, residual> by Fvo is T1 from the energy, Z1 from the source and -ZT
  // T1 from the unlinked term. Pvvoo follows the same pattern with the doubles weight 1/4 built
  // in.
  vec_axpy(Dvo.data(), Z1.data(), K, 1.0);
  vec_axpy(Dvo.data(), T1.data(), K, 1.0 - ZT);
  vec_axpy(Pvvoo.data(), Z2.data(), M, 0.25);
  vec_axpy(Pvvoo.data(), T2.data(), M, 0.25 * (1.0 - ZT));
  so_density_from_singles(Z1.data(), T1.data(), Doo.data(), Dvv.data(), Pvovo.data(), d);
  // Called twice with the roles exchanged: left singles with the doubles amplitudes, then the
  // singles amplitudes with the left doubles.
  so_density_vo_vooo_vvvo_from_sd(Z1.data(), T2.data(), Dvo.data(), Pvooo.data(), Pvvvo.data(),
                                  d);
  so_density_vo_vooo_vvvo_from_sd(T1.data(), Z2.data(), Dvo.data(), Pvooo.data(), Pvvvo.data(),
                                  d);
  so_density_from_doubles(Z2.data(), T2.data(), Doo.data(), Dvv.data(), Poooo.data(),
                          Pvovo.data(), Pvvvv.data(), d);
  vec_copy(U.data(), T2.data(), M);
  so_vvoo_add_vo_outer(U.data(), T1.data(), T1.data(), -1.0 / 3, d);
  so_density_vvoo_from_singles(Z1.data(), T1.data(), U.data(), Pvvoo.data(), 1.0, d);
  so_density_vo_vooo_vvvo(Z2.data(), T1.data(), U.data(), Dvo.data(), Pvooo.data(),
                          Pvvvo.data(), 1.0, d);
  // G2 is no longer needed as a residual and serves as scratch. Z2 takes the slot of V in the
  // quadratic and quartic kernels, which turns their contraction with Z2 into a coefficient of V;
  // the 0.25 is the doubles weight of that contraction.
  vec_fill(G2.data(), M, 0.0);
  so_t2_residual_quadratic(G2.data(), T2.data(), T2.data(), Z2.data(), 1.0, d);
  so_t2_residual_t1_quartic(G2.data(), T1.data(), T1.data(), Z2.data(), -1.0 / 12, d);
  vec_axpy(Pvvoo.data(), G2.data(), M, 0.25);
  const record_name<double> names[9] = {r.Doo,   r.Dvo,   r.Dvv,   r.Poooo, r.Pvooo,
                                        r.Pvvoo, r.Pvovo, r.Pvvvo, r.Pvvvv};
  for (int k = 0; k < 9; ++k) rec_write_as(names[k], dens[k], sizes[k]);
  const double* blocks9[9] = {b.Foo, b.Fvo, b.Fvv, b.Roooo, b.Rvooo, b.V, b.Rvovo, b.Rvvvo,
                              b.Rvvvv};
  double HD = 0.0;
  // Plain dot products suffice because the weights are already inside the densities. The sum
  // equals E + <Z, residual>, and the residual vanishes at converged T, so agreement with the
  // energy tests how the densities are put together rather than how well Z has converged.
  for (int k = 0; k < 9; ++k) HD += vec_dot(blocks9[k], dens[k], sizes[k]);
  std::printf(" HD=%16.12lf\n", HD);
  print_block_ccsd_2("Doo:", Doo.data(), d.no, d.no);
  print_block_ccsd_2("Dvv:", Dvv.data(), d.nv, d.nv);
}

} // namespace talvero

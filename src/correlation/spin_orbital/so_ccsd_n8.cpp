// Spin-orbital CCSD equations with the products of amplitudes formed through
// stored triples and quadruples arrays (the coefficients of the exponential
// in intermediate normalisation, with the doubles holding t2 + T1^T1): one
// amplitude pass and one pass of the left vector from the first-order
// amplitudes, the analytic one- and two-particle densities and, for the
// vo, vooo, vvvo and vvoo blocks, the same densities again from unit
// perturbations of the non-linear residual terms.
#include "correlation/spin_orbital/so_ccsd.hpp"

#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"
#include "correlation/spin_orbital/so_triples_spin.hpp"
#include "correlation/spin_orbital/so_triples_storage.hpp"
#include "correlation/spin_orbital/so_packed_triples.hpp"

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

double weighted_ccsd_n8(const double* X1, const double* X2, const double* Y1, const double* Y2,
                so_dims d) {
  return vec_dot(X1, Y1, d.vo()) + vec_dot(X2, Y2, d.vvoo()) / 4;
}

void print_block_ccsd_n8(const char* label, const double* X, i64 rows, i64 cols) {
  std::printf("%s\n", label);
  if (rows > 0 && cols > 0) out_print_matrix(X, int(rows), int(cols), 0);
  std::fflush(stdout);
}

// Decides only whether the single pass applies its Jacobi update.
constexpr double kThresholdCcsdN8 = 1e-6;

} // namespace

namespace {

template <class Target>
void vo_vvoo_product_into(Target T3, const double* S, const double* D, double x, so_dims d) {
  const so_index ix(d);
  // With every operand conserving spin exactly, a tuple that does not
  // conserve spin takes nothing and keeps its (zero) elements.
  const bool spin = so_spin_exact_all({{S, "vo"}, {D, "vvoo"}}, d) && T3.spin_exact(d);
  // Zeros at a repeated index, then the tuples without one.
  T3.zero_repeated(d);
  so_for_distinct_tuples(d, spin, [&](int a, int b, int c, int i, int j, int k) {
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    // The nine cyclic images of S(a,i) D(b,c,j,k).
    double s = 0.0;
    for (int p = 0; p < 3; ++p) {
      const int a1 = v[p], b1 = v[(p + 1) % 3], c1 = v[(p + 2) % 3];
      for (int q = 0; q < 3; ++q) {
        const int i1 = o[q], j1 = o[(q + 1) % 3], k1 = o[(q + 2) % 3];
        s += S[ix.vo(a1, i1)] * D[ix.vvoo(b1, c1, j1, k1)];
      }
    }
    T3.put(a, b, c, i, j, k, T3.get(a, b, c, i, j, k) + x * s);
  });
}

} // namespace

void so_vvvooo_add_scaled_vo_vvoo_product(double* T3, const double* S, const double* D,
                                          double x, so_dims d) {
  vo_vvoo_product_into(so_t3_full_target(T3, d), S, D, x, d);
}

void so_t3_packed_add_scaled_vo_vvoo_product(double* T3, const double* S, const double* D,
                                             double x, so_dims d) {
  vo_vvoo_product_into(so_t3_packed_target(T3, d), S, D, x, d);
}

void so_ccsd_n8_residual(double* E, double* U1, double* U2, const double* T1, const double* T2,
                         const so_blocks_view& b, const so_n8_work& w, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  vec_fill(w.X2, M, 0.0);
  so_vvoo_add_vo_outer(w.X2, T1, T1, 0.5, d);
  vec_fill(w.T3, K * K * K, 0.0);
  so_vvvooo_add_scaled_vo_vvoo_product(w.T3, T1, T2, 1.0, d);
  so_vvvooo_add_scaled_vo_vvoo_product(w.T3, T1, w.X2, -2.0 / 3, d);
  vec_fill(w.T4, M * M, 0.0);
  so_t4_add_scaled_t2_t2_product(w.T4, T2, T2, 0.5, d);
  so_t4_add_scaled_t2_t2_product(w.T4, w.X2, w.X2, -1.0 / 3, d);
  vec_copy(U1, b.Fvo, K);
  vec_copy(U2, b.V, M);
  so_add_sd_linear_terms(U1, U2, T1, T2, b, d);
  so_t1_residual_from_t3(U1, w.T3, b.V, d);
  so_t2_residual_from_t3(U2, w.T3, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_from_t4(U2, w.T4, b.V, d);
  const double tau = weighted_ccsd_n8(T1, T2, T1, T2, d);
  *E = (vec_dot(b.Fvo, T1, K) + vec_dot(b.V, T2, M) / 4 + weighted_ccsd_n8(U1, U2, T1, T2, d)) /
       (1.0 + tau);
}

namespace {

// The Fock and integral blocks the driver reads, with a density block of
// the same shape after each.
struct N8Blocks {
  so_loaded_blocks in;
  MemDoubles Doo, Dvo, Dvv, Poooo, Pvooo, Pvvoo, Pvovo, Pvvvo, Pvvvv;
  explicit N8Blocks(const so_call& c)
      : in(c), Doo(c.dims.oo()), Dvo(c.dims.vo()), Dvv(c.dims.vv()), Poooo(c.dims.oooo()),
        Pvooo(c.dims.vooo()), Pvvoo(c.dims.vvoo()), Pvovo(c.dims.vvoo()),
        Pvvvo(c.dims.vvvo()), Pvvvv(c.dims.vvvv()) {}
};

// The single amplitude pass: the quotient energy at the first-order
// amplitudes, then their Jacobi update unless the residual already meets
// the threshold.
double n8_amplitude_pass(const so_blocks_view& b, const so_n8_work& w, double* T1, double* T2,
                         double* U1, double* U2, double* tau, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  double E = 0.0;
  so_ccsd_n8_residual(&E, U1, U2, T1, T2, b, w, d);
  *tau = weighted_ccsd_n8(T1, T2, T1, T2, d);
  vec_axpy(U1, T1, K, -E);
  vec_axpy(U2, T2, M, -E);
  const double g1 = vec_dot(U1, U1, K), g2 = vec_dot(U2, U2, M) / 4;
  std::printf(" E =%12.8lf, T1=%10.8lf,T2=%10.8lf, G1=%10.8lf,G2=%10.8lf\n", E,
              std::sqrt(vec_dot(T1, T1, K)), std::sqrt(vec_dot(T2, T2, M) / 4), std::sqrt(g1),
              std::sqrt(g2));
  std::printf(" E above is one amplitude pass, not a converged CCSD energy: it is not"
              " stored\n");
  std::fflush(stdout);
  if (std::sqrt(g1 + g2) > kThresholdCcsdN8) {
    so_t1_update_denominators(T1, U1, b.Foo, b.Fvv, 0.0, d);
    so_t2_update_denominators(T2, U2, b.Foo, b.Fvv, 0.0, d);
  }
  return E;
}

// The single pass of the left vector, as the amplitude pass.
void n8_left_pass(const so_blocks_view& b, const so_n8_work& w, double E, const double* T1,
                  const double* T2, double* Z1, double* Z2, double* U1, double* U2, double* W2,
                  so_dims d) {
  so_ccsd_2_left_residual(U1, U2, Z1, Z2, T1, T2, E, b, w.X2, W2, d);
  const double G = std::sqrt(weighted_ccsd_n8(U1, U2, U1, U2, d));
  std::printf(" G =%12.8lf\n", G);
  std::fflush(stdout);
  if (G <= kThresholdCcsdN8) return;
  so_t1_update_denominators(Z1, U1, b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(Z2, U2, b.Foo, b.Fvv, 0.0, d);
}

// P(A) = 1/2 (P(A) - P(B)), P(B) = -P(A) for the element pair A, B.
void antisymmetrize_pair(double* P, i64 A, i64 B) {
  P[A] = 0.5 * (P[A] - P[B]);
  P[B] = -P[A];
}

} // namespace

void so_ccsd_n8_run(const so_call& c) {
  const so_dims d = c.dims;
  const int no = d.no, nv = d.nv;
  const i64 K = d.vo(), M = d.vvoo();
  const so_index ix(d);
  std::printf("\n CCSD:\n");
  std::fflush(stdout);
  N8Blocks blocks(c);
  const so_blocks_view b = blocks.in.view();
  MemDoubles T1(K), T2(M), Z1(K), Z2(M), U1(K), U2(M), W2(M), X2(M), T3(K * K * K), T4(M * M);
  const so_n8_work w{X2.data(), T3.data(), T4.data()};
  vec_fill(T1.data(), K, 0.0);
  vec_fill(T2.data(), M, 0.0);
  so_t1_update_denominators(T1.data(), b.Fvo, b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(T2.data(), b.V, b.Foo, b.Fvv, 0.0, d);
  {
    const double e1 = vec_dot(b.Fvo, T1.data(), K), e2 = vec_dot(b.V, T2.data(), M) / 4;
    const double t1 = vec_dot(T1.data(), T1.data(), K), t2 = vec_dot(T2.data(), T2.data(), M) / 4;
    std::printf(" E1=%12.8lf, T1=%12.8lf\n", e1, std::sqrt(t1));
    std::printf(" E2=%12.8lf, T2=%12.8lf\n", e2, std::sqrt(t2));
    std::printf(" E =%12.8lf, T =%12.8lf\n", e1 + e2, std::sqrt(t1 + t2));
    std::fflush(stdout);
  }
  double tau = 0.0;
  const double E =
      n8_amplitude_pass(b, w, T1.data(), T2.data(), U1.data(), U2.data(), &tau, d);

  vec_copy(Z1.data(), T1.data(), K);
  vec_scale(Z1.data(), K, 1.0 / (1.0 + tau));
  vec_copy(Z2.data(), T2.data(), M);
  vec_scale(Z2.data(), M, 1.0 / (1.0 + tau));
  n8_left_pass(b, w, E, T1.data(), T2.data(), Z1.data(), Z2.data(), U1.data(), U2.data(),
                 W2.data(), d);

  // Analytic densities.
  double *Doo = blocks.Doo.data(), *Dvo = blocks.Dvo.data(), *Dvv = blocks.Dvv.data(),
         *Pvooo = blocks.Pvooo.data(), *Pvvoo = blocks.Pvvoo.data(),
         *Pvvvo = blocks.Pvvvo.data();
  vec_fill(Doo, d.oo(), 0.0);
  vec_fill(Dvv, d.vv(), 0.0);
  vec_fill(blocks.Poooo.data(), d.oooo(), 0.0);
  vec_fill(blocks.Pvovo.data(), M, 0.0);
  vec_fill(blocks.Pvvvv.data(), d.vvvv(), 0.0);
  so_density_from_singles(Z1.data(), T1.data(), Doo, Dvv, blocks.Pvovo.data(), d);
  so_density_from_doubles(Z2.data(), T2.data(), Doo, Dvv, blocks.Poooo.data(),
                          blocks.Pvovo.data(), blocks.Pvvvv.data(), d);
  print_block_ccsd_n8("Doo:", Doo, no, no);
  print_block_ccsd_n8("Dvv:", Dvv, nv, nv);
  vec_fill(Dvo, K, 0.0);
  vec_fill(Pvooo, d.vooo(), 0.0);
  vec_fill(Pvvoo, M, 0.0);
  vec_fill(Pvvvo, d.vvvo(), 0.0);
  so_density_vo_vooo_vvvo(Z2.data(), T1.data(), T2.data(), Dvo, Pvooo, Pvvvo, 1.0, d);
  so_density_vvoo_from_singles(Z1.data(), T1.data(), T2.data(), Pvvoo, 1.0, d);

  // The same blocks from unit perturbations of the non-linear terms: the
  // work copies of Fvo, Rvooo, V and Rvvvo hold one 1 at a time.
  double *Fvo = blocks.in.Fvo.data(), *Rvooo = blocks.in.Rvooo.data(),
         *V = blocks.in.Rvvoo.data(), *Rvvvo = blocks.in.Rvvvo.data();
  vec_fill(Fvo, K, 0.0);
  vec_fill(Rvooo, d.vooo(), 0.0);
  vec_fill(V, M, 0.0);
  vec_fill(Rvvvo, d.vvvo(), 0.0);
  auto doubles_probe = [&](double* block, double* density, i64 n) {
    for (i64 e = 0; e < n; ++e) {
      block[e] = 1.0;
      vec_fill(U2.data(), M, 0.0);
      so_t2_residual_t1_nonlinear(U2.data(), T1.data(), T2.data(), Fvo, Rvooo, Rvvvo, 1.0, d);
      density[e] = vec_dot(U2.data(), Z2.data(), M) / 4;
      block[e] = 0.0;
    }
  };
  print_block_ccsd_n8("Dvo:", Dvo, nv, no);
  doubles_probe(Fvo, Dvo, K);
  print_block_ccsd_n8("Dvo:", Dvo, nv, no);

  print_block_ccsd_n8("Pvooo:", Pvooo, K, d.oo());
  doubles_probe(Rvooo, Pvooo, d.vooo());
  print_block_ccsd_n8("Pvooo:", Pvooo, K, d.oo());
  for (int l = 0; l < no; ++l)
    for (int k = 0; k <= l; ++k)
      for (int j = 0; j < no; ++j)
        for (int a = 0; a < nv; ++a)
          antisymmetrize_pair(Pvooo, ix.vooo(a, j, k, l), ix.vooo(a, j, l, k));
  print_block_ccsd_n8("Pvooo:", Pvooo, K, d.oo());

  print_block_ccsd_n8("Pvvvo:", Pvvvo, d.vv(), K);
  doubles_probe(Rvvvo, Pvvvo, d.vvvo());
  print_block_ccsd_n8("Pvvvo:", Pvvvo, d.vv(), K);
  for (int m = 0; m < no; ++m)
    for (int c2 = 0; c2 < nv; ++c2)
      for (int b2 = 0; b2 < nv; ++b2)
        for (int a = 0; a < nv; ++a)
          antisymmetrize_pair(Pvvvo, ix.vvvo(a, b2, c2, m), ix.vvvo(b2, a, c2, m));
  print_block_ccsd_n8("Pvvvo:", Pvvvo, d.vv(), K);

  print_block_ccsd_n8("Pvvoo:", Pvvoo, d.vv(), d.oo());
  for (i64 e = 0; e < M; ++e) {
    V[e] = 1.0;
    vec_fill(U1.data(), K, 0.0);
    so_t1_residual_nonlinear(U1.data(), T1.data(), T2.data(), V, 1.0, d);
    Pvvoo[e] = vec_dot(U1.data(), Z1.data(), K);
    V[e] = 0.0;
  }
  print_block_ccsd_n8("Pvvoo:", Pvvoo, d.vv(), d.oo());
  for (int l = 0; l < no; ++l)
    for (int k = 0; k <= l; ++k)
      for (int b2 = 0; b2 < nv; ++b2)
        for (int a = 0; a <= b2; ++a) {
          const i64 p = ix.vvoo(a, b2, k, l);
          const double v = 0.25 * (Pvvoo[p] - Pvvoo[ix.vvoo(b2, a, k, l)] -
                                   Pvvoo[ix.vvoo(a, b2, l, k)] + Pvvoo[ix.vvoo(b2, a, l, k)]);
          Pvvoo[p] = v;
          Pvvoo[ix.vvoo(b2, a, k, l)] = -v;
          Pvvoo[ix.vvoo(a, b2, l, k)] = -v;
          Pvvoo[ix.vvoo(b2, a, l, k)] = v;
        }
  print_block_ccsd_n8("Pvvoo:", Pvvoo, d.vv(), d.oo());
}

} // namespace talvero

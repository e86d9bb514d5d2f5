// CIS+SD states of the spin-orbital family: the reference determinant and
// the NE - 1 lowest CIS states Phi_k, each dressed with a number, a singles
// and a doubles operator, Psi = sum_k (c_k + S_k + D_k) Phi_k. The space
// reaches triples (D_k on a CIS state) and its basis is not orthogonal: the
// states solve H y = E S y in a growing subspace. CISSD forms the triples
// parts through factorised kernels, CISSD_N8 through one stored triples
// array per trial vector, CISSD1 one state per reference state. Energies
// are relative to the reference determinant.
#include "correlation/spin_orbital/so_ci_products.hpp"

#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using vec = std::vector<double>;

constexpr double kCorrection = 1e-5;
// Overlap eigenvalues below this fraction of the largest are dropped
// (linearly dependent subspace directions).
constexpr double kOverlapDropCissd = 1e-10;

vec zeros_cissd(i64 n) { return vec(static_cast<std::size_t>(n), 0.0); }

enum class cissd_form { factorised, stored_triples, one_state };

struct cissd_space {
  so_dims d;
  i64 N1, N2, N3;
  int NB;   // blocks per coefficient vector
  i64 L;    // NB (1 + N1 + N2)
  std::vector<double> r0;
  vec R;    // N1 per reference state
  cissd_space(so_dims dims, int blocks)
      : d(dims), N1(dims.vo()), N2(dims.vvoo()), N3(N1 * N1 * N1), NB(blocks),
        L(i64(blocks) * (1 + N1 + N2)) {}
  double* c(double* x, int k) const { return x + k; }
  double* S(double* x, int k) const { return x + NB + N1 * k; }
  double* D(double* x, int k) const { return x + NB + N1 * NB + N2 * k; }
  const double* S(const double* x, int k) const { return x + NB + N1 * k; }
  const double* D(const double* x, int k) const { return x + NB + N1 * NB + N2 * k; }
  double dot(const double* x, const double* y) const {
    const i64 head = NB + N1 * NB;
    return vec_dot(x, y, head) + 0.25 * vec_dot(x + head, y + head, N2 * NB);
  }
};

// An expanded vector (levels 0..3, triples empty when not stored).
struct expanded {
  vec x;
  i64 N1, N2;
  expanded(i64 n1, i64 n2, i64 n3) : x(zeros_cissd(1 + n1 + n2 + n3)), N1(n1), N2(n2) {}
  double* v0() { return x.data(); }
  double* vS() { return x.data() + 1; }
  double* vD() { return x.data() + 1 + N1; }
  double* vT() { return x.data() + 1 + N1 + N2; }
  void clear() { std::fill(x.begin(), x.end(), 0.0); }
};

// Block k of x (reference state k) expanded: levels 0..2 into v, the
// triples R_k ^ D_k into v.vT when stored.
void expand_block(expanded& v, const double* x, int k, int state, const cissd_space& s,
                  bool triples) {
  const double r0 = s.r0[std::size_t(state)];
  const double* Rk = s.R.data() + s.N1 * state;
  const double ck = x[k];
  v.v0()[0] += r0 * ck;
  vec_axpy(v.vS(), Rk, s.N1, ck);
  vec_axpy(v.vS(), s.S(x, k), s.N1, r0);
  vec_axpy(v.vD(), s.D(x, k), s.N2, r0);
  so_vvoo_add_vo_outer(v.vD(), Rk, s.S(x, k), 1.0, s.d);
  if (triples) so_vvvooo_add_scaled_vo_vvoo_product(v.vT(), Rk, s.D(x, k), 1.0, s.d);
}

// H on levels 0..2 of v into w (and the triples of H v with stored triples).
void apply_h(expanded& w, expanded& v, const so_blocks_view& b, so_dims d, bool triples) {
  const i64 N1 = v.N1, N2 = v.N2;
  w.clear();
  w.v0()[0] = vec_dot(b.Fvo, v.vS(), N1) + 0.25 * vec_dot(b.V, v.vD(), N2);
  vec_axpy(w.vS(), b.Fvo, N1, v.v0()[0]);
  vec_axpy(w.vD(), b.V, N2, v.v0()[0]);
  so_t1_residual_t1_linear(w.vS(), v.vS(), b.Foo, b.Fvv, b.Rvovo, d);
  so_t1_residual_from_t2(w.vS(), v.vD(), b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_from_t1(w.vD(), v.vS(), b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_t2_linear(w.vD(), v.vD(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  if (!triples) return;
  so_t1_residual_from_t3(w.vS(), v.vT(), b.V, d);
  so_t2_residual_from_t3(w.vD(), v.vT(), b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_vvvooo_add_vo_vvoo_product(w.vT(), v.vS(), b.V, d);
  so_t3_residual_from_t2(w.vT(), v.vD(), b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t3_residual_t3_linear(w.vT(), v.vT(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
}

// The projection of levels 0..2 (and the stored triples) of u onto block l.
void project_block(double* out, expanded& u, int l, int state, const cissd_space& s,
                   bool triples) {
  const double r0 = s.r0[std::size_t(state)];
  const double* Rl = s.R.data() + s.N1 * state;
  out[l] += r0 * u.v0()[0] + vec_dot(Rl, u.vS(), s.N1);
  double* Sl = s.S(out, l);
  double* Dl = s.D(out, l);
  vec_axpy(Sl, u.vS(), s.N1, r0);
  so_vo_add_vvoo_times_vo(Sl, Rl, u.vD(), 1.0, s.d);
  vec_axpy(Dl, u.vD(), s.N2, r0);
  if (triples) so_vvoo_add_vvvooo_times_vo(Dl, Rl, u.vT(), 1.0, s.d);
}

struct images_work {
  expanded v, w;
  vec s1, z2;
  images_work(const cissd_space& s, bool triples)
      : v(s.N1, s.N2, triples ? s.N3 : 0), w(s.N1, s.N2, triples ? s.N3 : 0), s1(zeros_cissd(s.N1)),
        z2(zeros_cissd(s.N2)) {}
};

// Overlap image I and Hamiltonian image Y of the coefficient vector x; the
// blocks stand for the reference states first, first + 1, ...
void images_cissd(double* I, double* Y, const double* x, const cissd_space& s, int first,
            const so_blocks_view& b, cissd_form form, images_work& wk) {
  std::fill(I, I + s.L, 0.0);
  std::fill(Y, Y + s.L, 0.0);
  const so_dims d = s.d;
  if (form == cissd_form::stored_triples) {
    wk.v.clear();
    for (int k = 0; k < s.NB; ++k) expand_block(wk.v, x, k, first + k, s, true);
    apply_h(wk.w, wk.v, b, d, true);
    const i64 n = i64(wk.v.x.size());
    const double tt = wk.v.v0()[0] * wk.v.v0()[0] + vec_dot(wk.v.vS(), wk.v.vS(), s.N1) +
                      0.25 * vec_dot(wk.v.vD(), wk.v.vD(), s.N2) +
                      vec_dot(wk.v.vT(), wk.v.vT(), n - 1 - s.N1 - s.N2) / 36;
    const double tg = wk.v.v0()[0] * wk.w.v0()[0] + vec_dot(wk.v.vS(), wk.w.vS(), s.N1) +
                      0.25 * vec_dot(wk.v.vD(), wk.w.vD(), s.N2) +
                      vec_dot(wk.v.vT(), wk.w.vT(), n - 1 - s.N1 - s.N2) / 36;
    std::printf(" TT=%12.8lf TG=%12.8lf\n", tt, tg);
    std::fflush(stdout);
    for (int l = 0; l < s.NB; ++l) {
      project_block(I, wk.v, l, first + l, s, true);
      project_block(Y, wk.w, l, first + l, s, true);
    }
    return;
  }
  for (int k = 0; k < s.NB; ++k) {
    const int sk = first + k;
    const double* Rk = s.R.data() + s.N1 * sk;
    const double* Dk = s.D(x, k);
    wk.v.clear();
    expand_block(wk.v, x, k, sk, s, false);
    apply_h(wk.w, wk.v, b, d, false);
    // The triples R_k ^ D_k reach the singles and doubles of H v.
    so_t1_residual_nonlinear(wk.w.vS(), Rk, Dk, b.V, 1.0, d);
    so_t2_residual_t1_nonlinear(wk.w.vD(), Rk, Dk, b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
    for (int l = 0; l < s.NB; ++l) {
      const int sl = first + l;
      const double* Rl = s.R.data() + s.N1 * sl;
      project_block(I, wk.v, l, sl, s, false);
      std::fill(wk.s1.begin(), wk.s1.end(), 0.0);
      so_sd_products_vvoo(wk.s1.data(), s.D(I, l), Rl, wk.z2.data(), Rk, Dk, d);
      project_block(Y, wk.w, l, sl, s, false);
      std::fill(wk.s1.begin(), wk.s1.end(), 0.0);
      double* YD = s.D(Y, l);
      so_sd_bilinear_terms_vvoo(wk.s1.data(), YD, Rl, wk.z2.data(), wk.v.vS(), b.V, 1.0, d);
      so_sd_bilinear_terms_full(wk.s1.data(), YD, Rl, wk.z2.data(), wk.v.vD(), b.Fvo, b.Rvooo,
                                b.Rvvvo, 1.0, d);
      so_sd_products_all_blocks(wk.s1.data(), YD, Rl, wk.z2.data(), Rk, Dk, b.Foo, b.Fvv,
                                b.Roooo, b.Rvovo, b.Rvvvv, d);
    }
  }
}

// The generalised eigenproblem of the packed S and H of order n by
// canonical orthogonalisation, small overlap eigenvalues dropped: E
// ascending, eigenvector j as coefficients over the subspace in row j of U
// (n long, unit S-norm). Returns the number of roots kept.
int solve_generalised(const vec& S, const vec& H, int n, vec& U, vec& E, const char* name) {
  vec P(S), Us = zeros_cissd(i64(n) * n), s = zeros_cissd(n);
  eig_sym(P.data(), Us.data(), s.data(), n);
  const double top = *std::max_element(s.begin(), s.end());
  std::vector<int> kept;
  for (int k = 0; k < n; ++k)
    if (s[std::size_t(k)] > kOverlapDropCissd * top) kept.push_back(k);
  const int m = int(kept.size());
  if (m < n)
    std::printf(" %s: %d of the %d subspace directions have overlap eigenvalues below %.0le of"
                " the largest and are dropped\n",
                name, n - m, n, kOverlapDropCissd);
  auto h = [&](int i, int j) {
    return i >= j ? H[std::size_t(i * (i + 1) / 2 + j)] : H[std::size_t(j * (j + 1) / 2 + i)];
  };
  vec Z = zeros_cissd(i64(n) * m);
  for (int q = 0; q < m; ++q) {
    const int k = kept[std::size_t(q)];
    for (int i = 0; i < n; ++i)
      Z[std::size_t(i + n * q)] = Us[std::size_t(i + n * k)] / std::sqrt(s[std::size_t(k)]);
  }
  vec Hp;
  for (int p = 0; p < m; ++p)
    for (int q = 0; q <= p; ++q) {
      double v = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          v += Z[std::size_t(i + n * p)] * h(i, j) * Z[std::size_t(j + n * q)];
      Hp.push_back(v);
    }
  vec Uh = zeros_cissd(i64(m) * m);
  E.assign(std::size_t(std::max(m, 1)), 0.0);
  eig_sym(Hp.data(), Uh.data(), E.data(), m);
  U.assign(std::size_t(n) * std::size_t(std::max(m, 1)), 0.0);
  for (int r = 0; r < m; ++r)
    for (int q = 0; q < m; ++q)
      vec_axpy(U.data() + i64(n) * r, Z.data() + i64(n) * q, n, Uh[std::size_t(q + m * r)]);
  return m;
}

// The CIS states (packed matrix A of order N1), each with a definite change
// of the spin projection. The matrix couples no two excitations of
// different changes (alpha to alpha or beta to beta, alpha to beta, beta to
// alpha), and each of the three blocks is diagonalised alone: one
// diagonalisation of the whole matrix returns the components of a triplet
// (or any set degenerate across the blocks) as arbitrary mixtures, and the
// space dressed on such a mixture holds the correlated state once for each
// component, nearly degenerate, so that the followed root of CISSD1 swaps
// among them and the subspace fills before it converges (formaldehyde and
// C2, STO-3G, three states). Energies ascending, vector k in row k of U;
// equal energies in the order no change, alpha to beta, beta to alpha.
void cis_states_by_spin(const vec& A, vec& U, vec& e, so_dims d) {
  const int n = int(d.vo());
  const so_index ix(d);
  // 0: no change (or spins unknown), 1: alpha to beta, 2: beta to alpha.
  auto block = [&](int a, int i) {
    if (d.noa < 0 || d.nva < 0) return 0;
    const bool va = a < d.nva, oa = i < d.noa;
    return va == oa ? 0 : oa ? 1 : 2;
  };
  struct state {
    double e;
    int block;
    vec x;
  };
  std::vector<state> states;
  for (int c = 0; c < 3; ++c) {
    std::vector<i64> at;
    for (int i = 0; i < d.no; ++i)
      for (int a = 0; a < d.nv; ++a)
        if (block(a, i) == c) at.push_back(ix.vo(a, i));
    const int m = int(at.size());
    if (m == 0) continue;
    vec B = zeros_cissd(i64(m) * (m + 1) / 2), V = zeros_cissd(i64(m) * m), w = zeros_cissd(m);
    for (int p = 0; p < m; ++p)
      for (int q = 0; q <= p; ++q) {
        const i64 x = std::max(at[std::size_t(p)], at[std::size_t(q)]);
        const i64 y = std::min(at[std::size_t(p)], at[std::size_t(q)]);
        B[std::size_t(p * (p + 1) / 2 + q)] = A[std::size_t(x * (x + 1) / 2 + y)];
      }
    eig_sym(B.data(), V.data(), w.data(), m);
    for (int k = 0; k < m; ++k) {
      vec x = zeros_cissd(n);
      for (int p = 0; p < m; ++p)
        x[std::size_t(at[std::size_t(p)])] = V[std::size_t(i64(k) * m + p)];
      states.push_back({w[std::size_t(k)], c, std::move(x)});
    }
  }
  // Ties within the rounding of the eigenvalues go by block.
  std::stable_sort(states.begin(), states.end(), [](const state& x, const state& y) {
    if (std::abs(x.e - y.e) > 1e-10) return x.e < y.e;
    return x.block < y.block;
  });
  for (int k = 0; k < n; ++k) {
    e[std::size_t(k)] = states[std::size_t(k)].e;
    vec_copy(U.data() + i64(n) * k, states[std::size_t(k)].x.data(), n);
  }
}

void print_row_cissd(const char* label, const double* x, int m) {
  std::printf("%s\n", label);
  if (m > 0) out_print_matrix(x, 1, m, 0);
}

// The subspace iteration over coefficient vectors of s, started from the
// unit vectors c_k = 1 of its blocks; roots = the number of roots followed
// (NE, or 1 for one state). Returns the energies of the followed roots.
vec subspace_cissd(const cissd_space& s, int first, int roots, int capacity, const so_blocks_view& b,
             cissd_form form, const char* name) {
  const i64 L = s.L;
  vec X = zeros_cissd(L * capacity), Zi = zeros_cissd(L * capacity), Yi = zeros_cissd(L * capacity);
  for (int i = 0; i < s.NB; ++i) X[std::size_t(L * i + i)] = 1.0;
  int n = s.NB, fresh = 0;
  vec S, H, U, E, g = zeros_cissd(roots);
  images_work wk(s, form == cissd_form::stored_triples);
  const bool one = form == cissd_form::one_state;
  bool converged = false;
  int follow = 0;
  for (;;) {
    for (int j = fresh; j < n; ++j)
      images_cissd(Zi.data() + L * j, Yi.data() + L * j, X.data() + L * j, s, first, b,
             one ? cissd_form::factorised : form, wk);
    S.resize(std::size_t(n) * (n + 1) / 2);
    H.resize(S.size());
    for (int j = fresh; j < n; ++j)
      for (int i = 0; i <= j; ++i) {
        S[std::size_t(j * (j + 1) / 2 + i)] = s.dot(X.data() + L * i, Zi.data() + L * j);
        H[std::size_t(j * (j + 1) / 2 + i)] = s.dot(X.data() + L * i, Yi.data() + L * j);
      }
    const int m = solve_generalised(S, H, n, U, E, name);
    if (m < roots) {
      std::printf("\n %s: the subspace holds only %d independent directions for %d states\n",
                  name, m, roots);
      run_abort();
    }
    follow = 0;
    if (one) {
      // The root with the largest weight on the reference state itself.
      for (int r = 1; r < m; ++r)
        if (std::abs(U[std::size_t(n) * r]) > std::abs(U[std::size_t(n) * follow])) follow = r;
    }
    std::printf(" S:\n");
    out_print_matrix(S.data(), n, 0, 0);
    std::printf(" H:\n");
    out_print_matrix(H.data(), n, 0, 0);
    print_row_cissd(" E:", E.data(), one ? m : roots);
    std::printf(" C:\n");
    out_print_matrix(U.data(), n, one ? m : roots, 0);
    int added = 0;
    vec I = zeros_cissd(L), Y = zeros_cissd(L), r = zeros_cissd(L), dv = zeros_cissd(L);
    for (int j = 0; j < roots; ++j) {
      const int root = one ? follow : j;
      std::fill(I.begin(), I.end(), 0.0);
      std::fill(Y.begin(), Y.end(), 0.0);
      for (int q = 0; q < n; ++q) {
        const double u = U[std::size_t(n) * root + q];
        vec_axpy(I.data(), Zi.data() + L * q, L, u);
        vec_axpy(Y.data(), Yi.data() + L * q, L, u);
      }
      vec_copy(r.data(), Y.data(), L);
      vec_axpy(r.data(), I.data(), L, -E[std::size_t(root)]);
      g[std::size_t(j)] = std::sqrt(vec_dot(r.data(), r.data(), L));
      std::fill(dv.begin(), dv.end(), 0.0);
      for (int k = 0; k < s.NB; ++k) {
        so_t1_update_denominators(s.S(dv.data(), k), s.S(r.data(), k), b.Foo, b.Fvv, 0.0, s.d);
        so_t2_update_denominators(s.D(dv.data(), k), s.D(r.data(), k), b.Foo, b.Fvv, 0.0, s.d);
      }
      const double size = std::sqrt(s.dot(dv.data(), dv.data()));
      if (!(size > kCorrection) || n + added >= capacity) continue;
      vec_scale(dv.data(), L, 1.0 / size);
      vec_copy(X.data() + L * (n + added), dv.data(), L);
      ++added;
    }
    if (one)
      std::printf(" g=%12.10lf\n", g[0]);
    else
      print_row_cissd(" g:", g.data(), roots);
    std::fflush(stdout);
    if (!std::isfinite(*std::max_element(g.begin(), g.end()))) {
      std::printf("\n %s: the residual norms are not numbers\n", name);
      run_abort();
    }
    if (added == 0) {
      converged = true;
      break;
    }
    fresh = n;
    n += added;
    if (one ? n >= capacity : n + roots > capacity) break;
  }
  if (!converged) {
    std::printf(" %s: the subspace is full (%d vectors) before the corrections fall below %.0le\n",
                name, capacity, kCorrection);
    std::fflush(stdout);
    run_stop_not_converged((std::string(name) + " states").c_str(), capacity, "subspace vectors",
                           "a fixed limit of the S_ family");
  }
  vec out;
  for (int j = 0; j < roots; ++j) out.push_back(E[std::size_t(one ? follow : j)]);
  return out;
}

void run_cissd(const so_call& c, cissd_form form, const char* name) {
  const so_dims d = c.dims;
  const int NE = c.NE;
  const i64 N1 = d.vo();
  if (NE < 1 || NE > N1 + 1) {
    std::printf("\n %s: NE = %d states asked for; give 1 <= NE <= %lld (the reference and the"
                " %lld CIS states)\n",
                name, NE, static_cast<long long>(N1 + 1), static_cast<long long>(N1));
    run_abort();
  }
  const bool one = form == cissd_form::one_state;
  cissd_space s(d, one ? 1 : NE);
  std::printf(" CIS+SD : N1=%lld N2=%lld N3=%lld\n", static_cast<long long>(s.N1),
              static_cast<long long>(s.N2), static_cast<long long>(s.N3));
  std::fflush(stdout);
  const so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  vec A = zeros_cissd(N1 * (N1 + 1) / 2), Uc = zeros_cissd(N1 * N1), ec = zeros_cissd(N1);
  so_cis_matrix_packed(A.data(), b.Foo, b.Fvv, b.Rvovo, d);
  cis_states_by_spin(A, Uc, ec, d);
  if (form != cissd_form::stored_triples) {
    print_row_cissd("E1:", ec.data(), int(N1));
    std::printf("C11:\n");
    out_print_matrix(Uc.data(), int(N1), int(N1), 0);
  }
  s.r0.assign(std::size_t(NE), 0.0);
  s.r0[0] = 1.0;
  s.R = zeros_cissd(N1 * NE);
  for (int k = 1; k < NE; ++k) vec_copy(s.R.data() + N1 * k, Uc.data() + N1 * (k - 1), N1);
  if (!one) {
    subspace_cissd(s, 0, NE, 32 * NE, b, form, name);
    return;
  }
  for (int st = 0; st < NE; ++st) {
    const vec e = subspace_cissd(s, st, 1, 32, b, form, name);
    std::printf(" state %2d: E=%12.10lf\n", st, e[0]);
    std::fflush(stdout);
  }
}

} // namespace

void so_run_cissd(const so_call& c) { run_cissd(c, cissd_form::factorised, "CISSD"); }
void so_run_cissd_n8(const so_call& c) { run_cissd(c, cissd_form::stored_triples, "CISSD_N8"); }
void so_run_cissd1(const so_call& c) { run_cissd(c, cissd_form::one_state, "CISSD1"); }

} // namespace talvero

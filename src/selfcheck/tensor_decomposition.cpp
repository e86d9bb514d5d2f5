/*
 * Fits a three-index tensor by sums of outer products a x b x c in the least-squares sense, with
 * Newton steps limited by a trust radius. Both fits keep their variables in one vector, first the
 * a parts, then b, then c, and the terms routines order the gradient and the packed Hessian the
 * same way. The shared loop evaluates these, pins the scale variables, diagonalizes the Hessian
 * and steps in its eigenbasis. The rank-one fit picks its own start and subtracts its term from T;
 * the R-term fit refines the factors it is given and leaves T unchanged.
 */
#include "selfcheck/tensor_decomposition.hpp"

#include "numeric/kernels/index_search.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kTrustRadius = 0.1;
// Compared with the length of the whole step over all variables, as an absolute and not a relative
// limit.
constexpr double kStepEnd = 1e-12;
// The curvature given to a pinned variable. Its gradient is zero, so the value does not scale a
// step; it keeps the eigenvalue of that variable positive and far from zero.
constexpr double kGaugePenalty = 100000;

// Accepts the indices in either order and returns the same element: (1, 3) and (3, 1) both give 3
// * 4 / 2 + 1 = 7.
inline i64 packed(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

double dot(const double* x, const double* y, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

double half_norm2(const double* T, i64 n) {
  double s = 0;
  for (i64 p = 0; p < n; ++p) s += T[p] * T[p];
  return 0.5 * s;
}

int index_max_abs(const double* x, int n) {
  return static_cast<int>(vec_index_max_abs(x, n));
}

// Removes the scale freedom of a term: the variable v is pinned by a large
// diagonal and drops out of the gradient.
void pin_variable(double* H, double* g, int v, int m) {
  // Clears row and column v together, the diagonal included, so the diagonal has to be set
  // afterwards. The unit vector along v is then an eigenvector of H without a gradient component.
  for (int j = 0; j < m; ++j) H[packed(v, j)] = 0;
  H[packed(v, v)] = kGaugePenalty;
  g[v] = 0;
}

void print_row(const char* title, const double* x, int m) {
  if (!run_state.master) return;
  std::printf("%s\n", title);
  out_print_matrix(x, 1, m, 0);
}

// The Newton loop shared by both fits. x: the m variables; terms(f, g, H)
// evaluates at x; gauge(H, g) pins the scale variables; prepare() runs
// before each evaluation.
struct NewtonLoop {
  int m, max_iter;
  bool jacobi, verbose;
};

template <class Prepare, class Terms, class Gauge>
void newton_loop(const NewtonLoop& L, double* x, Prepare prepare, Terms terms, Gauge gauge) {
  // One block holds the packed H, the eigenvectors U and five vectors of length m; for m = 9 that
  // is 45 + 81 + 45 = 171 doubles.
  const i64 np = i64(L.m) * (L.m + 1) / 2;
  MemDoubles work(np + i64(L.m) * L.m + 5 * i64(L.m));
  double* H = work.data();
  double* U = H + np;
  double* w = U + i64(L.m) * L.m;
  double* g = w + L.m;
  double* gc = g + L.m;
  double* z = gc + L.m;
  double* d = z + L.m;
  const int m = L.m;
  for (int l = 0; l < L.max_iter; ++l) {
    // The order matters: prepare may rescale x, so it precedes the evaluation, and the gauge
    // overwrites elements of H and g that the evaluation has just filled, so it must follow it and
    // precede the diagonalization.
    prepare();
    double f = 0;
    terms(&f, g, H);
    gauge(H, g);
    if (L.jacobi)
      eig_jacobi(H, U, w, m, 0);
    else
      eig_sym(H, U, w, m);
    // Column k of U is eigenvector k, so gc = U^T g. In this basis the Hessian is diagonal, and
    // the step is found from gc and the eigenvalues alone.
    for (int k = 0; k < m; ++k) gc[k] = dot(U + i64(k) * m, g, m);
    vec_trust_step_diag(z, gc, w, nullptr, nullptr, m, kTrustRadius);
    // Back to the original variables, d = U z; U is orthogonal, so d has the length of z.
    std::fill(d, d + m, 0.0);
    for (int k = 0; k < m; ++k)
      for (int i = 0; i < m; ++i) d[i] += U[i64(k) * m + i] * z[k];
    if (L.verbose) {
      print_row("h:", w, m);
      print_row("gc:", gc, m);
      print_row("dc:", z, m);
      print_row("d:", d, m);
    }
    const double dn = std::sqrt(dot(d, d, m));
    if (run_state.master)
      std::printf(" iter=%2d: f=%22.15e g=%8.1e d=%8.1e\n", l, f, std::sqrt(dot(g, g, m)), dn);
    // Tested before the update, so on convergence x is still the point whose f and gradient norm
    // were printed, and the a and b of the rank-one fit keep their unit length.
    if (dn <= kStepEnd) break;
    for (int i = 0; i < m; ++i) x[i] += d[i];
  }
}

} // namespace

// Expands 0.5 |T - a x b x c|^2 into 0.5 |T|^2 - T.abc + 0.5 |a|^2 |b|^2 |c|^2, so a single pass
// over T yields the contractions and no residual array is needed.
void test_tensor_rank1_terms(double* f, double* g, double* H, const double* T, const double* a,
                             const double* b, const double* c, int na, int nb, int nc) {
  const int m = na + nb + nc;
  const double aa = dot(a, a, na), bb = dot(b, b, nb), cc = dot(c, c, nc);
  double* ga = g;
  double* gb = g + na;
  double* gc = g + na + nb;
  std::fill(g, g + m, 0.0);
  std::fill(H, H + i64(m) * (m + 1) / 2, 0.0);
  double Tabc = 0;
  // Contractions of T with two of the vectors (gradient) and with one
  // (off-diagonal Hessian blocks).
  for (int k = 0; k < nc; ++k)
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < na; ++i) {
        const double t = T[i + i64(na) * (j + i64(nb) * k)];
        Tabc += t * a[i] * b[j] * c[k];
        ga[i] -= t * b[j] * c[k];
        gb[j] -= t * a[i] * c[k];
        gc[k] -= t * a[i] * b[j];
        H[packed(na + j, i)] -= t * c[k];
        H[packed(na + nb + k, i)] -= t * b[j];
        H[packed(na + nb + k, na + j)] -= t * a[i];
      }
  *f = half_norm2(T, i64(na) * nb * nc) - Tabc + 0.5 * aa * bb * cc;
  // With b and c held fixed f is quadratic in a, so the block of a is |b|^2 |c|^2 times the unit
  // matrix. Plain assignment is enough, as the loop over T writes only between different blocks.
  for (int i = 0; i < na; ++i) ga[i] += a[i] * bb * cc, H[packed(i, i)] = bb * cc;
  for (int j = 0; j < nb; ++j) gb[j] += b[j] * aa * cc, H[packed(na + j, na + j)] = aa * cc;
  for (int k = 0; k < nc; ++k) gc[k] += c[k] * aa * bb, H[packed(na + nb + k, na + nb + k)] = aa * bb;
  for (int i = 0; i < na; ++i) {
    // The derivative of a_i (b.b)(c.c) by b_j brings the factor 2; it adds to the contraction of T
    // already stored in this element.
    for (int j = 0; j < nb; ++j) H[packed(na + j, i)] += 2 * a[i] * b[j] * cc;
    for (int k = 0; k < nc; ++k) H[packed(na + nb + k, i)] += 2 * a[i] * c[k] * bb;
  }
  for (int j = 0; j < nb; ++j)
    for (int k = 0; k < nc; ++k) H[packed(na + nb + k, na + j)] += 2 * b[j] * c[k] * aa;
}

// Works from the residual E: the Hessian is a Gram part, from the first derivatives of the model,
// plus E times the second derivatives. For R = 1 the two add up to the rank-one Hessian: sum_k E
// c_k gives a_i b_j (c.c) minus the contraction of T, and the Gram part gives a second a_i b_j
// (c.c).
void test_tensor_cp_terms(double* f, double* g, double* H, const double* T, const double* FA,
                          const double* FB, const double* FC, int na, int nb, int nc, int R) {
  const int m = R * (na + nb + nc);
  const i64 n = i64(na) * nb * nc;
  // Starts of the b and c variables. With R = 2 and sizes 3, 4, 5 they are 6 and 14, so element j
  // = 1 of b in term r = 1 is variable 6 + 4 + 1 = 11.
  const int oB = R * na, oC = R * (na + nb);
  MemDoubles work(n + 3 * i64(R) * R);
  double* E = work.data();
  double* GA = E + n;
  double* GB = GA + i64(R) * R;
  double* GC = GB + i64(R) * R;
  for (int r = 0; r < R; ++r)
    for (int s = 0; s < R; ++s) {
      GA[r * R + s] = dot(FA + i64(na) * r, FA + i64(na) * s, na);
      GB[r * R + s] = dot(FB + i64(nb) * r, FB + i64(nb) * s, nb);
      GC[r * R + s] = dot(FC + i64(nc) * r, FC + i64(nc) * s, nc);
    }
  // Residual E = sum_r a_r x b_r x c_r - T.
  for (i64 p = 0; p < n; ++p) E[p] = -T[p];
  for (int r = 0; r < R; ++r) {
    const double *a = FA + i64(na) * r, *b = FB + i64(nb) * r, *c = FC + i64(nc) * r;
    for (int k = 0; k < nc; ++k)
      for (int j = 0; j < nb; ++j)
        for (int i = 0; i < na; ++i) E[i + i64(na) * (j + i64(nb) * k)] += a[i] * b[j] * c[k];
  }
  *f = half_norm2(E, n);
  std::fill(g, g + m, 0.0);
  std::fill(H, H + i64(m) * (m + 1) / 2, 0.0);
  // The model is a sum over terms, each linear in each of its vectors, so second derivatives
  // between different terms or within one vector vanish. E therefore couples only a, b and c of
  // the same r.
  for (int r = 0; r < R; ++r) {
    const double *a = FA + i64(na) * r, *b = FB + i64(nb) * r, *c = FC + i64(nc) * r;
    for (int k = 0; k < nc; ++k)
      for (int j = 0; j < nb; ++j)
        for (int i = 0; i < na; ++i) {
          const double e = E[i + i64(na) * (j + i64(nb) * k)];
          g[na * r + i] += e * b[j] * c[k];
          g[oB + nb * r + j] += e * a[i] * c[k];
          g[oC + nc * r + k] += e * a[i] * b[j];
          // The residual's part of the between-block Hessian (same term only).
          H[packed(oB + nb * r + j, na * r + i)] += e * c[k];
          H[packed(oC + nc * r + k, na * r + i)] += e * b[j];
          H[packed(oC + nc * r + k, oB + nb * r + j)] += e * a[i];
        }
  }
  // Gram parts: within a factor block delta_ii' (b_r.b_s)(c_r.c_s); between
  // blocks a_si b_rj (c_r.c_s) and alike.
  for (int r = 0; r < R; ++r)
    for (int s = 0; s < R; ++s) {
      const double *br = FB + i64(nb) * r, *cr = FC + i64(nc) * r;
      const double *as = FA + i64(na) * s, *bs = FB + i64(nb) * s;
      // Within a factor block the pairs (r, s) and (s, r) fall on the same packed elements; taking
      // both would double the coupling between terms.
      if (s <= r) {
        for (int i = 0; i < na; ++i) H[packed(na * r + i, na * s + i)] += GB[r * R + s] * GC[r * R + s];
        for (int j = 0; j < nb; ++j)
          H[packed(oB + nb * r + j, oB + nb * s + j)] += GA[r * R + s] * GC[r * R + s];
        for (int k = 0; k < nc; ++k)
          H[packed(oC + nc * r + k, oC + nc * s + k)] += GA[r * R + s] * GB[r * R + s];
      }
      // (a_ri, b_sj): a_si b_rj (c_r.c_s); (a_ri, c_sk): a_si c_rk (b_r.b_s);
      // (b_rj, c_sk): b_sj c_rk (a_r.a_s).
      for (int i = 0; i < na; ++i) {
        // Between blocks (r, s) and (s, r) are different elements, so here all R^2 pairs are
        // needed.
        for (int j = 0; j < nb; ++j)
          H[packed(oB + nb * s + j, na * r + i)] += as[i] * br[j] * GC[r * R + s];
        for (int k = 0; k < nc; ++k)
          H[packed(oC + nc * s + k, na * r + i)] += as[i] * cr[k] * GB[r * R + s];
      }
      for (int j = 0; j < nb; ++j)
        for (int k = 0; k < nc; ++k)
          H[packed(oC + nc * s + k, oB + nb * r + j)] += bs[j] * cr[k] * GA[r * R + s];
    }
}

void test_tensor_rank1_newton(double* T, double* a, double* b, double* c, int na, int nb, int nc) {
  const i64 n = i64(na) * nb * nc;
  const int m = na + nb + nc;
  const int p = index_max_abs(T, static_cast<int>(n));
  // Undoes the column-major index: for sizes 2, 3, 4 and p = 17, i = 1, j = 8 % 3 = 2 and k = 17 /
  // 6 = 2, and back 1 + 2 (2 + 3 * 2) = 17.
  const int i = p % na, j = (p / na) % nb, k = p / (na * nb);
  if (run_state.master) {
    std::printf("i,j,k=%d,%d,%d ijk=%d(%d)\n", i, j, k, p, i + na * (j + nb * k));
    std::printf(" f=%22.15e\n", half_norm2(T, n));
  }
  MemDoubles x(m);
  std::fill(x.data(), x.data() + m, 0.0);
  double* xa = x.data();
  double* xb = xa + na;
  double* xc = xb + nb;
  // Starts with unit vectors for a and b and the line of T through its largest entry for c. The
  // product reproduces that line exactly, so f begins below 0.5 |T|^2 unless T is zero.
  xa[i] = 1, xb[j] = 1;
  for (int q = 0; q < nc; ++q) xc[q] = T[i + i64(na) * (j + i64(nb) * q)];
  newton_loop(
      {m, 128, true, false}, x.data(),
      [&] {
        // a and b of unit length; the product is kept by scaling c.
        const double la = std::sqrt(dot(xa, xa, na)), lb = std::sqrt(dot(xb, xb, nb));
        // For example a = (3, 4) becomes (0.6, 0.8) and c grows by the factor 5.
        for (int q = 0; q < na; ++q) xa[q] /= la;
        for (int q = 0; q < nb; ++q) xb[q] /= lb;
        for (int q = 0; q < nc; ++q) xc[q] *= la * lb;
      },
      [&](double* f, double* g, double* H) {
        test_tensor_rank1_terms(f, g, H, T, xa, xb, xc, na, nb, nc);
      },
      [&](double* H, double* g) {
        // Three vectors with a given product have two free scales, hence two pins, with c left
        // free. The largest element is chosen because it cannot be zero in a unit vector; holding
        // a zero element would not stop the scaling. The choice is renewed on every pass.
        pin_variable(H, g, index_max_abs(xa, na), m);
        pin_variable(H, g, na + index_max_abs(xb, nb), m);
      });
  std::copy(xa, xa + na, a);
  std::copy(xb, xb + nb, b);
  std::copy(xc, xc + nc, c);
  // T becomes the residual, so another call on the same array fits the next term.
  for (int q = 0; q < nc; ++q)
    for (int s = 0; s < nb; ++s)
      for (int r = 0; r < na; ++r) T[r + i64(na) * (s + i64(nb) * q)] -= a[r] * b[s] * c[q];
  if (run_state.master) std::printf(" f=%22.15e\n", half_norm2(T, n));
}

// The factors serve as the starting point and are overwritten with the result. A term whose three
// vectors are all zero has a zero gradient, so the start should not contain one.
void test_tensor_cp_newton(const double* T, double* FA, double* FB, double* FC, int na, int nb,
                           int nc, int R) {
  const i64 n = i64(na) * nb * nc;
  const int m = R * (na + nb + nc);
  if (run_state.master) std::printf(" f=%22.15e\n", half_norm2(T, n));
  MemDoubles x(m);
  double* xa = x.data();
  // These offsets must match oB and oC in the evaluation and the pins below.
  double* xb = xa + i64(na) * R;
  double* xc = xb + i64(nb) * R;
  std::copy(FA, FA + i64(na) * R, xa);
  std::copy(FB, FB + i64(nb) * R, xb);
  std::copy(FC, FC + i64(nc) * R, xc);
  newton_loop(
      {m, 256, false, true}, x.data(), [] {},
      [&](double* f, double* g, double* H) {
        test_tensor_cp_terms(f, g, H, T, xa, xb, xc, na, nb, nc, R);
      },
      [&](double* H, double* g) {
        for (int r = 0; r < R; ++r) {
          // Two pins for each term, so 2 R of the m variables are held in a pass. No rescaling
          // takes place here, and the vectors of a term keep whatever lengths the steps give them.
          pin_variable(H, g, na * r + index_max_abs(xa + i64(na) * r, na), m);
          pin_variable(H, g, R * na + nb * r + index_max_abs(xb + i64(nb) * r, nb), m);
        }
      });
  std::copy(xa, xa + i64(na) * R, FA);
  std::copy(xb, xb + i64(nb) * R, FB);
  std::copy(xc, xc + i64(nc) * R, FC);
}

} // namespace talvero

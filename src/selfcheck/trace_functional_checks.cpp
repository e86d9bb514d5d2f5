/*
 * Checks the energy, gradient and Hessian product of the trace functional against one another and
 * against finite differences, then uses them to relax truncated localised orbitals. The shared
 * pieces A C, B C, S^-1 and M are rebuilt from C at every call, so no state survives between
 * calls; the Jacobi energy takes its own path and feeds the finite differences. Both drivers read
 * their matrices from records. The atom-block driver goes through canonical orbitals,
 * localisation, masking and Newton steps in that order, each stage starting from the orbitals of
 * the one before.
 */
#include "selfcheck/trace_functional_checks.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/orbital_localization.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Mat = std::vector<double>;

// Dense column-major products through the serial kernel: op(X) op(Y) with
// the storage codes of mat_mult_blocked; the result m x n dense.
Mat product(const double* X, int cx, const double* Y, int cy, int m, int k, int n) {
  Mat out(std::size_t(m) * n);
  // Code 0 goes with packed symmetric operands, 1 with dense ones and -1 with a dense one taken
  // transposed; m, k and n are the sizes after transposition.
  mat_mult_blocked(X, Y, out.data(), m, k, n, 1.0, 0.0, cx, cy, 1);
  return out;
}

// a += s b over equal sizes.
void add(Mat& a, const Mat& b, double s = 1.0) { vec_axpy(a.data(), b.data(), a.size(), s); }

// Y + Y^T of a dense n x n matrix.
Mat symmetrised(const Mat& y, int n) {
  // The sum needs its own storage, because y[j + i n] is still read after element (i, j) has been
  // formed.
  Mat s(y.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s[i + j * n] = y[i + j * n] + y[j + i * n];
  return s;
}

// The pieces of the functional at C: A C, B C, S^-1 and M (dense n x n).
struct Pieces {
  // AC and BC are t x n; only P = S^-1 and M are n x n.
  Mat AC, BC, P, M;
};

// Dense S^-1 of the dense symmetric S through eig_sym.
Mat inverse_of(const Mat& S, int n) {
  Mat packed(std::size_t(n) * (n + 1) / 2 + 1), V(std::size_t(n) * n + 1), e(n + 1);
  // Only the lower triangle is read, so rounding differences between the two halves of S drop out.
  // Element (2, 1) goes to 2 * 3 / 2 + 1 = 4.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed[std::size_t(i) * (i + 1) / 2 + j] = S[i + j * n];
  eig_sym(packed.data(), V.data(), e.data(), n);
  // Each eigenvector is scaled by e^-1/2, so that V V^T below is S^-1: an eigenvalue 4 halves its
  // vector, which then contributes v v^T / 4. This needs positive eigenvalues, that is, linearly
  // independent orbitals.
  mat_scale_rows_pow(V.data(), e.data(), n, n, 1);
  return product(V.data(), 1, V.data(), -1, n, n, n);
}

// B C has to exist before P, which inverts C^T (B C), and A C before M. The callers reuse both
// products in their gradient terms.
Pieces pieces(const TraceFunctional& f, const double* C) {
  Pieces p;
  p.AC = product(f.A, 0, C, 1, f.t, f.t, f.n);
  p.BC = product(f.B, 0, C, 1, f.t, f.t, f.n);
  p.P = inverse_of(product(C, -1, p.BC.data(), 1, f.n, f.t, f.n), f.n);
  p.M = product(C, -1, p.AC.data(), 1, f.n, f.t, f.n);
  return p;
}

// P M P (dense n x n).
Mat pmp(const Pieces& p, int n) {
  const Mat pm = product(p.P.data(), 1, p.M.data(), 1, n, n, n);
  return product(pm.data(), 1, p.P.data(), 1, n, n, n);
}

// Central-difference energies at C with the variables i (and j) moved.
double energy_moved(const TraceFunctional& f, double* C, int i, double hi, int j, double hj) {
  // Both values are saved before either is moved and are put back by assignment; subtracting the
  // step again could leave rounding behind in C. A negative j moves variable i alone.
  const double ci = C[i], cj = j >= 0 ? C[j] : 0.0;
  C[i] += hi;
  if (j >= 0) C[j] += hj;
  const double e = test_trace_energy_jacobi(f, C);
  C[i] = ci;
  if (j >= 0) C[j] = cj;
  return e;
}

// Packed n x n of the dense symmetric n x n matrix (its lower triangle).
Mat packed_of(const Mat& dense, int n) {
  Mat p(std::size_t(n) * (n + 1) / 2 + 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      p[std::size_t(i) * (i + 1) / 2 + j] = dense[i + std::size_t(j) * n];
  return p;
}

// Solutions of F c = S c e for packed F, S of order k: C = X U (dense
// k x k) with X = V s^-1/2 from S and U the eigenvectors of X^T F X; e
// ascending.
struct Eigenpairs {
  Mat C, e;
};

Eigenpairs generalized_eigen(const double* F, const double* S, int k) {
  // S is copied because eig_sym is handed a writable array and the caller's matrix is const.
  Mat s(S, S + std::size_t(k) * (k + 1) / 2), V(std::size_t(k) * k + 1), sv(k + 1);
  eig_sym(s.data(), V.data(), sv.data(), k);
  mat_scale_rows_pow(V.data(), sv.data(), k, k, 1);
  const Mat FX = product(F, 0, V.data(), 1, k, k, k);
  // In the basis X the metric is the unit matrix, so an ordinary symmetric eigenproblem of X^T F X
  // remains.
  Mat fx = packed_of(product(V.data(), -1, FX.data(), 1, k, k, k), k);
  Mat U(std::size_t(k) * k + 1);
  Eigenpairs out;
  out.e.assign(k + 1, 0.0);
  eig_sym(fx.data(), U.data(), out.e.data(), k);
  // Transforming back with X gives vectors that satisfy C^T S C = 1.
  out.C = product(V.data(), 1, U.data(), 1, k, k, k);
  // Drops the spare last element, so that e holds exactly k eigenvalues.
  out.e.resize(k);
  return out;
}

// The reduced problem over the orbitals Bno (m x n): prints "Soo:", "Foo:",
// "eo:", the reference eigenvalues, "Coo:" and "Cno:"; returns sum of eo.
double print_reduced(const Mat& F, const Mat& S, const Mat& Bno, const Mat& e_ref, int m, int n) {
  // Bno^T M Bno, packed n x n.
  auto reduced = [&](const Mat& M) {
    // M is packed m x m here, and the result is its packed n x n projection onto the orbitals.
    const Mat MB = product(M.data(), 0, Bno.data(), 1, m, m, n);
    return packed_of(product(Bno.data(), -1, MB.data(), 1, n, m, n), n);
  };
  const Mat Soo = reduced(S), Foo = reduced(F);
  std::printf("Soo:\n");
  out_print_matrix(Soo.data(), n, 0, 0);
  std::printf("Foo:\n");
  out_print_matrix(Foo.data(), n, 0, 0);
  // Masked orbitals are no longer orthonormal, so their overlap Soo must enter as the metric.
  const Eigenpairs r = generalized_eigen(Foo.data(), Soo.data(), n);
  std::printf("eo:\n");
  out_print_matrix(r.e.data(), 1, n, 0);
  out_print_matrix(e_ref.data(), 1, n, 0);
  std::printf("Coo:\n");
  out_print_matrix(r.C.data(), n, n, 0);
  std::printf("Cno:\n");
  out_print_matrix(product(Bno.data(), 1, r.C.data(), 1, m, n, n).data(), m, n, 0);
  double sum = 0;
  // The sum of these eigenvalues equals Tr(Soo^-1 Foo), so it can be compared directly with the
  // printed E of the trace functional.
  for (int k = 0; k < n; ++k) sum += r.e[k];
  return sum;
}

} // namespace

double test_trace_energy(const TraceFunctional& f, const double* C) {
  const Pieces p = pieces(f, C);
  return mat_trace_product(p.P.data(), p.M.data(), f.n, 1, 1);
}

double test_trace_energy_jacobi(const TraceFunctional& f, const double* C) {
  const int n = f.n, t = f.t;
  const Mat BC = product(f.B, 0, C, 1, t, t, n);
  const Mat S = product(C, -1, BC.data(), 1, n, t, n);
  Mat packed(std::size_t(n) * (n + 1) / 2 + 1), V(std::size_t(n) * n + 1), e(n + 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed[std::size_t(i) * (i + 1) / 2 + j] = S[i + j * n];
  // Using Jacobi rotations here instead of eig_sym keeps this energy independent of the inverse
  // formed in inverse_of.
  eig_jacobi(packed.data(), V.data(), e.data(), n, 0);
  mat_scale_rows_pow(V.data(), e.data(), n, n, 1);
  // The columns of m are B-orthonormal, which reduces the trace to the diagonal terms m_i . A m_i
  // summed below.
  const Mat m = product(C, 1, V.data(), 1, t, n, n);
  const Mat Am = product(f.A, 0, m.data(), 1, t, t, n);
  double energy = 0;
  for (int i = 0; i < n; ++i) {
    const std::size_t at = std::size_t(i) * t;
    energy += vec_dot(m.data() + at, Am.data() + at, t);
  }
  return energy;
}

double test_trace_energy_gradient(const TraceFunctional& f, const double* C, double* G) {
  const int n = f.n, t = f.t;
  const Pieces p = pieces(f, C);
  // The common factor 2 of the gradient is left out here and in the Hessian product, so ratios of
  // the two are unaffected, but a comparison with finite differences of E needs it.
  Mat g = product(p.AC.data(), 1, p.P.data(), 1, t, n, n);
  const Mat q = pmp(p, n);
  add(g, product(p.BC.data(), 1, q.data(), 1, t, n, n), -1.0);
  std::copy(g.begin(), g.end(), G);
  // The same trace as in test_trace_energy, taken from the pieces already at hand to save a second
  // eigen-decomposition.
  return mat_trace_product(p.P.data(), p.M.data(), n, 1, 1);
}

void test_trace_hessian_product(const TraceFunctional& f, const double* C, const double* X,
                                double* dG) {
  const int n = f.n, t = f.t;
  const Pieces p = pieces(f, C);
  const Mat AX = product(f.A, 0, X, 1, t, t, n), BX = product(f.B, 0, X, 1, t, t, n);
  // Since A and B are symmetric, C^T B X is the transpose of X^T B C; the stored B C and A C
  // therefore give dS and dM without another product by B or A.
  const Mat dS = symmetrised(product(X, -1, p.BC.data(), 1, n, t, n), n);
  const Mat dM = symmetrised(product(X, -1, p.AC.data(), 1, n, t, n), n);
  // dP = -P dS P; d(PMP) = P dM P + dP M P + P M dP.
  // Sandwich L Y R of three dense n x n matrices.
  auto triple = [n](const Mat& L, const Mat& Y, const Mat& R) {
    return product(product(L.data(), 1, Y.data(), 1, n, n, n).data(), 1, R.data(), 1, n, n, n);
  };
  Mat dP = triple(p.P, dS, p.P);
  vec_scale(dP.data(), dP.size(), -1.0);
  // P M serves twice: in the term P M dP of dq and in q = P M P.
  const Mat PM = product(p.P.data(), 1, p.M.data(), 1, n, n, n);
  Mat dq = triple(p.P, dM, p.P);
  add(dq, triple(dP, p.M, p.P));
  add(dq, product(PM.data(), 1, dP.data(), 1, n, n, n));
  const Mat q = product(PM.data(), 1, p.P.data(), 1, n, n, n);
  // Product rule on A C P - B C q: the first two terms vary C with P and q fixed, the last two
  // vary P and q with C fixed.
  Mat g = product(AX.data(), 1, p.P.data(), 1, t, n, n);
  add(g, product(BX.data(), 1, q.data(), 1, t, n, n), -1.0);
  add(g, product(p.AC.data(), 1, dP.data(), 1, t, n, n));
  add(g, product(p.BC.data(), 1, dq.data(), 1, t, n, n), -1.0);
  std::copy(g.begin(), g.end(), dG);
}

void test_trace_gradient_orthonormal(const TraceFunctional& f, const double* C, const double* X,
                                     double* G) {
  const int n = f.n, t = f.t;
  const Pieces p = pieces(f, C);
  const Mat AX = product(f.A, 0, X, 1, t, t, n), BX = product(f.B, 0, X, 1, t, t, n);
  // With S = 1 at C, S^-1 is 1 - R to first order. This is why no factor P appears below and why R
  // M and M R are subtracted from Q. For a C that is not B-orthonormal the result is not the
  // gradient of E.
  const Mat R = symmetrised(product(X, -1, p.BC.data(), 1, n, t, n), n);
  Mat Q = symmetrised(product(X, -1, p.AC.data(), 1, n, t, n), n);
  add(Q, product(R.data(), 1, p.M.data(), 1, n, n, n), -1.0);
  add(Q, product(p.M.data(), 1, R.data(), 1, n, n, n), -1.0);
  Mat g = p.AC;
  add(g, product(p.BC.data(), 1, p.M.data(), 1, t, n, n), -1.0);
  add(g, AX);
  add(g, product(BX.data(), 1, p.M.data(), 1, t, n, n), -1.0);
  add(g, product(p.AC.data(), 1, R.data(), 1, t, n, n), -1.0);
  add(g, product(p.BC.data(), 1, Q.data(), 1, t, n, n), -1.0);
  vec_scale(g.data(), g.size(), 2.0);
  std::copy(g.begin(), g.end(), G);
}

double test_trace_derivative_check(const char* a_record, const char* b_record,
                                   const char* c_record, int n, int t) {
  const int N = t * n;
  const std::size_t tp = std::size_t(t) * (t + 1) / 2;
  Mat A(tp), B(tp), C(N), G(N), X(N, 0.0), H(std::size_t(N) * N, 0.0), H0;
  rec_read(a_record, 0, A.data(), 8 * static_cast<std::int64_t>(tp));
  rec_read(b_record, 0, B.data(), 8 * static_cast<std::int64_t>(tp));
  rec_read(c_record, 0, C.data(), 8 * static_cast<std::int64_t>(N));
  const TraceFunctional f{A.data(), B.data(), n, t};
  const double h = 1e-4;
  const double e0 = test_trace_energy_jacobi(f, C.data());
  for (int i = 0; i < N; ++i) {
    const double plus = energy_moved(f, C.data(), i, h, -1, 0);
    const double minus = energy_moved(f, C.data(), i, -h, -1, 0);
    G[i] = (plus - minus) / (2 * h);
    // The second difference divides by h^2 = 1e-8, which magnifies rounding in the energies;
    // expect far fewer correct digits here than in G.
    H[std::size_t(i) * N + i] = (plus + minus - 2 * e0) / (h * h);
  }
  std::printf("Gno:\n");
  out_print_matrix(G.data(), t, n, 0);
  // X is still zero, so this is the gradient at C itself and should match the finite-difference
  // matrix printed before it.
  test_trace_gradient_orthonormal(f, C.data(), X.data(), G.data());
  std::printf("Gno:\n");
  out_print_matrix(G.data(), t, n, 0);
  for (int j = 0; j < N; ++j)
    for (int k = 0; k < j; ++k) {
      double* c = C.data();
      // Four-point mixed difference over pairs k < j; the diagonal was set in the gradient loop,
      // and each value is stored in both halves.
      const double hjk = (energy_moved(f, c, j, h, k, h) - energy_moved(f, c, j, h, k, -h) -
                          energy_moved(f, c, j, -h, k, h) + energy_moved(f, c, j, -h, k, -h)) /
                         (4 * h * h);
      H[std::size_t(j) * N + k] = H[std::size_t(k) * N + j] = hjk;
    }
  std::printf("H:\n");
  out_print_matrix(H.data(), N, N, 0);
  // Keeps the finite-difference Hessian, because H is cleared and refilled from the gradient
  // expansion.
  H0 = H;
  std::fill(H.begin(), H.end(), 0.0);
  Mat Gp(N), Gm(N);
  for (int i = 0; i < N; ++i) {
    X[i] = h;
    test_trace_gradient_orthonormal(f, C.data(), X.data(), Gp.data());
    X[i] = -h;
    test_trace_gradient_orthonormal(f, C.data(), X.data(), Gm.data());
    X[i] = 0;
    // 5000 is 1 / (2 h) for h = 1e-4, so the two must change together. The expansion is linear in
    // X, hence this difference carries rounding error but no truncation error.
    for (int k = 0; k < N; ++k) H[std::size_t(i) * N + k] += 5000.0 * (Gp[k] - Gm[k]);
  }
  std::printf("H:\n");
  out_print_matrix(H.data(), N, N, 0);
  std::printf("hmax=%8.1e\n", vec_max_abs(H.data(), H.size()));
  // H now holds the residual of the two Hessians; hmax, printed before this, gives the scale
  // against which to judge rmax.
  add(H, H0, -1.0);
  std::printf("r:\n");
  out_print_matrix(H.data(), N, N, 0);
  const double rmax = vec_max_abs(H.data(), H.size());
  std::printf("rmax=%8.1e\n", rmax);
  std::fflush(stdout);
  return rmax;
}

double test_atom_block_orbital_check(const char* f_record, const char* s_record,
                                     const char* dipole_record, const char* block_record, int nb,
                                     int n) {
  std::vector<int> first(nb + 1);
  rec_read(block_record, 0, first.data(), 4 * static_cast<std::int64_t>(nb + 1));
  // The last table entry is the total number of functions, which sizes everything read afterwards.
  const int m = first[nb];
  if (nb < 1 || n < 1 || n > m) {
    std::printf("\n atom-block orbital check: %d blocks of %d functions cannot hold %d orbitals\n",
                nb, m, n);
    run_abort();
  }
  const std::size_t mp = std::size_t(m) * (m + 1) / 2, np = std::size_t(n) * (n + 1) / 2;
  Mat F(mp), S(mp), dip(3 * mp);
  rec_read(f_record, 0, F.data(), 8 * static_cast<std::int64_t>(mp));
  rec_read(s_record, 0, S.data(), 8 * static_cast<std::int64_t>(mp));
  rec_read(dipole_record, 0, dip.data(), 8 * static_cast<std::int64_t>(3 * mp));
  // Canonical orbitals.
  const Eigenpairs canonical = generalized_eigen(F.data(), S.data(), m);
  std::printf("e:\n");
  out_print_matrix(canonical.e.data(), 1, m, 0);
  std::printf("C:\n");
  out_print_matrix(canonical.C.data(), m, m, 0);
  // Boys localisation of the first n.
  Mat dn(3 * np + 1), U(std::size_t(n) * n + 1);
  for (int k = 0; k < 3; ++k) {
    // The eigenvalues ascend, so the first n columns of C are the lowest orbitals; each dipole
    // matrix is brought into their basis.
    const Mat DC = product(dip.data() + k * mp, 0, canonical.C.data(), 1, m, m, n);
    const Mat d = packed_of(product(canonical.C.data(), -1, DC.data(), 1, n, m, n), n);
    std::copy(d.begin(), d.begin() + np, dn.begin() + k * np);
  }
  lri_boys_jacobi_sweeps(dn.data(), U.data(), nullptr, n, 1e-12);
  std::printf("Coo:\n");
  out_print_matrix(U.data(), n, n, 0);
  // The rotation U mixes only these n orbitals among themselves, so their span, and with it E, is
  // unchanged until the mask is applied.
  Mat Bno = product(canonical.C.data(), 1, U.data(), 1, m, n, n);
  std::printf("Cno:\n");
  out_print_matrix(Bno.data(), m, n, 0);
  // Block weights and the mask of the kept coefficients.
  Mat sro(std::size_t(nb) * n), keep(std::size_t(m) * n, 1.0);
  for (int j = 0; j < n; ++j)
    for (int b = 0; b < nb; ++b) {
      double w = 0;
      for (int p = first[b]; p < first[b + 1]; ++p)
        for (int q = first[b]; q < first[b + 1]; ++q) {
          // S is packed by its lower triangle, so the larger index must be the row.
          const int hi = std::max(p, q), lo = std::min(p, q);
          const double spq = S[std::size_t(hi) * (hi + 1) / 2 + lo];
          w += Bno[p + std::size_t(j) * m] * spq * Bno[q + std::size_t(j) * m];
        }
      sro[b + std::size_t(j) * nb] = w;
      // A weight of exactly 0.1 is dropped. The weights of one orbital need not add up to 1, as
      // overlap between different blocks is not counted.
      if (w > 0.1) continue;
      for (int p = first[b]; p < first[b + 1]; ++p) keep[p + std::size_t(j) * m] = 0.0;
    }
  std::printf("sro:\n");
  out_print_matrix(sro.data(), nb, n, 0);
  vec_mul(Bno.data(), Bno.data(), keep.data(), Bno.size());
  std::printf("Bno:\n");
  out_print_matrix(Bno.data(), m, n, 0);
  double e_sum = 0;
  for (int k = 0; k < n; ++k) e_sum += canonical.e[k];
  const Mat e_ref(canonical.e.begin(), canonical.e.begin() + n);
  // The masked orbitals span another n-dimensional space, so eo cannot lie below e_sum apart from
  // rounding; the gap is the cost of truncation.
  const double eo = print_reduced(F, S, Bno, e_ref, m, n);
  std::printf("E=%15.10lf\n", e_sum);
  std::printf("E=%15.10lf\n", eo);
  // Newton steps along the masked gradient.
  const TraceFunctional f{F.data(), S.data(), n, m};
  Mat G(std::size_t(m) * n), d(G.size()), Hd(G.size());
  double energy = 0;
  for (int it = 0; it < 1000; ++it) {
    energy = test_trace_energy_gradient(f, Bno.data(), G.data());
    std::printf("E=%15.10lf\n", energy);
    // The mask makes d exactly zero on dropped coefficients, so no step can bring them back.
    vec_mul(d.data(), G.data(), keep.data(), d.size());
    const double norm = std::sqrt(vec_dot(d.data(), d.data(), d.size()));
    // A vanishing masked gradient is the minimum already.
    if (norm == 0) break;
    // With d of unit length, step is the distance moved in coefficient space, which is what the
    // 1e-6 test measures.
    vec_scale(d.data(), d.size(), 1.0 / norm);
    const double xg = vec_dot(d.data(), G.data(), d.size());
    test_trace_hessian_product(f, Bno.data(), d.data(), Hd.data());
    const double xy = vec_dot(d.data(), Hd.data(), d.size());
    std::printf("xg=%13.10lf xy=%13.10lf\n", xg, xy);
    // Both numbers come from half derivatives, so the factor cancels and this is the full Newton
    // step along d: xg = 0.02 and xy = 4 give 0.005.
    const double step = xg / xy;
    vec_axpy(Bno.data(), d.data(), Bno.size(), -step);
    // The step has already been applied when it is tested. The negated comparison also ends the
    // loop when step is not a number.
    if (!(std::fabs(step) >= 1e-6)) break;
  }
  std::printf("Bno:\n");
  out_print_matrix(Bno.data(), m, n, 0);
  print_reduced(F, S, Bno, e_ref, m, n);
  std::fflush(stdout);
  // Evaluated afresh, because the last printed E may precede the final step.
  return test_trace_energy(f, Bno.data());
}

} // namespace talvero

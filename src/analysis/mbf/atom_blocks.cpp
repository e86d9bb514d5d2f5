/*
 * Reduces symmetric matrices over atomic basis functions to spherically averaged blocks, one per
 * atom and angular momentum l, and diagonalises those blocks. Averaging folds the 2l+1 components
 * of a shell pair into one packed element, spreading carries such elements back, and the
 * natural-orbital step leaves each block's vectors as columns of an n x n block. The completion
 * check starts instead from blocks whose leading columns are given and fills in the rest. Offsets
 * into the full matrices assume that an atom's functions run by rising l, then shell, then
 * component.
 */
#include "analysis/mbf/atom_blocks.hpp"

#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/orthonormalize.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;

// 2^-40: tolerance of the checks of coefficient blocks read from input.
constexpr double check_tolerance = 9.094947017729282e-13;

// Canonical orthonormaliser of the packed metric B (n x n): eigenvectors
// scaled by |w|^(-1/2), as columns of V.
void canonical_orthonormalizer(double* V, const double* B, int n) {
  // All n columns are kept, so V^T B V = 1 needs a positive definite B; a zero eigenvalue has no
  // finite scale factor.
  dvec A(B, B + mbf_packed(n)), w(static_cast<std::size_t>(n));
  eig_jacobi(A.data(), V, w.data(), n, 0);
  mat_scale_rows_pow(V, w.data(), n, n, 1);
}

// Packed V^T A V of the packed A (n x n) and dense V (n x k).
dvec congruence(const double* A, const double* V, int n, int k) {
  dvec T(mbf_sz(n, k)), R(mbf_packed(k));
  // In these calls the last three arguments describe left factor, right factor and product: 0 is
  // packed symmetric, 1 dense, -1 dense and transposed.
  mat_mult_blocked(A, V, T.data(), n, n, k, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(V, T.data(), R.data(), k, n, k, 1.0, 0.0, -1, 1, 0);
  return R;
}

// Diagonalises the group [g0, g1) of the packed At, rotating only that
// group's columns of V; eigenvalues ascending into w[g0 ..].
void diagonalize_group(const double* At, double* V, double* w, int n, int g0, int g1) {
  const int k = g1 - g0;
  if (k < 1) return;
  dvec G(mbf_packed(k));
  // Couplings to other groups are left out. At is only read, so the groups of one block can be
  // handled one after the other.
  mat_packed_sub_block_copy(const_cast<double*>(At), G.data(), g0, k, 1);
  eig_jacobi(G.data(), V + mbf_sz(g0, n), w + g0, k, n);
}

} // namespace

// Adds to the blocks instead of setting them, so they must start at zero unless several matrices
// are to be gathered. Returns the offset just past this atom's functions.
int mbf_shell_average_atom(const mbf_block_table& blocks, int atom, const double* A,
                           const int* n_l, int lmax, int offset, double x) {
  int f = offset;
  for (int l = 0; l <= lmax; ++l) {
    const int d = 2 * l + 1, n = n_l[l];
    double* B = blocks.at(atom, l);
    const double s = x / d;
    for (int k = 0; k < n; ++k)
      for (int m = 0; m <= k; ++m) {
        // Only equal components mu are paired. With l = 1, f = 0, k = 1 and m = 0 the sum is
        // A(3,0) + A(4,1) + A(5,2), and x/3 of it goes to B(1,0).
        double sum = 0.0;
        for (int mu = 0; mu < d; ++mu) sum += A[mbf_pk(f + k * d + mu, f + m * d + mu)];
        B[mbf_packed(k) + m] += s * sum;
      }
    f += d * n;
  }
  return f;
}

void mbf_shell_average(const mbf_block_table& blocks, const double* A, const int* const* n_l,
                       const int* lmax, const int* order, int count, double x) {
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    // The offset runs on from atom to atom, so order must name the atoms in the sequence their
    // functions have in A. An atom with lmax < 0 takes up no functions.
    const int a = order ? order[i] : i;
    if (lmax[a] < 0) continue;
    offset = mbf_shell_average_atom(blocks, a, A, n_l[a], lmax[a], offset, x);
  }
}

// Transpose of the averaging with x = 1, not its inverse: 0.6 in a p block adds 0.2 to each of
// three components, and averaging those gives 0.2 again.
int mbf_shell_spread_atom(double* A, const mbf_block_table& blocks, int atom, const int* n_l,
                          int lmax, int offset) {
  int f = offset;
  for (int l = 0; l <= lmax; ++l) {
    const int d = 2 * l + 1, n = n_l[l];
    const double* B = blocks.at(atom, l);
    for (int k = 0; k < n; ++k)
      for (int m = 0; m <= k; ++m)
        for (int mu = 0; mu < d; ++mu) A[mbf_pk(f + k * d + mu, f + m * d + mu)] += B[mbf_packed(k) + m] / d;
    f += d * n;
  }
  return f;
}

void mbf_atom_natural_blocks(const mbf_natural_blocks_args& a) {
  for (int at = 0; at < a.count; ++at) {
    if (a.lmax[at] < 0) continue;
    const double s = a.weights ? 1.0 / a.weights[at] : 1.0;
    for (int l = 0; l <= a.lmax[at]; ++l) {
      const int n = a.n_l[at][l];
      if (n < 1) continue;
      dvec At(a.A->at(at, l), a.A->at(at, l) + mbf_packed(n)), V(mbf_sz(n, n)), w(static_cast<std::size_t>(n));
      for (double& v : At) v *= s;
      if (a.B) {
        dvec Bt(a.B->at(at, l), a.B->at(at, l) + mbf_packed(n));
        for (double& v : Bt) v *= s;
        // With V^T B V = 1, diagonalising V^T (B A B) V solves A B v = w v, which gives the
        // natural orbitals of a density A in the metric B.
        if (a.bab) {
          dvec T(mbf_sz(n, n)), R(mbf_sz(n, n));
          mat_mult_blocked(Bt.data(), At.data(), T.data(), n, n, n, 1.0, 0.0, 0, 0, 1);
          mat_mult_blocked(T.data(), Bt.data(), At.data(), n, n, n, 1.0, 0.0, 1, 0, 0);
        }
        canonical_orthonormalizer(V.data(), Bt.data(), n);
      } else {
        // Without B the block of X is input as well as output: on entry it must hold the starting
        // vectors, which are then rotated and overwritten.
        std::copy(a.X->at(at, l), a.X->at(at, l) + mbf_sz(n, n), V.begin());
      }
      At = congruence(At.data(), V.data(), n, n);
      if (!a.c) {
        eig_jacobi(At.data(), V.data(), w.data(), n, n);
        if (a.bab) eig_sort_vectors(V.data(), w.data(), n, n, -1);
      } else {
        // Columns mix only within their group, and w ascends only within each group. For n = 5, c
        // = 2, o = 1 the groups are 0-1, 2 and 3-4 with split, otherwise 0-2 and 3-4.
        const int c = a.c[at][l], o = a.o[at][l];
        if (a.split) {
          diagonalize_group(At.data(), V.data(), w.data(), n, 0, c);
          diagonalize_group(At.data(), V.data(), w.data(), n, c, c + o);
        } else {
          diagonalize_group(At.data(), V.data(), w.data(), n, 0, c + o);
        }
        diagonalize_group(At.data(), V.data(), w.data(), n, c + o, n);
      }
      std::copy(V.begin(), V.end(), a.X->at(at, l));
      if (a.e) std::copy(w.begin(), w.end(), a.e->at(at, l));
    }
  }
}

void mbf_set_identity_blocks(const mbf_block_table& X, const int* const* n_l, const int* lmax,
                             int count) {
  if (!run_state.master) return;
  for (int a = 0; a < count; ++a)
    for (int l = 0; l <= lmax[a]; ++l) {
      const int n = n_l[a][l];
      double* B = X.at(a, l);
      std::fill(B, B + mbf_sz(n, n), 0.0);
      for (int i = 0; i < n; ++i) B[i + mbf_sz(i, n)] = 1.0;
    }
}

void mbf_atom_natural_orbitals(const mbf_block_table& X, const mbf_block_table* e, const double* A,
                               const double* B, const int* const* n_l, const int* lmax, int count) {
  if (!run_state.master) return;
  mbf_block_table Ab, Bb;
  mbf_alloc_element_blocks(&Ab, n_l, lmax, count, 0);
  mbf_alloc_element_blocks(&Bb, n_l, lmax, count, 0);
  // Averages are per component: a p shell holding 6 electrons in an orthonormal basis has 2 on
  // each diagonal element and gets the eigenvalue 2.
  mbf_shell_average(Bb, B, n_l, lmax, nullptr, count, 1.0);
  mbf_shell_average(Ab, A, n_l, lmax, nullptr, count, 1.0);
  mbf_natural_blocks_args args;
  args.X = &X;
  args.e = e;
  args.A = &Ab;
  args.B = &Bb;
  args.n_l = n_l;
  args.lmax = lmax;
  args.count = count;
  args.bab = 1;
  mbf_atom_natural_blocks(args);
}

// Returns the number of failed tests; one block can fail both. Only the first m = c + o entries of
// a block of e are written, while X needs room for all n columns.
int mbf_check_complete_blocks(const mbf_block_table& X, const mbf_block_table& e,
                              const mbf_block_table& A, const mbf_block_table& S,
                              const int* const* n_l, const int* const* c, const int* const* o,
                              const int* lmax, int count) {
  int failures = 0;
  for (int at = 0; at < count; ++at)
    for (int l = 0; l <= lmax[at]; ++l) {
      const int n = n_l[at][l], m = c[at][l] + o[at][l];
      if (n < 1) continue;
      double* K = X.at(at, l);
      const double* Ap = A.at(at, l);
      const double* Sp = S.at(at, l);
      double d = 0.0;
      // Orthonormality of the given columns, then their Loewdin re-orthonormalisation.
      dvec Q = congruence(Sp, K, n, m);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) d = std::max(d, std::fabs(Q[mbf_packed(i) + j] - (i == j ? 1.0 : 0.0)));
      if (d > check_tolerance) {
        std::printf("k=%d l=%d so=%5.0e!\n", at + 1, l, d);
        ++failures;
      }
      // The product overwrites K, hence the copy Km. The projection below holds only for exactly
      // orthonormal columns, so this step precedes it.
      dvec Qi(mbf_sz(m, m)), Km(K, K + mbf_sz(n, m));
      mbf_inverse_sqrt_jacobi(Qi.data(), Q.data(), m);
      if (m > 0) mat_mult_blocked(Km.data(), Qi.data(), K, n, m, m, 1.0, 0.0, 1, 1, 1);
      // Diagonal energies and the operator with its part inside span(K_m) made diagonal.
      dvec E = congruence(Ap, K, n, m);
      for (int j = 0; j < m; ++j) e.at(at, l)[j] = E[mbf_packed(j) + j];
      dvec Y(mbf_sz(n, m)), Z(mbf_sz(n, m));
      mat_mult_blocked(Sp, K, Y.data(), n, n, m, 1.0, 0.0, 0, 1, 1);
      mat_mult_blocked(Ap, K, Z.data(), n, n, m, 1.0, 0.0, 0, 1, 1);
      // Z = A K - Y E / 2 splits the doubly projected term evenly between Y Z^T and its transpose,
      // which keeps the result symmetric.
      mat_mult_blocked(Y.data(), E.data(), Z.data(), n, m, m, -0.5, 1.0, 1, 0, 1);
      dvec Am(mbf_sz(n, n));
      // With P = K K^T S this forms (1 - P)^T A (1 - P) + Y e Y^T. Couplings between the given
      // columns and their complement vanish, so each given column is an exact eigenvector with its
      // own e.
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          double v = Ap[mbf_pk(i, j)];
          for (int p = 0; p < m; ++p)
            v += -Y[i + mbf_sz(p, n)] * Z[j + mbf_sz(p, n)] - Z[i + mbf_sz(p, n)] * Y[j + mbf_sz(p, n)] +
                 Y[i + mbf_sz(p, n)] * e.at(at, l)[p] * Y[j + mbf_sz(p, n)];
          Am[i + mbf_sz(j, n)] = v;
        }
      dvec Amp(mbf_packed(n));
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) Amp[mbf_packed(i) + j] = Am[i + mbf_sz(j, n)];
      // Generalised eigenproblem A' u = eps S u, ascending.
      dvec U(mbf_sz(n, n)), w(static_cast<std::size_t>(n));
      canonical_orthonormalizer(U.data(), Sp, n);
      dvec At = congruence(Amp.data(), U.data(), n, n);
      eig_jacobi(At.data(), U.data(), w.data(), n, n);
      std::printf("e(%d):\n", l);
      out_print_matrix(w.data(), 1, n, 0);
      std::printf("C(%d):\n", l);
      out_print_matrix(U.data(), n, n, 0);
      // Columns m and up complete the block only if the first m eigenvectors are the given ones,
      // which the next test decides.
      std::copy(U.begin() + static_cast<std::ptrdiff_t>(mbf_sz(n, m)), U.end(), K + mbf_sz(n, m));
      // Consistency: the given MBFs must be the m lowest eigenvectors.
      if (m > 0) {
        // For m = 1, a complement vector of lower energy takes column 0 of U; the overlap is then
        // 0, d is 1, and the columns added to K repeat the given one.
        dvec T(mbf_sz(n, m)), O(mbf_sz(m, m));
        mat_mult_blocked(Sp, K, T.data(), n, n, m, 1.0, 0.0, 0, 1, 1);
        mat_mult_blocked(U.data(), T.data(), O.data(), m, n, m, 1.0, 0.0, -1, 1, 1);
        d = 0.0;
        for (int j = 0; j < m; ++j)
          for (int i = 0; i < m; ++i) d = std::max(d, std::fabs(O[i + mbf_sz(j, m)] - (i == j ? 1.0 : 0.0)));
        std::printf("S(%d): max=%5.0e\n", l, d);
        out_print_matrix(O.data(), m, m, 0);
        if (d > check_tolerance) {
          std::printf("k=%d l=%d so=%5.0e!\n", at + 1, l, d);
          ++failures;
        }
      }
    }
  return failures;
}

} // namespace talvero

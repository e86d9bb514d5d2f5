/*
 * Post-processes packed AO matrices with per-atom shell tables, and every routine walks the
 * functions in the same order: atom, l ascending, shell, component. The running offsets rest on
 * the function count per atom, so a table that disagrees with the matrix layout shifts everything
 * after it. The orthonormalisation feeds its averaged populations back as weights for the next
 * pass and uses the component averaging for that. The bond analysis turns each atom-pair block
 * first into a bond frame and then into the eigenbases of the summed density block.
 */
#include "analysis/mbf/atom_family_analyses.hpp"

#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/polarised_helpers.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;

// Counts components, not shells: n_l = {3, 2} with lmax = 1 gives 1*3 + 3*2 = 9. An lmax of -1
// gives 0.
int atom_functions_atom_family_analyses(const int* n_l, int lmax) {
  int s = 0;
  for (int l = 0; l <= lmax; ++l) s += (2 * l + 1) * n_l[l];
  return s;
}

// Looks past empty l rows, so the result can lie below lmax; it is -1 for an atom without shells.
int top_l_atom_family_analyses(const int* n_l, int lmax) {
  int L = -1;
  for (int l = 0; l <= lmax; ++l)
    if (n_l[l] > 0) L = l;
  return L;
}

// U (n x n): block-diagonal, one D_l block per shell of the atom.
dvec shell_rotation(const double* const* D, const int* n_l, int lmax) {
  const int n = atom_functions_atom_family_analyses(n_l, lmax);
  dvec U(static_cast<std::size_t>(n) * n, 0.0);
  int o = 0;
  for (int l = 0; l <= lmax; ++l) {
    // D[l] is read row by row while U is addressed through mbf_at, so mu is the row and nu the
    // column of U. All shells of one l share the same D block.
    const int d = 2 * l + 1;
    for (int s = 0; s < n_l[l]; ++s, o += d)
      for (int mu = 0; mu < d; ++mu)
        for (int nu = 0; nu < d; ++nu) U[mbf_at(o + mu, o + nu, n)] = D[l][mu * d + nu];
  }
  return U;
}

// C (m x n) = op(A) B with A m x k (ta: k x m), B k x n, all column-major.
dvec mul(const dvec& A, const dvec& B, int m, int k, int n, bool ta) {
  dvec C(static_cast<std::size_t>(m) * n, 0.0);
  mat_mult_blocked(A.data(), B.data(), C.data(), m, k, n, 1.0, 0.0, ta ? -1 : 1, 1, 1);
  return C;
}

void print_block(const char* title, const dvec& X, int r, int c) {
  std::printf("%s\n", title);
  out_print_matrix(X.data(), r, c, 8);
}

} // namespace

void mbf_average_over_components(double* x, const int* const* n_l, const int* lmax, int count) {
  int o = 0;
  for (int A = 0; A < count; ++A)
    for (int l = 0; l <= lmax[A]; ++l) {
      const int d = 2 * l + 1;
      for (int s = 0; s < n_l[A][l]; ++s, o += d) {
        double m = 0.0;
        for (int q = 0; q < d; ++q) m += x[o + q];
        m /= d;
        for (int q = 0; q < d; ++q) x[o + q] = m;
      }
    }
}

void mbf_atom_weights(double* out, const double* V, const mbf_block_table& Cat,
                      const int* const* n_l, const int* const* o_l, const int* lmax, int count,
                      int a) {
  int N = 0;
  for (int A = 0; A < count; ++A) N += atom_functions_atom_family_analyses(n_l[A], lmax[A]);
  std::fill(out, out + a, 0.0);
  int o = 0;
  for (int A = 0; A < count; ++A) {
    // Skipping without moving o is right here, since an atom with negative lmax has no functions.
    if (lmax[A] < 0) continue;
    const int n = atom_functions_atom_family_analyses(n_l[A], lmax[A]);
    mbf_atom_shell_counts t{n_l[A], nullptr, o_l[A], lmax[A]};
    dvec M(static_cast<std::size_t>(n) * n);
    mbf_expand_basis_matrix(M.data(), Cat, A, t);
    const int m = atom_functions_atom_family_analyses(o_l[A], lmax[A]);
    for (int k = 0; k < a; ++k)
      for (int j = 0; j < m; ++j) {
        double s = 0.0;
        // M is local to the atom with leading dimension n, while V spans all atoms with leading
        // dimension N; o shifts the row to this atom's part.
        for (int p = 0; p < n; ++p) s += M[mbf_at(p, j, n)] * V[mbf_at(o + p, k, N)];
        out[k] += s * s;
      }
    o += n;
  }
}

void mbf_weighted_symmetric_orthonormalize(double* Z, const double* S, const double* P,
                                           const int* const* n_l, const int* lmax, int count) {
  // The other processes hold empty work arrays and take part only through the collective calls, so
  // those calls must be reached by every process in the same order.
  const bool master = run_state.master != 0;
  int N = 0;
  for (int A = 0; A < count; ++A) N += atom_functions_atom_family_analyses(n_l[A], lmax[A]);
  auto work = [&](std::size_t m) { return master ? dvec(m) : dvec(); };
  dvec SP = work(static_cast<std::size_t>(N) * N), M = work(mbf_packed(N));
  // M = S P S is formed once, via the full product S P, because neither factor changes between the
  // passes.
  mat_mult(S, P, SP.data(), N, N, N, 1.0, 0.0, 0, 0, 1);
  mat_mult(SP.data(), S, M.data(), N, N, N, 1.0, 0.0, 1, 0, 0);
  dvec w = work(static_cast<std::size_t>(N)), D = w, lam = w;
  std::fill(w.begin(), w.end(), 1.0);
  dvec T = work(mbf_packed(N)), V = work(static_cast<std::size_t>(N) * N);
  for (int pass = 0; pass < 10; ++pass) {
    if (master) {
      // T is refilled from S in every pass, so the weighting does not pile up: the element (i, j)
      // is S_ij w_i w_j with the current w.
      std::copy(S, S + mbf_packed(N), T.begin());
      for (int i = 0; i < N; ++i)
        for (int j = 0; j <= i; ++j) T[mbf_pk(i, j)] *= w[i] * w[j];
    }
    eig_sym_mpi(T.data(), V.data(), lam.data(), N);
    // This must stay a continue: the other processes have to enter the eigensolver again in each
    // of the ten passes.
    if (!master) continue;
    // Z = V^T diag(lam^-1/2) V diag(w) (vector k of V at V[k N]).
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        double s = 0.0;
        for (int k = 0; k < N; ++k) s += V[mbf_at(i, k, N)] * V[mbf_at(j, k, N)] / std::sqrt(std::fabs(lam[k]));
        Z[mbf_at(i, j, N)] = s * w[j];
      }
    double sum = 0.0;
    for (int j = 0; j < N; ++j) {
      double s = 0.0;
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) s += Z[mbf_at(p, j, N)] * M[mbf_pk(p, q)] * Z[mbf_at(q, j, N)];
      D[j] = s;
      sum += s;
    }
    // Scales the populations to a sum of N: D = {1, 3} has sum 4, is multiplied by 2/4 and becomes
    // {0.5, 1.5}. The shell averaging that follows keeps that sum and gives all components of a
    // shell one weight.
    for (double& x : D) x *= N / sum;
    mbf_average_over_components(D.data(), n_l, lmax, count);
    std::printf("p:\n");
    // The eigenvalues are no longer needed at this point, so lam serves as scratch for the printed
    // change D - w, which has to be taken before w is overwritten.
    for (int j = 0; j < N; ++j) lam[j] = D[j] - w[j];
    out_print_matrix(lam.data(), N, 1, 8);
    w = D;
  }
  if (!master) return;
  std::printf("w:\n");
  out_print_matrix(w.data(), N, 1, 8);
  std::printf("C:\n");
  out_print_matrix(Z, N, N, 8);
}

void mbf_bond_analysis(const double* Da, const double* Db, const double* Ha, const double* Hb,
                       const double* R, const int* const* n_l, const int* lmax, int first,
                       int count) {
  // off[A] is the first matrix index of atom A and off[count] the end: first = 2 with atoms of 5
  // and 1 functions gives 2, 7, 8.
  std::vector<int> off(static_cast<std::size_t>(count) + 1, first);
  for (int A = 0; A < count; ++A) off[A + 1] = off[A] + atom_functions_atom_family_analyses(n_l[A], lmax[A]);
  const double* mats[4] = {Da, Db, Ha, Hb};
  const char* names[4] = {" Da:", " Db:", " Ha:", " Hb:"};
  for (int a = 0; a < count; ++a)
    for (int b = a + 1; b < count; ++b) {
      const int La = top_l_atom_family_analyses(n_l[a], lmax[a]), Lb = top_l_atom_family_analyses(n_l[b], lmax[b]);
      const int Na = off[a + 1] - off[a], Nb = off[b + 1] - off[b];
      std::printf(" bond %2d %2d: L=%d,%d N=%d,%d\n", a + 1, b + 1, La, Lb, Na, Nb);
      if (Na < 1 || Nb < 1) continue;
      const int L = std::min(3, std::max(La, Lb));
      const double p[3] = {R[3 * a] - R[3 * b], R[3 * a + 1] - R[3 * b + 1], R[3 * a + 2] - R[3 * b + 2]};
      double frame[90];
      mol_unit_vector_derivs(frame, p, 0);
      // 49 values hold the largest table, the 7 x 7 block of l = 3.
      std::vector<dvec> Dl(4, dvec(49, 0.0));
      double* Dp[4] = {Dl[0].data(), Dl[1].data(), Dl[2].data(), Dl[3].data()};
      spf_harmonic_tables(Dp, frame, std::max(L, 0), 0);
      const dvec Ua = shell_rotation(Dp, n_l[a], std::min(lmax[a], 3));
      const dvec Ub = shell_rotation(Dp, n_l[b], std::min(lmax[b], 3));
      dvec X[4];
      for (int q = 0; q < 4; ++q) {
        dvec B(static_cast<std::size_t>(Na) * Nb);
        for (int j = 0; j < Nb; ++j)
          for (int i = 0; i < Na; ++i) B[mbf_at(i, j, Na)] = mats[q][mbf_pk(off[a] + i, off[b] + j)];
        // X = Ua^T B Ub: both sides are turned into the frame of this bond, so components of the
        // two atoms refer to the same axis.
        X[q] = mul(Ua, mul(B, Ub, Na, Nb, Nb, false), Na, Na, Nb, true);
        print_block(names[q], X[q], Na, Nb);
      }
      dvec P(X[0]);
      for (std::size_t e = 0; e < P.size(); ++e) P[e] += X[1][e];
      // Pi = P P^T and Pj = P^T P share their nonzero eigenvalues, the squared singular values of
      // P; the larger of the two only has extra zeros.
      dvec Pi(mbf_packed(Na)), Pj(mbf_packed(Nb));
      for (int i = 0; i < Na; ++i)
        for (int j = 0; j <= i; ++j) {
          double s = 0.0;
          for (int k = 0; k < Nb; ++k) s += P[mbf_at(i, k, Na)] * P[mbf_at(j, k, Na)];
          Pi[mbf_pk(i, j)] = s;
        }
      for (int i = 0; i < Nb; ++i)
        for (int j = 0; j <= i; ++j) {
          double s = 0.0;
          for (int k = 0; k < Na; ++k) s += P[mbf_at(k, i, Na)] * P[mbf_at(k, j, Na)];
          Pj[mbf_pk(i, j)] = s;
        }
      std::printf(" Pi:\n");
      out_print_matrix(Pi.data(), Na, 0, 8);
      std::printf(" Pj:\n");
      out_print_matrix(Pj.data(), Nb, 0, 8);
      dvec Bi(static_cast<std::size_t>(Na) * Na), Bj(static_cast<std::size_t>(Nb) * Nb), si(Na), sj(Nb);
      eig_jacobi(Pi.data(), Bi.data(), si.data(), Na, 0);
      eig_jacobi(Pj.data(), Bj.data(), sj.data(), Nb, 0);
      // Descending order on both sides pairs column k of Bi with column k of Bj, as long as the
      // eigenvalues are distinct.
      eig_sort_vectors(Bi.data(), si.data(), Na, Na, -1);
      eig_sort_vectors(Bj.data(), sj.data(), Nb, Nb, -1);
      print_block("si:", si, 1, Na);
      print_block("Bi:", Bi, Na, Na);
      print_block("sj:", sj, 1, Nb);
      print_block("Bj:", Bj, Nb, Nb);
      for (int q = 0; q < 4; ++q) {
        // X becomes Bi^T X Bj. The two eigenvector sets come from separate diagonalisations, so
        // their relative signs are arbitrary: for 1 x 1 blocks with P = 2, si = sj = 4 and the
        // transformed Da + Db is 2 or -2.
        X[q] = mul(Bi, mul(X[q], Bj, Na, Nb, Nb, false), Na, Na, Nb, true);
        print_block(names[q], X[q], Na, Nb);
      }
    }
}

} // namespace talvero

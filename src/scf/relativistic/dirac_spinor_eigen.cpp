/*
 * Solves relativistic orbital equations in two stages: a real symmetric spin-free problem, then a
 * complex Hermitian one that adds the spin-orbit blocks over the spin-free orbitals with spin. One
 * solver treats large and small components as separate functions, the other a single function set,
 * and both share the helpers for orthogonalising, transforming, assembling and transforming back.
 * Matrices come from records and spinors and energies return to records, on the master alone. The
 * test entry runs a Fock build first, because the single-set solver reads what that build writes.
 */
#include "scf/relativistic/dirac_spinor_eigen.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"
#include "scf/record_names.hpp"
#include "scf/relativistic/dirac4_scf.hpp"

#include <algorithm>
#include <utility>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Serves both as the length of a packed triangle of order n and as the offset of row n: packed(3)
// = 6 is the size for three functions and the index of element (3, 0).
i64 packed(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

Vec eigen_read_doubles(const char* name, i64 first, i64 count) {
  // first and count are in doubles, while the record call takes bytes. At least one element is
  // allocated, so data() is not null even for a count of zero.
  Vec v(static_cast<std::size_t>(std::max<i64>(count, 1)));
  if (count > 0) rec_read(name, 8 * first, v.data(), 8 * count);
  return v;
}

// Element (i, j) of a full antisymmetric matrix stored with code 2.
double antisym(const double* A, int i, int j) {
  // The stored value is the one with the smaller index first: (0, 1) reads A[1] and (1, 0) reads
  // -A[1]. The diagonal slot is not read.
  if (i == j) return 0.0;
  return i < j ? A[packed(j) + i] : -A[packed(i) + j];
}

// Canonical orthogonaliser of the packed metric S (n x n, column k the
// eigenvector k scaled by sigma_k^-1/2).
Vec orthogonaliser(Vec S, int n) {
  Vec X(static_cast<std::size_t>(n) * n), s(static_cast<std::size_t>(n));
  // The inverse root taken below requires every eigenvalue of S to be positive.
  eig_sym(S.data(), X.data(), s.data(), n);
  mat_scale_rows_pow(X.data(), s.data(), n, n, 1);
  return X;
}

// Packed X^T M X (M packed symmetric n x n, X n x m).
Vec transform_packed(const double* M, const Vec& X, int n, int m, int code) {
  // T = M X is formed as a dense n x m matrix, then X^T T keeps only the packed triangle. code
  // gives the storage of M and of the result alike, 0 for symmetric and 2 for antisymmetric, a
  // symmetry this transform preserves.
  Vec T(static_cast<std::size_t>(n) * m), R(static_cast<std::size_t>(packed(m)));
  mat_mult_blocked(M, X.data(), T.data(), n, n, m, 1.0, 0.0, code, 1, 1);
  mat_mult_blocked(X.data(), T.data(), R.data(), m, n, m, 1.0, 0.0, -1, 1, code);
  return R;
}

// Spin-free stage: the 2n orbitals (columns of 2n: large then small
// components, electronic first) and their energies.
void spin_free(const Vec& F, const Vec& P, const Vec& S, int n, double c, Vec& C, Vec& e) {
  const i64 t = packed(n);
  const Vec XL = orthogonaliser(Vec(S.begin(), S.begin() + t), n);
  const Vec XS = orthogonaliser(Vec(S.begin() + t, S.begin() + 2 * t), n);
  Vec W(F.begin() + t, F.begin() + 2 * t);
  // This shift puts the zero of energy at an electron at rest, with the negative-energy solutions
  // about 2c^2 below. It is applied while W is still over the functions, where the metric is S_SS
  // and not the unit matrix.
  for (i64 q = 0; q < t; ++q) W[q] -= 2.0 * c * c * S[t + q];
  const Vec V1 = transform_packed(F.data(), XL, n, n, 0);
  const Vec W1 = transform_packed(W.data(), XS, n, n, 0);
  Vec T(static_cast<std::size_t>(n) * n), P1(T.size());
  mat_mult_blocked(P.data(), XS.data(), T.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(XL.data(), T.data(), P1.data(), n, n, n, 1.0, 0.0, -1, 1, 1);

  const int m = 2 * n;
  Vec M(static_cast<std::size_t>(packed(m)));
  // Only the lower triangle is filled, so the coupling appears as small row, large column, which
  // is P1 read transposed: for n = 2, element (3, 0) takes P1[2], large 0 with small 1.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      double v;
      if (i < n)
        v = V1[packed(i) + j];
      else if (j < n)
        v = P1[j + static_cast<i64>(n) * (i - n)];
      else
        v = W1[packed(i - n) + (j - n)];
      M[packed(i) + j] = v;
    }
  Vec U(static_cast<std::size_t>(m) * m), w(static_cast<std::size_t>(m));
  eig_sym(M.data(), U.data(), w.data(), m);

  // Electronic (upper) half first; each orbital back in the function basis.
  C.assign(static_cast<std::size_t>(m) * m, 0.0);
  e.assign(static_cast<std::size_t>(m), 0.0);
  for (int k = 0; k < m; ++k) {
    // The upper half of the ascending eigenvalues moves to the front: with n = 3, columns 0 to 2
    // take solutions 3 to 5 and columns 3 to 5 take solutions 0 to 2.
    const int src = k < n ? k + n : k - n;
    e[k] = w[src];
    const double* u = U.data() + static_cast<i64>(src) * m;
    double* col = C.data() + static_cast<i64>(k) * m;
    for (int r = 0; r < n; ++r) {
      double a = 0.0, b = 0.0;
      for (int q = 0; q < n; ++q) {
        a += XL[r + static_cast<i64>(n) * q] * u[q];
        b += XS[r + static_cast<i64>(n) * q] * u[n + q];
      }
      col[r] = a;
      col[n + r] = b;
    }
  }
}

// Spinor v (2m complex components over m orbitals: alpha, then beta) over
// the functions: each spin half taken through the m x m orbitals C, into z.
void spinor_through_orbitals(const Vec& C, const double* v, double* z, int m) {
  // C is real, so real and imaginary parts transform independently and the spins do not mix. z
  // must not overlap v, which is read again for each r.
  for (int spin = 0; spin < 2; ++spin)
    for (int r = 0; r < m; ++r) {
      double re = 0.0, im = 0.0;
      for (int q = 0; q < m; ++q) {
        const double x = C[r + static_cast<i64>(m) * q];
        re += x * v[2 * (spin * m + q)];
        im += x * v[2 * (spin * m + q) + 1];
      }
      z[2 * (spin * m + r)] = re;
      z[2 * (spin * m + r) + 1] = im;
    }
}

} // namespace

void scf_spin_orbit_hermitian(double* H, const double* e, const double* A, const double* B,
                              const double* K, int N) {
  const int M = 2 * N;
  for (int r = 0; r < M; ++r)
    for (int c = 0; c <= r; ++c) {
      double re = 0.0, im = 0.0;
      const int i = r % N, j = c % N;
      // As c <= r, r < N puts both indices in alpha and c >= N puts both in beta. The alpha-beta
      // block is left out because it is the conjugate of beta-alpha.
      if (r < N || c >= N) {  // alpha-alpha or beta-beta
        re = i == j ? e[i] : 0.0;
        im = (r < N ? -1.0 : 1.0) * antisym(A, i, j);
      } else {  // beta-alpha
        re = -antisym(K, i, j);
        im = -antisym(B, i, j);
      }
      // With N = 2, element (3, 0) has complex index 6 and fills H[12] and H[13]; its real part
      // -K(1, 0) equals the stored K[1].
      H[2 * (packed(r) + c)] = re;
      H[2 * (packed(r) + c) + 1] = im;
    }
}

void scf_dirac_spinor_eigen(record_name<double> fock, record_name<double> coupling, record_name<double> metric,
                            record_name<double> spinors, record_name<double> energies, int n, double c) {
  if (!run_state.master || n < 1) return;
  const i64 t = packed(n);
  const Vec F = eigen_read_doubles(fock, 0, 5 * t);
  const Vec P = eigen_read_doubles(coupling, 0, static_cast<i64>(n) * n);
  const Vec S = eigen_read_doubles(metric, 0, 2 * t);
  Vec C, e;
  spin_free(F, P, S, n, c, C, e);

  // Spin-orbit blocks over the small components of the spin-free orbitals.
  const int m = 2 * n;
  // The spin-orbit blocks act between small functions only, so just the lower n entries of each
  // spin-free orbital are copied out.
  Vec CS(static_cast<std::size_t>(n) * m);
  for (int k = 0; k < m; ++k)
    std::copy_n(C.data() + static_cast<i64>(k) * m + n, n, CS.data() + static_cast<i64>(k) * n);
  Vec SO[3];
  for (int b = 0; b < 3; ++b) SO[b] = transform_packed(F.data() + (2 + b) * t, CS, n, m, 2);

  const int N4 = 2 * m;
  // Sizes are doubled for complex storage: n = 5 gives m = 10 and N4 = 20, hence 2 * 210 = 420
  // doubles in H.
  Vec H(static_cast<std::size_t>(2 * packed(N4))), V(2 * static_cast<std::size_t>(N4) * N4),
      w(static_cast<std::size_t>(N4));
  scf_spin_orbit_hermitian(H.data(), e.data(), SO[0].data(), SO[1].data(), SO[2].data(), m);
  eig_jacobi_hermitian(H.data(), V.data(), w.data(), N4, 0);

  // Electronic half first; spinors over alpha large, alpha small, beta
  // large, beta small.
  Vec out(2 * static_cast<std::size_t>(N4) * N4, 0.0), ew(static_cast<std::size_t>(N4));
  for (int k = 0; k < N4; ++k) {
    // The same reordering as in the spin-free stage, now with spin, so the halves hold m solutions
    // each.
    const int src = k < m ? k + m : k - m;
    ew[k] = w[src];
    // Each column of C lists large before small functions, so applying it per spin gives the
    // four-part component order.
    spinor_through_orbitals(C, V.data() + 2 * static_cast<i64>(src) * N4,
                            out.data() + 2 * static_cast<i64>(k) * N4, m);
  }
  std::printf("e:\n");
  out_print_matrix(ew.data(), m, 1, 0);
  rec_write(energies, 0, ew.data(), 8 * static_cast<i64>(N4));
  rec_write(spinors, 0, out.data(), 16 * static_cast<i64>(N4) * N4);
}

void scf_two_component_spinor_eigen(record_name<double> fock, record_name<double> kinetic,
                                    record_name<double> metric, record_name<double> spinors,
                                    record_name<double> energies, int n) {
  if (!run_state.master || n < 1) return;
  const i64 t = packed(n);
  const Vec F = eigen_read_doubles(fock, 0, 4 * t);
  const Vec T = eigen_read_doubles(kinetic, 0, t);
  // X is kept because it is needed twice, to transform the matrix and to bring its eigenvectors
  // back to the functions.
  const Vec X = orthogonaliser(eigen_read_doubles(metric, 0, t), n);

  // Spin-free orbitals C = X U of X^T (F + T) X.
  Vec H0(F.begin(), F.begin() + t);
  for (i64 q = 0; q < t; ++q) H0[q] += T[q];
  Vec M = transform_packed(H0.data(), X, n, n, 0);
  Vec U(static_cast<std::size_t>(n) * n), e(static_cast<std::size_t>(n));
  eig_sym(M.data(), U.data(), e.data(), n);
  // These orbitals are orthonormal in the metric, so the Hermitian problem over them needs no
  // overlap matrix.
  Vec C(static_cast<std::size_t>(n) * n);
  mat_mult_blocked(X.data(), U.data(), C.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  std::printf("e:\n");
  out_print_matrix(e.data(), n, 1, 0);

  Vec SO[3];
  for (int b = 0; b < 3; ++b) SO[b] = transform_packed(F.data() + (1 + b) * t, C, n, n, 2);
  const int m = 2 * n;
  Vec H(static_cast<std::size_t>(2 * packed(m))), V(2 * static_cast<std::size_t>(m) * m),
      w(static_cast<std::size_t>(m));
  scf_spin_orbit_hermitian(H.data(), e.data(), SO[0].data(), SO[1].data(), SO[2].data(), n);
  eig_jacobi_hermitian(H.data(), V.data(), w.data(), m, 0);
  std::printf("e:\n");
  out_print_matrix(w.data(), m, 1, 0);

  // Spinors over the functions: each spin half taken through C.
  Vec out(2 * static_cast<std::size_t>(m) * m, 0.0);
  for (int k = 0; k < m; ++k) {
    spinor_through_orbitals(C, V.data() + 2 * static_cast<i64>(k) * m,
                            out.data() + 2 * static_cast<i64>(k) * m, n);
  }
  rec_write(energies, 0, w.data(), 8 * static_cast<i64>(m));
  rec_write(spinors, 0, out.data(), 16 * static_cast<i64>(m) * m);
}

void scf_two_component_test() {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  const int n = bas_load(1, rec::Basis, mol)->nf;
  mem(mol, 0, -1);
  // Only the master looks the record up; the broadcast makes every process take the same branch
  // into the stop.
  int present = run_state.master ? rec_exists(rec::fa) : 0;
  message(&present, 1, MSG_INT, 0, 'b');
  if (!present) {
    if (run_state.master)
      std::printf("\n two-component test: no fit coefficients \"%s\" in this run\n",
                  rec::fa.text);
    run_stop_all();
  }
  if (run_state.master) {
    const i64 t = packed(n), m = 2 * static_cast<i64>(n);
    // Lengths are in doubles: m spinors of m complex numbers need 2 m^2, so n = 5 gives 200 for
    // df4_C and 60 for df4_V.
    const std::pair<const char*, i64> records[] = {
        {rec::df4_C, 2 * m * m}, {rec::df4_e, m},     {rec::df4_S, t},
        {rec::df4_T, t},         {rec::df4_V, 4 * t}, {rec::df4_F, 4 * t}};
    for (const auto& [name, doubles] : records)
      if (!rec_exists(name)) rec_alloc(name, 8 * doubles);
  }
  const grid_rel4_fock_names names{rec::df4_F, rec::df4_V,    rec::df4_T, rec::df4_S,
                                   nullptr,    nullptr,       rec::fa,    nullptr,
                                   nullptr,    rec::Molecule, rec::Basis, rec::Basis2};
  grid_rel4_fock_build(names, 1e-16, nullptr, rel4_spin_blocks);
  scf_two_component_spinor_eigen(rec::df4_F, rec::df4_T, rec::df4_S, rec::df4_C, rec::df4_e, n);
}

} // namespace talvero

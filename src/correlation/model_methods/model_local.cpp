// Atom-projected local orbitals with their local MP2, and the Boys-localised
// orthogonal basis of the model family.
#include "correlation/model_methods/model_local.hpp"

#include "correlation/incore_kernels/nonorth_doubles.hpp"
#include "correlation/incore_kernels/products_updates.hpp"
#include "correlation/model_methods/full_basis_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/orbital_localization.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// The count is 64-bit because the full integral array has n^4 elements, which passes the 32-bit
// range at n = 216 (2176782336 elements).
Vec read_vec(record_name<double> r, i64 count) {
  Vec x(count);
  rec_read_as(r, x.data(), count);
  return x;
}

// Expands a packed lower triangle into a symmetric row-major matrix by writing each element to
// both halves; element (2, 1) comes from 2*3/2 + 1 = 4.
Vec full_of_packed(const double* p, int n) {
  Vec A(i64(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i64(i) * n + j] = A[i64(j) * n + i] = p[i64(i) * (i + 1) / 2 + j];
  return A;
}

void print_full(const char* title, const double* a, int rows, int cols) {
  std::printf("%s\n", title);
  out_print_matrix(a, rows, cols, 8);
}

// One space of one atom: the projected overlap Q = T^T X^T X T of the
// atom's orthonormalised functions T (rows of na), its eigenvectors in
// descending order, and the leading ones with eigenvalue >= threshold as
// columns first.. of E (m x stride): E[i][k] = (X g_k)[i] / sqrt(w_k).
// Returns their number.
int atom_space(Vec& E, int stride, int first, const Vec& X, int m, const Vec& Tvec, int na,
               double threshold, const char* s_title, const char* c_title) {
  // X^T X is formed once over the m orbitals, so the double loop over k and l below no longer
  // depends on m.
  Vec XtX(i64(na) * na, 0.0);
  for (int i = 0; i < m; ++i)
    for (int p = 0; p < na; ++p)
      for (int q = 0; q < na; ++q) XtX[i64(p) * na + q] += X[i64(i) * na + p] * X[i64(i) * na + q];
  // -Q packed, so that the ascending solver gives descending eigenvalues.
  Vec negQ(i64(na) * (na + 1) / 2), g = Tvec, w(na);
  for (int k = 0; k < na; ++k)
    for (int l = 0; l <= k; ++l) {
      double s = 0.0;
      for (int p = 0; p < na; ++p)
        for (int q = 0; q < na; ++q)
          s += Tvec[i64(k) * na + p] * XtX[i64(p) * na + q] * Tvec[i64(l) * na + q];
      negQ[i64(k) * (k + 1) / 2 + l] = -s;
    }
  // g enters holding T, so the solver's rotations act on the atom's functions directly and the
  // rows of g come out as coefficients over the atom's basis functions. The product X g below
  // needs them in that form.
  eig_jacobi(negQ.data(), g.data(), w.data(), na, na);
  // Undoes the sign of -Q. The values now descend, which the counting loop needs, since it stops
  // at the first one below the threshold.
  for (double& x : w) x = -x;
  int kept = 0;
  while (kept < na && w[kept] >= threshold) ++kept;
  // Divides the kept rows by sqrt(w), which gives the columns of E norm 1, because |X g|^2 equals
  // w before scaling. An eigenvalue of 0.64 scales its row by 1/0.8 = 1.25. Rejected rows stay
  // unscaled, so no tiny eigenvalue is divided by, and they are printed in that form.
  mat_scale_rows_pow(g.data(), w.data(), na, kept, 1);
  std::printf("%s\n", s_title);
  out_print_matrix(w.data(), 1, na, 8);
  // The vectors are rows of g, so they are transposed to print one per column under their
  // eigenvalues.
  Vec cols(i64(na) * na);
  for (int k = 0; k < na; ++k)
    for (int p = 0; p < na; ++p) cols[i64(p) * na + k] = g[i64(k) * na + p];
  print_full(c_title, cols.data(), na, na);
  for (int k = 0; k < kept; ++k)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int p = 0; p < na; ++p) s += X[i64(i) * na + p] * g[i64(k) * na + p];
      E[i64(i) * stride + first + k] = s;
    }
  return kept;
}

// L (count x n) = E^T C over the m orbitals of C (rows), E m x stride.
Vec local_rows(const Vec& E, int stride, int count, const double* C, int m, int n) {
  // Each local orbital is expanded from the canonical orbitals into basis functions. The columns
  // of E from different atoms are not orthogonal to each other, and neither are the resulting
  // rows.
  Vec L(i64(count) * n, 0.0);
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < m; ++i) {
      const double e = E[i64(i) * stride + k];
      for (int p = 0; p < n; ++p) L[i64(k) * n + p] += e * C[i64(i) * n + p];
    }
  return L;
}

// Inner product of two amplitude arrays, taken with the closed-shell energy contraction. The
// solver uses it for step lengths, the stopping test and the energy alike, so these all share one
// metric.
double pair_product(const Vec& X, const Vec& Y, int o, int v) {
  double e = 0.0;
  return ick_energy_t2_closed(X.data(), Y.data(), &e, o, v);
}

} // namespace

void mcm_atomic_local_orbitals(const mcm_atomic_local_args& a) {
  // The orbitals are ordered core, active occupied, virtual. Core orbitals enter neither space, so
  // the virtuals are what remains after nc + no.
  const int n = a.n, NA = a.natoms, No = a.no, Nv = a.n - a.nc - a.no;
  std::vector<int> off(NA + 1);
  rec_read_as(a.offsets, off.data(), NA + 1);
  const Vec S = full_of_packed(read_vec(a.overlap, i64(n) * (n + 1) / 2).data(), n);
  const Vec C = read_vec(a.orbitals, i64(n) * n);
  const double* Co = C.data() + i64(a.nc) * n;
  const double* Cv = Co + i64(No) * n;
  // Rows of C S for the active orbitals.
  Vec CS(i64(No + Nv) * n, 0.0);
  // With C S at hand, the overlap of an orbital with any basis function is a single element, and
  // each atom's X is just a block of columns.
  for (int i = 0; i < No + Nv; ++i)
    for (int q = 0; q < n; ++q) {
      const double c = Co[i64(i) * n + q];
      for (int p = 0; p < n; ++p) CS[i64(i) * n + p] += c * S[i64(q) * n + p];
    }
  // Each atom adds at most its function count to either space.
  Vec Eo(i64(No) * n, 0.0), Ev(i64(Nv) * n, 0.0);
  // Running totals: atom A owns the local orbitals no[A] up to no[A + 1] - 1. Atoms that keep 2
  // and then 1 orbitals give 0, 2, 3.
  std::vector<int> no(NA + 1, 0), nv(NA + 1, 0);
  for (int A = 0; A < NA; ++A) {
    const int oA = off[A], na = off[A + 1] - off[A];
    Vec sAA(i64(na) * (na + 1) / 2), T(i64(na) * na), sig(na);
    for (int p = 0; p < na; ++p)
      for (int q = 0; q <= p; ++q) sAA[i64(p) * (p + 1) / 2 + q] = S[i64(oA + p) * n + oA + q];
    if (na > 0) eig_jacobi(sAA.data(), T.data(), sig.data(), na, 0);
    // Dividing each eigenvector of the atom's own overlap block by the square root of its
    // eigenvalue makes the rows of T orthonormal, so the eigenvalues of Q measure how much of a
    // normalised atomic function lies in the space.
    mat_scale_rows_pow(T.data(), sig.data(), na, na, 1);
    Vec Xo(i64(No) * na), Xv(i64(Nv) * na);
    for (int i = 0; i < No; ++i)
      for (int p = 0; p < na; ++p) Xo[i64(i) * na + p] = CS[i64(i) * n + oA + p];
    for (int i = 0; i < Nv; ++i)
      for (int p = 0; p < na; ++p) Xv[i64(i) * na + p] = CS[i64(No + i) * n + oA + p];
    // The running total is also the first free column of Eo, so the atoms must be handled in
    // order.
    no[A + 1] = no[A] + atom_space(Eo, n, no[A], Xo, No, T, na, 0.5, "so:", "Co:");
    nv[A + 1] = nv[A] + atom_space(Ev, n, nv[A], Xv, Nv, T, na, 0.03, "sv:", "Cv:");
  }
  const int lo = no[NA], lv = nv[NA];
  const Vec Lo = local_rows(Eo, n, lo, Co, No, n), Lv = local_rows(Ev, n, lv, Cv, Nv, n);
  for (auto [name, count] : {std::pair{a.no_out, NA + 1}, std::pair{a.nv_out, NA + 1}})
    if (!rec_exists(name)) rec_alloc(name, 4 * i64(count));
  rec_write_as(a.no_out, no.data(), NA + 1);
  rec_write_as(a.nv_out, nv.data(), NA + 1);
  // Each atom gives at most one orbital per function to either set, so n^2
  // doubles hold it (the size of the job's "Co", reused).
  for (auto [name, L] : {std::pair{a.co_out, &Lo}, std::pair{a.cv_out, &Lv}}) {
    if (!rec_exists(name)) rec_alloc(name, 8 * i64(n) * n);
    // Only lo (or lv) rows are written. A reader has to take the row count from the last entry of
    // the counts record, as mcm_atomic_local_mp2 does.
    rec_write_as(name, L->data(), i64(L->size()));
  }
  std::fflush(stdout);
}

mcm_local_mp2_result mcm_atomic_local_mp2(const mcm_local_mp2_args& a) {
  const int n = a.n, NA = a.natoms, nocc = a.nc + a.no_active;
  const i64 n2 = i64(n) * n;
  std::vector<int> no(NA + 1), nv(NA + 1);
  rec_read_as(a.no, no.data(), NA + 1);
  rec_read_as(a.nv, nv.data(), NA + 1);
  std::printf("no:\n");
  out_print_int_matrix(no.data(), 1, NA + 1, 0);
  std::printf("nv:\n");
  out_print_int_matrix(nv.data(), 1, NA + 1, 0);
  const int lo = no[NA], lv = nv[NA];
  const Vec S = read_vec(a.S, n2), V = read_vec(a.V, n2 * n2), C = read_vec(a.orbitals, n2);
  Vec F = read_vec(a.H, n2);
  const Vec Lo = read_vec(a.co, i64(lo) * n), Lv = read_vec(a.cv, i64(lv) * n);
  // D counts each occupied orbital once, hence the factor 2 on the Coulomb term against 1 on
  // exchange. The sum includes the core orbitals, which contribute to the Fock matrix although
  // they are not correlated.
  Vec D(n2, 0.0);
  for (int i = 0; i < nocc; ++i)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) D[i64(p) * n + q] += C[i64(i) * n + p] * C[i64(i) * n + q];
  mcm_coulomb_contract(F.data(), D.data(), V.data(), n, 2.0);
  mcm_exchange_contract(F.data(), D.data(), V.data(), n, 1.0);
  // The local sets are neither orthogonal nor canonical, so the solver needs the full overlap and
  // Fock matrices of both spaces, not just orbital energies.
  Vec Soo(i64(lo) * lo), Svv(i64(lv) * lv), Foo(i64(lo) * lo), Fvv(i64(lv) * lv);
  mcm_matrix_triple_product(Soo.data(), S.data(), Lo.data(), Lo.data(), n, lo, lo, 0);
  mcm_matrix_triple_product(Svv.data(), S.data(), Lv.data(), Lv.data(), n, lv, lv, 0);
  mcm_matrix_triple_product(Foo.data(), F.data(), Lo.data(), Lo.data(), n, lo, lo, 0);
  mcm_matrix_triple_product(Fvv.data(), F.data(), Lv.data(), Lv.data(), n, lv, lv, 0);
  print_full("Soo:", Soo.data(), lo, lo);
  print_full("Svv:", Svv.data(), lv, lv);
  print_full("Foo:", Foo.data(), lo, lo);
  print_full("Fvv:", Fvv.data(), lv, lv);
  const i64 m = i64(lo) * lo * lv * lv;
  Vec K(m), R(m), T(m, 0.0), Z(m), HZ(m), Zp(m), HZp(m);
  // K[i][j][a][b] = (ia|jb) over the local orbitals.
  mcm_transform_4index(K.data(), V.data(), Lv.data(), Lv.data(), Lo.data(), Lo.data(), n, lv, lv,
                       lo, lo, 0, 0);
  // The residual is K plus the operator applied to T, and T starts at zero.
  R = K;
  mcm_local_mp2_result res;
  for (int it = 0; it < 32; ++it) {
    // The cumulative counts mark which local orbitals belong to which atom, giving the
    // preconditioner its groups.
    ick_group_pair_precondition(Z.data(), R.data(), Soo.data(), Svv.data(), Foo.data(),
                                Fvv.data(), no.data(), nv.data(), NA);
    if (it > 0) {
      // Removes the component along the previous direction so that <Z, HZp> = 0. The first pass
      // has no previous direction and uses the preconditioned residual as it is.
      const double beta = -pair_product(Z, HZp, lo, lv) / pair_product(Zp, HZp, lo, lv);
      for (i64 x = 0; x < m; ++x) Z[x] += beta * Zp[x];
    }
    const double xx = pair_product(Z, Z, lo, lv);
    std::printf(" xx=%12.8lf\n", xx);
    // Tested before the step, so the result keeps the energy and count of the last completed step,
    // or zeros if K is negligible from the start. It also stops before xy, the divisor of alpha,
    // vanishes with Z. The outcome of the 32nd step is not tested any more.
    if (xx < 1e-8) {
      res.converged = true;
      break;
    }
    ick_t2_nonorth_action(HZ.data(), Z.data(), Soo.data(), Svv.data(), Foo.data(), Fvv.data(),
                          lo, lv);
    const double xg = pair_product(Z, R, lo, lv), xy = pair_product(Z, HZ, lo, lv);
    std::printf(" xg=%12.8lf\n xy=%12.8lf\n", xg, xy);
    // Minimises the functional along Z. In a one-element picture with K = 0.2, operator 2 and Z =
    // 0.2, xg = 0.04 and xy = 0.08 give alpha = -0.5, T = -0.1, R = 0 and E = -0.02.
    const double alpha = -xg / xy;
    for (i64 x = 0; x < m; ++x) {
      T[x] += alpha * Z[x];
      R[x] += alpha * HZ[x];
    }
    // Since R = K + HT, this sum equals 2<K, T> + <T, HT>. T and R must therefore both be updated
    // first.
    res.energy = pair_product(K, T, lo, lv) + pair_product(R, T, lo, lv);
    res.steps = it + 1;
    std::printf(" E =%12.8lf\n gg=%12.8lf\n", res.energy, pair_product(R, R, lo, lv));
    std::fflush(stdout);
    // Keeps the direction and its operator image for the next beta without copying. Z and HZ then
    // hold stale data and are refilled in the next pass.
    Zp.swap(Z);
    HZp.swap(HZ);
  }
  if (!res.converged)
    std::printf("\n local MP2: not converged in 32 steps; the last E is not the MP2 energy\n");
  std::fflush(stdout);
  return res;
}

void mcm_boys_local_basis(record_name<double> overlap, record_name<double> dipoles, int n,
                          double* b_out) {
  const i64 np = i64(n) * (n + 1) / 2, n2 = i64(n) * n;
  Vec Sp = read_vec(overlap, np), vec(n2), sig(n);
  eig_jacobi(Sp.data(), vec.data(), sig.data(), n, 0);
  // Scales each eigenvector by its eigenvalue to the power -1/4, because the product of two such
  // vectors below must carry -1/2: an eigenvalue of 16 gives 0.5 per factor and 0.25 in X.
  mat_scale_rows_pow(vec.data(), sig.data(), n, n, 2);
  Vec X(n2, 0.0);
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) X[i64(p) * n + q] += vec[i64(k) * n + p] * vec[i64(k) * n + q];
  print_full("C:", X.data(), n, n);
  Vec M = read_vec(dipoles, 3 * np);
  const char letter[3] = {'X', 'Y', 'Z'};
  // Each dipole component is transformed to the orthogonalised functions and packed back in place,
  // since the localisation works in that basis.
  for (int c = 0; c < 3; ++c) {
    const Vec full = full_of_packed(M.data() + c * np, n);
    Vec XMX(n2);
    mcm_matrix_triple_product(XMX.data(), full.data(), X.data(), X.data(), n, n, n, 0);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) M[c * np + i64(p) * (p + 1) / 2 + q] = XMX[i64(p) * n + q];
    std::printf("%c:\n", letter[c]);
    out_print_matrix(XMX.data(), n, n, 8);
  }
  Vec U(n2), cent(3 * i64(n));
  lri_boys_jacobi_sweeps(M.data(), U.data(), cent.data(), n, 1e-10);
  // B = X U, U column-major (column k: new function k in the old ones).
  Vec B(n2, 0.0);
  // X makes the functions orthonormal and U only rotates them, so the columns of B stay
  // orthonormal with respect to S.
  for (int p = 0; p < n; ++p)
    for (int k = 0; k < n; ++k) {
      double s = 0.0;
      for (int q = 0; q < n; ++q) s += X[i64(p) * n + q] * U[q + i64(k) * n];
      B[i64(p) * n + k] = s;
    }
  print_full("B:", B.data(), n, n);
  // The centroids come as x, y, z triples per function; the print wants one row per coordinate.
  Vec ct(3 * i64(n));
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < 3; ++c) ct[i64(c) * n + k] = cent[3 * i64(k) + c];
  print_full("x:", ct.data(), 3, n);
  std::printf("\n Atomic Coordinates:\n");
  // Converts bohr to angstrom. Centroids belong to no element, so the integer column is filled
  // with 0.
  for (int k = 0; k < n; ++k)
    std::printf("  %2d   %12.8lf %12.8lf %12.8lf\n", 0, cent[3 * i64(k)] * 0.529177249,
                cent[3 * i64(k) + 1] * 0.529177249, cent[3 * i64(k) + 2] * 0.529177249);
  std::printf(" #\n");
  std::fflush(stdout);
  if (b_out) std::copy(B.begin(), B.end(), b_out);
}

} // namespace talvero

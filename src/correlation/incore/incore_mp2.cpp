// MP2 amplitudes from the full Fock blocks, their densities, the two
// truncation analyses of the amplitudes (ov-pair and occupied-pair) and the
// orbital-specific virtual analysis.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

using icc::i64;

namespace {

// Foo, Fvv and R read; T solves A T = -R; returns E2 = E(R, T).
double mp2_amplitudes(const icc_record_set& r, double* Foo, double* Fvv, double* R, double* T) {
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  icc::read(r.foo, Foo, n.oo);
  icc::read(r.fvv, Fvv, n.vv);
  icc::read(r.rvvoo, R, n.oovv);
  icc::first_order_doubles(T, R, Foo, Fvv, o, v);
  double e = 0.0;
  // E(R, T) by itself is the full second-order energy because T solves the amplitude equations;
  // amplitudes that do not solve them go through hylleraas instead.
  return ick_energy_t2_closed(R, T, &e, o, v);
}

// The Hylleraas value E(R, X) + E(R + A X, X) of the amplitudes X; G
// receives R + A X.
double hylleraas(const double* R, const double* X, double* G, const double* Foo, const double* Fvv,
                 int o, int v) {
  const icc::sizes n(o, v);
  // The copy has to come first, since the Fock action adds A X to what G already holds. For exact
  // amplitudes G becomes zero, so d = 0 and E(R, X) remains; for approximate ones d corrects the
  // value, leaving an error quadratic in their deviation.
  icc::copy(G, R, n.oovv);
  ick_t2_fock_action(G, X, Foo, Fvv, o, v, 1.0);
  double c = 0.0, d = 0.0;
  ick_energy_t2_closed(R, X, &c, o, v);
  ick_energy_t2_closed(G, X, &d, o, v);
  return c + d;
}

} // namespace

// The doubles density P is linear in T (spin-adapted, weight 2), while Doo and Dvv come from T
// paired with itself, hence T as both arguments.
void icc_solve_mp2(const icc_record_set& r, double* energy) {
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  icc::work_block w({n.oo, n.vv, n.oo, n.vv, n.oovv, n.oovv, n.oovv});
  double *Foo = w[0], *Fvv = w[1], *Doo = w[2], *Dvv = w[3], *R = w[4], *T = w[5], *P = w[6];
  const double e2 = mp2_amplitudes(r, Foo, Fvv, R, T);
  *energy = e2;
  icc::say(" E2=%12.8lf\n", e2);
  icc::zero(Doo, n.oo);
  icc::zero(Dvv, n.vv);
  icc::zero(P, n.oovv);
  ick_t2_add_spin_adapted(T, P, 2.0, o, v);
  ick_densities_from_t2_pair(T, T, Doo, Dvv, nullptr, nullptr, nullptr, nullptr, o, v);
  icc::write(r.doo, Doo, n.oo);
  icc::write(r.dvv, Dvv, n.vv);
  icc::write(r.pvvoo, P, n.oovv);
}

// Measures what the energy loses when T is rebuilt from the leading eigenvectors of its ov-pair
// matrix. *energy keeps the untruncated value; the truncated one is just printed.
void icc_solve_mp2_diag(const icc_record_set& r, double* energy) {
  const int o = r.no, v = r.nv, N = o * v;
  const icc::sizes n(o, v);
  icc::work_block w({n.oo, n.vv, n.oovv, n.oovv, n.oovv});
  double *Foo = w[0], *Fvv = w[1], *R = w[2], *T = w[3], *G = w[4];
  const double e2 = mp2_amplitudes(r, Foo, Fvv, R, T);
  *energy = e2;
  icc::say("\n E2=%12.8lf\n", e2);
  // The cast widens before the product: N = 50000 gives N * (N + 1) = 2500050000, beyond a 32-bit
  // int.
  const i64 packed = i64(N) * (N + 1) / 2;
  icc::work_block e({packed, i64(N) * N, 2 * i64(N)});
  double *M = e[0], *V = e[1], *mu = e[2], *lambda = e[2] + N;
  // Eigenvalues of the integral matrix (ia|jb), descending.
  ick_pack_ovov_lower(M, R, o, v);
  // The solver returns ascending eigenvalues, so negating the matrix before and the eigenvalues
  // after yields descending order.
  for (i64 k = 0; k < packed; ++k) M[k] = -M[k];
  eig_sym(M, V, lambda, N);
  for (int k = 0; k < N; ++k) lambda[k] = -lambda[k];
  // Eigenpairs of -T, descending.
  ick_pack_ovov_lower(M, T, o, v);
  // T goes in without a sign change: its lowest eigenvalue is the highest of -T, so flipping mu
  // afterwards is enough. V now holds the eigenvectors of T, which the rebuild below relies on.
  eig_sym(M, V, mu, N);
  for (int k = 0; k < N; ++k) mu[k] = -mu[k];
  icc::say("a:\n");
  out_print_matrix(mu, N, 2, 0);
  int m = 0;
  while (m < N && mu[m] > 0.001) ++m;
  icc::say(" M=%d\n", m);
  // T' = -sum_{k<m} mu_k v_k v_k^T.
  icc::zero(M, packed);
  // Eigenvector k is row k of V. Just the lower triangle is summed, with element (I, J) at
  // I(I+1)/2 + J, so (3, 1) lands at 7. With m = 0 the rebuilt amplitudes and their energy are
  // zero.
  for (int k = 0; k < m; ++k) {
    const double* x = V + i64(k) * N;
    for (i64 I = 0; I < N; ++I)
      for (i64 J = 0; J <= I; ++J) M[I * (I + 1) / 2 + J] -= mu[k] * x[I] * x[J];
  }
  // This overwrites the exact amplitudes. The truncated ones no longer solve the equations, so
  // their energy needs the Hylleraas form.
  ick_unpack_ovov_lower(T, M, o, v);
  icc::say(" E2=%12.8lf\n", hylleraas(R, T, G, Foo, Fvv, o, v));
}

// Diagonalises the overlap of the amplitudes between occupied pairs, then adds the leading
// eigenvectors back one at a time and prints how energy and residual converge. It produces output
// only and writes no records.
void icc_solve_poooo(const icc_record_set& r) {
  const int o = r.no, v = r.nv, P = o * o;
  const icc::sizes n(o, v);
  const i64 packed = i64(P) * (P + 1) / 2;
  icc::work_block w({n.oo, n.vv, n.vv, n.oovv, n.oovv, n.oovv, n.oovv, packed, i64(P) * P, P});
  double *Foo = w[0], *Fvv = w[1], *y = w[2], *R = w[3], *T = w[4], *X = w[5], *G = w[6];
  double *Om = w[7], *U = w[8], *pi = w[9];
  const double e2 = mp2_amplitudes(r, Foo, Fvv, R, T);
  icc::say("\n E2=%12.8lf\n", e2);
  const i64 vv = n.vv;
  for (i64 p = 0; p < P; ++p)
    for (i64 q = 0; q <= p; ++q) {
      double s = 0.0;
      // Row p of T is the contiguous vv block of pair p = i * o + j. Om is thus a Gram matrix, and
      // its eigenvalues are non-negative up to rounding.
      for (i64 ab = 0; ab < vv; ++ab) s += T[p * vv + ab] * T[q * vv + ab];
      Om[p * (p + 1) / 2 + q] = s;
    }
  eig_sym(Om, U, pi, P);
  // The count below stops at the first eigenvalue under the cutoff, so it needs them descending,
  // with the vectors moved along.
  eig_sort_vectors(U, pi, P, P, -1);
  icc::say("p:\n");
  out_print_matrix(pi, P, 1, 0);
  int m = 0;
  while (m < P && pi[m] >= 1e-5) ++m;
  for (int k = 0; k < m; ++k) {
    icc::say("p=%10.8lf\n", pi[k]);
    out_print_matrix(U + i64(k) * P, o, o, 0);
  }
  icc::say(" M=%d\n", m);
  // X is cleared once, outside the loop, because it accumulates: after pass k it is T projected on
  // eigenvectors 0 to k, and with all P of them it would equal T.
  icc::zero(X, n.oovv);
  for (int k = 0; k < m; ++k) {
    const double* u = U + i64(k) * P;
    icc::zero(y, vv);
    // y is the combination of pair amplitudes belonging to eigenvector k; the next line spreads it
    // back over the pairs with the same coefficients.
    for (i64 p = 0; p < P; ++p) icc::axpy(y, T + p * vv, vv, u[p]);
    for (i64 p = 0; p < P; ++p) icc::axpy(X + p * vv, y, vv, u[p]);
    const double e = hylleraas(R, X, G, Foo, Fvv, o, v);
    double gg = 0.0;
    // G was filled with R + A X by the hylleraas call just above, so that call must come first.
    // The printed M is the zero-based k: M=0 means one vector.
    ick_energy_t2_closed(G, G, &gg, o, v);
    icc::say(" M=%3d E=%12.8lf dE=%10.8lf g=%10.8lf\n", k, e, e - e2, icc::root(gg));
  }
  out_print_magnitude_histogram(pi, P, 1);
}

} // namespace talvero

namespace talvero {

// For each occupied orbital i, diagonalises the square of its diagonal-pair amplitudes, counts the
// eigenvalues that reach the threshold in nv[i], and rediagonalises Fvv within the kept and
// discarded sets. The caller provides o blocks of v * v in U, o rows of v in w and o counts. On
// return, rows of a U block are virtuals, kept ones first, and w holds orbital energies, not
// occupations.
void icc_olmp2_orbital_virtuals(const double* Foo, const double* Fvv, const double* R, double* U,
                                double* w, int* nv, double threshold, int o, int v) {
  const i64 O = o, V = v, vv = V * V, pv = V * (V + 1) / 2;
  icc::work_block b({vv, V, pv, vv, vv});
  double *C = b[0], *e = b[1], *P = b[2], *X = b[3], *Y = b[4];
  // Canonical virtuals: row c of C is virtual c in the given virtuals.
  for (i64 a = 0; a < V; ++a)
    for (i64 c = 0; c <= a; ++c) P[a * (a + 1) / 2 + c] = Fvv[a * V + c];
  eig_jacobi(P, C, e, v, 0);
  for (i64 i = 0; i < O; ++i) {
    const double x = Foo[i * O + i];
    // Block of the pair (i, i): with o = 3 and i = 2 it is block 8.
    const double* Rii = R + (i * O + i) * vv;
    double* Ui = U + i * vv;
    double* wi = w + i * V;
    // T' = C R_ii C^T over the diagonal denominators of the canonical
    // virtuals, then the packed -T'T'.
    for (i64 c = 0; c < V; ++c)
      for (i64 bb = 0; bb < V; ++bb) {
        double s = 0.0;
        for (i64 a = 0; a < V; ++a) s += C[c * V + a] * Rii[a * V + bb];
        Y[c * V + bb] = s;
      }
    for (i64 c = 0; c < V; ++c)
      for (i64 d = 0; d < V; ++d) {
        double s = 0.0;
        for (i64 bb = 0; bb < V; ++bb) s += Y[c * V + bb] * C[d * V + bb];
        X[c * V + d] = s / (2.0 * x - e[c] - e[d]);
      }
    // The minus sign puts the largest occupation first in an ascending solve. Eigenvalues -4e-3
    // and -2e-6 become 4e-3 and 2e-6 after the flip, and a threshold of 1e-5 keeps one.
    for (i64 c = 0; c < V; ++c)
      for (i64 d = 0; d <= c; ++d) {
        double s = 0.0;
        for (i64 k = 0; k < V; ++k) s += X[c * V + k] * X[k * V + d];
        P[c * (c + 1) / 2 + d] = -s;
      }
    // Starting from C instead of a unit matrix makes the rotations yield rows expressed in the
    // given virtuals, as the Fvv transformation below requires.
    icc::copy(Ui, C, vv);
    eig_jacobi(P, Ui, wi, v, v);
    for (i64 k = 0; k < V; ++k) wi[k] = -wi[k];
    int kept = 0;
    while (kept < v && wi[kept] >= threshold) ++kept;
    nv[i] = kept;
    icc::say("w(%d):\n", static_cast<int>(i));
    // Occupations are printed here because the semicanonical step overwrites wi with orbital
    // energies.
    out_print_matrix(wi, 1, v, 0);
    icc::say("C(%d):\n", static_cast<int>(i));
    out_print_matrix(Ui, v, v, 0);
    // Fvv in the orbital's virtuals, packed.
    for (i64 k = 0; k < V; ++k)
      for (i64 bb = 0; bb < V; ++bb) {
        double s = 0.0;
        for (i64 a = 0; a < V; ++a) s += Ui[k * V + a] * Fvv[a * V + bb];
        Y[k * V + bb] = s;
      }
    for (i64 k = 0; k < V; ++k)
      for (i64 l = 0; l <= k; ++l) {
        double s = 0.0;
        for (i64 bb = 0; bb < V; ++bb) s += Y[k * V + bb] * Ui[l * V + bb];
        P[k * (k + 1) / 2 + l] = s;
      }
    // Kept and discarded sets semicanonical each: the leading block is the
    // head of the packed matrix (its diagonalisation leaves the rest), the
    // trailing block is copied out.
    const i64 m = kept, t = V - m;
    if (m > 0) eig_jacobi(P, Ui, wi, kept, v);
    if (t > 0) {
      // X is free again and takes the trailing block, renumbered from zero. With m = 2, element
      // (1, 0) comes from (3, 2), packed position 8, and goes to position 1.
      for (i64 k = 0; k < t; ++k)
        for (i64 l = 0; l <= k; ++l) X[k * (k + 1) / 2 + l] = P[(k + m) * (k + m + 1) / 2 + l + m];
      eig_jacobi(X, Ui + m * V, wi + m, static_cast<int>(t), v);
    }
    icc::say("nv=%d\n", kept);
    icc::say("e(%d):\n", static_cast<int>(i));
    out_print_matrix(wi, 1, v, 0);
    icc::say("C(%d):\n", static_cast<int>(i));
    out_print_matrix(Ui, v, v, 0);
  }
}

// The orbital virtuals are computed for printing; the energy and the densities come from the
// untruncated T.
void icc_solve_olmp2(const icc_record_set& r, double* energy) {
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  // At least one element, so the vector is not empty when o = 0.
  std::vector<int> nv(static_cast<std::size_t>(std::max(o, 1)), 0);
  icc::work_block w({n.oo, n.vv, n.oo, n.vv, n.oovv, n.oovv, n.oovv, i64(o) * n.vv, n.ov});
  double *Foo = w[0], *Fvv = w[1], *Doo = w[2], *Dvv = w[3], *R = w[4], *T = w[5], *P = w[6];
  double *U = w[7], *ev = w[8];
  icc::read(r.foo, Foo, n.oo);
  icc::read(r.fvv, Fvv, n.vv);
  icc::read(r.rvvoo, R, n.oovv);
  icc::say("Foo:\n");
  out_print_matrix(Foo, o, o, 0);
  icc::say("Fvv:\n");
  out_print_matrix(Fvv, v, v, 0);
  icc_olmp2_orbital_virtuals(Foo, Fvv, R, U, ev, nv.data(), 1e-5, o, v);
  icc::say("nv:\n");
  out_print_int_matrix(nv.data(), o, 1, 0);
  // Diagonal denominators, then the full Fock blocks.
  icc::zero(T, n.oovv);
  ick_t2_update_denominators(T, R, Foo, Fvv, o, v, 0.0);
  double e = 0.0;
  // Diagonal denominators solve the equations exactly only if Foo and Fvv are diagonal, hence the
  // Hylleraas value. In that case both printed energies agree.
  ick_hylleraas_t2_closed(Foo, Fvv, R, T, &e, o, v);
  icc::say("\n E2=%12.8lf\n\n", e);
  icc::zero(T, n.oovv);
  icc::first_order_doubles(T, R, Foo, Fvv, o, v);
  double e2 = 0.0;
  ick_energy_t2_closed(R, T, &e2, o, v);
  *energy = e2;
  icc::say("\n E2=%12.8lf\n\n", e2);
  icc::zero(Doo, n.oo);
  icc::zero(Dvv, n.vv);
  icc::zero(P, n.oovv);
  ick_t2_add_spin_adapted(T, P, 2.0, o, v);
  ick_densities_from_t2_pair(T, T, Doo, Dvv, nullptr, nullptr, nullptr, nullptr, o, v);
  ick_olmp2_orbital_density_spectrum(T, o, v);
  icc::write(r.doo, Doo, n.oo);
  icc::write(r.dvv, Dvv, n.vv);
  icc::write(r.pvvoo, P, n.oovv);
}

} // namespace talvero

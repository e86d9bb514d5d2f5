// Second-order correction of the QM model from the secondary set (see the
// header).
#include "models/qm_scf/qm_second_order.hpp"

#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Maps a symmetric pair to one slot of the row-wise packed lower triangle, in either argument
// order: (1,3) and (3,1) both give 3*4/2 + 1 = 7. Primary functions are numbered before secondary
// ones, so the primary block fills the first nb(nb+1)/2 slots of a matrix packed over both sets.
std::size_t qm_second_order_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Fills both triangles of the dense column-major matrix, because the matrix products below read
// full storage.
void qm_second_order_unpack(const double* p, double* A, int n) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) A[i + static_cast<std::size_t>(j) * n] = p[qm_second_order_pk(i, j)];
}

// Lower triangle of a dense symmetric n x n matrix, packed.
void qm_second_order_pack(const double* A, double* p, int n) {
  // Averaging the two mirror elements keeps the symmetric part, so rounding differences left by
  // the matrix products do not depend on which triangle is read. A diagonal element comes out
  // unchanged.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p[qm_second_order_pk(i, j)] = 0.5 * (A[i + static_cast<std::size_t>(j) * n] + A[j + static_cast<std::size_t>(i) * n]);
}

// Canonical form of the block X^T A X (A dense n x n, X n x k column-major):
// X is rotated to the eigenvectors, e gets the ascending levels and U (k x
// k, column-major) the rotation.
void qm_second_order_canonical(const double* A, double* X, double* e, double* U, int n, int k) {
  // An empty block, such as no singly occupied orbitals, leaves e, U and X untouched.
  if (k < 1) return;
  const std::size_t nk = static_cast<std::size_t>(n) * k;
  Vec t(nk), b(static_cast<std::size_t>(k) * k), p(static_cast<std::size_t>(k) * (k + 1) / 2), r(nk);
  // The sizes are given as rows, summed length and columns of the product; a -1 among the trailing
  // flags transposes that factor. This forms t = A X, and the next call forms the k x k block X^T
  // t.
  mat_mult_blocked(A, X, t.data(), n, n, k, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(X, t.data(), b.data(), k, n, k, 1.0, 0.0, -1, 1, 1);
  qm_second_order_pack(b.data(), p.data(), k);
  eig_jacobi(p.data(), U, e, k, 0);
  // The rotated orbitals go to a separate buffer because X is still being read as a factor while
  // the product is built.
  mat_mult_blocked(X, U, r.data(), n, k, k, 1.0, 0.0, 1, 1, 1);
  std::copy(r.begin(), r.end(), X);
}

// Amplitudes T = X/(e_o - e_v) (ns x k, column-major); returns sum T X.
// A pair without coupling has no amplitude even at equal levels; a coupled
// pair at equal levels makes the correction infinite and stops the run.
double qm_second_order_amplitudes(double* T, const double* X, const double* eo, const double* ev, int ns, int k) {
  double s = 0.0;
  for (int i = 0; i < k; ++i)
    for (int a = 0; a < ns; ++a) {
      // One column of ns secondary levels for each occupied orbital.
      const std::size_t at = static_cast<std::size_t>(a) + static_cast<std::size_t>(i) * ns;
      // Negative when the occupied level lies below the secondary one, so each term then lowers
      // the energy. With X = 0.1, eo = -0.5 and ev = 0.3 the gap is -0.8, T is -0.125 and the term
      // is -0.0125.
      const double gap = eo[i] - ev[a];
      // This test has to precede the gap test: otherwise an uncoupled pair at equal levels would
      // end the run, although it contributes nothing.
      if (X[at] == 0.0) {
        T[at] = 0.0;
        continue;
      }
      if (gap == 0.0) {
        std::printf("\n QM model: a secondary level equals a coupled occupied level: the second-order correction is infinite\n");
        run_abort();
      }
      T[at] = X[at] / gap;
      s += T[at] * X[at];
    }
  return s;
}

// Adds w S^T S (S ns x k, column-major) into the k x k block of the dense
// n x n matrix A at (o, o); with transpose set, w S S^T (ns x ns) instead.
void qm_second_order_gram(double* A, const double* S, int ns, int k, int o, int n, double w, bool outer) {
  // The outer form sums over the occupied orbitals and gives a block between secondary levels; the
  // other sums over the secondary levels and gives a block between occupied orbitals.
  const int q = outer ? ns : k;
  for (int x = 0; x < q; ++x)
    for (int y = 0; y < q; ++y) {
      double s = 0.0;
      if (outer) {
        for (int i = 0; i < k; ++i) s += S[x + static_cast<std::size_t>(i) * ns] * S[y + static_cast<std::size_t>(i) * ns];
      } else {
        for (int a = 0; a < ns; ++a) s += S[a + static_cast<std::size_t>(x) * ns] * S[a + static_cast<std::size_t>(y) * ns];
      }
      // Accumulates instead of assigning, since the doubly and singly occupied amplitudes both
      // contribute to the same secondary block.
      A[(o + x) + static_cast<std::size_t>(o + y) * n] += w * s;
    }
}

// Puts w T (ns x k) into the (v, o) block of the dense n x n matrix A and
// its transpose into the (o, v) block.
void qm_second_order_place(double* A, const double* T, int ns, int k, int o, int v, int n, double w) {
  // Assigns instead of adding, so each (v, o) block may be placed only once per matrix. The doubly
  // and singly occupied parts use separate column ranges and do not overwrite each other.
  for (int i = 0; i < k; ++i)
    for (int a = 0; a < ns; ++a) {
      const double x = w * T[a + static_cast<std::size_t>(i) * ns];
      A[(v + a) + static_cast<std::size_t>(o + i) * n] = x;
      A[(o + i) + static_cast<std::size_t>(v + a) * n] = x;
    }
}

qm_second_order_fock qm_second_order_kernels(const double* coulomb, const double* onecentre, const double* cubic,
                                             const int* pattern, int natoms) {
  qm_second_order_fock f;
  // The closures copy the pointers, not the arrays, so the tensors and the pattern must outlive
  // the returned object.
  f.coulomb = [=](double* F, const double* P) { qm_fock_coulomb(F, P, coulomb, pattern, natoms, 1); };
  f.spin = [=](double* F, const double* S) {
    std::int64_t size1 = 0, size2 = 0;
    qm_onecentre_tensor_sizes(&size1, &size2, pattern, natoms);
    qm_fock_coulomb_onecentre_blocks(F, S, onecentre, pattern, natoms);
    // The elements of the second one-centre tensor follow the size1 elements of the first in the
    // same array, and the call is left out when the pattern yields none.
    if (size2 > 0) qm_fock_coulomb_onecentre_set2(F, S, onecentre + size1, pattern, natoms);
  };
  f.cubic = [=](double* F, const double* P, const double* R) { qm_fock_cubic_onecentre(F, P, R, cubic, pattern, natoms); };
  return f;
}

} // namespace

// Forms densities from C, builds the Fock matrix over both sets, canonicalises the occupied and
// secondary blocks, and sums the correction from their couplings. When Y is given it also returns
// derivatives with the caller's C and H as independent variables: Y for the orbitals, P for the
// Fock matrix and Q for the spin term. Y is nb x nb, while P and Q are packed over both sets. The
// kernels must add to their output and be linear and symmetric in the density, apart from the
// cubic one.
double qm_second_order_terms(const qm_second_order_fock& fock, double* energy, double* Y, double* P, double* Q,
                             const double* C, const double* H, const double* D0, int* status, int na, int nbeta,
                             int nb, int ns, int print) {
  // The first m columns of C are doubly occupied and the next d singly occupied, whichever spin
  // has more electrons: na = 5 and nbeta = 3 give m = 3 and d = 2.
  const int m = std::min(na, nbeta), d = std::abs(na - nbeta), n = nb + ns;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2, nn = static_cast<std::size_t>(n) * n;
  // Y alone decides whether derivatives are wanted, so P and Q must be valid whenever Y is.
  // Clearing comes before the early return, so that an empty secondary set still gives zero
  // derivatives, with energy and status left as they were.
  if (Y) {
    std::fill(Y, Y + static_cast<std::size_t>(nb) * nb, 0.0);
    std::fill(P, P + np, 0.0);
    std::fill(Q, Q + np, 0.0);
  }
  if (ns < 1) return 0.0;

  // Occupied orbitals embedded in both sets, and their densities.
  Vec Cd(static_cast<std::size_t>(n) * m, 0.0), Cs(static_cast<std::size_t>(n) * d, 0.0);
  for (int j = 0; j < m + d; ++j)
    for (int r = 0; r < nb; ++r) {
      // Only primary rows are filled; the secondary rows stay zero because the given orbitals have
      // no component there.
      const double c = C[r + static_cast<std::size_t>(j) * nb];
      if (j < m) {
        Cd[r + static_cast<std::size_t>(j) * n] = c;
      } else {
        Cs[r + static_cast<std::size_t>(j - m) * n] = c;
      }
    }
  Vec Dd(np, 0.0), Ds(np, 0.0);
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j <= i; ++j) {
      double sd = 0.0, ss = 0.0;
      for (int k = 0; k < m; ++k) sd += Cd[i + static_cast<std::size_t>(k) * n] * Cd[j + static_cast<std::size_t>(k) * n];
      for (int k = 0; k < d; ++k) ss += Cs[i + static_cast<std::size_t>(k) * n] * Cs[j + static_cast<std::size_t>(k) * n];
      // Dd is the total density, with two electrons in each paired orbital and one in each single;
      // Ds holds the unpaired electrons only. Their secondary elements stay zero.
      Dd[qm_second_order_pk(i, j)] = 2.0 * sd + ss;
      Ds[qm_second_order_pk(i, j)] = ss;
    }
  Vec dD(Dd);
  // The two-electron terms act on the density relative to the reference occupations D0, which are
  // subtracted on the diagonal only.
  for (int i = 0; i < nb; ++i) dD[qm_second_order_pk(i, i)] -= D0[i];

  // Fock matrix and spin term.
  Vec F(H, H + np), F3(np, 0.0), K(np, 0.0);
  fock.coulomb(F.data(), dD.data());
  if (fock.cubic) fock.cubic(F3.data(), dD.data(), nullptr);
  // The half weight goes with the full-weight cubic call on P and dD further down: for a term
  // quadratic in dD, the derivative of half the square is the plain product.
  for (std::size_t x = 0; x < np; ++x) F[x] += 0.5 * F3[x];
  if (d > 0) fock.spin(K.data(), Ds.data());
  Vec Fd(nn), FK(nn);
  qm_second_order_unpack(F.data(), Fd.data(), n);
  qm_second_order_unpack(K.data(), FK.data(), n);
  // FK is the Fock matrix with the spin term. It enters only the couplings of the singly occupied
  // orbitals; all the levels come from F alone, which is why Q below has no level terms.
  for (std::size_t x = 0; x < nn; ++x) FK[x] += Fd[x];

  // Canonical levels of the occupied blocks and of the secondary block.
  Vec ed(static_cast<std::size_t>(m)), es(static_cast<std::size_t>(d)), ev(static_cast<std::size_t>(ns));
  Vec Ud(static_cast<std::size_t>(m) * m), Us(static_cast<std::size_t>(d) * d), Uv(static_cast<std::size_t>(ns) * ns);
  // Doubly and singly occupied orbitals are diagonalised separately, so they never mix and each
  // keeps its own occupation weight. Cd and Cs are overwritten by the canonical orbitals, which is
  // harmless to the densities already formed.
  qm_second_order_canonical(Fd.data(), Cd.data(), ed.data(), Ud.data(), n, m);
  qm_second_order_canonical(Fd.data(), Cs.data(), es.data(), Us.data(), n, d);
  {
    Vec pv(static_cast<std::size_t>(ns) * (ns + 1) / 2);
    for (int a = 0; a < ns; ++a)
      for (int b = 0; b <= a; ++b) pv[qm_second_order_pk(a, b)] = F[qm_second_order_pk(nb + a, nb + b)];
    eig_jacobi(pv.data(), Uv.data(), ev.data(), ns, 0);
  }
  // The secondary levels as columns over both sets, with zero primary rows, so they can be
  // multiplied directly with the n x n matrices.
  Vec V(static_cast<std::size_t>(n) * ns, 0.0);
  for (int a = 0; a < ns; ++a)
    for (int r = 0; r < ns; ++r) V[nb + r + static_cast<std::size_t>(a) * n] = Uv[r + static_cast<std::size_t>(a) * ns];
  if (print) {
    if (m > 0) std::printf(" eo=%11.8lf\n", ed[static_cast<std::size_t>(m - 1)]);
    if (d > 0) std::printf(" es=%11.8lf\n", es[static_cast<std::size_t>(d - 1)]);
    std::printf(" ev=%11.8lf %11.8lf\n", ev[0], ev[static_cast<std::size_t>(ns - 1)]);
  }
  // Levels ascend, so comparing the lowest secondary level with the highest occupied one of each
  // kind covers every pair. The flag is added once even if both kinds fail, and the calculation
  // goes on: ev[0] = -0.30 against an occupied -0.25 adds 2.
  if (status && ((m > 0 && ev[0] <= ed[static_cast<std::size_t>(m - 1)]) ||
                 (d > 0 && ev[0] <= es[static_cast<std::size_t>(d - 1)])))
    *status += 2;

  // Couplings X = V^T F C_o (ns x k) and amplitudes.
  auto coupling = [&](const Vec& A, const Vec& Co, int k) {
    Vec t(static_cast<std::size_t>(n) * k), X(static_cast<std::size_t>(ns) * k, 0.0);
    // Without orbitals of this kind the result is empty, and the amplitude sum over it is zero.
    if (k < 1) return X;
    mat_mult_blocked(A.data(), Co.data(), t.data(), n, n, k, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(V.data(), t.data(), X.data(), ns, n, k, 1.0, 0.0, -1, 1, 1);
    return X;
  };
  const Vec Xd = coupling(Fd, Cd, m), Xs = coupling(FK, Cs, d);
  Vec Td(Xd.size()), Ts(Xs.size());
  // The factor 2 counts the two electrons of a paired orbital; a singly occupied orbital enters
  // once.
  const double Eo = 2.0 * qm_second_order_amplitudes(Td.data(), Xd.data(), ed.data(), ev.data(), ns, m);
  const double Es = qm_second_order_amplitudes(Ts.data(), Xs.data(), es.data(), ev.data(), ns, d);
  // Added to the caller's energy, so the caller must initialise it.
  if (energy) *energy += Eo + Es;
  if (print) {
    std::printf(" Eo=%16.10lf\n", Eo);
    std::printf(" Es=%16.10lf\n", Es);
    std::printf(" E =%16.10lf\n", energy ? *energy : Eo + Es);
    std::fflush(stdout);
  }
  // Energy-only calls stop here, which spares the derivative work for each displaced point of the
  // numerical check.
  if (!Y) return Eo + Es;

  // Derivatives in the canonical orbital basis: doubly, singly, primary
  // virtual (no terms), secondary virtual.
  const int v0 = nb, s0 = m;
  Vec Po(nn, 0.0), Qo(nn, 0.0);
  // The derivative of 2 X^2/gap by X is 4T, split equally over the two mirror elements, hence 2T
  // in each. With X = 0.1 and gap = -0.8, T is -0.125 and each element gets -0.25. The singly
  // occupied part has half this weight.
  qm_second_order_place(Po.data(), Td.data(), ns, m, 0, v0, n, 2.0);
  qm_second_order_place(Po.data(), Ts.data(), ns, d, s0, v0, n, 1.0);
  // The spin term acts only through the singly occupied couplings, so this block and its mirror
  // are all of Qo.
  qm_second_order_place(Qo.data(), Ts.data(), ns, d, s0, v0, n, 1.0);
  // Derivatives by the level blocks: raising a secondary level gives +2 T^2 and raising a doubly
  // occupied one -2 T^2, with half of that for singles. The trace of Po is therefore zero, a quick
  // test after any change to the weights.
  qm_second_order_gram(Po.data(), Td.data(), ns, m, v0, n, 2.0, true);
  qm_second_order_gram(Po.data(), Ts.data(), ns, d, v0, n, 1.0, true);
  qm_second_order_gram(Po.data(), Td.data(), ns, m, 0, n, -2.0, false);
  qm_second_order_gram(Po.data(), Ts.data(), ns, d, s0, n, -1.0, false);
  // G = U R: the canonical orbitals over both sets (rotated occupied
  // blocks, the given primary virtual orbitals, V); R the block rotation.
  Vec G(nn, 0.0), R(nn, 0.0);
  std::copy(Cd.begin(), Cd.end(), G.begin());
  std::copy(Cs.begin(), Cs.end(), G.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(s0) * n));
  // Primary virtual orbitals are copied unrotated. Their rows and columns in Po and Qo are zero,
  // so they give no contribution to P, Q or Y.
  for (int j = m + d; j < nb; ++j)
    for (int r = 0; r < nb; ++r) G[r + static_cast<std::size_t>(j) * n] = C[r + static_cast<std::size_t>(j) * nb];
  std::copy(V.begin(), V.end(), G.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(v0) * n));
  // R must repeat the rotations already applied to the orbitals; it carries the derivatives back
  // from the canonical orbitals to the columns of C that the caller passed in.
  auto put = [&](const Vec& B, int o, int k) {
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < k; ++i) R[(o + i) + static_cast<std::size_t>(o + j) * n] = B[i + static_cast<std::size_t>(j) * k];
  };
  put(Ud, 0, m);
  put(Us, s0, d);
  for (int j = m + d; j < nb; ++j) R[j + static_cast<std::size_t>(j) * n] = 1.0;
  put(Uv, v0, ns);
  // A1 = G Po; U P_r = A1 R^T; the derivatives over the functions A1 G^T.
  Vec A1(nn), UP(nn), UQ(nn), Pd(nn), Qd(nn), Bq(nn);
  // A1 is shared by two products: with R^T it gives the factor needed for Y, with G^T the
  // derivative over the functions.
  mat_mult_blocked(G.data(), Po.data(), A1.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(A1.data(), R.data(), UP.data(), n, n, n, 1.0, 0.0, 1, -1, 1);
  mat_mult_blocked(A1.data(), G.data(), Pd.data(), n, n, n, 1.0, 0.0, 1, -1, 1);
  mat_mult_blocked(G.data(), Qo.data(), Bq.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(Bq.data(), R.data(), UQ.data(), n, n, n, 1.0, 0.0, 1, -1, 1);
  mat_mult_blocked(Bq.data(), G.data(), Qd.data(), n, n, n, 1.0, 0.0, 1, -1, 1);
  qm_second_order_pack(Pd.data(), P, n);
  qm_second_order_pack(Qd.data(), Q, n);
  // Y = 2 F (U P_r) + 2 K (U Q_r) over the primary block.
  Vec Kd(nn), Y1(nn), Y2(nn);
  qm_second_order_unpack(K.data(), Kd.data(), n);
  // The alpha of 2 arises because C enters on both sides of the symmetric product C^T F C. This
  // part holds F and K fixed; their own dependence on C is added afterwards.
  mat_mult_blocked(Fd.data(), UP.data(), Y1.data(), n, n, n, 2.0, 0.0, 1, 1, 1);
  mat_mult_blocked(Kd.data(), UQ.data(), Y2.data(), n, n, n, 2.0, 0.0, 1, 1, 1);
  for (int j = 0; j < nb; ++j)
    for (int r = 0; r < nb; ++r) {
      const std::size_t at = r + static_cast<std::size_t>(j) * n;
      Y[r + static_cast<std::size_t>(j) * nb] = Y1[at] + Y2[at];
    }
  // Through the densities: J(P) + F3(P, dD) on Dd, K(Q) on Ds.
  Vec J(np, 0.0), KQ(np, 0.0);
  // Uses the symmetry of the Coulomb map: the trace of P with J(dD) equals that of J(P) with dD,
  // so one build on P replaces a derivative for each density element. The cubic term adds to the
  // same matrix.
  fock.coulomb(J.data(), P);
  if (fock.cubic) fock.cubic(J.data(), P, dD.data());
  if (d > 0) fock.spin(KQ.data(), Q);
  for (int j = 0; j < m + d; ++j)
    for (int r = 0; r < nb; ++r) {
      double sj = 0.0, sk = 0.0;
      for (int k = 0; k < nb; ++k) {
        const double c = C[k + static_cast<std::size_t>(j) * nb];
        sj += J[qm_second_order_pk(r, k)] * c;
        sk += KQ[qm_second_order_pk(r, k)] * c;
      }
      // A doubly occupied orbital enters Dd with weight 2 and quadratically, giving 4; a singly
      // occupied one enters both Dd and Ds with weight 1, giving 2 for each.
      Y[r + static_cast<std::size_t>(j) * nb] += j < m ? 4.0 * sj : 2.0 * sj + 2.0 * sk;
    }
  return Eo + Es;
}

void qm_second_order_correction(double* energy, double* Y, double* P, double* Q, const double* C, const double* H,
                                const double* coulomb, const double* onecentre, const double* cubic,
                                const double* D0, const int* pattern, int* status, int na, int nbeta, int nb, int ns,
                                int natoms, int print) {
  // The returned correction can be dropped because it has already been added to energy.
  qm_second_order_terms(qm_second_order_kernels(coulomb, onecentre, cubic, pattern, natoms), energy, Y, P, Q, C, H,
                        D0, status, na, nbeta, nb, ns, print);
}

double qm_second_order_energy(const double* C, const double* H, const double* coulomb, const double* onecentre,
                              const double* cubic, const double* D0, const int* pattern, int na, int nbeta, int nb,
                              int ns, int natoms) {
  // Null outputs select the energy-only path, and the null status means that level ordering is not
  // reported to the caller.
  return qm_second_order_terms(qm_second_order_kernels(coulomb, onecentre, cubic, pattern, natoms), nullptr, nullptr,
                               nullptr, nullptr, C, H, D0, nullptr, na, nbeta, nb, ns, 0);
}

// Compares Y and the primary block of P with central differences of the correction, prints each
// deviation in brackets and returns the largest absolute one. It needs two energy evaluations per
// element: nb = 10 gives 200 for Y and 110 for P.
double qm_second_order_check_terms(const qm_second_order_fock& fock, const double* C, const double* H,
                                   const double* D0, int na, int nbeta, int nb, int ns) {
  const int n = nb + ns;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2, nc = static_cast<std::size_t>(nb) * nb;
  Vec Y(nc), P(np), Q(np);
  double e = 0.0;
  qm_second_order_terms(fock, &e, Y.data(), P.data(), Q.data(), C, H, D0, nullptr, na, nbeta, nb, ns, 1);
  const double h = 1e-4;
  auto correction = [&](const double* Cx, const double* Hx) {
    return qm_second_order_terms(fock, nullptr, nullptr, nullptr, nullptr, Cx, Hx, D0, nullptr, na, nbeta, nb, ns, 0);
  };
  double worst = 0.0;
  Vec Cx(C, C + nc), Hx(H, H + np);
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < nb; ++j) {
      const std::size_t k = j + static_cast<std::size_t>(i) * nb;
      // One coefficient is moved at a time with no re-orthonormalisation, matching Y, which treats
      // the elements of C as independent.
      Cx[k] = C[k] + h;
      const double ep = correction(Cx.data(), H);
      Cx[k] = C[k] - h;
      const double em = correction(Cx.data(), H);
      // Restored from the original rather than by adding the step back, so no rounding error is
      // carried to the next element.
      Cx[k] = C[k];
      // The divisor 0.0002 is twice the step h, so the two must be changed together.
      const double diff = Y[k] - (ep - em) / 0.0002;
      worst = std::max(worst, std::fabs(diff));
      std::printf("i,j=%2d,%2d Y=%12.8lf (%11.8lf)\n", j, i, Y[k], diff);
    }
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j <= i; ++j) {
      const std::size_t k = qm_second_order_pk(i, j);
      Hx[k] = H[k] + h;
      const double ep = correction(C, Hx.data());
      Hx[k] = H[k] - h;
      const double em = correction(C, Hx.data());
      Hx[k] = H[k];
      // One packed off-diagonal element stands for both mirror elements of H, so its numerical
      // derivative is twice P[k] and is halved; a diagonal element stands for itself.
      const double diff = P[k] - (ep - em) / 0.0002 * (i == j ? 1.0 : 0.5);
      worst = std::max(worst, std::fabs(diff));
      std::printf("i,j=%2d,%2d D=%12.8lf (%11.8lf)\n", i, j, P[k], diff);
    }
  std::fflush(stdout);
  return worst;
}

void qm_second_order_check(const double* C, const double* H, const double* coulomb, const double* onecentre,
                           const double* cubic, const double* D0, const int* pattern, int na, int nbeta, int nb,
                           int ns, int natoms) {
  qm_second_order_check_terms(qm_second_order_kernels(coulomb, onecentre, cubic, pattern, natoms), C, H, D0, na,
                              nbeta, nb, ns);
}

} // namespace talvero

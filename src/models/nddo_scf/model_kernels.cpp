/*
 * Builds Coulomb and exchange matrices from rows of two-electron integrals whose bra pair lies on
 * one atom and whose ket pair runs over the whole molecule, forms the matching two-particle
 * densities, and solves for a closed-shell static response. The kernels share one row layout, set
 * by for_each_row, and weight packed pairs with h. Pp enters through the bra pairs and the
 * one-centre corrections, P and T through the full columns. nddo_polarizability passes each trial
 * density change through both builds, in the basis transformed by S^-1/2, and iterates separately
 * for three perturbations.
 */
#include "models/nddo_scf/model_kernels.hpp"

#include "models/nddo_integrals/dense_helpers.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;
using nddo_dense::mm;

// The order of i and j does not matter: (1, 3) and (3, 1) both give 3*4/2 + 1 = 7.
inline i64 pk_model_kernels(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Calls visit(row pointer, i, j) for every row, in row order.
template <class Visit>
void for_each_row(const int* first, int natom, i64 np, Visit&& visit) {
  // This order fixes the layout of the rows, so the builds and densities must share it. What visit
  // receives is the offset r np, not a pointer: atoms with 1 and 2 functions have np = 6 and the
  // rows (0,0), (1,1), (2,1), (2,2) at offsets 0, 6, 12, 18.
  i64 r = 0;
  for (int A = 0; A < natom; ++A)
    for (int i = first[A]; i < first[A + 1]; ++i)
      for (int j = first[A]; j <= i; ++j) visit(r++ * np, i, j);
}

// Calls f(k, l) for the one-centre columns.
template <class F>
void for_each_onecentre(const int* first, int natom, F&& f) {
  // These columns are scattered through a row: atoms with 1 and 2 functions give the packed places
  // 0, 2, 4, 5 and skip 1 and 3, which couple the two atoms.
  for (int B = 0; B < natom; ++B)
    for (int k = first[B]; k < first[B + 1]; ++k)
      for (int l = first[B]; l <= k; ++l) f(k, l);
}

// A loop over j <= i meets an off-diagonal pair once for its two orders and a diagonal pair once
// for its single one; the half restores that ratio.
inline double h(int i, int j) { return i == j ? 0.5 : 1.0; }

} // namespace

// Counts the pairs j <= i inside each atom: atoms with 4 and 1 functions give 10 + 1 = 11 rows. An
// array of rows needs this count times np elements.
long long nddo_model_row_count(const int* first, int natom) {
  long long r = 0;
  for (int A = 0; A < natom; ++A) {
    const long long m = first[A + 1] - first[A];
    r += m * (m + 1) / 2;
  }
  return r;
}

// Overwrites Ja with the field of P minus the one-centre field of Pp, and Jb with the field of Pp.
// These are the derivatives with respect to Pp and P of the energy that nddo_model_coulomb_density
// contracts to. Ja stays zero between functions of different atoms, while Jb fills the whole
// packed triangle.
void nddo_model_coulomb_build(double* Ja, double* Jb, const double* Pp, const double* P,
                              const double* rows, const int* first, int natom) {
  const int n = first[natom];
  const i64 np = i64{n} * (n + 1) / 2;
  std::fill(Ja, Ja + np, 0.0);
  std::fill(Jb, Jb + np, 0.0);
  for_each_row(first, natom, np, [&](i64 r0, int i, int j) {
    const double* V = rows + r0;
    const i64 ij = pk_model_kernels(i, j);
    const double hij = h(i, j);
    // Two one-centre pairs meet twice, once with each as the row. Each visit adds half of the full
    // sum to both targets, so the halves make up the whole provided the integrals agree under
    // exchange of bra and ket.
    for_each_onecentre(first, natom, [&](int k, int l) {
      const i64 kl = pk_model_kernels(k, l);
      const double w1 = V[kl] * hij * h(k, l);
      Ja[kl] -= Pp[ij] * w1;
      Ja[ij] -= Pp[kl] * w1;
    });
    // The 2 counts both orders of k and l: an off-diagonal column enters with weight 2, a diagonal
    // one with 1. For i = j the row is halved as well, which the final doubling of the diagonals
    // undoes.
    double acc = 0.0;
    for (int k = 0; k < n; ++k)
      for (int l = 0; l <= k; ++l) {
        const i64 kl = pk_model_kernels(k, l);
        const double w2 = 2.0 * V[kl] * hij * h(k, l);
        Jb[kl] += Pp[ij] * w2;
        acc += P[kl] * w2;
      }
    Ja[ij] += acc;
  });
  for (int i = 0; i < n; ++i) {
    Ja[pk_model_kernels(i, i)] *= 2.0;
    Jb[pk_model_kernels(i, i)] *= 2.0;
  }
}

// Ka is a packed symmetric matrix from Pp; Kb is a full n x n array from T, with element (i, k) at
// i n + k in both. T need not be symmetric, so its index order matters. Both results are
// overwritten, and they are the derivatives with respect to Pp and T of the energy behind
// nddo_model_exchange_density.
void nddo_model_exchange_build(double* Ka, double* Kb, const double* Pp, const double* T,
                               const double* rows, const int* first, int natom) {
  const int n = first[natom];
  const i64 np = i64{n} * (n + 1) / 2;
  std::fill(Ka, Ka + np, 0.0);
  std::fill(Kb, Kb + i64{n} * n, 0.0);
  for_each_row(first, natom, np, [&](i64 r0, int i, int j) {
    const double* V = rows + r0;
    const double hij = h(i, j);
    for_each_onecentre(first, natom, [&](int k, int l) {
      const double w1 = 0.5 * V[pk_model_kernels(k, l)] * hij * h(k, l);
      Ka[pk_model_kernels(j, l)] += Pp[pk_model_kernels(i, k)] * w1;
      Ka[pk_model_kernels(j, k)] += Pp[pk_model_kernels(i, l)] * w1;
      Ka[pk_model_kernels(i, l)] += Pp[pk_model_kernels(j, k)] * w1;
      Ka[pk_model_kernels(i, k)] += Pp[pk_model_kernels(j, l)] * w1;
    });
    for (int k = 0; k < n; ++k)
      for (int l = 0; l <= k; ++l) {
        // When i = j or k = l, several of the four updates hit the same element, and the halves in
        // h compensate. With both equal, w2 is V/2 and the four updates add up to 2 V T(i, k), the
        // same factor as for distinct indices.
        const double w2 = 2.0 * V[pk_model_kernels(k, l)] * hij * h(k, l);
        Kb[i64{j} * n + l] -= T[i64{i} * n + k] * w2;
        Kb[i64{j} * n + k] -= T[i64{i} * n + l] * w2;
        Kb[i64{i} * n + l] -= T[i64{j} * n + k] * w2;
        Kb[i64{i} * n + k] -= T[i64{j} * n + l] * w2;
      }
  });
  // A packed off-diagonal element collects updates from both index orders, a diagonal one from a
  // single order, hence the doubling. Kb stores both orders separately and must not be doubled.
  for (int i = 0; i < n; ++i) Ka[pk_model_kernels(i, i)] *= 2.0;
}

// Overwrites out, whereas nddo_model_exchange_density adds to it, so when both share one array
// this one has to run first.
void nddo_model_coulomb_density(const double* Pp, const double* P, double* out, const int* first,
                                int natom) {
  const int n = first[natom];
  const i64 np = i64{n} * (n + 1) / 2;
  for_each_row(first, natom, np, [&](i64 r0, int i, int j) {
    double* o = out + r0;
    const double pij = Pp[pk_model_kernels(i, j)];
    for (i64 kl = 0; kl < np; ++kl) o[kl] = pij * P[kl];
    // The one-centre part of Pp is taken off with a factor 1/2 because it enters quadratically;
    // differentiating brings back the full one-centre term subtracted in Ja.
    for_each_onecentre(first, natom, [&](int k, int l) { o[pk_model_kernels(k, l)] -= 0.5 * pij * Pp[pk_model_kernels(k, l)]; });
  });
}

// Accumulates into out, which must already hold valid values. Each column stands for both orders
// of k and l, so the products are averaged over the swap: 0.5 for the T terms, and 0.25 for the Pp
// terms, which carry a further 1/2.
void nddo_model_exchange_density(const double* Pp, const double* T, double* out,
                                 const int* first, int natom) {
  const int n = first[natom];
  const i64 np = i64{n} * (n + 1) / 2;
  for_each_row(first, natom, np, [&](i64 r0, int i, int j) {
    double* o = out + r0;
    for (int k = 0; k < n; ++k)
      for (int l = 0; l <= k; ++l)
        o[pk_model_kernels(k, l)] -= 0.5 * (T[i64{i} * n + k] * T[i64{j} * n + l] +
                              T[i64{i} * n + l] * T[i64{j} * n + k]);
    for_each_onecentre(first, natom, [&](int k, int l) {
      o[pk_model_kernels(k, l)] += 0.25 * (Pp[pk_model_kernels(i, l)] * Pp[pk_model_kernels(j, k)] + Pp[pk_model_kernels(i, k)] * Pp[pk_model_kernels(j, l)]);
    });
  });
}

// For each perturbation k, solves (D + G) x = -b over the pairs of an occupied d and an unoccupied
// v, where D holds orbital energy differences and G is the response of the two-electron field. C
// holds the orbitals as columns in the transformed basis, the first na occupied. The result is all
// zeros when na differs from nb, or when there are no occupied or no unoccupied orbitals.
void nddo_polarizability(const double* S, const double* rows, const double* Hk, const double* C,
                         const double* e, double* a, const int* first, int na, int nb, int n,
                         int natom, int print) {
  std::fill(a, a + 9, 0.0);
  if (na != nb) return;
  const i64 np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  // X = S^-1/2.
  Vec A(S, S + np), U(static_cast<std::size_t>(nn)), lam(static_cast<std::size_t>(n));
  eig_sym(A.data(), U.data(), lam.data(), n);
  Vec X(static_cast<std::size_t>(nn), 0.0);
  for (int k = 0; k < n; ++k) {
    const double s = 1.0 / std::sqrt(std::fabs(lam[static_cast<std::size_t>(k)]));
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) X[static_cast<std::size_t>(i + i64{n} * j)] += s * U[k * n + i] * U[k * n + j];
  }
  const int no = na, nv = n - na, len = no * nv;
  if (len < 1) return;
  auto dense = [&](const double* P) {
    Vec D(static_cast<std::size_t>(nn));
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) D[static_cast<std::size_t>(i + i64{n} * j)] = P[pk_model_kernels(i, j)];
    return D;
  };
  // v-d block of C^T M C (element (v, d) at d nv + v).
  auto vd_block = [&](const Vec& M, double* out) {
    Vec MC(static_cast<std::size_t>(i64{n} * no)), R(static_cast<std::size_t>(i64{nv} * no));
    mm(MC.data(), M.data(), false, C, false, n, n, no, 1.0, 0.0);
    mm(out, C + i64{no} * n, true, MC.data(), false, nv, n, no, 1.0, 0.0);
  };
  Vec b(static_cast<std::size_t>(3 * len)), xk(static_cast<std::size_t>(3 * len), 0.0);
  for (int k = 0; k < 3; ++k) {
    const Vec Hd = dense(Hk + k * np);
    Vec T(static_cast<std::size_t>(nn)), M(static_cast<std::size_t>(nn));
    mm(T.data(), Hd.data(), false, X.data(), false, n, n, n, 1.0, 0.0);
    mm(M.data(), X.data(), false, T.data(), false, n, n, n, 1.0, 0.0);
    vd_block(M, b.data() + k * len);
  }
  Vec D(static_cast<std::size_t>(len));
  // These differences are divisors below, so no unoccupied energy may equal an occupied one.
  for (int d = 0; d < no; ++d)
    for (int v = 0; v < nv; ++v) D[static_cast<std::size_t>(d * nv + v)] = e[no + v] - e[d];
  Vec Ja(static_cast<std::size_t>(np)), Jb(static_cast<std::size_t>(np)), Ka(static_cast<std::size_t>(np)),
      Kb(static_cast<std::size_t>(nn)), dPp(static_cast<std::size_t>(np)), dP(static_cast<std::size_t>(np));
  for (int k = 0; k < 3; ++k) {
    double* x = xk.data() + k * len;
    // With x = 0 the residual b + A x is b itself, and the updates below keep r equal to it
    // without recomputing.
    Vec r(b.begin() + k * len, b.begin() + (k + 1) * len), z(static_cast<std::size_t>(len)),
        w(static_cast<std::size_t>(len));
    for (int it = 0; it < 64; ++it) {
      for (int q = 0; q < len; ++q) {
        z[static_cast<std::size_t>(q)] = r[static_cast<std::size_t>(q)] / D[static_cast<std::size_t>(q)];
        // This is just the diagonal part of A z; the two-electron part is added once gvd is known.
        w[static_cast<std::size_t>(q)] = D[static_cast<std::size_t>(q)] * z[static_cast<std::size_t>(q)];
      }
      // dP' = C_v z C_o^T + C_o z^T C_v^T, dP = X dP' X.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          double s = 0.0;
          for (int d = 0; d < no; ++d)
            for (int v = 0; v < nv; ++v) {
              const double zz = z[static_cast<std::size_t>(d * nv + v)];
              s += zz * (C[i64{no + v} * n + i] * C[i64{d} * n + j] + C[i64{d} * n + i] * C[i64{no + v} * n + j]);
            }
          dPp[static_cast<std::size_t>(pk_model_kernels(i, j))] = s;
        }
      const Vec dPd = dense(dPp.data());
      Vec T1(static_cast<std::size_t>(nn)), T2(static_cast<std::size_t>(nn));
      mm(T1.data(), dPd.data(), false, X.data(), false, n, n, n, 1.0, 0.0);  // dP' X
      mm(T2.data(), X.data(), false, T1.data(), false, n, n, n, 1.0, 0.0);   // X dP' X
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) dP[static_cast<std::size_t>(pk_model_kernels(i, j))] = T2[static_cast<std::size_t>(i + i64{n} * j)];
      // T = dP' X as an n x n array with (i, k) at i n + k.
      Vec Tr(static_cast<std::size_t>(nn));
      // mm works column by column, while the exchange build expects (i, k) at i n + k. dP' X is in
      // general not symmetric, so passing T1 directly would hand over its transpose.
      for (int i = 0; i < n; ++i)
        for (int kk = 0; kk < n; ++kk) Tr[static_cast<std::size_t>(i64{i} * n + kk)] = T1[static_cast<std::size_t>(i + i64{n} * kk)];
      nddo_model_coulomb_build(Ja.data(), Jb.data(), dPp.data(), dP.data(), rows, first, natom);
      nddo_model_exchange_build(Ka.data(), Kb.data(), dPp.data(), Tr.data(), rows, first, natom);
      // G' = 2 (Ja + X Jb X) + Ka + (Kb X + X Kb^T)/2.
      const Vec Jbd = dense(Jb.data());
      Vec XJ(static_cast<std::size_t>(nn)), G(static_cast<std::size_t>(nn)), Kbd(static_cast<std::size_t>(nn)),
          KX(static_cast<std::size_t>(nn));
      mm(XJ.data(), Jbd.data(), false, X.data(), false, n, n, n, 1.0, 0.0);
      mm(G.data(), X.data(), false, XJ.data(), false, n, n, n, 2.0, 0.0);
      for (int i = 0; i < n; ++i)
        for (int kk = 0; kk < n; ++kk) Kbd[static_cast<std::size_t>(i + i64{n} * kk)] = Kb[static_cast<std::size_t>(i64{i} * n + kk)];
      mm(KX.data(), Kbd.data(), false, X.data(), false, n, n, n, 1.0, 0.0);
      // X is symmetric, so the transpose of Kb X is X Kb^T, and averaging KX with its transpose
      // gives both exchange terms from one product.
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const std::size_t ij = static_cast<std::size_t>(i + i64{n} * j), ji = static_cast<std::size_t>(j + i64{n} * i);
          G[ij] += 2.0 * Ja[static_cast<std::size_t>(pk_model_kernels(i, j))] + Ka[static_cast<std::size_t>(pk_model_kernels(i, j))] +
                   0.5 * (KX[ij] + KX[ji]);
        }
      Vec gvd(static_cast<std::size_t>(len));
      vd_block(G, gvd.data());
      double zr = 0.0, zw = 0.0, g = 0.0;
      for (int q = 0; q < len; ++q) {
        w[static_cast<std::size_t>(q)] += gvd[static_cast<std::size_t>(q)];
        zr += z[static_cast<std::size_t>(q)] * r[static_cast<std::size_t>(q)];
        zw += z[static_cast<std::size_t>(q)] * w[static_cast<std::size_t>(q)];
      }
      // The step that brings the new residual to zero along z. A zero perturbation gives zr = zw =
      // 0; alpha is then set to 0 instead of 0/0, and the loop ends after its first pass.
      const double alpha = zw == 0.0 ? 0.0 : -zr / zw;
      for (int q = 0; q < len; ++q) {
        x[q] += alpha * z[static_cast<std::size_t>(q)];
        r[static_cast<std::size_t>(q)] += alpha * w[static_cast<std::size_t>(q)];
        g += r[static_cast<std::size_t>(q)] * r[static_cast<std::size_t>(q)];
      }
      g = std::sqrt(g);
      if (print) std::printf(" it=%2d: g=%12.10lf\n", it, g);
      // At most 64 steps are taken; x is used as it stands after the last one.
      if (g <= 1e-8) break;
    }
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int q = 0; q < len; ++q) s += xk[static_cast<std::size_t>(i * len + q)] * b[static_cast<std::size_t>(j * len + q)];
      // The factor 4 is 2 for the two spins times 2 for the two terms, z and its transpose, in the
      // density change.
      a[i + 3 * j] = 4.0 * s;
    }
  if (print) {
    std::printf("a:\n");
    out_print_matrix(a, 3, 3, 0);
    std::fflush(stdout);
  }
}

} // namespace talvero

// The MOLDF objective of one molecule and its gradient.
//
// Each of the four columns k of a molecule is the constrained minimum
//   f_k = min_x { x'Ax - 2 c_k'x : s'x = t_k } = -c_k'A^-1 c_k + lambda_k^2 sigma
// in the reduced basis (A = B'AB, c_0 = B'(v0 - A u), c_k = B'v_k, s = B's_c,
// t_0 = N - s_c'u, t_k = 0, sigma = s'A^-1 s, lambda_k = (t_k - c_k'A^-1 s)/
// sigma, zero when sigma <= 0). The minimiser x_k = A^-1 (c_k + lambda_k s)
// gives the derivatives without differentiating the inverse: df/dA = x x',
// df/dc = -2x, df/ds = -2 lambda x, df/dt = 2 lambda.
#include "analysis/mbf_moldf/moldf_objective.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "analysis/mbf/atom_blocks.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstring>

namespace talvero {

namespace {

using moldf_obj_vec = std::vector<double>;

// Evaluates a weighted, charge-constrained quadratic fit of one molecule in a reduced basis, with
// its gradient and the directional change of that gradient. moldf_obj_solve does the central work:
// it builds B and u from the tables U and D, reduces the metric and the four right-hand columns,
// and leaves minimisers, multipliers and intermediates in an mbf_moldf_fit. The derivative routine
// solves afresh or reuses such a fit, then folds its results into per-element tables. A full-basis
// reference shares the inverse and the scatter helper, and the final routine gives every process
// all fits. Dense matrices are column-major, the metric and its inverse packed.
std::size_t moldf_obj_sz(int a) { return static_cast<std::size_t>(a); }

// Per-atom first AO function of molecule i.
std::vector<int> moldf_obj_atom_offsets(const mbf_moldf_set& s, int i) {
  const mbf_molecule mol = s.molecule(i);
  std::vector<int> off(moldf_obj_sz(mol.natom + 1), 0);
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms[a];
    int n = 0;
    // A shell of angular number l has 2l + 1 components, so n = {3, 2} gives 3 + 3 * 2 = 9
    // functions and the next atom starts 9 further on. The last entry of off is the total.
    for (int l = 0; l <= s.c.lmax[z]; ++l) n += (2 * l + 1) * s.c.n[z][l];
    off[moldf_obj_sz(a + 1)] = off[moldf_obj_sz(a)] + n;
  }
  return off;
}

// The dense product C (m x n) = A (packed m x m) B (m x n).
void moldf_obj_packed_times(double* C, const double* A, const double* B, int m, int n) {
  if (m < 1 || n < 1) return;
  mat_mult_blocked(A, B, C, m, m, n, 1.0, 0.0, 0, 1, 1);
}

double moldf_obj_dot(const double* x, const double* y, int n) {
  double d = 0.0;
  for (int k = 0; k < n; ++k) d += x[k] * y[k];
  return d;
}

// K may be 0, when no function is kept: the reduced arrays are then empty, sigma and every lambda
// are 0, and the result rests on u alone. The products in AB and Au are kept in f because the
// derivative code needs them again.
void moldf_obj_solve(mbf_moldf_fit& f, const mbf_block_table& D, const mbf_block_table& U,
                     const mbf_moldf_set& s, int i) {
  const mbf_molecule mol = s.molecule(i);
  const int nf = s.nf(i);
  f.nf = nf;
  f.u.assign(moldf_obj_sz(nf), 0.0);
  f.sc.assign(moldf_obj_sz(nf), 0.0);
  mbf_scatter_s_shell(f.u.data(), D, s, i);
  mbf_moldf_s_charge_vector(f.sc.data(), s, i);
  const int K = s.kept(i);
  f.K = K;
  f.B.assign(moldf_obj_sz(nf) * K, 0.0);
  if (K > 0 && nf > 0) {
    mbf_column_choice ch;
    ch.columns = s.c.no;
    mbf_build_ao_mbf_matrix(f.B.data(), &U, mol, ch);
  }
  const double* A = s.a(i);
  const double* v = s.v(i);
  f.AB.assign(moldf_obj_sz(nf) * K, 0.0);
  moldf_obj_packed_times(f.AB.data(), A, f.B.data(), nf, K);
  f.Au.assign(moldf_obj_sz(nf), 0.0);
  moldf_obj_packed_times(f.Au.data(), A, f.u.data(), nf, 1);

  // Reduced metric (packed), columns c_k (K x 4) and charges.
  moldf_obj_vec At(moldf_obj_sz(K) * (K + 1) / 2), c(moldf_obj_sz(K) * 4), st(moldf_obj_sz(K));
  for (int q = 0; q < K; ++q) {
    const double* bq = f.B.data() + moldf_obj_sz(q) * nf;
    // The metric is symmetric, so only p <= q is formed, as (A b_p)'b_q, and stored at q(q+1)/2 +
    // p. AB must therefore be complete before this loop.
    for (int p = 0; p <= q; ++p)
      At[moldf_obj_sz(q) * (q + 1) / 2 + p] = moldf_obj_dot(f.AB.data() + moldf_obj_sz(p) * nf, bq, nf);
    double c0 = 0.0;
    for (int r = 0; r < nf; ++r) c0 += bq[r] * (v[r] - f.Au[moldf_obj_sz(r)]);
    c[moldf_obj_sz(q)] = c0;
    for (int k = 1; k < 4; ++k) c[moldf_obj_sz(k) * K + q] = moldf_obj_dot(bq, v + moldf_obj_sz(k) * nf, nf);
    st[moldf_obj_sz(q)] = moldf_obj_dot(bq, f.sc.data(), nf);
  }
  f.Ainv.assign(moldf_obj_sz(K) * (K + 1) / 2, 0.0);
  moldf_obj_vec& Ainv = f.Ainv;
  mbf_moldf_packed_inverse(Ainv.data(), At.data(), K, true);
  f.y.assign(moldf_obj_sz(K), 0.0);
  moldf_obj_vec& y = f.y;
  moldf_obj_vec p(moldf_obj_sz(K) * 4);
  if (K > 0) {
    // y = A^-1 s and p = A^-1 c, the latter for all four columns at once. Every minimiser below is
    // a combination of these two, so the inverse is applied only here.
    mat_mult_blocked(Ainv.data(), st.data(), y.data(), K, K, 1, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(Ainv.data(), c.data(), p.data(), K, K, 4, 1.0, 0.0, 0, 1, 1);
  }
  // The inverse is built from absolute eigenvalues, so sigma is not negative beyond rounding. It
  // is 0 when no kept function carries charge; the constraint cannot then be met and is dropped.
  const double sigma = moldf_obj_dot(st.data(), y.data(), K);
  f.sigma = sigma;
  f.st = st;
  double qu = moldf_obj_dot(f.sc.data(), f.u.data(), nf);
  // The charge left for the reduced functions: with 10 electrons and 9.8 already in u, column 0
  // must supply 0.2. The other three columns must stay neutral.
  const double t0 = static_cast<double>(s.nel[i]) - qu;
  f.x.assign(moldf_obj_sz(K) * 4, 0.0);
  double val[4];
  for (int k = 0; k < 4; ++k) {
    const double* ck = c.data() + moldf_obj_sz(k) * K;
    const double* pk = p.data() + moldf_obj_sz(k) * K;
    const double tk = k == 0 ? t0 : 0.0;
    // Chosen so that s'x_k = c_k'y + lambda sigma = t_k. With sigma = 2, t = 0.2 and c'y = -0.6,
    // lambda is 0.8 / 2 = 0.4, and -0.6 + 0.4 * 2 gives back 0.2.
    const double lam = sigma > 0.0 ? (tk - moldf_obj_dot(ck, y.data(), K)) / sigma : 0.0;
    f.lambda[k] = lam;
    double* xk = f.x.data() + moldf_obj_sz(k) * K;
    for (int q = 0; q < K; ++q) xk[q] = pk[q] + lam * y[moldf_obj_sz(q)];
    val[k] = -moldf_obj_dot(ck, pk, K) + (sigma > 0.0 ? lam * lam * sigma : 0.0);
  }
  const double uAu = moldf_obj_dot(f.u.data(), f.Au.data(), nf);
  const double v0u = moldf_obj_dot(v, f.u.data(), nf);
  // This equals half rho'A rho - v0'rho for rho = u + B x_0: the terms in u alone are explicit,
  // and the cross term is inside val[0] because c_0 was built from v0 - A u.
  f.pair[0] = 0.5 * uAu - v0u + 0.5 * val[0];
  // The mean over the three columns of half their minimum, hence the 6.
  f.pair[1] = (val[1] + val[2] + val[3]) / 6.0;
}

// GU(Z,l)[p, j] += sum over the element's atoms and components of GB at the
// row of shell p and the column of kept function j.
void moldf_obj_reduce_ao_grad(const mbf_block_table& GU, const double* GB, const mbf_moldf_set& s,
                              int i, int nf) {
  const mbf_molecule mol = s.molecule(i);
  int row = 0, col = 0;
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms[a];
    for (int l = 0; l <= s.c.lmax[z]; ++l) {
      const int n = s.c.n[z][l], k = s.c.no[z][l], d = 2 * l + 1;
      double* g = GU.at(z, l);
      for (int j = 0; j < k; ++j)
        for (int q = 0; q < n; ++q) {
          double sum = 0.0;
          // Only equal components m of row shell and column function are summed. For l = 1, q = 1,
          // j = 0 these are (row + 3, col), (row + 4, col + 1) and (row + 5, col + 2).
          for (int m = 0; m < d; ++m)
            sum += GB[moldf_obj_sz(row + q * d + m) + moldf_obj_sz(col + j * d + m) * nf];
          g[moldf_obj_sz(q) + moldf_obj_sz(j) * n] += sum;
        }
      // Row and column advance separately, and the row does so even when no function of this l is
      // kept; otherwise all later shells would read the wrong rows.
      row += n * d;
      col += k * d;
    }
  }
}

} // namespace

mbf_molecule mbf_moldf_set::molecule(int i) const { return mbf_training_molecule(*t, c, i); }

int mbf_moldf_set::kept(int i) const {
  const mbf_molecule mol = molecule(i);
  int K = 0;
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms[a];
    // no = {2, 1} gives 2 + 3 = 5. This count sizes B and the coefficient blocks, so it has to
    // agree with the columns walked in moldf_obj_reduce_ao_grad.
    for (int l = 0; l <= c.lmax[z]; ++l) K += (2 * l + 1) * c.no[z][l];
  }
  return K;
}

// Expects one row of len values per molecule, filled only by its owner. Because the master adds
// the rows in molecule order, the rounding of the total does not depend on how molecules are
// spread over processes. out is written on the master only.
void mbf_moldf_ordered_sum(double* out, std::vector<double>& slots, int n_mol, int len) {
  // Rows of other owners are zero: the reduction adds exact zeros.
  message_long(slots.data(), static_cast<std::int64_t>(slots.size()), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  std::fill(out, out + len, 0.0);
  for (int i = 0; i < n_mol; ++i) {
    const double* row = slots.data() + moldf_obj_sz(i) * len;
    for (int k = 0; k < len; ++k) out[k] += row[k];
  }
}

// Inverts through the eigenvectors, working on a copy so that M is left intact. Minv needs
// n(n+1)/2 entries and is overwritten; for n < 1 it is not touched. The flag only selects the
// eigensolver.
void mbf_moldf_packed_inverse(double* Minv, const double* M, int n, bool jacobi) {
  if (n < 1) return;
  const std::size_t np = moldf_obj_sz(n) * (n + 1) / 2;
  moldf_obj_vec A(M, M + np), V(moldf_obj_sz(n) * n), w(moldf_obj_sz(n));
  if (jacobi)
    eig_jacobi(A.data(), V.data(), w.data(), n, 0);
  else
    eig_sym(A.data(), V.data(), w.data(), n);
  std::memset(Minv, 0, sizeof(double) * np);
  for (int k = 0; k < n; ++k) {
    const double* vk = V.data() + moldf_obj_sz(k) * n;
    // An exactly singular direction is left out rather than made infinite.
    if (w[moldf_obj_sz(k)] == 0.0) continue;
    // The absolute value makes the result positive semidefinite even if M is not: eigenvalues 4,
    // -0.5 and 0 contribute with factors 0.25 and 2, and the last is skipped.
    const double f = 1.0 / std::fabs(w[moldf_obj_sz(k)]);
    for (int q = 0; q < n; ++q)
      for (int p = 0; p <= q; ++p) Minv[moldf_obj_sz(q) * (q + 1) / 2 + p] += f * vk[p] * vk[q];
  }
}

void mbf_scatter_s_shell(double* u, const mbf_block_table& D, const mbf_moldf_set& s, int i) {
  const mbf_molecule mol = s.molecule(i);
  const std::vector<int> off = moldf_obj_atom_offsets(s, i);
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms[a];
    if (s.c.lmax[z] < 0) continue;
    const int n0 = s.c.n[z][0];
    // An element without a density block gets zeros. Only the l = 0 functions, which come first in
    // each atom, are written, so the caller must clear the rest of u. Atoms of one element receive
    // identical values.
    const double* d = s.qo[z] > 0 ? D.at(z, 0) : nullptr;
    for (int p = 0; p < n0; ++p) u[off[moldf_obj_sz(a)] + p] = d ? d[p] : 0.0;
  }
}

void mbf_moldf_s_charge_vector(double* sc, const mbf_moldf_set& s, int i) {
  const mbf_molecule mol = s.molecule(i);
  const std::vector<int> off = moldf_obj_atom_offsets(s, i);
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms[a];
    if (s.c.lmax[z] < 0) continue;
    const double* m0 = s.m->at(z, 0);
    // Only the l = 0 functions receive a charge; the other entries are left as they were, so sc
    // must come in zeroed.
    for (int p = 0; p < s.c.n[z][0]; ++p) sc[off[moldf_obj_sz(a)] + p] = m0[p];
  }
}

void mbf_moldf_molecule_reference(double pair[2], const mbf_block_table* P,
                                  const mbf_block_table* M, const mbf_block_table* D,
                                  const mbf_moldf_set& s, int i) {
  const int nf = s.nf(i);
  const double* A = s.a(i);
  const double* v = s.v(i);
  const std::size_t np = moldf_obj_sz(nf) * (nf + 1) / 2;
  moldf_obj_vec Ainv(np), Y(moldf_obj_sz(nf) * 4, 0.0);
  mbf_moldf_packed_inverse(Ainv.data(), A, nf, false);
  if (nf > 0) mat_mult_blocked(Ainv.data(), v, Y.data(), nf, nf, 4, 1.0, 0.0, 0, 1, 1);
  // The unconstrained optimum in the full basis, with the sign turned to positive. For a positive
  // definite metric, adding it to pair[0] of the reduced fit gives half the squared metric
  // distance between that fit and A^-1 v0.
  pair[0] = 0.5 * moldf_obj_dot(v, Y.data(), nf);
  double e1 = 0.0;
  for (int k = 1; k < 4; ++k)
    e1 += moldf_obj_dot(v + moldf_obj_sz(k) * nf, Y.data() + moldf_obj_sz(k) * nf, nf);
  pair[1] = e1 / 6.0;
  // Without both tables only the pair is wanted; the shell averages below are skipped.
  if (P == nullptr || M == nullptr) return;
  if (D) {
    moldf_obj_vec u(moldf_obj_sz(nf), 0.0);
    mbf_scatter_s_shell(u.data(), *D, s, i);
    // Takes out what the atomic s densities already describe, so that column 0 holds only the part
    // left for the reduced functions.
    for (int r = 0; r < nf; ++r) Y[moldf_obj_sz(r)] -= u[moldf_obj_sz(r)];
  }
  // The columns enter Pm as products, so the root turns into a weight of w1 / 3 each: w1 = 0.75
  // gives f = 0.5 and a weight of 0.25. A negative w1 is clamped to keep the root real.
  const double f = std::sqrt(std::max(s.w1, 0.0) / 3.0);
  for (std::size_t r = moldf_obj_sz(nf); r < Y.size(); ++r) Y[r] *= f;
  moldf_obj_vec Pm(np, 0.0);
  for (int q = 0; q < nf; ++q)
    for (int p = 0; p <= q; ++p) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k)
        sum += Y[moldf_obj_sz(k) * nf + p] * Y[moldf_obj_sz(k) * nf + q];
      Pm[moldf_obj_sz(q) * (q + 1) / 2 + p] = sum;
    }
  const mbf_molecule mol = s.molecule(i);
  const double w = s.weights[i];
  mbf_shell_average(*P, Pm.data(), s.c.n, s.c.lmax, mol.atoms, mol.natom, w);
  mbf_shell_average(*M, A, s.c.n, s.c.lmax, mol.atoms, mol.natom, w);
}

void mbf_moldf_molecule_terms(double pair[2], const mbf_block_table* GD,
                              const mbf_block_table* GU, const mbf_block_table& D,
                              const mbf_block_table& U, const mbf_moldf_set& s, int i) {
  // Null directions switch the second-order part off, and the null fit makes the callee solve for
  // D and U itself.
  mbf_moldf_molecule_second(pair, GD, GU, nullptr, nullptr, D, U, nullptr, nullptr, s, i, nullptr);
}

void mbf_moldf_molecule_fit(mbf_moldf_fit* f, const mbf_block_table& D, const mbf_block_table& U,
                            const mbf_moldf_set& s, int i) {
  // The stored fit can be handed to mbf_moldf_molecule_second for several directions, saving a
  // solve each time, as long as D, U, s and i stay the same.
  moldf_obj_solve(*f, D, U, s, i);
}

void mbf_moldf_molecule_second(double pair[2], const mbf_block_table* GD,
                               const mbf_block_table* GU, const mbf_block_table* dGD,
                               const mbf_block_table* dGU, const mbf_block_table& D,
                               const mbf_block_table& U, const mbf_block_table* dD,
                               const mbf_block_table* dU, const mbf_moldf_set& s, int i,
                               const mbf_moldf_fit* cached) {
  mbf_moldf_fit own;
  if (cached == nullptr) moldf_obj_solve(own, D, U, s, i);
  // D and U are read only when no cached fit is given, so a cached one must stem from the same
  // tables and molecule; nothing here checks that.
  const mbf_moldf_fit& f = cached ? *cached : own;
  pair[0] = f.pair[0];
  pair[1] = f.pair[1];
  // Directional changes need both a direction and a table to receive them; with only one of the
  // two the work is skipped.
  const bool second = (dGD || dGU) && (dD || dU);
  if (GD == nullptr && GU == nullptr && !second) return;
  const int nf = f.nf, K = f.K;
  const double w = s.weights[i];
  // These are the weights of the four minima in w (pair[0] + w1 pair[1]), the quantity whose
  // gradient is accumulated. With w = 2 and w1 = 0.6 they are 1, 0.2, 0.2 and 0.2.
  const double alpha[4] = {0.5 * w, w * s.w1 / 6.0, w * s.w1 / 6.0, w * s.w1 / 6.0};
  const double* v = s.v(i);
  const double* A = s.a(i);
  const mbf_molecule mol = s.molecule(i);

  // Directional changes: dB, du, and from the bordered system the changes
  // dx_k, dlambda_k of the minimisers and multipliers.
  moldf_obj_vec dB, du, AdB, Adu, dx, dlam(4, 0.0);
  if (second) {
    // A missing dU or dD leaves its change at zero, so one direction can be followed without the
    // other.
    dB.assign(moldf_obj_sz(nf) * K, 0.0);
    du.assign(moldf_obj_sz(nf), 0.0);
    if (dU && K > 0 && nf > 0) {
      mbf_column_choice ch;
      ch.columns = s.c.no;
      mbf_build_ao_mbf_matrix(dB.data(), dU, mol, ch);
    }
    if (dD) mbf_scatter_s_shell(du.data(), *dD, s, i);
    AdB.assign(dB.size(), 0.0);
    Adu.assign(moldf_obj_sz(nf), 0.0);
    moldf_obj_packed_times(AdB.data(), A, dB.data(), nf, K);
    moldf_obj_packed_times(Adu.data(), A, du.data(), nf, 1);
    dx.assign(moldf_obj_sz(K) * 4, 0.0);
    moldf_obj_vec ds(moldf_obj_sz(K)), r(moldf_obj_sz(K)), Ar(moldf_obj_sz(K)), xs(moldf_obj_sz(K));
    for (int q = 0; q < K; ++q) ds[moldf_obj_sz(q)] = moldf_obj_dot(dB.data() + moldf_obj_sz(q) * nf, f.sc.data(), nf);
    // The target t_0 is the electron count minus s_c'u, so only column 0 has a changing target.
    const double dt0 = -moldf_obj_dot(f.sc.data(), du.data(), nf);
    // dA = T + T' with T = dB'(AB) (K x K); dAX = dA x_k for all four k.
    moldf_obj_vec T(moldf_obj_sz(K) * K, 0.0), dA(moldf_obj_sz(K) * K), dAX(moldf_obj_sz(K) * 4, 0.0);
    if (K > 0 && nf > 0) mat_mult_blocked(dB.data(), f.AB.data(), T.data(), K, nf, K, 1.0, 0.0, -1, 1, 1);
    for (int q = 0; q < K; ++q)
      for (int p = 0; p < K; ++p)
        dA[moldf_obj_sz(p) + moldf_obj_sz(q) * K] = T[moldf_obj_sz(p) + moldf_obj_sz(q) * K] + T[moldf_obj_sz(q) + moldf_obj_sz(p) * K];
    if (K > 0) mat_mult_blocked(dA.data(), f.x.data(), dAX.data(), K, K, 4, 1.0, 0.0, 1, 1, 1);
    for (int k = 0; k < 4; ++k) {
      const double* xk = f.x.data() + moldf_obj_sz(k) * K;
      // r = dc + lambda ds - dA x.
      for (int q = 0; q < K; ++q) {
        const double* dbq = dB.data() + moldf_obj_sz(q) * nf;
        const double* abq = f.AB.data() + moldf_obj_sz(q) * nf;
        double dc = 0.0;
        if (k == 0) {
          // Column 0 changes twice: through B, and through u inside v0 - A u, which gives the term
          // -(A B)'du.
          for (int p = 0; p < nf; ++p) dc += dbq[p] * (v[p] - f.Au[moldf_obj_sz(p)]) - abq[p] * du[moldf_obj_sz(p)];
        } else {
          dc = moldf_obj_dot(dbq, v + moldf_obj_sz(k) * nf, nf);
        }
        r[moldf_obj_sz(q)] = dc + f.lambda[k] * ds[moldf_obj_sz(q)] - dAX[moldf_obj_sz(k) * K + q];
      }
      if (K > 0) mat_mult_blocked(f.Ainv.data(), r.data(), Ar.data(), K, K, 1, 1.0, 0.0, 0, 1, 1);
      const double dtk = k == 0 ? dt0 : 0.0;
      // Differentiating s'x = t gives s'dx = dt - ds'x, and inserting dx = A^-1 r + dlambda y
      // turns s'dx into y'r + dlambda sigma. Solving for dlambda yields this line; without a
      // constraint it stays 0.
      const double dl = f.sigma > 0.0
                            ? (dtk - moldf_obj_dot(ds.data(), xk, K) - moldf_obj_dot(f.y.data(), r.data(), K)) / f.sigma
                            : 0.0;
      dlam[moldf_obj_sz(k)] = dl;
      double* dxk = dx.data() + moldf_obj_sz(k) * K;
      for (int q = 0; q < K; ++q) dxk[q] = Ar[moldf_obj_sz(q)] + dl * f.y[moldf_obj_sz(q)];
    }
  }

  // GB = 2 AB X + R G' with X = sum_k alpha_k x_k x_k', the column sources
  // R = (v0 - Au, v1, v2, v3, s_c), g_k = -2 alpha_k x_k and g_s = -2 sum_k
  // alpha_k lambda_k x_k; its directional change from dB, du, dx, dlambda.
  auto ao_gradient = [&](double* GB, bool change) {
    // The fifth column of R and G carries the charge vector, since s = B's_c also moves with B.
    // For the directional call, X and G hold product-rule changes while R keeps its undisplaced
    // values; the change of R is added at the end.
    moldf_obj_vec X(moldf_obj_sz(K) * K, 0.0), G(moldf_obj_sz(K) * 5, 0.0), R(moldf_obj_sz(nf) * 5, 0.0);
    for (int k = 0; k < 4; ++k) {
      const double* xk = f.x.data() + moldf_obj_sz(k) * K;
      const double* dxk = change ? dx.data() + moldf_obj_sz(k) * K : nullptr;
      for (int q = 0; q < K; ++q) {
        for (int p = 0; p < K; ++p)
          X[moldf_obj_sz(p) + moldf_obj_sz(q) * K] +=
              change ? alpha[k] * (dxk[p] * xk[q] + xk[p] * dxk[q]) : alpha[k] * xk[p] * xk[q];
        G[moldf_obj_sz(k) * K + q] = -2.0 * alpha[k] * (change ? dxk[q] : xk[q]);
        G[moldf_obj_sz(4) * K + q] += change ? -2.0 * alpha[k] * (dlam[moldf_obj_sz(k)] * xk[q] + f.lambda[k] * dxk[q])
                                             : -2.0 * alpha[k] * f.lambda[k] * xk[q];
      }
    }
    for (int r = 0; r < nf; ++r) {
      R[moldf_obj_sz(r)] = v[r] - f.Au[moldf_obj_sz(r)];
      for (int k = 1; k < 4; ++k) R[moldf_obj_sz(k) * nf + r] = v[moldf_obj_sz(k) * nf + r];
      R[moldf_obj_sz(4) * nf + r] = f.sc[moldf_obj_sz(r)];
    }
    // The first product overwrites GB and the second adds to it, so the buffer can be reused for
    // the directional call without clearing.
    mat_mult_blocked(f.AB.data(), X.data(), GB, nf, K, K, 2.0, 0.0, 1, 1, 1);
    mat_mult_blocked(R.data(), G.data(), GB, nf, 5, K, 1.0, 1.0, 1, -1, 1);
    if (!change) return;
    // + 2 A dB X0 + dR G0' with dR = (-A du, 0, 0, 0, 0).
    moldf_obj_vec X0(moldf_obj_sz(K) * K, 0.0), g0(moldf_obj_sz(K));
    for (int k = 0; k < 4; ++k) {
      const double* xk = f.x.data() + moldf_obj_sz(k) * K;
      for (int q = 0; q < K; ++q)
        for (int p = 0; p < K; ++p) X0[moldf_obj_sz(p) + moldf_obj_sz(q) * K] += alpha[k] * xk[p] * xk[q];
    }
    for (int q = 0; q < K; ++q) g0[moldf_obj_sz(q)] = -2.0 * alpha[0] * f.x[moldf_obj_sz(q)];
    mat_mult_blocked(AdB.data(), X0.data(), GB, nf, K, K, 2.0, 1.0, 1, 1, 1);
    // The minus sign comes from dR = -A du, which affects source column 0 alone.
    for (int q = 0; q < K; ++q)
      for (int r = 0; r < nf; ++r) GB[moldf_obj_sz(r) + moldf_obj_sz(q) * nf] -= Adu[moldf_obj_sz(r)] * g0[moldf_obj_sz(q)];
  };
  // d/du = w (Au - v0) + 2 alpha_0 A B x_0 - 2 alpha_0 lambda_0 s_c, and its
  // change w A du + 2 alpha_0 (A dB x_0 + A B dx_0) - 2 alpha_0 dlambda_0 s_c.
  auto density_gradient = [&](const mbf_block_table& out, bool change) {
    moldf_obj_vec gu(moldf_obj_sz(nf)), t(moldf_obj_sz(nf), 0.0);
    if (K > 0 && nf > 0) {
      mat_mult_blocked(f.AB.data(), change ? dx.data() : f.x.data(), t.data(), nf, K, 1, 1.0, 0.0, 1, 1, 1);
      if (change) mat_mult_blocked(AdB.data(), f.x.data(), t.data(), nf, K, 1, 1.0, 1.0, 1, 1, 1);
    }
    for (int r = 0; r < nf; ++r) {
      const std::size_t rr = moldf_obj_sz(r);
      // u enters explicitly, through c_0 (the A B x_0 term) and through t_0 (the lambda_0 s_c
      // term). The other three columns do not depend on u, so only alpha[0] and x_0 appear.
      gu[rr] = change ? w * Adu[rr] + 2.0 * alpha[0] * t[rr] - 2.0 * alpha[0] * dlam[0] * f.sc[rr]
                      : w * (f.Au[rr] - v[r]) + 2.0 * alpha[0] * t[rr] - 2.0 * alpha[0] * f.lambda[0] * f.sc[rr];
    }
    const std::vector<int> off = moldf_obj_atom_offsets(s, i);
    for (int a = 0; a < mol.natom; ++a) {
      const int z = mol.atoms[a];
      // Skips the same elements for which mbf_scatter_s_shell has no density block to read.
      // Contributions are added, so atoms and molecules accumulate and the caller clears the table
      // beforehand.
      if (s.c.lmax[z] < 0 || s.qo[z] <= 0) continue;
      double* g = out.at(z, 0);
      for (int p = 0; p < s.c.n[z][0]; ++p) g[p] += gu[moldf_obj_sz(off[moldf_obj_sz(a)] + p)];
    }
  };
  moldf_obj_vec GB(moldf_obj_sz(nf) * K);
  if (GU && K > 0 && nf > 0) {
    ao_gradient(GB.data(), false);
    moldf_obj_reduce_ao_grad(*GU, GB.data(), s, i, nf);
  }
  if (GD) density_gradient(*GD, false);
  if (!second) return;
  if (dGU && K > 0 && nf > 0) {
    ao_gradient(GB.data(), true);
    moldf_obj_reduce_ao_grad(*dGU, GB.data(), s, i, nf);
  }
  if (dGD) density_gradient(*dGD, true);
}

void mbf_moldf_molecule_final(double pair[2], double* coef, const mbf_block_table& D,
                              const mbf_block_table& U, const mbf_moldf_set& s, int i) {
  mbf_moldf_fit f;
  moldf_obj_solve(f, D, U, s, i);
  pair[0] = f.pair[0];
  pair[1] = f.pair[1];
  // 0 - x: a zero is +0 whatever the process count (the sum adds +0).
  for (std::size_t k = 0; k < f.x.size(); ++k) coef[k] = 0.0 - f.x[k];
}

void mbf_moldf_final_fits(std::vector<double>* pairs, std::vector<double>* block,
                          std::vector<double*>* coef, const mbf_block_table& D,
                          const mbf_block_table& U, const mbf_moldf_set& s) {
  std::size_t total = 0;
  std::vector<std::size_t> at(moldf_obj_sz(s.n_mol));
  for (int i = 0; i < s.n_mol; ++i) {
    // Every process computes the same offsets from kept(), whoever owns a molecule. Kept counts of
    // 5 and 3 give offsets 0 and 20 and a total of 32.
    at[moldf_obj_sz(i)] = total;
    total += moldf_obj_sz(s.kept(i)) * 4;
  }
  block->assign(total, 0.0);
  pairs->assign(moldf_obj_sz(s.n_mol) * 2, 0.0);
  coef->assign(moldf_obj_sz(s.n_mol), nullptr);
  for (int i = 0; i < s.n_mol; ++i) {
    (*coef)[moldf_obj_sz(i)] = block->data() + at[moldf_obj_sz(i)];
    // Slots of molecules owned elsewhere stay zero, which is what makes the later sum reproduce
    // each owner's values.
    if (s.owner[i] != run_state.rank) continue;
    mbf_moldf_molecule_final(pairs->data() + 2 * i, (*coef)[moldf_obj_sz(i)], D, U, s, i);
  }
  // Every process ends with all of it: sum to the master, then broadcast.
  message_long(pairs->data(), static_cast<std::int64_t>(pairs->size()), MSG_DOUBLE, 0, '+');
  message_long(pairs->data(), static_cast<std::int64_t>(pairs->size()), MSG_DOUBLE, 0, 'b');
  message_long(block->data(), static_cast<std::int64_t>(block->size()), MSG_DOUBLE, 0, '+');
  message_long(block->data(), static_cast<std::int64_t>(block->size()), MSG_DOUBLE, 0, 'b');
}

} // namespace talvero

// MP2 with an optimised virtual space, in core. With T(ij,ab) = (ia|jb) / D
// and T~ = 2 T(ij,ab) - T(ij,ba), the Hylleraas functional
// J = 2 sum T~ K + sum T~ (F T) is stationary in T, so the derivative of E2
// for the rotation C_e -> C_e + kappa C_u (u outside, e inside) is that of J
// at fixed T:
//   dE2/dkappa(u,e) = 4 sum_ijb T~(ij,eb) (iu|jb) + 4 sum_c F(u,c) P(c,e),
//   P(c,e) = sum_ijb T~(ij,eb) T(ij,cb).
#include "correlation/mp2/omp2_virtual_space.hpp"

#include "correlation/doubles/dist_amplitudes.hpp"
#include "correlation/doubles/doubles_lagrangian.hpp"
#include "correlation/incore/incore_ovos.hpp"
#include "correlation/mcscf/orbital_rotation_exp.hpp"
#include "correlation/mp2/ocid.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/response/krylov_subspace_solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace talvero {
namespace {

using i64 = std::int64_t;

// Length of a packed lower triangle of dimension x, and equally the offset at which row x starts.
// The 64-bit type matters because the function is also applied to pair counts: 400 basis functions
// give 80200 pairs, and their triangle of 3216060100 integrals no longer fits a 32-bit int.
i64 tri_omp2_virtual_space(i64 x) { return x * (x + 1) / 2; }
// Position of the symmetric element (x, y) in the row-wise lower triangle, with the order of the
// arguments irrelevant: (2, 1) and (1, 2) both give 3 + 1 = 4. It serves basis function pairs and,
// one level up, pairs of such pairs in the integral array.
i64 packed_omp2_virtual_space(i64 x, i64 y) { return x >= y ? tri_omp2_virtual_space(x) + y : tri_omp2_virtual_space(y) + x; }

} // namespace

// Forms U^T f0 U in two steps, f0 U first, so that the cost grows as m^3. Callers always pass the
// Fock block of the starting orbitals with the accumulated U, never an already transformed block.
std::vector<double> corr_omp2_virtual_fock(const std::vector<double>& f0,
                                           const std::vector<double>& U, int m) {
  std::vector<double> FU(i64{m} * m, 0.0), F(i64{m} * m, 0.0);
  for (int q = 0; q < m; ++q)
    for (int y = 0; y < m; ++y) {
      const double u = U[y + i64{q} * m];
      // A sparse U, such as the unit matrix of the first cycle, costs only one column addition per
      // nonzero element.
      if (u == 0.0) continue;
      for (int x = 0; x < m; ++x) FU[x + i64{q} * m] += f0[x + i64{y} * m] * u;
    }
  // Only p <= q is computed and then mirrored, which keeps F exactly symmetric. That relies on f0
  // being symmetric too.
  for (int q = 0; q < m; ++q)
    for (int p = 0; p <= q; ++p) {
      double f = 0.0;
      for (int x = 0; x < m; ++x) f += U[x + i64{p} * m] * FU[x + i64{q} * m];
      F[p + i64{q} * m] = F[q + i64{p} * m] = f;
    }
  return F;
}

// Diagonalises the block [lo, hi) of F and mixes the same columns of U with its eigenvectors. F
// must be given in the basis of the U passed in and is not updated, so it has to be rebuilt
// afterwards. Two disjoint blocks may share one F, as in corr_omp2_evaluate, because mixing the
// columns of one block leaves the diagonal block of the other unchanged; only the coupling between
// them changes.
void corr_omp2_canonicalise_block(std::vector<double>& U, const std::vector<double>& F, int m,
                                  int lo, int hi, double* energies) {
  const int b = hi - lo;
  if (b < 1) return;
  // The new columns are collected in cols because each of them needs all old columns of the block;
  // writing straight into U would spoil the ones still to be read.
  std::vector<double> A(tri_omp2_virtual_space(b)), V(i64{b} * b), w(b), cols(i64{m} * b, 0.0);
  for (int p = 0; p < b; ++p)
    for (int q = 0; q <= p; ++q) A[tri_omp2_virtual_space(p) + q] = F[(lo + p) + i64{lo + q} * m];
  eig_sym(A.data(), V.data(), w.data(), b);
  for (int k = 0; k < b; ++k)
    for (int j = 0; j < b; ++j) {
      const double v = V[i64{k} * b + j];
      for (int x = 0; x < m; ++x) cols[x + i64{k} * m] += U[x + i64{lo + j} * m] * v;
    }
  std::copy(cols.begin(), cols.end(), U.begin() + i64{lo} * m);
  // The energies are written at the position of the block, from lo on, so two calls for adjacent
  // blocks fill one array of length m. An empty block returns earlier and leaves its part
  // untouched.
  if (energies) std::copy(w.begin(), w.end(), energies + lo);
}

// Overwrites the columns nc..no_end-1 of C with the eigenvectors of their Fock block, but leaves
// the virtual columns as they are and returns their full block in fvv. Core columns are not
// touched. The optional occ_rotation has the coefficient of old orbital j in new orbital k at k no
// + j, which is the layout corr_omp2_rotate_occupied reads.
void corr_omp2_fock_blocks(const double* F, double* C, int n, int nc, int no_end,
                           std::vector<double>& eo, std::vector<double>& fvv,
                           std::vector<double>* occ_rotation) {
  const int no = no_end - nc, m = n - no_end;
  std::vector<double> FC(i64{n} * n, 0.0);
  // fc(q) has to run before f(p, q) reads column q of FC. After the occupied columns of C are
  // replaced, their FC columns still belong to the old orbitals; the virtual block reads only
  // columns from no_end on, which are filled afresh.
  auto fc = [&](int q) {
    double* out = &FC[i64{n} * q];
    std::fill(out, out + n, 0.0);
    for (int y = 0; y < n; ++y) {
      const double c = C[y + i64{n} * q];
      for (int x = 0; x < n; ++x) out[x] += F[packed_omp2_virtual_space(x, y)] * c;
    }
  };
  auto f = [&](int p, int q) {
    double v = 0.0;
    for (int x = 0; x < n; ++x) v += C[x + i64{n} * p] * FC[x + i64{n} * q];
    return v;
  };
  // The occupied block into its eigenvectors.
  for (int q = nc; q < no_end; ++q) fc(q);
  std::vector<double> A(tri_omp2_virtual_space(no)), V(i64{no} * no), w(no), cols(i64{n} * no, 0.0);
  for (int p = 0; p < no; ++p)
    for (int q = 0; q <= p; ++q) A[tri_omp2_virtual_space(p) + q] = f(nc + p, nc + q);
  if (no > 0) eig_sym(A.data(), V.data(), w.data(), no);
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j) {
      const double v = V[i64{k} * no + j];
      for (int x = 0; x < n; ++x) cols[x + i64{k} * n] += C[x + i64{nc + j} * n] * v;
    }
  std::copy(cols.begin(), cols.end(), C + i64{nc} * n);
  eo.assign(w.begin(), w.end());
  // V is moved out only after the rotated columns have been built from it.
  if (occ_rotation) *occ_rotation = std::move(V);
  // The virtual block as it is.
  for (int q = no_end; q < n; ++q) fc(q);
  fvv.assign(i64{m} * m, 0.0);
  for (int q = 0; q < m; ++q)
    for (int p = 0; p <= q; ++p)
      fvv[p + i64{q} * m] = fvv[q + i64{p} * m] = f(no_end + p, no_end + q);
}

corr_omp2_point corr_omp2_evaluate(const corr_omp2_space& s, std::vector<double> U) {
  const int no = s.no, m = s.nvir, na = s.nva, nu = m - na;
  corr_omp2_point r;
  // The entry matrix is kept because canonicalisation replaces U, while the optimiser's steps are
  // rotations of the matrix it passed in. The gradient has to be handed back for that matrix at
  // the end.
  const std::vector<double> U_in = U;
  std::vector<double> F = corr_omp2_virtual_fock(s.fvv0, U, m);
  corr_omp2_canonicalise_block(U, F, m, 0, na);
  corr_omp2_canonicalise_block(U, F, m, na, m);
  // Rebuilt in the canonical basis: both diagonal blocks are now diagonal, so the amplitudes
  // follow from plain denominators. The block between outside and correlated virtuals is generally
  // not zero and enters the gradient below.
  F = corr_omp2_virtual_fock(s.fvv0, U, m);

  // K(i a j b) for every virtual a and the correlated b.
  const i64 sb = i64{na};
  // The first virtual index covers all m orbitals since the gradient needs (iu|jb) with u outside,
  // while the second stays within the na correlated ones. Transforming the second index first
  // shrinks it from m to na before the other transformation.
  auto kidx = [&](int i, int a, int j, int b) { return ((i64{i} * m + a) * no + j) * sb + b; };
  std::vector<double> tmp(i64{no} * m * no * na, 0.0), K(i64{no} * m * no * na, 0.0);
  for (int i = 0; i < no; ++i)
    for (int x = 0; x < m; ++x)
      for (int j = 0; j < no; ++j) {
        const double* k0 = &s.K0[((i64{i} * m + x) * no + j) * m];
        double* t = &tmp[kidx(i, x, j, 0)];
        for (int y = 0; y < m; ++y) {
          const double v = k0[y];
          if (v == 0.0) continue;
          for (int b = 0; b < na; ++b) t[b] += v * U[y + i64{b} * m];
        }
      }
  for (int i = 0; i < no; ++i)
    for (int x = 0; x < m; ++x)
      for (int a = 0; a < m; ++a) {
        // Second step, over the first virtual index: starting orbital x contributes to every final
        // orbital a with the weight U(x, a).
        const double u = U[x + i64{a} * m];
        if (u == 0.0) continue;
        for (int j = 0; j < no; ++j) {
          const double* t = &tmp[kidx(i, x, j, 0)];
          double* k = &K[kidx(i, a, j, 0)];
          for (int b = 0; b < na; ++b) k[b] += u * t[b];
        }
      }

  // Amplitudes, energy and pair sums over the correlated virtuals.
  std::vector<double> T(i64{no} * na * no * na), Tt(T.size());
  auto tidx = [&](int i, int a, int j, int b) { return ((i64{i} * na + a) * no + j) * na + b; };
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < na; ++a)
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < na; ++b)
          T[tidx(i, a, j, b)] = K[kidx(i, a, j, b)] /
                                (s.eo[i] + s.eo[j] - F[a + i64{a} * m] - F[b + i64{b} * m]);
  // A loop of its own, because each element needs its exchange partner T(ib,ja), which the loop
  // above may fill later than T(ia,jb).
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < na; ++a)
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < na; ++b) {
          const double t = T[tidx(i, a, j, b)], ts = T[tidx(i, b, j, a)];
          const double k = K[kidx(i, a, j, b)];
          // The spin-summed weight and the spin parts agree term by term. With t = 0.03 and ts =
          // 0.01, Tt is 0.05; the same-spin part adds 0.5 * 0.02 k = 0.01 k and the opposite-spin
          // part 0.03 k, and 2 * 0.01 + 0.03 is again 0.05.
          Tt[tidx(i, a, j, b)] = 2.0 * t - ts;
          r.e_os += t * k;
          r.t_os += t * t;
          r.e_ss += 0.5 * (t - ts) * k;
          r.t_ss += 0.5 * (t - ts) * t;
        }
  // e_ss holds one spin only, with the factor 0.5 for counting i, j in both orders. The closed
  // shell has two equal same-spin parts, hence the factor 2.
  r.e2 = 2.0 * r.e_ss + r.e_os;

  // P(c,e), the energy per correlated virtual, the gradient and the diagonal.
  std::vector<double> P(i64{na} * na, 0.0), Ee(na, 0.0);
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int e = 0; e < na; ++e)
        for (int b = 0; b < na; ++b) {
          const double tt = Tt[tidx(i, e, j, b)];
          // Shares E2 out among the correlated virtuals by their first virtual index, so the sum
          // of Ee over e is e2. It is used only in the Hessian estimate.
          Ee[e] += tt * K[kidx(i, e, j, b)];
          for (int c = 0; c < na; ++c) P[c + i64{e} * na] += tt * T[tidx(i, c, j, b)];
        }
  r.grad.assign(i64{nu} * na, 0.0);
  r.diag.assign(i64{nu} * na, 0.0);
  for (int u = 0; u < nu; ++u)
    for (int e = 0; e < na; ++e) {
      double g = 0.0;
      // The integral part of the gradient at fixed amplitudes, with the correlated orbital e of
      // the integral replaced by the outside orbital u. The amplitudes need no derivative of their
      // own since they make the functional stationary.
      for (int i = 0; i < no; ++i)
        for (int j = 0; j < no; ++j)
          for (int b = 0; b < na; ++b) g += Tt[tidx(i, e, j, b)] * K[kidx(i, na + u, j, b)];
      g *= 4.0;
      for (int c = 0; c < na; ++c) g += 4.0 * F[(na + u) + i64{c} * m] * P[c + i64{e} * na];
      r.grad[i64{u} * na + e] = g;
      // Diagonal estimate from the orbital energy gap weighted by the density, less the energy
      // carried by e. The floor of 1e-3 keeps it positive where the gap or P(e,e) is tiny, because
      // both minimisers divide by it. F[k * (m + 1)] is the diagonal element k.
      const double h = 4.0 * ((F[(na + u) * (m + 1)] - F[e * (m + 1)]) * P[e * (na + 1)] - Ee[e]);
      r.diag[i64{u} * na + e] = std::max(h, 1e-3);
    }
  r.grad_in = corr_omp2_gradient_for_entry(U_in, U, r.grad, m, na);
  r.U = std::move(U);
  r.F = std::move(F);
  return r;
}

// Returns U exp(K) with K(u, e) = x and K(e, u) = -x, so to first order C_e gains x C_u. The
// exponential of an antisymmetric matrix is orthogonal, so U stays orthogonal for a step of finite
// length. Rotations within the correlated or within the outside block are left at zero, as they do
// not change the energy.
std::vector<double> corr_omp2_rotate(const corr_omp2_spin& s, const std::vector<double>& U,
                                     const std::vector<double>& x) {
  const int m = s.nvir, na = s.nva, nu = m - na;
  std::vector<double> K(i64{m} * m, 0.0), E(i64{m} * m), out(i64{m} * m, 0.0);
  for (int u = 0; u < nu; ++u)
    for (int e = 0; e < na; ++e) {
      K[(na + u) + i64{e} * m] = x[i64{u} * na + e];
      K[e + i64{na + u} * m] = -x[i64{u} * na + e];
    }
  corr_exp_antisymmetric(K.data(), E.data(), m);
  for (int j = 0; j < m; ++j)
    for (int k = 0; k < m; ++k) {
      const double e = E[k + i64{j} * m];
      for (int i = 0; i < m; ++i) out[i + i64{j} * m] += U[i + i64{k} * m] * e;
    }
  return out;
}

// Turns a gradient given in the canonicalised basis into that of the entry basis. With B = U_in^T
// U the result is g_in(u, e) = sum B(u, w) g(w, f) B(e, f). Only the two diagonal blocks of B are
// used, because canonicalisation mixes orbitals inside each block and never across them.
std::vector<double> corr_omp2_gradient_for_entry(const std::vector<double>& U_in,
                                                 const std::vector<double>& U,
                                                 const std::vector<double>& g, int m, int na) {
  const int nu = m - na;
  std::vector<double> B(i64{m} * m, 0.0), tmp(i64{nu} * na, 0.0), g_in(i64{nu} * na, 0.0);
  for (int p = 0; p < m; ++p)
    for (int q = 0; q < m; ++q) {
      double v = 0.0;
      for (int x = 0; x < m; ++x) v += U_in[x + i64{p} * m] * U[x + i64{q} * m];
      B[p + i64{q} * m] = v;
    }
  for (int u = 0; u < nu; ++u)
    for (int e = 0; e < na; ++e) {
      double v = 0.0;
      // Transforms the correlated index first; the outside index follows in the next loop.
      for (int f = 0; f < na; ++f) v += g[i64{u} * na + f] * B[e + i64{f} * m];
      tmp[i64{u} * na + e] = v;
    }
  for (int u = 0; u < nu; ++u)
    for (int e = 0; e < na; ++e) {
      double v = 0.0;
      for (int w = 0; w < nu; ++w) v += B[(na + u) + i64{na + w} * m] * tmp[i64{w} * na + e];
      g_in[i64{u} * na + e] = v;
    }
  return g_in;
}

std::vector<double> corr_omp2_integrals(const double* eri, const double* C, int n, int nc,
                                        int na) {
  return corr_omp2_integrals_pair(eri, C, na, C, na, n, nc);
}

// Builds (ia|jb) from the packed AO integrals for one occupied i at a time, which limits the
// intermediates X and Y to one orbital each of n * np and m1 * np numbers. n1 and n2 are the ends
// of the occupied ranges, core included, so the virtuals of each set start there and j starts at
// nc.
std::vector<double> corr_omp2_integrals_pair(const double* eri, const double* C1, int n1,
                                             const double* C2, int n2, int n, int nc) {
  const int o1 = n1 - nc, m1 = n - n1, o2 = n2 - nc, m2 = n - n2;
  const i64 np = tri_omp2_virtual_space(n);
  std::vector<double> X(i64{n} * np), Y(i64{m1} * np), M(i64{n} * n), MC(i64{n} * m2);
  std::vector<double> K0(i64{o1} * m1 * o2 * m2);
  for (int i = 0; i < o1; ++i) {
    const double* ci = C1 + i64{nc + i} * n;
    std::fill(X.begin(), X.end(), 0.0);
    for (int nu = 0; nu < n; ++nu)
      for (int mu = 0; mu < n; ++mu) {
        const double c = ci[mu];
        // First quarter step: X(nu; rs) = sum over mu of c_i(mu) (mu nu|rs). eri has the full
        // permutational symmetry, so the pair row and the pair rs are packed once more into a
        // single index.
        const i64 row = packed_omp2_virtual_space(mu, nu);
        double* x = &X[i64{nu} * np];
        for (i64 rs = 0; rs < np; ++rs) x[rs] += c * eri[packed_omp2_virtual_space(row, rs)];
      }
    std::fill(Y.begin(), Y.end(), 0.0);
    for (int a = 0; a < m1; ++a) {
      const double* ca = C1 + i64{n1 + a} * n;
      double* y = &Y[i64{a} * np];
      for (int nu = 0; nu < n; ++nu) {
        const double c = ca[nu];
        const double* x = &X[i64{nu} * np];
        for (i64 rs = 0; rs < np; ++rs) y[rs] += c * x[rs];
      }
    }
    for (int a = 0; a < m1; ++a) {
      const double* y = &Y[i64{a} * np];
      // The remaining pair is unpacked into a full square matrix so that it can be multiplied by
      // the virtual orbitals of the second set and then by its occupied ones.
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) M[p + i64{q} * n] = y[packed_omp2_virtual_space(p, q)];
      std::fill(MC.begin(), MC.end(), 0.0);
      for (int b = 0; b < m2; ++b)
        for (int q = 0; q < n; ++q) {
          const double c = C2[i64{n2 + b} * n + q];
          for (int p = 0; p < n; ++p) MC[p + i64{b} * n] += M[p + i64{q} * n] * c;
        }
      for (int j = 0; j < o2; ++j)
        for (int b = 0; b < m2; ++b) {
          double v = 0.0;
          for (int p = 0; p < n; ++p) v += C2[i64{nc + j} * n + p] * MC[p + i64{b} * n];
          K0[((i64{i} * m1 + a) * o2 + j) * m2 + b] = v;
        }
    }
  }
  return K0;
}

// Transforms both virtual indices over their full ranges, the second with U2 and then the first
// with U1. Unlike the closed-shell evaluation it does not cut b down to the correlated orbitals,
// as the unrestricted gradient also needs outside orbitals at the second position, and so does the
// energy split.
std::vector<double> corr_omp2_rotate_virtuals(const std::vector<double>& K0, int o1, int m1,
                                              int o2, int m2, const std::vector<double>& U1,
                                              const std::vector<double>& U2) {
  std::vector<double> tmp(K0.size(), 0.0), K(K0.size(), 0.0);
  for (i64 row = 0; row < i64{o1} * m1 * o2; ++row) {
    const double* k0 = &K0[row * m2];
    double* t = &tmp[row * m2];
    for (int y = 0; y < m2; ++y) {
      const double v = k0[y];
      if (v == 0.0) continue;
      for (int b = 0; b < m2; ++b) t[b] += v * U2[y + i64{b} * m2];
    }
  }
  // Length of one (i a) row over all (j b). The rows are contiguous, so the first index is
  // transformed by adding whole rows.
  const i64 block = i64{o2} * m2;
  for (int i = 0; i < o1; ++i)
    for (int x = 0; x < m1; ++x) {
      const double* t = &tmp[(i64{i} * m1 + x) * block];
      for (int a = 0; a < m1; ++a) {
        const double u = U1[x + i64{a} * m1];
        if (u == 0.0) continue;
        double* k = &K[(i64{i} * m1 + a) * block];
        for (i64 jb = 0; jb < block; ++jb) k[jb] += u * t[jb];
      }
    }
  return K;
}

// Replaces the virtual columns of C by C_v U and their energies by ev, in memory and in both
// records. C must hold the orbitals that U refers to, that is, the starting ones. Occupied columns
// and energies are written back as they came in.
void corr_omp2_write_virtuals(const char* Cname, const char* ename, const std::vector<double>& U,
                              const std::vector<double>& ev, std::vector<double>& C,
                              std::vector<double>& e, int n, int o) {
  const int m = n - o;
  std::vector<double> Cv(i64{n} * m, 0.0);
  for (int k = 0; k < m; ++k)
    for (int x = 0; x < m; ++x) {
      const double u = U[x + i64{k} * m];
      for (int mu = 0; mu < n; ++mu) Cv[mu + i64{k} * n] += C[mu + i64{o + x} * n] * u;
    }
  std::copy(Cv.begin(), Cv.end(), C.begin() + i64{o} * n);
  std::copy(ev.begin(), ev.begin() + m, e.begin() + o);
  rec_write(Cname, 0, C.data(), 8 * i64{n} * n);
  rec_write(ename, 0, e.data(), 8 * i64{n});
}

// Returns the np (np + 1) / 2 distinct AO integrals, np = n (n + 1) / 2: for n = 10 that is np =
// 55 and 1540 values. They live in a vector of their own, independent of the records loaded here.
std::vector<double> corr_omp2_incore_eri(const char* molecule, const char* basis, int n) {
  const i64 np = tri_omp2_virtual_space(n);
  molecule_rec* mol = mol_load(0, molecule);
  basis_rec* bas = bas_load(0, basis, mol);
  std::vector<double> eri(np * (np + 1) / 2);
  int2e_eri_full_incore(bas, eri.data(), 1e-14);
  mem(mol, 0, -1);
  return eri;
}

// need is in bytes and passed as a double, since products of several dimensions can exceed integer
// ranges. Nothing is reserved; the figure is only compared with what the stack has left, and the
// run ends if it is larger.
void corr_omp2_check_memory(double need, const char* what) {
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  if (need > static_cast<double>(left)) {
    std::printf("\n %s need %.0lf MB, the memory given has %.0lf MB left\n", what,
                need / 1048576.0, static_cast<double>(left) / 1048576.0);
    run_abort();
  }
}

void corr_omp2_print_pairs(const double e[3], const double t[3], double e2, double t2) {
  std::printf(" E2aa = %12.8lf  T2aa = %10.8lf\n E2bb = %12.8lf  T2bb = %10.8lf\n"
              " E2ab = %12.8lf  T2ab = %10.8lf\n E2   = %12.8lf  T2   = %10.8lf\n",
              e[0], std::sqrt(t[0]), e[1], std::sqrt(t[1]), e[2], std::sqrt(t[2]), e2,
              std::sqrt(t2));
}

void corr_omp2_print_dims(const char* title, int nc, int noa, int nob, int nva, int nvb) {
  std::printf("\n\n %s:\n Nc= %2d, Noa= %2d, Nob= %2d, Nva= %3d, Nvb= %3d, NT= %d\n", title, nc,
              noa, nob, nva, nvb, nva * noa * nvb * nob);
}

void corr_omp2_print_split(double vv, double vu, double uu, double e2) {
  std::printf("  E2vv = %12.8lf\n  E2vu = %12.8lf\n  E2uu = %12.8lf\n  E2   = %12.8lf\n", vv, vu,
              uu, e2);
}

double corr_omp2_norm(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

// Up to this broadcast only the master has the correlated total; the drivers leave the reference
// energy in it on the other processes. Every process has to call this.
double corr_omp2_driver_end(double total, const char* timer) {
  message(&total, 1, MSG_DOUBLE, 0, 'b');
  timer_op(timer, '+');
  timer_op(timer, 'r');
  return total;
}

// t2 is the squared norm of the amplitudes, and T0 is the reference coefficient after
// normalisation: t2 = 0.25 gives the root of 0.8, printed as 0.89442719.
void corr_omp2_print_total(double t2, double total) {
  std::printf(" T0  = %12.8lf\n", std::sqrt(1.0 / (1.0 + t2)));
  std::printf(" Total Energy = %16.10lf\n", total);
}

// Carries integrals over the stored occupied orbitals to canonical ones: R[i o + k] is the weight
// of stored orbital k in canonical orbital i. The virtual indices are not touched, so the result
// matches the virtual Fock block that corr_omp2_fock_blocks leaves unrotated.
std::vector<double> corr_omp2_rotate_occupied(const std::vector<double>& K, int o1, int m1,
                                              const std::vector<double>& R1, int o2, int m2,
                                              const std::vector<double>& R2) {
  const i64 blk = i64{o2} * m2; // one (i a) row over (j b)
  // First the occupied index i, then j.
  std::vector<double> X(i64{o1} * m1 * blk, 0.0), Y(i64{o1} * m1 * blk, 0.0);
  for (int i = 0; i < o1; ++i)
    for (int k = 0; k < o1; ++k) {
      const double r = R1[i64{i} * o1 + k];
      if (r == 0.0) continue;
      const double* src = &K[i64{k} * m1 * blk];
      double* dst = &X[i64{i} * m1 * blk];
      for (i64 x = 0; x < i64{m1} * blk; ++x) dst[x] += r * src[x];
    }
  for (i64 ia = 0; ia < i64{o1} * m1; ++ia) {
    const double* x = &X[ia * blk];
    double* y = &Y[ia * blk];
    for (int j = 0; j < o2; ++j)
      for (int l = 0; l < o2; ++l) {
        const double r = R2[i64{j} * o2 + l];
        if (r == 0.0) continue;
        const double* src = x + i64{l} * m2;
        double* dst = y + i64{j} * m2;
        for (int b = 0; b < m2; ++b) dst[b] += r * src[b];
      }
  }
  return Y;
}

// Quasi-Newton minimiser with a dense inverse Hessian. Each cycle reads energy and gradient of the
// current point, finds a descent direction, tries steps through q.trial and moves the point with
// q.accept. Reaching the threshold normally does not stop it at once: one more step is taken and
// the next cycle reports the result, unless stop_when_converged is set. Returns the number of
// cycles.
int corr_omp2_qn_minimise(const corr_omp2_qn_problem& q, double threshold, bool* converged_out) {
  const i64 nr = q.nr;
  std::vector<double> Hinv(nr * nr, 0.0), d(nr), y(nr), Hy(nr);
  // Starts, or restarts, from the inverse of the current diagonal. The entries must be positive,
  // else the direction derived from them need not go downhill.
  auto reset = [&] {
    const std::vector<double>& diag = q.diagonal();
    std::fill(Hinv.begin(), Hinv.end(), 0.0);
    for (i64 k = 0; k < nr; ++k) Hinv[k * nr + k] = 1.0 / diag[k];
  };
  reset();
  if (converged_out) *converged_out = false;
  bool final_cycle = false;
  int c = 0;
  for (; c < 64; ++c) {
    q.print();
    const double e2 = q.energy();
    // A copy, not a reference: q.accept replaces the point behind the reference, and the BFGS
    // update still needs the gradient from before the step.
    const std::vector<double> g = q.gradient();
    const double gn = corr_omp2_norm(g);
    const bool converged = gn <= threshold;
    if (final_cycle || nr == 0 || (converged && q.stop_when_converged)) {
      std::printf(" Cycle    %2d: g = %11.8lf, x = %11.8lf\n", c, gn, 0.0);
      if (converged) std::printf(" converged!\n");
      // The flag reflects the gradient of this last point, so a run that was ended by the cycle
      // limit is reported as unconverged unless its final gradient is small enough. A problem
      // without rotations counts as converged.
      if (converged_out) *converged_out = converged || nr == 0;
      ++c;
      break;
    }
    // Quasi-Newton direction, a descent one (else from the diagonal again).
    auto direction = [&] {
      double gd = 0.0;
      for (i64 k = 0; k < nr; ++k) {
        double v = 0.0;
        for (i64 l = 0; l < nr; ++l) v -= Hinv[k * nr + l] * g[l];
        d[k] = v;
        gd += v * g[k];
      }
      return gd;
    };
    double gd = direction();
    // gd is the slope g . d and must be negative for the step to lower the energy. After a reset
    // it is minus the sum of g^2 / diag, which is negative for any nonzero gradient.
    if (gd >= 0.0) {
      reset();
      gd = direction();
    }
    const double len = corr_omp2_norm(d);
    // Caps the step length at 0.5. The slope is linear in d and is scaled along with it: a
    // direction of length 2 is multiplied by 0.25, and so is gd.
    if (len > 0.5) {
      for (double& v : d) v *= 0.5 / len;
      gd *= 0.5 / len;
    }
    // Backtracking until the energy falls enough; the last trial is taken.
    double alpha = 1.0;
    std::vector<double> x(nr);
    for (int tries = 0; tries < 30; ++tries) {
      for (i64 k = 0; k < nr; ++k) x[k] = alpha * d[k];
      const double e = q.trial(x);
      // The step must realise a small fraction of the fall predicted by the slope: with gd = -0.02
      // and alpha = 1 the energy has to drop by at least 2e-6. Once the predicted fall is below
      // 1e-12, energy differences drown in rounding, so a smaller gradient norm decides instead
      // when the problem supplies one.
      if (q.trial_gradient_norm && -alpha * gd < 1e-12 ? q.trial_gradient_norm() < gn
                                                        : e <= e2 + 1e-4 * alpha * gd)
        break;
      alpha *= 0.5;
    }
    // Must directly follow the trials, as it adopts the point that the last call of q.trial left
    // behind. From here on q.gradient() belongs to the new point.
    q.accept();
    // BFGS update of the inverse Hessian with s = alpha d, y = g_new - g.
    const std::vector<double>& gnew = q.gradient();
    double sy = 0.0;
    for (i64 k = 0; k < nr; ++k) {
      y[k] = gnew[k] - g[k];
      sy += alpha * d[k] * y[k];
    }
    // Positive curvature along the step keeps the updated inverse Hessian positive definite.
    // Otherwise the update is skipped and the old matrix is used again.
    if (sy > 1e-14) {
      double yHy = 0.0;
      for (i64 k = 0; k < nr; ++k) {
        double v = 0.0;
        for (i64 l = 0; l < nr; ++l) v += Hinv[k * nr + l] * y[l];
        Hy[k] = v;
        yHy += y[k] * v;
      }
      // With s the step, the update adds (1 + yHy/sy) / sy times s s^T and subtracts (Hy s^T + s
      // Hy^T) / sy. The new matrix then maps y onto s exactly and remains symmetric.
      const double f = (1.0 + yHy / sy) / sy;
      for (i64 k = 0; k < nr; ++k)
        for (i64 l = 0; l < nr; ++l)
          Hinv[k * nr + l] += f * alpha * d[k] * alpha * d[l] -
                              (Hy[k] * alpha * d[l] + alpha * d[k] * Hy[l]) / sy;
    }
    std::printf(" Cycle    %2d: g = %11.8lf, x = %11.8lf\n", c, gn, alpha * corr_omp2_norm(d));
    std::fflush(stdout);
    // Cycle 62 forces cycle 63 to be the final one, so the loop always ends through the reporting
    // branch and the last point printed is the one kept.
    final_cycle = converged || c == 62;
  }
  return c;
}

// Hessian times v from central differences of the gradient, (g(+hv) - g(-hv)) / 2h, whose error
// falls as h^2. Every process must call it, though only the master's v counts. The displacement
// has length h |v|, because v is not normalised here.
std::vector<double> corr_omp2_difference_product(
    const std::vector<double>& v, i64 nr,
    const std::function<std::vector<double>(const std::vector<double>&)>& gradient_at) {
  constexpr double h = 1e-4;
  std::vector<double> w(v);
  // Brings w to full length on processes that passed a shorter or empty vector, so that the
  // broadcast has room.
  w.resize(static_cast<std::size_t>(nr), 0.0);
  message_long(w.data(), nr, MSG_DOUBLE, 0, 'b');
  std::vector<double> out(static_cast<std::size_t>(nr), 0.0), x(w.size());
  for (int side = 1; side >= -1; side -= 2) {
    // The backward point on the second process when there is one.
    const int owner = side < 0 && run_state.nproc > 1 ? 1 : 0;
    if (run_state.rank != owner) continue;
    for (i64 k = 0; k < nr; ++k) x[k] = side * h * w[k];
    const std::vector<double> g = gradient_at(x);
    for (i64 k = 0; k < nr; ++k) out[k] += side * g[k] / (2.0 * h);
  }
  if (run_state.nproc > 1) message_long(out.data(), nr, MSG_DOUBLE, 0, '+');
  return out;
}

// Newton minimiser that solves H x = -g iteratively from Hessian products. Every process must
// enter it: print, gradient and diagonal are called on the master alone, but hessian_product and
// step on all. Vectors pass between this loop and the solver through scratch records, which exist
// for one cycle at a time.
int corr_omp2_newton_minimise(const corr_omp2_newton_problem& q, double threshold) {
  const i64 nr = q.nr;
  const int n = static_cast<int>(nr);
  constexpr int kVectors = 32;
  constexpr double kRadius = 0.5;
  const lri_krylov_records kr{rec::Xuv, rec::Guv, rec::X1uv, rec::Y1uv,
                              rec::Auv, rec::ociXY, rec::ociXG};
  std::vector<double> x(static_cast<std::size_t>(nr)), v(x.size()), a(x.size());
  int final_cycle = 0, c = 0;
  for (; c < q.cycles; ++c) {
    double gn = 0.0;
    if (run_state.master) {
      q.print();
      const std::vector<double>& g = q.gradient();
      gn = corr_omp2_norm(g);
      rec_alloc(rec::ociXY, 8192);
      rec_alloc(rec::ociXG, 256);
      rec_alloc(rec::Guv, 8 * nr);
      rec_alloc(rec::Xuv, 8 * nr);
      rec_alloc(rec::Auv, 8 * nr);
      // One slot more than the kVectors products the loop below can make, for trial vectors and
      // products alike.
      rec_alloc(rec::Y1uv, 8 * (kVectors + 1) * nr);
      rec_alloc(rec::X1uv, 8 * (kVectors + 1) * nr);
      const std::vector<double>& d = q.diagonal();
      // The reciprocal diagonal serves as the preconditioner, so q.diagonal must have no zero
      // entries.
      for (i64 k = 0; k < nr; ++k) a[k] = 1.0 / d[k];
      rec_write(rec::Guv, 0, g.data(), 8 * nr);
      rec_write(rec::Auv, 0, a.data(), 8 * nr);
    }
    message(&gn, 1, MSG_DOUBLE, 0, 'b');
    timer_op("Linear Equations", '0');
    timer_op("Linear Equations", '-');
    // The Newton equations H x = -g in the Krylov subspace.
    int k = 0, added = 0;
    double thr = q.solver_threshold, radius = kRadius;
    // Without rotations the solver is never entered: added stays 0, the product loop is skipped
    // and x remains zero.
    if (n > 0) lri_krylov_subspace_solver(kr, nullptr, nullptr, &thr, &radius, &k, &added, 1, n);
    while (added > 0 && k < kVectors) {
      // The trial vector is read on the master only; the other processes pass whatever v holds, so
      // hessian_product has to distribute it, as corr_omp2_difference_product does.
      if (run_state.master) rec_read(rec::X1uv, 8 * k * nr, v.data(), 8 * nr);
      const std::vector<double> y = q.hessian_product(v);
      if (run_state.master) rec_write(rec::Y1uv, 8 * k * nr, y.data(), 8 * nr);
      double xn = 0.0, rn = 0.0;
      lri_krylov_subspace_solver(kr, &xn, &rn, &thr, &radius, &k, &added, 1, n);
      if (run_state.master) {
        std::printf(" subspace %2d: g = %11.8lf, x = %11.8lf\n", k, rn, xn);
        std::fflush(stdout);
      }
    }
    // Cleared on every process and then filled on the master alone. A step callback that needs x
    // elsewhere has to broadcast it itself.
    std::fill(x.begin(), x.end(), 0.0);
    const bool converged = q.strict ? threshold > gn : gn <= threshold;
    if (run_state.master) {
      if (k > 0) rec_read(rec::Xuv, 0, x.data(), 8 * nr);
      std::printf(" Cycle    %2d: g = %11.8lf, x = %11.8lf\n", c, gn, corr_omp2_norm(x));
      if (converged && final_cycle) std::printf(" converged!\n");
      std::fflush(stdout);
    }
    // The final cycle solves and prints a step but does not take it, so the point shown by q.print
    // in that cycle is the one the caller ends up with.
    if (!final_cycle) q.step(x);
    if (run_state.master) {
      rec_free(rec::X1uv);
      rec_free(rec::Y1uv);
      rec_free(rec::Auv);
      rec_free(rec::Xuv);
      rec_free(rec::Guv);
      rec_free(rec::ociXG);
      rec_free(rec::ociXY);
    }
    timer_op("Linear Equations", '+');
    timer_op("Linear Equations", 'r');
    if (final_cycle) break;
    // The cycle that meets the threshold still takes its step, and one more cycle evaluates the
    // result. Convergence at cycle 5 means a last cycle 6 and a return value of 7. The broadcast
    // makes all processes leave the loop together.
    final_cycle = converged || c == q.last_cycle ? 1 : 0;
    message(&final_cycle, 1, MSG_INT, 0, 'b');
  }
  // If the loop runs out without a break, c already equals q.cycles, and the minimum keeps the
  // count from being one too high.
  return std::min(c + 1, q.cycles);
}

// Keeps U on every process and the evaluated point P on the master only. U is needed elsewhere
// because the difference products evaluate displaced points on the second process as well, which
// also requires s there.
corr_omp2_point corr_omp2_optimise(const corr_omp2_space& s, double threshold, double e_ref,
                                   int* cycles) {
  const int nvir = s.nvir;
  std::vector<double> U(i64{nvir} * nvir, 0.0);
  for (int x = 0; x < nvir; ++x) U[x * (nvir + 1)] = 1.0;
  corr_omp2_point P;
  if (run_state.master) P = corr_omp2_evaluate(s, U);
  corr_omp2_newton_problem q;
  q.nr = i64{nvir - s.nva} * s.nva;
  q.print = [&] {
    const double e[3] = {P.e_ss, P.e_ss, P.e_os}, t[3] = {P.t_ss, P.t_ss, P.t_os};
    corr_omp2_print_pairs(e, t, P.e2, 2.0 * P.t_ss + P.t_os);
    corr_omp2_print_total(2.0 * P.t_ss + P.t_os, e_ref + P.e2);
  };
  q.gradient = [&]() -> const std::vector<double>& { return P.grad_in; };
  q.diagonal = [&]() -> const std::vector<double>& { return P.diag; };
  // The displaced gradients are compared through grad_in, not grad. Canonical orbitals may change
  // sign or order between the two displaced points, and grad_in removes that choice by referring
  // to the rotated matrix itself.
  q.hessian_product = [&](const std::vector<double>& v) {
    return corr_omp2_difference_product(v, q.nr, [&](const std::vector<double>& x) {
      return corr_omp2_evaluate(s, corr_omp2_rotate(s, U, x)).grad_in;
    });
  };
  // x0 is meaningful on the master only, so a copy is broadcast and every process rotates its own
  // U by the same step. U itself is not replaced by the canonicalised P.U; P.grad_in refers to
  // exactly this U.
  q.step = [&](const std::vector<double>& x0) {
    std::vector<double> x(x0);
    message_long(x.data(), q.nr, MSG_DOUBLE, 0, 'b');
    U = corr_omp2_rotate(s, U, x);
    if (run_state.master) P = corr_omp2_evaluate(s, U);
  };
  // The linear equations are solved a hundred times tighter than the gradient: 1e-6 asks for 1e-8.
  // The limits 32 and 30 below let cycle 30 announce cycle 31 as the last.
  q.solver_threshold = 0.01 * threshold;
  q.cycles = 32;
  q.last_cycle = 30;
  const int c = corr_omp2_newton_minimise(q, threshold);
  if (cycles) *cycles = c;
  return P;
}

namespace {

// The master's in-core part of the OMP2 cycles. The occupied orbitals never
// move, so the half-transformed integrals H_ij(mu, nu) = (i mu|nu j) of the
// canonical occupied orbitals hold for every cycle: (ia|jb) = c_a . H_ij c_b.
// At fixed amplitudes the energy is the Hylleraas functional
//   J = 2 sum T~(ij,ab) (ia|jb) + 2 sum_ab P(a,b) f_ab + (occupied terms),
// P(c,e) = sum_ijb T~(ij,eb) T(ij,cb), so its derivative by the coefficients
// of an active virtual u is Y_u + 2 sum_w (F c_w) D(w, u) with
// Y_u = 4 sum_ijb T~(ij,ub) H_ij c_b and D = 2P, the form the orbital steps
// take.
struct Omp2Cycles {
  // na counts the core as well and is the column where the virtuals start, while no counts only
  // the correlated occupied orbitals; na - no is therefore the number of core orbitals.
  int n = 0, na = 0, no = 0, nva = 0;
  std::vector<double> eo; // occupied orbital energies
  std::vector<double> H;  // H_ij(mu, nu) at ((i no + j) n + nu) n + mu
  // The current cycle (layout ((i nva + a) no + j) nva + b): amplitudes,
  // T~, the active orbitals (n x nva), F times them and their energies.
  std::vector<double> T, Tt, Cact, FC, ev;
  std::vector<double> Fp; // the packed AO Fock matrix
  // Start of the n x n block H_ij. Exchanging the pair transposes the block: H_ji(nu, mu) =
  // H_ij(mu, nu).
  i64 pair(int i, int j) const { return (i64{i} * no + j) * n * n; }
  i64 idx(int i, int a, int j, int b) const { return ((i64{i} * nva + a) * no + j) * nva + b; }
};

// HB (n x mb) = H_ij B: the half-transformed integrals of the occupied pair
// (i, j) times the orbitals B (n x mb), column-major.
void omp2_half_times(const Omp2Cycles& s, int i, int j, const double* B, int mb, double* HB) {
  const int n = s.n;
  const double* h = &s.H[s.pair(i, j)];
  // The output is cleared first, so callers can reuse one buffer for all pairs.
  std::fill(HB, HB + i64{n} * mb, 0.0);
  for (int b = 0; b < mb; ++b)
    for (int nu = 0; nu < n; ++nu) {
      const double c = B[nu + i64{b} * n];
      const double* hc = h + i64{nu} * n;
      double* o = &HB[i64{b} * n];
      for (int mu = 0; mu < n; ++mu) o[mu] += hc[mu] * c;
    }
}

// (ia|jb) for the orbitals A (n x ma) and B (n x mb), column-major, at
// ((i ma + a) no + j) mb + b.
std::vector<double> omp2_ovov(const Omp2Cycles& s, const double* A, int ma, const double* B,
                              int mb) {
  // The product H_ij B is formed once per pair and then contracted with each orbital of A. A and B
  // may be different sets: the response uses first-order orbitals for A and the current ones for
  // B.
  const int n = s.n, no = s.no;
  std::vector<double> K(i64{no} * ma * no * mb, 0.0), HB(i64{n} * mb);
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) {
      omp2_half_times(s, i, j, B, mb, HB.data());
      for (int a = 0; a < ma; ++a)
        for (int b = 0; b < mb; ++b) {
          double v = 0.0;
          for (int mu = 0; mu < n; ++mu) v += A[mu + i64{a} * n] * HB[mu + i64{b} * n];
          K[((i64{i} * ma + a) * no + j) * mb + b] = v;
        }
    }
  return K;
}

// Y_u = 4 sum_ijb Tt(ij,ub) H_ij c_b over the active orbitals Cb (n x nva),
// the active columns of the gradient intermediate (n x nva).
std::vector<double> omp2_y(const Omp2Cycles& s, const std::vector<double>& Tt, const double* Cb) {
  // The weights are an argument, not taken from s, so that the same routine gives both the
  // intermediate from T~ and its change from the first-order weights. The row index of the result
  // is a basis function, not an orbital.
  const int n = s.n, no = s.no, nva = s.nva;
  std::vector<double> Y(i64{n} * nva, 0.0), HB(i64{n} * nva);
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) {
      omp2_half_times(s, i, j, Cb, nva, HB.data());
      for (int u = 0; u < nva; ++u)
        for (int b = 0; b < nva; ++b) {
          const double t = 4.0 * Tt[s.idx(i, u, j, b)];
          double* y = &Y[i64{u} * n];
          const double* hb = &HB[i64{b} * n];
          for (int mu = 0; mu < n; ++mu) y[mu] += t * hb[mu];
        }
    }
  return Y;
}

// Master: the amplitudes of the current active orbitals of coef (energies
// from "ea"), their energy lines, the gradient intermediate into "Ynop" and
// the density into "ovos.D". Returns E2.
double omp2_amplitudes(Omp2Cycles& s, const corr_omp2_args& a, double e_ref) {
  // Needs active orbitals that diagonalise their Fock block, with matching energies in "ea",
  // because the denominators use those energies alone. corr_ovos_newton_cycles ensures this by
  // semicanonicalising just before the point is evaluated.
  const int n = s.n, na = s.na, no = s.no, nva = s.nva;
  std::vector<double>& Cact = s.Cact;
  std::vector<double> ev(n);
  Cact.assign(i64{n} * nva, 0.0);
  if (nva > 0) rec_read(a.Ca, 8 * i64{n} * na, Cact.data(), 8 * i64{n} * nva);
  rec_read(a.ea, 0, ev.data(), 8 * i64{n});
  s.ev.assign(ev.begin() + na, ev.begin() + na + nva);
  // F times the active orbitals is kept in s: every Hessian product of this cycle uses it for the
  // first-order Fock block and for the density term.
  s.FC.assign(i64{n} * nva, 0.0);
  for (int u = 0; u < nva; ++u)
    for (int nu = 0; nu < n; ++nu) {
      const double c = Cact[nu + i64{u} * n];
      for (int mu = 0; mu < n; ++mu) s.FC[mu + i64{u} * n] += s.Fp[packed_omp2_virtual_space(mu, nu)] * c;
    }
  const std::vector<double> K = omp2_ovov(s, Cact.data(), nva, Cact.data(), nva);
  auto idx = [&](int i, int x, int j, int y) { return ((i64{i} * nva + x) * no + j) * nva + y; };
  std::vector<double>& T = s.T;
  T.assign(K.size(), 0.0);
  for (int i = 0; i < no; ++i)
    for (int x = 0; x < nva; ++x)
      for (int j = 0; j < no; ++j)
        for (int y = 0; y < nva; ++y)
          T[idx(i, x, j, y)] =
              K[idx(i, x, j, y)] / (s.eo[i] + s.eo[j] - ev[na + x] - ev[na + y]);
  s.Tt.assign(T.size(), 0.0);
  double e_ss = 0.0, e_os = 0.0, t_ss = 0.0, t_os = 0.0;
  for (int i = 0; i < no; ++i)
    for (int x = 0; x < nva; ++x)
      for (int j = 0; j < no; ++j)
        for (int y = 0; y < nva; ++y) {
          const double t = T[idx(i, x, j, y)], ts = T[idx(i, y, j, x)], k = K[idx(i, x, j, y)];
          s.Tt[idx(i, x, j, y)] = 2.0 * t - ts;
          e_os += t * k;
          t_os += t * t;
          e_ss += 0.5 * (t - ts) * k;
          t_ss += 0.5 * (t - ts) * t;
        }
  const double e2 = 2.0 * e_ss + e_os;
  const double pe[3] = {e_ss, e_ss, e_os}, pt[3] = {t_ss, t_ss, t_os};
  corr_omp2_print_pairs(pe, pt, e2, 2.0 * t_ss + t_os);
  corr_omp2_print_total(2.0 * t_ss + t_os, e_ref + e2);
  std::fflush(stdout);
  // D(c, e) = 2 sum_ijb T~(ij,eb) T(ij,cb) over the active block.
  std::vector<double> D(tri_omp2_virtual_space(n), 0.0);
  // The density is symmetric because T(ia,jb) = T(jb,ia), so c <= e is enough. It is packed over
  // all n orbitals, shifted by na, with zeros outside the active block.
  for (int e = 0; e < nva; ++e)
    for (int c = 0; c <= e; ++c) {
      double v = 0.0;
      for (int i = 0; i < no; ++i)
        for (int j = 0; j < no; ++j)
          for (int y = 0; y < nva; ++y) v += s.Tt[idx(i, e, j, y)] * T[idx(i, c, j, y)];
      D[packed_omp2_virtual_space(na + e, na + c)] = 2.0 * v;
    }
  rec_write(rec::ovos_D, 0, D.data(), 8 * tri_omp2_virtual_space(n));
  const std::vector<double> Y = omp2_y(s, s.Tt, Cact.data());
  // Writes only the active columns, starting at column na; the others keep the zeros given to the
  // record when it was created.
  if (nva > 0) rec_write(rec::Ynop, 8 * i64{n} * na, Y.data(), 8 * i64{n} * nva);
  return e2;
}

// Master: the part of the change of the gradient intermediate along the
// first-order orbitals c1 of "C1p" that the amplitudes add by following the
// orbitals, added to the fixed-density part the density step wrote into
// "Y1p":
//   T1 = (K1 + f1 T + T f1) / (e_i + e_j - e_a - e_b),
// K1 and f1 the first-order integrals and active Fock block, so that with
// Y1 = Y(c1; T) + Y(c; T1) + 2 F c D1 (D1 the density of T1) the orbital
// steps' product is that of the gradient of E2 itself.
void omp2_amplitude_response(const Omp2Cycles& s) {
  const int n = s.n, no = s.no, nva = s.nva;
  std::vector<double> C1(i64{n} * nva);
  rec_read(rec::C1p, 8 * i64{n} * s.na, C1.data(), 8 * i64{n} * nva);
  // f1(a, c) = c1_a . F c_c + c_a . F c1_c.
  std::vector<double> f1(i64{nva} * nva, 0.0);
  // First-order active Fock block. It is symmetric but in general not diagonal, which is why the
  // amplitude equation below carries sums over c even though the zeroth-order block is diagonal.
  for (int x = 0; x < nva; ++x)
    for (int y = 0; y <= x; ++y) {
      double v = 0.0;
      for (int mu = 0; mu < n; ++mu)
        v += C1[mu + i64{x} * n] * s.FC[mu + i64{y} * n] +
             s.FC[mu + i64{x} * n] * C1[mu + i64{y} * n];
      f1[x + i64{y} * nva] = f1[y + i64{x} * nva] = v;
    }
  // Only the first virtual is replaced by its first-order orbital. The term with the second one
  // replaced is the same array with (i a) and (j b) exchanged, which saves another transformation.
  const std::vector<double> K1 = omp2_ovov(s, C1.data(), nva, s.Cact.data(), nva);
  std::vector<double> T1(s.T.size()), Tt1(s.T.size());
  for (int i = 0; i < no; ++i)
    for (int x = 0; x < nva; ++x)
      for (int j = 0; j < no; ++j)
        for (int y = 0; y < nva; ++y) {
          // (i a1|j b) + (i a|j b1) = K1(i a j b) + K1(j b i a).
          double v = K1[s.idx(i, x, j, y)] + K1[s.idx(j, y, i, x)];
          // Differentiating (e_i + e_j) T - f T - T f = K at fixed occupied orbitals moves the
          // terms in f1 to the side of K1 with a plus sign; the same denominators as for T then
          // give T1.
          for (int c = 0; c < nva; ++c)
            v += f1[x + i64{c} * nva] * s.T[s.idx(i, c, j, y)] +
                 f1[y + i64{c} * nva] * s.T[s.idx(i, x, j, c)];
          T1[s.idx(i, x, j, y)] = v / (s.eo[i] + s.eo[j] - s.ev[x] - s.ev[y]);
        }
  for (int i = 0; i < no; ++i)
    for (int x = 0; x < nva; ++x)
      for (int j = 0; j < no; ++j)
        for (int y = 0; y < nva; ++y)
          Tt1[s.idx(i, x, j, y)] = 2.0 * T1[s.idx(i, x, j, y)] - T1[s.idx(i, y, j, x)];
  std::vector<double> Y1(i64{n} * nva);
  // The record must already hold the fixed-density part, because this routine adds to what it
  // reads.
  rec_read(rec::Y1p, 8 * i64{n} * s.na, Y1.data(), 8 * i64{n} * nva);
  const std::vector<double> YT = omp2_y(s, Tt1, s.Cact.data());
  for (std::size_t k = 0; k < Y1.size(); ++k) Y1[k] += YT[k];
  // D1(c, e) = 2 sum_ijb [T~1(ij,eb) T(ij,cb) + T~(ij,eb) T1(ij,cb)]; Y1 += 2 F C D1.
  for (int e = 0; e < nva; ++e)
    for (int c = 0; c < nva; ++c) {
      double v = 0.0;
      for (int i = 0; i < no; ++i)
        for (int j = 0; j < no; ++j)
          for (int y = 0; y < nva; ++y)
            v += Tt1[s.idx(i, e, j, y)] * s.T[s.idx(i, c, j, y)] +
                 s.Tt[s.idx(i, e, j, y)] * T1[s.idx(i, c, j, y)];
      // One factor 2 comes from the density, D = 2P, the other from the term 2 F C D of the
      // derivative. The loop covers all c and e, since the two products in v are evaluated as they
      // stand.
      const double w = 2.0 * 2.0 * v;
      for (int mu = 0; mu < n; ++mu) Y1[mu + i64{e} * n] += w * s.FC[mu + i64{c} * n];
    }
  rec_write(rec::Y1p, 8 * i64{n} * s.na, Y1.data(), 8 * i64{n} * nva);
}

// Collective: "Rnonopq" from the master's half-transformed integrals: the
// block i of dealt j, (nu, mu) = (j mu|nu i) at nu + n mu, is H_ij as it
// is stored, since (j mu|nu i) = (i nu|mu j).
void omp2_occupied_records(const Omp2Cycles& s) {
  // Blocks are dealt by the second occupied index j, so the matrices H_ij of all i for one j are
  // gathered into a block of no * n * n numbers. The callback touches H, which only the master
  // holds.
  const i64 nn = i64{s.n} * s.n;
  corr_ovos_scatter_blocks(rec::Rnonopq, s.no, s.no * nn, [&](int j, double* out) {
    for (int i = 0; i < s.no; ++i) std::copy_n(&s.H[s.pair(i, j)], nn, out + i * nn);
  });
}

// Collective: the fixed-density part of "Y1p" from the dealt records
// (the density step, which replaces the columns), then the amplitudes'
// part on the master.
void omp2_y_step(const Omp2Cycles& s) {
  // This step comes first since it overwrites the active columns of "Y1p"; the master's amplitude
  // part is then added on top. In the other order that part would be lost.
  mcscf_ocid_density_step(rec::Pvovopq, no_record, rec::Rnonopq, no_record, rec::C1p, rec::Y1p,
                          s.n, s.na - s.no, s.no, s.nva);
  if (run_state.master) omp2_amplitude_response(s);
}

// Master: the half-transformed integrals of the occupied orbitals Co
// (n x no) from the in-core AO integrals, in the layout of Omp2Cycles::H.
std::vector<double> omp2_half_incore(const double* eri, const double* Co, int n, int no) {
  // Works on one occupied i at a time, so besides the result only n * np numbers are needed. The
  // remaining pair index stays packed until the contraction with orbital j.
  const i64 np = tri_omp2_virtual_space(n), nn = i64{n} * n;
  std::vector<double> H(i64{no} * no * nn), X(i64{n} * np);
  for (int i = 0; i < no; ++i) {
    // X(nu; rho sigma) = sum_mu c_i(mu) (mu nu|rho sigma).
    std::fill(X.begin(), X.end(), 0.0);
    for (int nu = 0; nu < n; ++nu)
      for (int mu = 0; mu < n; ++mu) {
        const double c = Co[mu + i64{i} * n];
        const i64 row = packed_omp2_virtual_space(mu, nu);
        double* x = &X[i64{nu} * np];
        for (i64 rs = 0; rs < np; ++rs) x[rs] += c * eri[packed_omp2_virtual_space(row, rs)];
      }
    for (int j = 0; j < no; ++j) {
      double* h = &H[(i64{i} * no + j) * nn];
      for (int nu = 0; nu < n; ++nu)
        for (int mu = 0; mu < n; ++mu) {
          double v = 0.0;
          const double* x = &X[i64{mu} * np];
          for (int sg = 0; sg < n; ++sg) v += x[packed_omp2_virtual_space(nu, sg)] * Co[sg + i64{j} * n];
          h[mu + i64{nu} * n] = v; // (i mu|nu j)
        }
    }
  }
  return H;
}

// Collective: the half-transformed integrals from the stored AO integrals,
// dealt over the processes and summed onto the master (empty elsewhere).
std::vector<double> omp2_half_stored(const char* integrals, const std::vector<double>& Co, int n,
                                     int no) {
  const i64 nn = i64{n} * n;
  if (run_state.master) {
    // The occupied orbitals, then the unit vectors of the basis functions.
    std::vector<double> W(i64{n} * (no + n), 0.0);
    std::copy(Co.begin(), Co.end(), W.begin());
    for (int mu = 0; mu < n; ++mu) W[i64{n} * (no + mu) + mu] = 1.0;
    rec_alloc(rec::ovos_Cw, 8 * i64(W.size()));
    rec_write(rec::ovos_Cw, 0, W.data(), 8 * i64(W.size()));
  }
  // g at ((i n + mu) n + nu) no + j.
  const std::vector<double> g =
      corr_ocid_integrals(integrals, corr_ocid_window{rec::ovos_Cw, rec::ovos_Cw, 0, no, no, n,
                                                      no, n, 0, no}, n);
  if (run_state.master) rec_free(rec::ovos_Cw);
  std::vector<double> H;
  if (!run_state.master) return H;
  H.resize(i64{no} * no * nn);
  // Reorders from j running fastest to whole matrices per pair (i, j) with mu fastest. g and H
  // exist side by side here, which is why the driver's memory estimate counts this size twice for
  // stored integrals.
  for (int i = 0; i < no; ++i)
    for (int mu = 0; mu < n; ++mu)
      for (int nu = 0; nu < n; ++nu)
        for (int j = 0; j < no; ++j)
          H[((i64{i} * no + j) * n + nu) * n + mu] = g[((i64{i} * n + mu) * n + nu) * no + j];
  return H;
}

// The second-order energy of the final orbitals of "Ca" (block-canonical,
// energies in "ea") split by how many virtuals of a pair are correlated.
void omp2_print_split(const Omp2Cycles& s, const corr_omp2_args& a) {
  // Runs after the last cycle, which takes no step, so "Ca" and "ea" still belong to the final
  // amplitudes and the part with both virtuals correlated repeats E2. Here all m virtuals enter,
  // with orbital energies only; the Fock coupling between the two blocks is not included.
  const int n = s.n, na = s.na, no = s.no, m = n - na, nva = s.nva;
  std::vector<double> Cv(i64{n} * m), ev(n);
  rec_read(a.Ca, 8 * i64{n} * na, Cv.data(), 8 * i64{n} * m);
  rec_read(a.ea, 0, ev.data(), 8 * i64{n});
  const std::vector<double> K = omp2_ovov(s, Cv.data(), m, Cv.data(), m);
  double e2vv = 0.0, e2vu = 0.0, e2uu = 0.0;
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int x = 0; x < m; ++x)
        for (int y = 0; y < m; ++y) {
          const double k = K[((i64{i} * m + x) * no + j) * m + y];
          const double ks = K[((i64{i} * m + y) * no + j) * m + x];
          const double v = k * (2.0 * k - ks) / (s.eo[i] + s.eo[j] - ev[na + x] - ev[na + y]);
          // Counts the correlated virtuals of the pair: with nva = 3, x = 1 and y = 4 give 1 and
          // the term goes to the mixed part.
          const int inside = (x < nva) + (y < nva);
          (inside == 2 ? e2vv : inside == 1 ? e2vu : e2uu) += v;
        }
  corr_omp2_print_split(e2vv, e2vu, e2uu, e2vv + e2vu + e2uu);
}

} // namespace

// Allocates what one orbital step needs. Lengths that depend on nr are at least one element, so a
// space without rotations still gets valid records. The step and the first-order matrices start
// from zero: the step because it is read back even if the solver never ran, the matrices because
// the response here fills only their active columns.
void corr_ovos_step_records(i64 nr, int n, int vectors) {
  rec_alloc(rec::ociXY, 8192);
  rec_alloc(rec::ociXG, 256);
  rec_alloc(rec::Guv, 8 * std::max<i64>(nr, 1));
  rec_alloc(rec::Xuv, 8 * std::max<i64>(nr, 1));
  rec_alloc(rec::Auv, 8 * std::max<i64>(nr, 1));
  rec_alloc(rec::Y1uv, 8 * (vectors + 1) * std::max<i64>(nr, 1));
  rec_alloc(rec::X1uv, 8 * (vectors + 1) * std::max<i64>(nr, 1));
  rec_alloc(rec::C1p, 8 * i64{n} * n);
  rec_alloc(rec::Y1p, 8 * i64{n} * n);
  // One zero buffer, long enough for the longest of the three writes below.
  const std::vector<double> zero(static_cast<std::size_t>(std::max<i64>(nr, i64{n} * n)), 0.0);
  rec_write(rec::Xuv, 0, zero.data(), 8 * std::max<i64>(nr, 1));
  rec_write(rec::C1p, 0, zero.data(), 8 * i64{n} * n);
  rec_write(rec::Y1p, 0, zero.data(), 8 * i64{n} * n);
}

void corr_ovos_free_step_records() {
  rec_free(rec::Y1p);
  rec_free(rec::C1p);
  rec_free(rec::X1uv);
  rec_free(rec::Y1uv);
  rec_free(rec::Auv);
  rec_free(rec::Xuv);
  rec_free(rec::Guv);
  rec_free(rec::ociXG);
  rec_free(rec::ociXY);
}

// Deals nd blocks of L numbers in turn: with three processes and five blocks, rank 0 gets blocks 0
// and 3, rank 1 gets 1 and 4, rank 2 gets 2. block is called on the master only, one block at a
// time, so data held there never needs a second full copy. Every process must call this with the
// same nd and L.
void corr_ovos_scatter_blocks(record_name<double> name, int nd, i64 L,
                              const std::function<void(int, double*)>& block) {
  const int P = run_state.nproc;
  rec_alloc(name, 8 * dist_slots(nd) * L);
  std::vector<double> buf(static_cast<std::size_t>(std::max<i64>(L, 1)));
  for (int d = 0; d < nd; ++d) {
    const int owner = d % P;
    if (run_state.master) block(d, buf.data());
    // The master's own blocks need no message; they are written straight from the buffer.
    if (owner != 0) {
      if (run_state.master) message_long(buf.data(), L, MSG_DOUBLE, owner, 's');
      if (run_state.rank == owner) message_long(buf.data(), L, MSG_DOUBLE, 0, 'r');
    }
    if (run_state.rank == owner) dist_block_write(name, d, L, buf.data(), nd);
  }
}

// Deals the amplitudes by j and reorders them to a fastest, then b, then i. t may be empty off the
// master. The density record is formed from the amplitude record just written, so the two always
// belong to the same point.
void corr_omp2_point_records(const std::vector<double>& t, int no, int nva) {
  const i64 v2 = i64{nva} * nva;
  corr_ovos_scatter_blocks(rec::Tvovopq, no, no * v2, [&](int j, double* out) {
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nva; ++b)
        for (int a = 0; a < nva; ++a)
          out[i * v2 + a + i64{nva} * b] = t[((i64{i} * nva + a) * no + j) * nva + b];
  });
  mcscf_dist_amplitude_combine(rec::Pvovopq, rec::Tvovopq, 0, 0, no, nva, 0.0, 4.0, 1);
}

int corr_ovos_newton_cycles(const corr_ovos_cycles& q) {
  const int n = q.n, na = q.na, nva = q.nva;
  // One rotation per pair of an active and an outside virtual: n = 50, na = 10 and nva = 15 give
  // 15 * 25 = 375.
  const i64 nr = i64{nva} * (n - na - nva);
  constexpr int kVectors = 32;
  constexpr double kRadius = 0.5;
  const lri_krylov_records kr{rec::Xuv, rec::Guv, rec::X1uv, rec::Y1uv,
                              rec::Auv, rec::ociXY, rec::ociXG};
  if (run_state.master) {
    const i64 nn = i64{n} * n;
    const std::vector<double> zero(static_cast<std::size_t>(nn), 0.0);
    rec_alloc(rec::Ynop, 8 * nn);
    rec_write(rec::Ynop, 0, zero.data(), 8 * nn);
    rec_alloc(rec::ovos_D, 8 * tri_omp2_virtual_space(n));
  }
  int final_cycle = 0, c = 0;
  for (; c < q.cycles; ++c) {
    // Comes before q.point, which takes its denominators from "ea" and therefore needs both
    // virtual blocks diagonal. It also undoes the mixing that the previous step brought into them.
    icc_ovos_semicanonicalize(q.Ca, q.ea, q.Fa, na, nva, n, 0);
    q.point();
    timer_op("Linear Equations", '0');
    timer_op("Linear Equations", '-');
    if (run_state.master) corr_ovos_step_records(nr, n, kVectors);
    double gn = 0.0;
    icc_ovos_gradient(rec::Guv, rec::Ynop, q.Ca, rec::ovos_D, q.Fa, &gn, na, nva, n);
    message(&gn, 1, MSG_DOUBLE, 0, 'b');
    icc_ovos_preconditioner(rec::Auv, q.ea, rec::ovos_D, na, nva, n);
    // The Newton equations H x = -g in the Krylov subspace.
    int k = 0, added = 0;
    double thr = q.solver_threshold, radius = kRadius;
    const int nri = static_cast<int>(nr);
    if (nr > 0) lri_krylov_subspace_solver(kr, nullptr, nullptr, &thr, &radius, &k, &added, 1, nri);
    while (added > 0 && k < kVectors) {
      // The order within a product is fixed: trial vector k becomes orbitals, the response turns
      // these into a change of the intermediate, and only then can the Hessian product combine it
      // with the density and Fock terms.
      icc_ovos_trial_orbitals(rec::X1uv, rec::C1p, q.Ca, k, na, nva, n);
      q.response();
      icc_ovos_hessian_product(rec::Y1uv, rec::Ynop, rec::Y1p, q.Ca, rec::C1p, rec::ovos_D, q.Fa,
                               k, na, nva, n);
      double xn = 0.0, rn = 0.0;
      lri_krylov_subspace_solver(kr, &xn, &rn, &thr, &radius, &k, &added, 1, nri);
      if (run_state.master) {
        std::printf(" subspace %2d: g = %11.8lf, x = %11.8lf\n", k, rn, xn);
        std::fflush(stdout);
      }
    }
    const bool converged = q.strict ? q.threshold > gn : gn <= q.threshold;
    std::vector<double> x;
    if (run_state.master) {
      x.assign(static_cast<std::size_t>(nr), 0.0);
      if (nr > 0) rec_read(rec::Xuv, 0, x.data(), 8 * nr);
      std::printf(" Cycle    %2d: g = %11.8lf, x = %11.8lf\n", c, gn, corr_omp2_norm(x));
      if (converged && final_cycle) std::printf(" converged!\n");
      std::fflush(stdout);
    }
    // No rotation in the final cycle, so orbitals, energies, density and the caller's last energy
    // all describe the same point. The optional q.stepped runs on the master after the orbitals
    // have moved and receives the step.
    if (!final_cycle) {
      icc_ovos_rotate_orbitals(rec::Xuv, q.Ca, na, nva, n);
      if (run_state.master && q.stepped) q.stepped(x);
    }
    if (run_state.master) corr_ovos_free_step_records();
    timer_op("Linear Equations", '+');
    timer_op("Linear Equations", 'r');
    if (final_cycle) break;
    // 2: converged in this cycle; 1: the forced final cycle of the limit.
    final_cycle = converged ? 2 : c == q.last_cycle ? 1 : 0;
    message(&final_cycle, 1, MSG_INT, 0, 'b');
  }
  if (run_state.master) {
    rec_free(rec::ovos_D);
    rec_free(rec::Ynop);
  }
  // Orbitals that reached the limit above the threshold are no result.
  if (final_cycle != 2)
    run_stop_not_converged(q.equations, std::min(c + 1, q.cycles), "cycles",
                           "a fixed limit of the orbital optimisation");
  return std::min(c + 1, q.cycles);
}

double corr_omp2_driver(const corr_omp2_args& a) {
  const int n = a.n, nc = a.nc, na = a.na;
  // A correlation space that ends at or below the occupied orbitals, or beyond n, means all
  // virtuals: na = 5, n = 30 and nh = 0 give nh = 30. Then no virtual is outside and there is
  // nothing to rotate.
  const int nh = (a.nh <= na || a.nh > n) ? n : a.nh;
  const int no = na - nc, nvir = n - na, nva = nh - na;
  const i64 np = tri_omp2_virtual_space(n), nn = i64{n} * n;
  double total = a.e_ref;
  const char* timer = "Optimized Virtual Space";
  timer_op(timer, '0');
  timer_op(timer, '-');
  const bool stored = a.integrals != nullptr;
  // The in-core integrals are the master's, on one process only: a job of
  // more stops on every process.
  if (!stored) int2e_eri_incore_require_one_process();
  // The master's memory check while the others wait: its stop ends every
  // process.
  run_master_only([&] {
    corr_omp2_print_dims("Second-Order Correlation Energy with Optimized Virtual Space", nc, no,
                         no, nva, nva);
    // The half-transformed integrals live outside the memory stack; stop with
    // a message when they would not fit into what it has left.
    const double half = double(no) * no * n * n, ovov = double(no) * no * nvir * nvir;
    // Bytes for the two routes. Stored integrals need the half-transformed set twice while it is
    // reordered; the in-core route needs the packed AO integrals, one n * np intermediate and a
    // single set. The virtual pair arrays are counted over all virtuals, as the final split needs
    // them.
    const double need =
        stored ? 8.0 * (2.0 * half + double(n) * (double(np) + 3.0 * n) + 2.0 * ovov)
               : 8.0 * (0.5 * np * (np + 1.0) + double(n) * np + half + 2.0 * ovov);
    corr_omp2_check_memory(need, "OMP2: the in-core integrals");
  });
  // The occupied orbitals into eigenvectors of their Fock block, so that the
  // occupied denominators are exact whatever the reference; "Ca" keeps them
  // as they are.
  Omp2Cycles s;
  s.n = n;
  s.na = na;
  s.no = no;
  s.nva = nva;
  std::vector<double> Co;
  // C is a local copy, so making the occupied orbitals canonical does not alter the record. The
  // other processes keep Co, the energies and the Fock matrix empty.
  if (run_state.master) {
    std::vector<double> C(nn), Fp(np), fvv;
    rec_read(a.Ca, 0, C.data(), 8 * nn);
    rec_read(a.Fa, 0, Fp.data(), 8 * np);
    corr_omp2_fock_blocks(Fp.data(), C.data(), n, nc, na, s.eo, fvv);
    Co.assign(C.begin() + i64{nc} * n, C.begin() + i64{na} * n);
    s.Fp = std::move(Fp);
  }
  if (stored) {
    s.H = omp2_half_stored(a.integrals, Co, n, no);
  } else if (run_state.master) {
    // The AO integrals are released at the end of this branch; the cycles work from the
    // half-transformed ones alone.
    const std::vector<double> eri = corr_omp2_incore_eri(a.molecule, a.basis, n);
    s.H = omp2_half_incore(eri.data(), Co.data(), n, no);
  }
  // The dealt records of the density step: the occupied integrals once
  // (the occupied orbitals never move), the amplitudes and the density of
  // every point; none without rotations.
  const bool products = nva > 0 && nvir > nva && no > 0;
  if (products) {
    omp2_occupied_records(s);
    mcscf_dist_amplitude_record_alloc(rec::Tvovopq, no, nva, 1);
    mcscf_dist_amplitude_record_alloc(rec::Pvovopq, no, nva, 1);
  }
  double e2 = 0.0;
  corr_ovos_cycles q;
  q.Ca = a.Ca;
  q.ea = a.ea;
  q.Fa = a.Fa;
  q.na = na;
  q.nva = nva;
  q.n = n;
  q.threshold = a.threshold;
  q.solver_threshold = 0.01 * a.threshold;
  q.cycles = 32;
  q.last_cycle = 30;
  q.equations = "OMP2 virtual-orbital equations";
  q.point = [&] {
    // The amplitudes must be renewed on the master before they are dealt. e2 is overwritten at
    // every point, and as the last cycle takes no step, its final value belongs to the orbitals
    // left in "Ca".
    if (run_state.master) e2 = omp2_amplitudes(s, a, a.e_ref);
    if (products) corr_omp2_point_records(s.T, no, nva);
  };
  q.response = [&] { omp2_y_step(s); };
  corr_ovos_newton_cycles(q);
  if (products)
    for (const char* r : {rec::Pvovopq.text, rec::Tvovopq.text, rec::Rnonopq.text}) rec_free(r);
  if (run_state.master) {
    total = a.e_ref + e2;
    omp2_print_split(s, a);
    std::fflush(stdout);
  }
  return corr_omp2_driver_end(total, timer);
}

} // namespace talvero

// Nuclear derivative terms of the pair coupling matrix.
#include "models/qm_scf/qm_pair_coupling_derivs.hpp"

#include "models/qm_scf/qm_pair_coupling.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Packed lower-triangle index that accepts its arguments in either order. It serves function
// pairs, the 3N Hessian coordinates and the six Cartesian components alike: pk(1, 2) = pk(2, 1) =
// 2*3/2 + 1 = 4, the zy place.
std::size_t qm_pair_coupling_derivs_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Per-atom lookup built once at the start of each public routine: the parameter entry and first
// function of every atom. It keeps the pointers to the parameter record and positions without
// owning them, so both must outlive it.
struct atoms_info {
  std::vector<int> e, off;
  const qmdata_rec* q;
  const double* pos;
  atoms_info(const int* z, const qmdata_rec* set, const double* p, int natoms) : q(set), pos(p) {
    e.resize(static_cast<std::size_t>(natoms));
    off.assign(static_cast<std::size_t>(natoms) + 1, 0);
    for (int i = 0; i < natoms; ++i) {
      e[i] = (z[i] >= 0 && z[i] <= QM_MAX_Z) ? q->entry_of_z[z[i]] : -1;
      if (e[i] < 0) {
        std::printf("\n QM model: element %d has no parameters\n", z[i]);
        run_abort();
      }
      // Running sum with one entry more than there are atoms, so that n(a) is a plain difference
      // for the last atom too. Atoms of 1, 4 and 9 functions give offsets 0, 1, 5, 14.
      off[i + 1] = off[i] + (q->l1[e[i]] < 0 ? 0 : (q->l1[e[i]] + 1) * (q->l1[e[i]] + 1));
    }
  }
  int n(int a) const { return off[a + 1] - off[a]; }
  // Derivative blocks of the pair (A, B): n_A x n_B column-major, 3 or 6.
  Vec blocks(int A, int B, int order, int mode) const {
    Vec out(static_cast<std::size_t>(n(A)) * n(B) * (order == 1 ? 3 : 6), 0.0);
    const double* r0 = qm_doubles(q, QS_R0);
    // The argument order fixes the sign: the derivative is with respect to pos_A - pos_B, so
    // callers add the result to A and subtract it from B.
    qm_pair_coupling_block(out.data(), pos + 3 * A, pos + 3 * B, qm_entry_pairs(q, QS_AG6)[e[A]],
                           qm_entry_pairs(q, QS_AG6)[e[B]], q->l1[e[A]], r0[e[A]] + r0[e[B]], q->l1[e[B]], mode, order);
    return out;
  }
};

// Adds g (3 values) to atom a and subtracts it from atom b.
void add_pair(double* gradient, const double* g, int a, int b) {
  // Equal and opposite contributions leave the sum of the gradient over all atoms unchanged, as a
  // term that depends on a distance alone requires.
  for (int k = 0; k < 3; ++k) {
    gradient[3 * a + k] += g[k];
    gradient[3 * b + k] -= g[k];
  }
}

// Gradient of sum K(A=j, B=i) o Y over entries, Y from the callback.
template <class Weight>
void grad_entries(double* gradient, const atoms_info& at, const int* cols, const int* rowptr, int natoms, int mode,
                  Weight weight) {
  for (int i = 0; i < natoms; ++i)
    for (int k = rowptr[i]; k < rowptr[i + 1]; ++k) {
      const int j = cols[k];
      // The self block is a constant zero and has no derivative.
      if (j == i) continue;
      const int nj = at.n(j), ni = at.n(i);
      // The column atom j is A and the row atom i is B, so p counts functions of j and runs
      // fastest. Every listed entry counts once: a list holding both (i, j) and (j, i) adds the
      // pair twice, and nothing here halves it.
      const Vec d = at.blocks(j, i, 1, mode);
      const std::size_t sz = static_cast<std::size_t>(nj) * ni;
      double g[3] = {0, 0, 0};
      for (int q = 0; q < ni; ++q)
        for (int p = 0; p < nj; ++p) {
          const double y = weight(k, i, j, p, q);
          for (int c = 0; c < 3; ++c) g[c] += d[c * sz + static_cast<std::size_t>(q) * nj + p] * y;
        }
      add_pair(gradient, g, j, i);
    }
}

} // namespace

void qm_pair_coupling_fock_derivs(double* F, double* G, const double* P, const double* Q, const double* pos,
                                  const int* z, double x, const qmdata_rec* q, long long m, int natoms) {
  const atoms_info at(z, q, pos, natoms);
  const bool offdiag = x != 0.0 || x != x;  // a NaN counts as not zero
  for (int j = 1; j < natoms; ++j)
    for (int i = 0; i < j; ++i) {
      const int ni = at.n(i), nj = at.n(j), oi = at.off[i], oj = at.off[j];
      // Here the lower-numbered atom i is A. Its derivative matrices take the plus sign and those
      // of j the minus sign.
      const Vec d = at.blocks(i, j, 1, 1);
      const std::size_t sz = static_cast<std::size_t>(ni) * nj;
      for (int k = 0; k < 3; ++k) {
        const double* K = d.data() + k * sz;
        double* Fi = F + (3LL * i + k) * m;
        double* Fj = F + (3LL * j + k) * m;
        for (int p = 0; p < ni; ++p) {
          double v = 0.0;
          // The diagonal term of each atom comes from the populations of the other one: this loop
          // sums over the functions of j for each function of i, and the loop after it does the
          // reverse with the same block.
          for (int r = 0; r < nj; ++r) v += K[static_cast<std::size_t>(r) * ni + p] * P[qm_pair_coupling_derivs_pk(oj + r, oj + r)];
          Fi[qm_pair_coupling_derivs_pk(oi + p, oi + p)] += v;
          Fj[qm_pair_coupling_derivs_pk(oi + p, oi + p)] -= v;
        }
        for (int r = 0; r < nj; ++r) {
          double w = 0.0;
          for (int p = 0; p < ni; ++p) w += K[static_cast<std::size_t>(r) * ni + p] * P[qm_pair_coupling_derivs_pk(oi + p, oi + p)];
          Fi[qm_pair_coupling_derivs_pk(oj + r, oj + r)] += w;
          Fj[qm_pair_coupling_derivs_pk(oj + r, oj + r)] -= w;
        }
        // With x = 0 the element-wise term is skipped, so Q is not read and G may be left
        // untouched.
        if (!offdiag) continue;
        for (int r = 0; r < nj; ++r)
          for (int p = 0; p < ni; ++p) {
            const double kv = K[static_cast<std::size_t>(r) * ni + p];
            // All functions of j come after those of i, so each packed element of the pair is
            // visited once and stands for both triangles.
            const std::size_t e = qm_pair_coupling_derivs_pk(oi + p, oj + r);
            Fi[e] += x * kv * P[e];
            Fj[e] -= x * kv * P[e];
            if (G) {
              G[(3LL * i + k) * m + static_cast<long long>(e)] += x * kv * Q[e];
              G[(3LL * j + k) * m + static_cast<long long>(e)] -= x * kv * Q[e];
            }
          }
      }
    }
}

void qm_pair_coupling_grad_populations(double* gradient, const double* const* diag_blocks, const double* pos,
                                       const int* z, const qmdata_rec* q, const int* cols, const int* rowptr,
                                       int natoms) {
  const atoms_info at(z, q, pos, natoms);
  grad_entries(gradient, at, cols, rowptr, natoms, 1, [&](int, int i, int f, int p, int qq) {
    // The diagonal of a full square block lies at p n + p. The function p belongs to the column
    // atom f and qq to the row atom i, matching the derivative block.
    return diag_blocks[f][static_cast<std::size_t>(p) * at.n(f) + p] * diag_blocks[i][static_cast<std::size_t>(qq) * at.n(i) + qq];
  });
}

void qm_pair_coupling_grad_squared(double* gradient, const double* const* blocks, const double* pos, const int* z,
                                   const qmdata_rec* q, const int* cols, double x, const int* rowptr, int natoms) {
  const atoms_info at(z, q, pos, natoms);
  grad_entries(gradient, at, cols, rowptr, natoms, 1, [&](int k, int, int j, int p, int qq) {
    // The entry's block has the layout of the derivative block, so the same index q n_j + p serves
    // both.
    const double b = blocks[k][static_cast<std::size_t>(qq) * at.n(j) + p];
    return x * b * b;
  });
}

void qm_pair_coupling_grad_sparse(double* gradient, const double* const* blocks, const double* pos, const int* z,
                                  const qmdata_rec* q, const int* cols, const int* rowptr, int natoms, int mode) {
  const atoms_info at(z, q, pos, natoms);
  grad_entries(gradient, at, cols, rowptr, natoms, mode, [&](int k, int, int j, int p, int qq) {
    return blocks[k][static_cast<std::size_t>(qq) * at.n(j) + p];
  });
}

void qm_pair_coupling_grad_dense(double* gradient, const double* W, const double* pos, const int* z,
                                 const qmdata_rec* q, int natoms) {
  const atoms_info at(z, q, pos, natoms);
  for (int i = 1; i < natoms; ++i)
    for (int j = 0; j < i; ++j) {
      const int nj = at.n(j), ni = at.n(i);
      const Vec d = at.blocks(j, i, 1, 1);
      const std::size_t sz = static_cast<std::size_t>(nj) * ni;
      double g[3] = {0, 0, 0};
      for (int qq = 0; qq < ni; ++qq)
        for (int p = 0; p < nj; ++p) {
          // Each atom pair is taken once and its packed element is used as it stands, so a factor
          // for the second triangle must already be in W.
          const double w = W[qm_pair_coupling_derivs_pk(at.off[i] + qq, at.off[j] + p)];
          for (int c = 0; c < 3; ++c) g[c] += d[c * sz + static_cast<std::size_t>(qq) * nj + p] * w;
        }
      add_pair(gradient, g, j, i);
    }
}

void qm_pair_coupling_hessian_dense(double* hessian, const double* W, const double* pos, const int* z,
                                    const qmdata_rec* q, int natoms) {
  const atoms_info at(z, q, pos, natoms);
  for (int c = 1; c < natoms; ++c)
    for (int i = 0; i < c; ++i) {
      const int ni = at.n(i), nc = at.n(c);
      const Vec d = at.blocks(i, c, 2, 1);
      const std::size_t sz = static_cast<std::size_t>(ni) * nc;
      // The six second derivatives are contracted with the fixed weights first; the same 3 x 3
      // matrix then serves all four atom blocks of the pair.
      double S[6] = {0, 0, 0, 0, 0, 0};
      for (int qq = 0; qq < nc; ++qq)
        for (int p = 0; p < ni; ++p) {
          const double w = W[qm_pair_coupling_derivs_pk(at.off[c] + qq, at.off[i] + p)];
          for (int b = 0; b < 6; ++b) S[b] += d[b * sz + static_cast<std::size_t>(qq) * ni + p] * w;
        }
      auto s = [&](int a, int b) { return S[qm_pair_coupling_derivs_pk(a, b)]; };
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
          // In an atom-diagonal block (a, b) and (b, a) are one packed element, so going over all
          // nine would add the off-diagonal ones twice.
          if (b <= a) {
            hessian[qm_pair_coupling_derivs_pk(3 * i + a, 3 * i + b)] += s(a, b);
            hessian[qm_pair_coupling_derivs_pk(3 * c + a, 3 * c + b)] += s(a, b);
          }
          // Since c > i, all nine elements of the mixed block lie in the lower triangle and are
          // distinct. The sign is negative because d changes oppositely with the two atoms.
          hessian[qm_pair_coupling_derivs_pk(3 * c + a, 3 * i + b)] -= s(a, b);
        }
    }
}

} // namespace talvero

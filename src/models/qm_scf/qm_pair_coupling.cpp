// Pair coupling blocks of the QM model.
#include "models/qm_scf/qm_pair_coupling.hpp"

#include "models/qm_kernels/qm_radial.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// The range test comes before the table lookup, so entry_of_z is indexed only within 0..QM_MAX_Z.
// A number outside that range and an element whose entry is negative both give the message and
// call run_abort.
int entry_of(const qmdata_rec* q, int z) {
  const int e = (z >= 0 && z <= QM_MAX_Z) ? q->entry_of_z[z] : -1;
  if (e < 0) {
    std::printf("\n QM model: element %d has no parameters\n", z);
    run_abort();
  }
  return e;
}

// Shells 0..l1 hold 2l + 1 functions each, which sum to (l1 + 1)^2: l1 = 2 gives 1 + 3 + 5 = 9.
// The sign is tested first because the square alone would give 1 for l1 = -2.
int functions_of(const qmdata_rec* q, int e) { return q->l1[e] < 0 ? 0 : (q->l1[e] + 1) * (q->l1[e] + 1); }

// Index into a packed lower triangle, the same for (r, c) and (c, r): row 3, column 1 is 3*4/2 + 1
// = 7.
std::size_t qm_pair_coupling_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

} // namespace

void qm_pair_coupling_block(double* out, const double* pos_a, const double* pos_b, const qm_value_pair* params_a,
                            const qm_value_pair* params_b, int la, double radius_sum, int lb, int mode, int order) {
  if (la < 0 || lb < 0) return;
  const double d[3] = {pos_a[0] - pos_b[0], pos_a[1] - pos_b[1], pos_a[2] - pos_b[2]};
  double r = 0.0, u[3] = {0, 0, 0}, h[6] = {0, 0, 0, 0, 0, 0};
  qm_distance_derivs(&r, u, h, d, order);
  const int na = (la + 1) * (la + 1), nb = (lb + 1) * (lb + 1);
  const std::size_t size = static_cast<std::size_t>(na) * nb;
  const int nblocks = order == 0 ? 1 : order == 1 ? 3 : 6;
  for (int lB = 0; lB <= lb; ++lB)
    for (int lA = 0; lA <= la; ++lA) {
      // A type without an "ag6" list couples to nothing.
      const double aA = params_a ? params_a[lA].a : 0.0, cA = params_a ? params_a[lA].c : 0.0;
      const double aB = params_b ? params_b[lB].a : 0.0, cB = params_b ? params_b[lB].c : 0.0;
      double f = 0.0, f1 = 0.0, f2 = 0.0;
      // Both exponents must be positive, which also keeps the denominator from zero; 1 and 3
      // combine to 2*1*3/4 = 1.5. Otherwise f, f1 and f2 stay zero and the loops below still write
      // those zeros over the old contents of out.
      if (aA > 0.0 && aB > 0.0)
        qm_damped_dispersion_term(&f, &f1, &f2, mode, order, 2.0 * aA * aB / (aA + aB), -(cA * cB), r, radius_sum);
      double v[6];
      if (order == 0) {
        v[0] = f;
      } else if (order == 1) {
        for (int k = 0; k < 3; ++k) v[k] = u[k] * f1;
      } else {
        // Chain rule for a function of the distance: f'' u_i u_j plus f' times the second
        // derivative of r. The counter runs xx, yx, yy, zx, zy, zz, the packed order in which h is
        // read.
        for (int i = 0, at = 0; i < 3; ++i)
          for (int j = 0; j <= i; ++j, ++at) v[at] = f2 * u[i] * u[j] + f1 * h[at];
      }
      // Shell l occupies l^2..l^2 + 2l, so each value fills a rectangle. With lA = 1, na = 4 and q
      // = 2 it goes to elements 9 to 11 of the block.
      for (int b = 0; b < nblocks; ++b)
        for (int q = lB * lB; q <= lB * lB + 2 * lB; ++q)
          for (int p = lA * lA; p <= lA * lA + 2 * lA; ++p)
            out[b * size + static_cast<std::size_t>(q) * na + p] = v[b];
    }
}

void qm_fill_atom_coupling_coefficients(double* out, const qm_value_pair* params, int lmax) {
  for (int L = 0; L <= lmax; ++L)
    for (int m = L * L; m <= L * L + 2 * L; ++m) out[m] = params[L].c;
}

void qm_coupling_coefficient_vector(double* out, const int* z, const qmdata_rec* q, int natoms) {
  int off = 0;
  for (int i = 0; i < natoms; ++i) {
    const int e = entry_of(q, z[i]);
    // A type without a pair list still takes up its functions as zeros, so the later atoms keep
    // their offsets.
    const qm_value_pair* p = qm_entry_pairs(q, QS_AG6)[e];
    if (p) {
      qm_fill_atom_coupling_coefficients(out + off, p, q->l1[e]);
    } else {
      std::fill(out + off, out + off + functions_of(q, e), 0.0);
    }
    off += functions_of(q, e);
  }
}

void qm_pair_coupling_matrix(double* out, const double* pos, const int* z, const qmdata_rec* q, int natoms) {
  const double* r0 = qm_doubles(q, QS_R0);
  std::vector<int> off(static_cast<std::size_t>(natoms) + 1, 0), ent(static_cast<std::size_t>(natoms));
  for (int i = 0; i < natoms; ++i) {
    ent[i] = entry_of(q, z[i]);
    off[i + 1] = off[i] + functions_of(q, ent[i]);
  }
  std::vector<double> block;
  for (int i = 0; i < natoms; ++i)
    for (int j = 0; j <= i; ++j) {
      const int ni = off[i + 1] - off[i], nj = off[j + 1] - off[j];
      // The buffer is reused for every pair; clearing it here is what makes the atom-diagonal
      // blocks zero, as the kernel is not called for j == i.
      block.assign(static_cast<std::size_t>(ni) * nj, 0.0);
      if (j != i)
        qm_pair_coupling_block(block.data(), pos + 3 * j, pos + 3 * i, qm_entry_pairs(q, QS_AG6)[ent[j]],
                               qm_entry_pairs(q, QS_AG6)[ent[i]], q->l1[ent[j]], r0[ent[j]] + r0[ent[i]],
                               q->l1[ent[i]], 1, 0);
      for (int qq = 0; qq < ni; ++qq)
        for (int p = 0; p < nj; ++p) {
          // In an atom-diagonal block (p, q) and (q, p) share one packed element, so the upper
          // half is left out.
          if (j == i && p > qq) continue;
          out[qm_pair_coupling_pk(off[i] + qq, off[j] + p)] = block[static_cast<std::size_t>(qq) * nj + p];
        }
    }
}

void qm_build_pair_blocks(double* const* blocks, const double* pos, const int* z, const qmdata_rec* q,
                          const int* cols, const int* rowptr, int natoms, int mode) {
  const double* r0 = qm_doubles(q, QS_R0);
  for (int i = 0; i < natoms; ++i) {
    const int ei = entry_of(q, z[i]), ni = functions_of(q, ei);
    for (int k = rowptr[i]; k < rowptr[i + 1]; ++k) {
      const int j = cols[k];
      const int ej = entry_of(q, z[j]);
      // A self entry has zero distance and never reaches the kernel; its storage must still hold
      // ni x ni values.
      if (j == i) {
        std::fill(blocks[k], blocks[k] + static_cast<std::size_t>(ni) * ni, 0.0);
        continue;
      }
      qm_pair_coupling_block(blocks[k], pos + 3 * j, pos + 3 * i, qm_entry_pairs(q, QS_AG6)[ej],
                             qm_entry_pairs(q, QS_AG6)[ei], q->l1[ej], r0[ej] + r0[ei], q->l1[ei], mode, 0);
    }
  }
}

} // namespace talvero

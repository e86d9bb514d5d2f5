// Sparse first-set core matrix and its weighted nuclear gradient.
#include "models/qm_scale/qm_scale_core.hpp"

#include "models/qm_derivs/qm_one_electron_terms.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvero {

namespace {

// Entry of (i, j), j <= i, in the lower list, or -1.
int lower_entry(const qm_pair_pattern& p, int i, int j) {
  // The binary search needs the columns of each row in ascending order. The result counts from the
  // start of the whole columns array, not of the row, so it indexes the block tables H and W
  // directly.
  const int* b = p.columns + p.row_offsets[i];
  const int* e = p.columns + p.row_offsets[i + 1];
  const int* it = std::lower_bound(b, e, j);
  return it != e && *it == j ? static_cast<int>(it - p.columns) : -1;
}

// Maps element (r, c) of a term block (rows of atom ra, columns of ca) to
// its place in the symmetric lower storage; false when the pair is not in
// the list.
struct lower_place {
  int entry = -1;
  int row_stride = 0, col_stride = 0;  // index = r row_stride + c col_stride
};

// For ra < ca the pair is stored as block (ca, ra), so the strides swap to read it transposed.
// With 4 functions on ra and 9 on ca, element (2, 3) lands at 2 * 1 + 3 * 4 = 14, which is row 3,
// column 2 of the stored 9 by 4 block.
lower_place place_of(const qm_pair_pattern& p, const int* off, int ra, int ca) {
  lower_place lp;
  if (ra >= ca) {
    lp.entry = lower_entry(p, ra, ca);
    lp.row_stride = off[ca + 1] - off[ca];
    lp.col_stride = 1;
  } else {
    lp.entry = lower_entry(p, ca, ra);
    lp.row_stride = 1;
    lp.col_stride = off[ra + 1] - off[ra];
  }
  return lp;
}

std::vector<int> atom_of_function(const int* off, int natoms) {
  std::vector<int> a(static_cast<std::size_t>(off[natoms]));
  for (int i = 0; i < natoms; ++i)
    for (int f = off[i]; f < off[i + 1]; ++f) a[static_cast<std::size_t>(f)] = i;
  return a;
}

} // namespace

// Blocks are cleared, then the one-centre levels and the walked terms are added on top. Several
// terms may hit the same block, so everything after the clearing must accumulate.
void qm_large_core_blocks(double** H, const qm_pair_pattern& own, const int* offsets, const double* coords,
                          const int* z, const qmdata_rec* q, int natoms, bool third_set_products) {
  const int nent = own.row_offsets[natoms];
  for (int i = 0; i < natoms; ++i)
    for (int e = own.row_offsets[i]; e < own.row_offsets[i + 1]; ++e) {
      const std::size_t len =
          static_cast<std::size_t>(offsets[i + 1] - offsets[i]) * (offsets[own.columns[e] + 1] - offsets[own.columns[e]]);
      std::fill(H[e], H[e] + len, 0.0);
    }
  if (nent == 0) return;
  // One-centre levels.
  std::vector<double> level(16 * 16);
  for (int i = 0; i < natoms; ++i) {
    const int e = lower_entry(own, i, i);
    // An atom whose diagonal block is not in this list gets no levels here.
    if (e < 0) continue;
    // A highest momentum L gives (L + 1)^2 functions, so L = 2 gives 9. The 16 by 16 buffer holds
    // up to L = 3, and n must equal the atom's width in offsets for the flat addition to line up.
    const int ei = q->entry_of_z[z[i]], L = q->l1[ei], n = (L + 1) * (L + 1);
    qm_onecentre_block(level.data(), qm_entry_doubles(q, QS_FA)[ei], L, L);
    for (int k = 0; k < n * n; ++k) H[e][k] += level[static_cast<std::size_t>(k)];
  }
  const std::vector<int> atom = atom_of_function(offsets, natoms);
  const qm_1e_pair_filter keep = [&](int i, int j) { return lower_entry(own, i, j) >= 0; };
  const int mask = QM_1E_FIRST | (third_set_products ? 0 : QM_1E_NO_THIRD_SET_PRODUCTS);
  qm_walk_one_electron_terms(coords, z, q, natoms, mask, 0, [&](const qm_1e_term& t, const double* b) {
    const int ra = atom[static_cast<std::size_t>(t.row0)], ca = atom[static_cast<std::size_t>(t.col0)];
    const lower_place lp = place_of(own, offsets, ra, ca);
    // Tested again for the atoms that own the term's rows and columns, since entry -1 would index
    // before the start of H.
    if (lp.entry < 0) return;
    const int r0 = t.row0 - offsets[ra], c0 = t.col0 - offsets[ca];
    double* h = H[lp.entry];
    // Term blocks run with the row fastest (r + nr * c), while storage is row-major, so the
    // strides do the reordering. r0 and c0 shift a term that covers only some of an atom's
    // functions.
    for (int c = 0; c < t.nc; ++c)
      for (int r = 0; r < t.nr; ++r) h[(r0 + r) * lp.row_stride + (c0 + c) * lp.col_stride] += b[r + t.nr * c];
  }, keep);
}

// Uses the same mask, pair filter and placement as qm_large_core_blocks, so the gradient covers
// the same terms as the matrix; a change to one needs the other. The one-centre levels do not
// depend on positions and have no part here. Adds into grad.
void qm_large_core_gradient(double* grad, double** W, const qm_pair_pattern& own, const int* offsets,
                            const double* coords, const int* z, const qmdata_rec* q, int natoms,
                            bool third_set_products) {
  if (own.row_offsets[natoms] == 0) return;
  const std::vector<int> atom = atom_of_function(offsets, natoms);
  const qm_1e_pair_filter keep = [&](int i, int j) { return lower_entry(own, i, j) >= 0; };
  const int mask = QM_1E_FIRST | (third_set_products ? 0 : QM_1E_NO_THIRD_SET_PRODUCTS);
  qm_walk_one_electron_terms(coords, z, q, natoms, mask, 1, [&](const qm_1e_term& t, const double* b) {
    const int ra = atom[static_cast<std::size_t>(t.row0)], ca = atom[static_cast<std::size_t>(t.col0)];
    const lower_place lp = place_of(own, offsets, ra, ca);
    if (lp.entry < 0) return;
    const int r0 = t.row0 - offsets[ra], c0 = t.col0 - offsets[ca];
    const double* w = W[lp.entry];
    // Two-position terms carry x, y, z derivatives for one atom; the others carry them for two
    // atoms, as blocks 0 to 2 and 3 to 5.
    const int nblocks = t.positions == 2 ? 3 : 6;
    const std::size_t size = static_cast<std::size_t>(t.nr) * t.nc;
    double d[6] = {0, 0, 0, 0, 0, 0};
    for (int k = 0; k < nblocks; ++k) {
      const double* bk = b + k * size;
      double s = 0.0;
      for (int c = 0; c < t.nc; ++c)
        for (int r = 0; r < t.nr; ++r) s += w[(r0 + r) * lp.row_stride + (c0 + c) * lp.col_stride] * bk[r + t.nr * c];
      // t.weight scales the contraction with the single stored block, so no further factor for the
      // mirror block is applied here.
      d[k] = t.weight * s;
    }
    for (int k = 0; k < 3; ++k) {
      if (t.positions == 2) {
        grad[3 * t.atoms[0] + k] += d[k];
        grad[3 * t.atoms[1] + k] -= d[k];
      } else {
        grad[3 * t.atoms[0] + k] += d[k];
        grad[3 * t.atoms[1] + k] += d[3 + k];
        // Moving all the centres together changes nothing, so the last atom takes minus the sum of
        // the other derivatives.
        grad[3 * t.atoms[2] + k] -= d[k] + d[3 + k];
      }
    }
  }, keep);
}

// Unlike qm_large_core_blocks this assigns each block whole, so H needs no clearing beforehand and
// earlier contents are lost.
void qm_large_plain_core_blocks(double** H, const qm_pair_pattern& own, const int* offsets, const double* coords,
                                const int* z, const qmdata_rec* q, int natoms) {
  std::vector<double> block(16 * 16);
  for (int i = 0; i < natoms; ++i)
    for (int e = own.row_offsets[i]; e < own.row_offsets[i + 1]; ++e) {
      const int j = own.columns[e], ni = offsets[i + 1] - offsets[i], nj = offsets[j + 1] - offsets[j];
      double* h = H[e];
      if (j == i) {
        const int ei = q->entry_of_z[z[i]], L = q->l1[ei];
        qm_onecentre_block(block.data(), qm_entry_doubles(q, QS_FDA)[ei], L, L);
        for (int k = 0; k < ni * ni; ++k) h[k] = block[static_cast<std::size_t>(k)];
        continue;
      }
      // The lighter atom first; the block is row-major with j fastest.
      const bool i_first = z[i] < z[j];
      // On equal z, i_first is false and j goes first. The block comes back with the first atom's
      // functions running fastest, which is why the copy below has two index forms.
      qm_plain_pair_element(block.data(), coords, z, q, i_first ? i : j, i_first ? j : i, 0);
      for (int r = 0; r < ni; ++r)
        for (int c = 0; c < nj; ++c)
          h[r * nj + c] = i_first ? block[static_cast<std::size_t>(r + ni * c)] : block[static_cast<std::size_t>(c + nj * r)];
    }
}

void qm_large_plain_core_gradient(double* grad, double** W, const qm_pair_pattern& own, const int* offsets,
                                  const double* coords, const int* z, const qmdata_rec* q, int natoms) {
  std::vector<double> block(3 * 16 * 16);
  for (int i = 0; i < natoms; ++i)
    for (int e = own.row_offsets[i]; e < own.row_offsets[i + 1]; ++e) {
      const int j = own.columns[e], ni = offsets[i + 1] - offsets[i], nj = offsets[j + 1] - offsets[j];
      // One-centre blocks do not change when the atom moves, so they add nothing.
      if (j == i) continue;
      const bool i_first = z[i] < z[j];
      // A and B must follow the same ordering rule as in qm_large_plain_core_blocks, because the
      // derivative is taken by the position of A.
      const int A = i_first ? i : j, B = i_first ? j : i;
      qm_plain_pair_element(block.data(), coords, z, q, A, B, 1);
      const double* w = W[e];
      for (int k = 0; k < 3; ++k) {
        // 2 <dH_AB/dR_A, W_AB>: both mirror blocks of the symmetric sum.
        const double* d = block.data() + static_cast<std::size_t>(k) * ni * nj;
        double g = 0.0;
        for (int r = 0; r < ni; ++r)
          for (int c = 0; c < nj; ++c) g += w[r * nj + c] * (i_first ? d[r + ni * c] : d[c + nj * r]);
        // Only the lower block of each pair is listed, hence the factor 2. B takes the opposite
        // share, as the element depends on the two positions only through their difference.
        grad[3 * A + k] += 2.0 * g;
        grad[3 * B + k] -= 2.0 * g;
      }
    }
}

} // namespace talvero

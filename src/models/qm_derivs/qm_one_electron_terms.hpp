// The terms of the QM model's one-electron matrix H over the combined basis
// (first-set functions of all atoms, then second-set functions), one at a
// time with their nuclear derivative blocks. The gradient, the derivative
// matrices and the Hessian of the one-electron energy E1 = sum D_pq H_pq
// all walk the same list, so they agree with each other and with the
// builder of H term by term.
#pragma once

#include "models/qm_params/qm_record.hpp"

#include <functional>
#include <vector>

namespace talvero {

// Which blocks of H a walk visits.
enum qm_1e_set_mask : int {
  QM_1E_FIRST = 1,   // first set by first set
  QM_1E_MIXED = 2,   // second set (rows) by first set
  QM_1E_SECOND = 4,  // second set by second set
  QM_1E_ALL = 7,
  // With the first set: leaves out the pair blocks' product terms through
  // the other atoms' third sets ("fo"), which the caller forms as a product
  // of the third-by-first coupling blocks.
  QM_1E_NO_THIRD_SET_PRODUCTS = 8
};

// Function layout of the combined basis.
struct qm_1e_layout {
  std::vector<int> first;   // first-set offsets (natoms + 1)
  std::vector<int> second;  // second-set offsets counted from 0 (natoms + 1)
  int n1 = 0, n2 = 0;       // totals
};
qm_1e_layout qm_one_electron_layout(const qmdata_rec* q, const int* z, int natoms);

// One term: a block of H at rows row0 .. row0 + nr - 1 and columns col0 ..
// col0 + nc - 1 of the combined basis, column-major. Two-centre terms
// (positions 2) depend on v = R[atoms[0]] - R[atoms[1]]: order 1 gives the
// three blocks d/dv, order 2 the six d2/dv2 (xx, xy, yy, xz, yz, zz).
// Three-centre terms (positions 3) give derivatives by the first two atoms
// (order 1 six blocks, order 2 the 21 blocks of qm_core_term_blocks), the
// third taking minus their sum. `own` marks an atom's own block of one
// function set (rows = columns, the block symmetric); weight is the factor
// of <D block, H block> in E1 (2 for blocks off the diagonal of H, 1 on it).
struct qm_1e_term {
  int atoms[3] = {-1, -1, -1};
  int positions = 2;
  int row0 = 0, nr = 0, col0 = 0, nc = 0;
  int own = 0;
  double weight = 1;
  int set = QM_1E_FIRST;
};

using qm_1e_visitor = std::function<void(const qm_1e_term&, const double* blocks)>;

// Visits every term of the sets in `mask` with its derivative blocks of
// the given order (1 or 2). Nothing for natoms < 1.
void qm_walk_one_electron_terms(const double* pos, const int* z, const qmdata_rec* q, int natoms, int mask,
                                int order, const qm_1e_visitor& visit);
// The same with the first-set terms limited to the atom pairs (i, j) for
// which keep(i, j) holds (i >= j; the pair's two- and three-centre terms,
// and with i == j the atom's own block): terms of other pairs are neither
// computed nor visited.
using qm_1e_pair_filter = std::function<bool(int, int)>;
void qm_walk_one_electron_terms(const double* pos, const int* z, const qmdata_rec* q, int natoms, int mask,
                                int order, const qm_1e_visitor& visit, const qm_1e_pair_filter& keep);

} // namespace talvero

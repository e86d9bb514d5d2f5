// Core matrix over both function sets and its sparse per-pair blocks.
#include "models/qm_kernels/qm_core_matrix.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvero {

namespace {

// The builders here share one path: entry_core_sets turns an atom into its parameter record,
// qm_core_pair_args or qm_core_field_args gathers tables and shells, qm_two_centre_element
// evaluates the block, and the result goes through core_sets_target or straight into the caller's
// sparse block. The offset functions fix where each atom's functions start. The dense and packed
// builders store finished blocks, whereas qm_add_neighbour_onsite adds to blocks that must already
// hold values.
constexpr int MAXF_core_sets = 16;  // functions of a set with L = 3

// A negative L marks an absent set and counts as 0 functions, which the builders use to skip the
// atom; L = 2 gives 9.
int functions_core_sets(int L) { return L < 0 ? 0 : (L + 1) * (L + 1); }

// Index into the lower triangle stored row by row, the same for (r, c) and (c, r): (2, 1) and (1,
// 2) both give 3 + 1 = 4.
std::size_t packed_core_sets(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  // The cast comes before the product, which would overflow a 32-bit int from hi = 46341 on.
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Destination of the blocks of one builder: the packed H at row and column
// offsets, or a dense column-major matrix with leading dimension ld.
struct core_sets_target {
  double* H = nullptr;
  int ld = 0;  // 0: packed
  // Stores and never adds, so a block must be complete when it arrives. On a packed diagonal block
  // (r, c) and (c, r) share one slot and the later column wins, so the block has to be symmetric.
  void put(const double* block, int row0, int nr, int col0, int nc) const {
    for (int c = 0; c < nc; ++c)
      for (int r = 0; r < nr; ++r) {
        const double x = block[r + nr * c];
        if (ld > 0) {
          H[static_cast<std::size_t>(row0 + r) + static_cast<std::size_t>(ld) * (col0 + c)] = x;
        } else {
          H[packed_core_sets(row0 + r, col0 + c)] = x;
        }
      }
  }
};

// The result is used as an index without a check, so each element of the molecule needs a record.
int entry_core_sets(const qmdata_rec* q, const int* z, int a) { return q->entry_of_z[z[a]]; }

// Evaluates the element into out (value block, code 1).
void element_core_sets(qm_two_centre_args a, double* out) {
  // The arguments come by value, so the caller's copy keeps its own out, order and code.
  a.out = out;
  a.order = 0;
  a.code = 1;
  qm_two_centre_element(a);
}

// Own block of atom i in a set with rows L and columns n: the levels (mode
// >= 0) or zero, then the field of every other atom (mode >= -1).
void own_block_core_sets(double* block, const double* pos, const int* z, const qmdata_rec* q, int natoms, int set,
                         int i, const double* levels, int L, int n, int mode) {
  // With L and n up to 3 this is at most 16 x 16 = 256, the size of the scratch arrays.
  const int size = functions_core_sets(L) * functions_core_sets(n);
  if (mode >= 0) {
    qm_onecentre_block(block, levels, L, n);
  } else {
    std::fill(block, block + size, 0.0);
  }
  // Mode 0 gives levels plus field, -1 the field alone, and -2 leaves the zeros written above.
  if (mode < -1) return;
  double onsite[MAXF_core_sets * MAXF_core_sets];
  double probe[2];
  for (int j = 0; j < natoms; ++j) {
    if (j == i) continue;
    // The returned arguments point into probe, which therefore has to live until the element is
    // evaluated.
    element_core_sets(qm_core_field_args(pos, z, q, set, i, j, probe), onsite);
    for (int k = 0; k < size; ++k) block[k] += onsite[k];
  }
}

} // namespace

int qm_second_set_offsets(const qmdata_rec* q, const int* z, int natoms, int* offsets) {
  offsets[0] = 0;
  // An atom without a second set repeats its offset: l2 = 1, -1, 2 gives 0, 4, 4, 13.
  for (int a = 0; a < natoms; ++a) offsets[a + 1] = offsets[a] + functions_core_sets(q->l2[entry_core_sets(q, z, a)]);
  return offsets[natoms];
}

qm_two_centre_args qm_core_pair_args(const double* pos, const int* z, const qmdata_rec* q, int set, int A, int B) {
  const int eA = entry_core_sets(q, z, A), eB = entry_core_sets(q, z, B);
  const int tA = q->type_of_entry[eA], tB = q->type_of_entry[eB];
  qm_two_centre_args a;
  a.pos_a = pos + 3 * A;
  a.pos_b = pos + 3 * B;
  a.rc = qm_doubles(q, QS_R0)[eA] + qm_doubles(q, QS_R0)[eB];
  a.full = 1;
  if (set == 0) {
    // Both centres come from the same set, so one table serves both orders of the types and the
    // packed index suffices.
    a.radial = qm_pair_blocks(q, QS_FB)[qm_packed(tA, tB)];
    a.scale_a = qm_entry_pairs(q, QS_AFB)[eA];
    a.scale_b = qm_entry_pairs(q, QS_AFB)[eB];
    a.la = q->l1[eA];
    a.lb = q->l1[eB];
  } else if (set == 1) {
    // Ordered table: the second-set atom is the first centre.
    a.radial = qm_pair_blocks(q, QS_F1B)[tA + q->n_types * tB];
    a.scale_a = qm_entry_pairs(q, QS_AF1B)[eA];
    a.scale_b = qm_entry_pairs(q, QS_AF0B)[eB];
    a.la = q->l2[eA];
    a.lb = q->l1[eB];
  } else if (set == 2) {
    // Symmetric in the types again; the scale pairs are not assigned for this set.
    a.radial = qm_pair_blocks(q, QS_F2B)[qm_packed(tA, tB)];
    a.la = q->l2[eA];
    a.lb = q->l2[eB];
  } else {
    // The chain link of A's first set and B's third set.
    a.radial = qm_pair_blocks(q, QS_FO)[tA + q->n_types * tB];
    // Each centre takes its scale pair from its own entry, A from the first-set table and B from
    // the third-set one.
    a.scale_a = qm_entry_pairs(q, QS_AFO)[eA];
    a.scale_b = qm_entry_pairs(q, QS_AOF)[eB];
    a.la = q->l1[eA];
    a.lb = q->l3[eB];
  }
  return a;
}

// Both shells, la and lb, belong to the owner i; atom j enters through its position, cut-off
// radius, type and probe pair.
qm_two_centre_args qm_core_field_args(const double* pos, const int* z, const qmdata_rec* q, int set, int i, int j,
                                      double* probe) {
  const int ei = entry_core_sets(q, z, i), ej = entry_core_sets(q, z, j);
  // Ordered index with the owner's type running fastest: with 3 types, owner 1 and neighbour 2
  // give 1 + 3 * 2 = 7, the reverse 2 + 3 * 1 = 5.
  const int index = q->type_of_entry[ei] + q->n_types * q->type_of_entry[ej];
  qm_two_centre_args a;
  a.pos_a = pos + 3 * i;
  a.pos_b = pos + 3 * j;
  a.rc = qm_doubles(q, QS_R0)[ei] + qm_doubles(q, QS_R0)[ej];
  if (set == 0 || set == 1) {
    const qm_value_pair p = qm_pairs(q, set == 0 ? QS_BUB : QS_BU1B)[ej];
    // The pair is copied into the caller's storage because a.probe keeps a pointer that must
    // outlive this function.
    probe[0] = p.a;
    probe[1] = p.c;
    a.probe = probe;
  }
  if (set == 0) {
    a.radial = qm_pair_blocks(q, QS_UB)[index];
    a.scale_a = a.scale_b = qm_entry_pairs(q, QS_AUB)[ei];
    a.la = a.lb = q->l1[ei];
    a.full = 0;
  } else if (set == 1) {
    a.radial = qm_pair_blocks(q, QS_U1B)[index];
    a.scale_a = qm_entry_pairs(q, QS_AU1B)[ei];
    a.scale_b = qm_entry_pairs(q, QS_AU0B)[ei];
    a.la = q->l2[ei];
    a.lb = q->l1[ei];
    // full is -1 where rows and columns come from different sets, and 0 for the two cases with the
    // same set on both sides.
    a.full = -1;
  } else {
    a.radial = qm_pair_blocks(q, QS_U2B)[index];
    a.la = a.lb = q->l2[ei];
    a.full = 0;
  }
  return a;
}

void qm_build_1e_matrix(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms, int mode) {
  qm_build_1e_first(H, pos, z, q, natoms, mode);
  // This builder and the next write only rows from N1 on, so the packed first-set triangle stays
  // as it was; without second-set functions both return and leave H alone.
  qm_build_1e_mixed(H, pos, z, q, natoms, 0, mode);
  qm_build_1e_second(H, pos, z, q, natoms, mode);
}

void qm_build_1e_mixed(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms, int rect,
                       int mode) {
  if (natoms < 1) return;
  std::vector<int> o1(static_cast<std::size_t>(natoms) + 1), o2(static_cast<std::size_t>(natoms) + 1);
  const int n1 = qm_first_set_offsets(q, z, natoms, o1.data());
  const int n2 = qm_second_set_offsets(q, z, natoms, o2.data());
  // This also keeps ld above 0 in the dense case, since put reads 0 as packed.
  if (n2 == 0) return;
  core_sets_target t;
  t.H = H;
  t.ld = rect ? n2 : 0;
  // A block at second-set offset 4 with n1 = 10 starts at row 14 of the packed H but at row 4 of
  // the dense matrix.
  const int row_base = rect ? 0 : n1;
  double block[MAXF_core_sets * MAXF_core_sets];
  // Runs over ordered pairs, because j's second set with i's first set is a different block from
  // i's second with j's first.
  for (int j = 0; j < natoms; ++j) {
    const int nj = o2[j + 1] - o2[j];
    if (nj == 0) continue;
    for (int i = 0; i < natoms; ++i) {
      const int ni = o1[i + 1] - o1[i], ej = entry_core_sets(q, z, j);
      if (i == j) {
        own_block_core_sets(block, pos, z, q, natoms, 1, j, qm_entry_doubles(q, QS_F1A)[ej], q->l2[ej], q->l1[ej],
                            mode);
      } else if (mode < -1) {
        // Zeros are stored explicitly, as H is not cleared beforehand.
        std::fill(block, block + nj * ni, 0.0);
      } else {
        element_core_sets(qm_core_pair_args(pos, z, q, 1, j, i), block);
      }
      t.put(block, row_base + o2[j], nj, o1[i], ni);
    }
  }
}

void qm_build_1e_second(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms, int mode) {
  if (natoms < 1) return;
  std::vector<int> o1(static_cast<std::size_t>(natoms) + 1), o2(static_cast<std::size_t>(natoms) + 1);
  const int n1 = qm_first_set_offsets(q, z, natoms, o1.data());
  if (qm_second_set_offsets(q, z, natoms, o2.data()) == 0) return;
  core_sets_target t;
  t.H = H;
  double block[MAXF_core_sets * MAXF_core_sets];
  // Each unordered pair is visited once; the packed index makes the orientation of A and B
  // irrelevant to where the values land.
  for (int i = 1; i < natoms; ++i)
    for (int j = 0; j < i; ++j) {
      // The first centre is the atom with the smaller atomic number (the
      // earlier atom on a tie).
      const int A = z[i] < z[j] ? i : j, B = A == i ? j : i;
      const int na = o2[A + 1] - o2[A], nb = o2[B + 1] - o2[B];
      if (na == 0 || nb == 0) continue;
      if (mode < -1) {
        std::fill(block, block + na * nb, 0.0);
      } else {
        element_core_sets(qm_core_pair_args(pos, z, q, 2, A, B), block);
      }
      t.put(block, n1 + o2[A], na, n1 + o2[B], nb);
    }
  for (int i = 0; i < natoms; ++i) {
    const int ei = entry_core_sets(q, z, i), L = q->l2[ei], n = o2[i + 1] - o2[i];
    if (n == 0) continue;
    own_block_core_sets(block, pos, z, q, natoms, 2, i, qm_entry_doubles(q, QS_F2A)[ei], L, L, mode);
    t.put(block, n1 + o2[i], n, n1 + o2[i], n);
  }
}

void qm_build_pair_1e_blocks(double** blocks, const double* pos, const int* z, const qmdata_rec* q, const int* col,
                             const int* rowptr, int set, int natoms) {
  for (int i = 0; i < natoms; ++i) {
    const int ei = entry_core_sets(q, z, i), ni = functions_core_sets(q->l1[ei]);
    for (int e = rowptr[i]; e < rowptr[i + 1]; ++e) {
      const int b = col[e], eb = entry_core_sets(q, z, b);
      const int lb = set == 0 ? q->l1[eb] : set > 0 ? q->l2[eb] : q->l3[eb];
      const int rows = functions_core_sets(lb);
      double* out = blocks[e];
      // The caller's block is left untouched when either side has no functions.
      if (rows == 0 || ni == 0) continue;
      if (b == i) {
        if (set == 0) {
          qm_onecentre_block(out, qm_entry_doubles(q, QS_FA)[ei], q->l1[ei], q->l1[ei]);
        } else if (set > 0) {
          qm_onecentre_block(out, qm_entry_doubles(q, QS_F1A)[ei], q->l2[ei], q->l1[ei]);
        } else {
          std::fill(out, out + rows * ni, 0.0);
        }
        continue;
      }
      qm_two_centre_args a;
      if (set == 0) {
        // First centre by atomic number, the column atom on a tie; rows b.
        const int A = z[i] < z[b] ? i : b;
        a = qm_core_pair_args(pos, z, q, 0, A, A == i ? b : i);
        // With i as first centre the element's natural rows would be i's, so code -1 asks for the
        // transposed layout that keeps b's functions as rows. For z[i] = 1 and z[b] = 8 the code
        // is -1; on a tie b comes first and it is 1.
        a.code = A == i ? -1 : 1;
      } else if (set > 0) {
        // Atom b is already the first centre, so its functions are the rows without a
        // transposition.
        a = qm_core_pair_args(pos, z, q, 1, b, i);
      } else {
        // Stored with b's third-set functions as rows.
        a = qm_core_pair_args(pos, z, q, 3, i, b);
        a.code = -1;
      }
      a.out = out;
      a.order = 0;
      // Called directly because element_core_sets would reset code to 1 and lose the transposed
      // layout.
      qm_two_centre_element(a);
    }
  }
}

void qm_add_neighbour_onsite(double** blocks, const double* pos, const int* z, const qmdata_rec* q, const int* col,
                             const int* rowptr, const int* nbr, const int* nbrptr, int mixed, int natoms) {
  const int set = mixed ? 1 : 0;
  double onsite[MAXF_core_sets * MAXF_core_sets];
  double probe[2];
  for (int i = 0; i < natoms; ++i) {
    int own = -1;
    // Finds the position of atom i in its own row; own stays -1 when the pattern lacks it, and the
    // atom is then skipped.
    for (int e = rowptr[i]; e < rowptr[i + 1] && own < 0; ++e)
      if (col[e] == i) own = e;
    const int ei = entry_core_sets(q, z, i);
    const int size = functions_core_sets(mixed ? q->l2[ei] : q->l1[ei]) * functions_core_sets(q->l1[ei]);
    if (own < 0 || size == 0) continue;
    for (int f = nbrptr[i]; f < nbrptr[i + 1]; ++f) {
      const int e = nbr[f];
      // The neighbour list may contain the atom itself, which exerts no field on its own block.
      if (e == i) continue;
      element_core_sets(qm_core_field_args(pos, z, q, set, i, e, probe), onsite);
      // Adds to what the block holds, so the levels must be written first, and a repeated call or
      // a neighbour listed twice counts twice.
      for (int k = 0; k < size; ++k) blocks[own][k] += onsite[k];
    }
  }
}

int qm_third_set_offsets(const qmdata_rec* q, const int* z, int natoms, int* offsets) {
  offsets[0] = 0;
  // Same running sum as for the second set; a negative l3 adds nothing.
  for (int a = 0; a < natoms; ++a) offsets[a + 1] = offsets[a] + functions_core_sets(q->l3[entry_core_sets(q, z, a)]);
  return offsets[natoms];
}

void qm_scale_third_set_columns(double** blocks, const double* w, const int* off3, const int* off1, const int* col,
                                const int* rowptr, int natoms) {
  for (int i = 0; i < natoms; ++i) {
    const int ni = off1[i + 1] - off1[i];
    for (int e = rowptr[i]; e < rowptr[i + 1]; ++e) {
      const int b = col[e], nb = off3[b + 1] - off3[b];
      const double* wb = w + off3[b];
      double* x = blocks[e];
      // Works in place, so a second call scales again. The factor depends on the row alone: with
      // off3[b] = 4, row 2 is multiplied by w[6] in every column.
      for (int c = 0; c < ni; ++c)
        for (int r = 0; r < nb; ++r) x[r + nb * c] *= wb[r];
    }
  }
}

} // namespace talvero

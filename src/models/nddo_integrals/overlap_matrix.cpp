/*
 * Fills overlap matrices and their gradient from fitted pair records, one two-centre block at a
 * time. The molecular matrix and the gradient share one walk over atom pairs, which hands each
 * block's atoms, records and offsets to a visitor. The distributed builder makes its own walk,
 * because it splits rows by owning atom and may need an atom pair in either order. The bond-frame
 * builder needs no coordinates: it expands radial values at a given distance directly. In all of
 * them a block has the first atom's functions as rows, fastest in memory.
 */
#include "models/nddo_integrals/overlap_matrix.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo/two_centre_fitted.hpp"
#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/nddo_integrals/dense_helpers.hpp"
#include "models/nddo_integrals/fitted_radial.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using nddo_dense::i64;

using nddo_dense::packed;

// One overlap key of a pair: the sets on the first and the second atom
// (0 o, 1 v).
struct OverlapKey {
  int key, set_first, set_second;
};
constexpr OverlapKey kKeys[4] = {
    {NDDO_SOOIJ, 0, 0}, {NDDO_SVOIJ, 1, 0}, {NDDO_SOVIJ, 0, 1}, {NDDO_SVVIJ, 1, 1}};

// A negative result means the atom lacks that set; callers test for this before using a block.
int set_l(const nddo_atom_type_rec* e, int set) { return set == 0 ? e->L : e->Lv; }
int set_size(const nddo_atom_type_rec* e, int set) { return set == 0 ? e->no : e->nv; }
// Full-matrix numbering puts the o functions of all atoms before any v function, hence the shift
// by n_o. With n_o = 5, an atom whose first_v is 2 starts its v rows at 7.
int set_offset(const nddo_function_layout& f, int a, int set) {
  return set == 0 ? f.first_o[a] : f.n_o + f.first_v[a];
}

// Callers pass a as the pair's first atom, because the mixed keys tell v on the first atom from v
// on the second.
const nddo_pair_rec& pair_of_overlap_matrix(const nddo_data_rec* data, const nddo_function_layout& f, int a,
                             int b) {
  return data->pair[nddo_pair_index(f.type[a], f.type[b])];
}

// One two-centre block of the molecular overlap: the first and the second
// atom, the key's records, the l ranges, sizes and first rows of its sets.
struct OverlapBlock {
  int a, b;
  const nddo_fit_term_rec* terms;
  int la, lb, na, nb, ra, rb;
};

// Calls visit for every key of every pair j < i whose two sets exist.
template <class Visit>
void for_each_overlap_block(const nddo_function_layout& f, const nddo_data_rec* data,
                            const int* Z, Visit&& visit) {
  for (int i = 1; i < f.natom; ++i)
    for (int j = 0; j < i; ++j) {
      // The record's first atom may be either i or j, so a can be the lower or the higher atom
      // number, and ra may lie below or above rb.
      const int a = nddo_pair_first(i, j, Z), b = a == i ? j : i;
      const nddo_atom_type_rec *ea = f.element[a], *eb = f.element[b];
      const nddo_pair_rec& p = pair_of_overlap_matrix(data, f, a, b);
      for (const OverlapKey& k : kKeys) {
        const int la = set_l(ea, k.set_first), lb = set_l(eb, k.set_second);
        if (la < 0 || lb < 0) continue;
        visit(OverlapBlock{a, b, nddo_pair_terms(p, k.key), la, lb, set_size(ea, k.set_first),
                           set_size(eb, k.set_second), set_offset(f, a, k.set_first),
                           set_offset(f, b, k.set_second)});
      }
    }
}

} // namespace

void nddo_overlap_matrix(double* S, const double* coords, const int* Z, const nddo_data_rec* data,
                         int natom) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  const i64 n = f.n();
  // Elements no block writes, such as those between different functions of one atom, keep this
  // zero.
  std::fill(S, S + n * (n + 1) / 2, 0.0);
  for (i64 k = 0; k < n; ++k) S[packed(k, k)] = 1.0;
  // Room for 16 functions per set, which is (l + 1)^2 at l = 3; a larger set would overrun it.
  double block[16 * 16];
  for_each_overlap_block(f, data, Z, [&](const OverlapBlock& o) {
    nddo_two_centre_block_fitted(block, coords + 3 * o.a, coords + 3 * o.b, o.terms, o.la, o.lb,
                                 NDDO_BLOCK_AXIAL, 0);
    for (int c = 0; c < o.nb; ++c)
      for (int r = 0; r < o.na; ++r) S[packed(o.ra + r, o.rb + c)] = block[r + o.na * c];
  });
}

void nddo_overlap_gradient(const double* P, double* gradient, const double* coords, const int* Z,
                           const nddo_data_rec* data, int natom) {
  // Without a pair there is no contribution, and the gradient stays as the caller left it.
  if (natom < 2) return;
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  double dS[3 * 16 * 16];
  // Each block adds 2 sum P dS/dA to the first atom and the negative to the
  // second (the transposed block counts once more; dS/dB = -dS/dA).
  for_each_overlap_block(f, data, Z, [&](const OverlapBlock& o) {
    nddo_two_centre_block_fitted(dS, coords + 3 * o.a, coords + 3 * o.b, o.terms, o.la, o.lb,
                                 NDDO_BLOCK_AXIAL, 1);
    // The x, y and z derivatives lie one after another, m elements each. For na = 4 and nb = 1,
    // the y derivative of row 2 is at 1 * 4 + 2 = 6.
    const int m = o.na * o.nb;
    double g[3] = {0, 0, 0};
    for (int c = 0; c < o.nb; ++c)
      for (int r = 0; r < o.na; ++r) {
        const double w = P[packed(o.ra + r, o.rb + c)];
        for (int x = 0; x < 3; ++x) g[x] += w * dS[x * m + r + o.na * c];
      }
    // Equal and opposite terms make each block's net force zero. The sums are added, so the caller
    // must initialise gradient.
    for (int x = 0; x < 3; ++x) {
      gradient[3 * o.a + x] += 2 * g[x];
      gradient[3 * o.b + x] -= 2 * g[x];
    }
  });
}

void nddo_overlap_block_matrix_dist(double* result, const double* coords, const int* Z,
                                    const nddo_data_rec* data, const int* owner, int natom,
                                    int kind) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  // The mixed kind takes o functions as rows and v functions as columns, despite the order of
  // letters in its name.
  const int row_set = kind == NDDO_KIND_VV ? 1 : 0, col_set = kind == NDDO_KIND_OO ? 0 : 1;
  const i64 nrow = row_set ? f.n_v : f.n_o, ncol = col_set ? f.n_v : f.n_o;
  const i64 size = kind == NDDO_KIND_VO ? nrow * ncol : nrow * (nrow + 1) / 2;
  // Only the master touches result; other ranks sum from scratch, with at least one element
  // requested even when a set is empty.
  double* out = run_state.master ? result : mem_take_doubles(std::max<i64>(size, 1));
  std::fill(out, out + size, 0.0);
  // Offsets here count within one set, without the n_o shift of the full matrix, since the result
  // holds a single block.
  auto local = [&](int a, int set) { return set ? f.first_v[a] : f.first_o[a]; };
  // Element (row function r, column function c) of the result.
  auto at = [&](i64 r, i64 c) -> double& {
    return kind == NDDO_KIND_VO ? out[r * ncol + c] : out[packed(r, c)];
  };
  double block[16 * 16];
  for (int i = 0; i < natom; ++i) {
    // Each atom has one owner, so no row is built twice and the final sum does not double count.
    if (owner[i] != run_state.rank) continue;
    const nddo_atom_type_rec* ei = f.element[i];
    const int ni = set_size(ei, row_set), ri = local(i, row_set);
    if (ni == 0) continue;
    // The o-o and v-v blocks are symmetric, so j stops at i. The mixed block needs every j: o on i
    // with v on j is a different element from o on j with v on i.
    const int jend = kind == NDDO_KIND_VO ? natom : i + 1;
    for (int j = 0; j < jend; ++j) {
      const nddo_atom_type_rec* ej = f.element[j];
      const int nj = set_size(ej, col_set), cj = local(j, col_set);
      if (nj == 0) continue;
      // In the mixed block the same-atom part stays zero, as an atom's o and v functions are
      // orthogonal.
      if (j == i) {
        if (kind != NDDO_KIND_VO)
          for (int k = 0; k < ni; ++k) at(ri + k, ri + k) = 1.0;
        continue;
      }
      // The row atom i need not be the record's first atom. If j is first in the mixed kind, set_a
      // is v and set_b is o, so the key is svoij and the block arrives with j's v functions as
      // rows; it is then read transposed, as block[c + nj * r].
      const bool i_first = nddo_pair_first(i, j, Z) == i;
      const int a = i_first ? i : j, b = i_first ? j : i;
      const int set_a = i_first ? row_set : col_set, set_b = i_first ? col_set : row_set;
      const int key = set_a == 0 ? (set_b == 0 ? NDDO_SOOIJ : NDDO_SOVIJ)
                                 : (set_b == 0 ? NDDO_SVOIJ : NDDO_SVVIJ);
      nddo_two_centre_block_fitted(block, coords + 3 * a, coords + 3 * b,
                                   nddo_pair_terms(pair_of_overlap_matrix(data, f, a, b), key),
                                   set_l(f.element[a], set_a), set_l(f.element[b], set_b),
                                   NDDO_BLOCK_AXIAL, 0);
      // block: rows the first atom's set, columns the second's.
      for (int c = 0; c < nj; ++c)
        for (int r = 0; r < ni; ++r)
          at(ri + r, cj + c) = i_first ? block[r + ni * c] : block[c + nj * r];
    }
  }
  // All ranks must arrive here with the same size, so the call needs the same kind and atoms
  // everywhere.
  message_long(out, size, MSG_DOUBLE, 0, '+');
  if (!run_state.master) mem(out, 0, -1);
}

void nddo_pair_overlap_bond_frame(double* S, const nddo_pair_rec* pair, int L_first, int L_second,
                                  int L2_first, int L2_second, double R, int deriv) {
  // An absent set must be passed as l = -1, which gives size 0. With L_first = 1, L_second = 0 and
  // no v sets, the sizes are 4, 1, 0, 0, the offsets 0, 4, 5, 5, and n is 5.
  const int sizes[4] = {(L_first + 1) * (L_first + 1), (L_second + 1) * (L_second + 1),
                        (L2_first + 1) * (L2_first + 1), (L2_second + 1) * (L2_second + 1)};
  const int offsets[4] = {0, sizes[0], sizes[0] + sizes[1], sizes[0] + sizes[1] + sizes[2]};
  const i64 n = offsets[3] + sizes[3];
  std::fill(S, S + n * (n + 1) / 2, 0.0);
  if (!deriv)
    for (i64 k = 0; k < n; ++k) S[packed(k, k)] = 1.0;
  // Sets of each key: index into sizes/offsets of the first and second set.
  struct Key {
    int key, first, second, lf, ls;
  };
  const Key keys[4] = {{NDDO_SOOIJ, 0, 1, L_first, L_second},
                       {NDDO_SVOIJ, 2, 1, L2_first, L_second},
                       {NDDO_SOVIJ, 0, 3, L_first, L2_second},
                       {NDDO_SVVIJ, 2, 3, L2_first, L2_second}};
  double values[64], block[16 * 16];
  for (const Key& k : keys) {
    if (k.lf < 0 || k.ls < 0) continue;
    const int count = nddo_two_centre_block_count(k.lf, k.ls, NDDO_BLOCK_AXIAL);
    const nddo_fit_term_rec* t = nddo_pair_terms(*pair, k.key);
    // The expansion is linear and the frame does not turn with R, so radial derivatives can go
    // through the same expansion as values.
    for (int e = 0; e < count; ++e) {
      double v, d;
      nddo_radial_fit_eval(&v, &d, &t[e], R);
      values[e] = deriv ? d : v;
    }
    nddo_matrix_expand_blocks(block, values, k.lf, k.ls, -1, 1);
    const int na = sizes[k.first], nb = sizes[k.second];
    // For svoij the first set (offset index 2) lies after the second (index 1), for the other keys
    // before it; packed therefore has to accept its indices in either order.
    for (int c = 0; c < nb; ++c)
      for (int r = 0; r < na; ++r)
        S[packed(offsets[k.second] + c, offsets[k.first] + r)] = block[r + na * c];
  }
}

} // namespace talvero

// Per-entry two-electron tensors of the QM model over sparse patterns.
#include "models/qm_kernels/qm_pair_tensor_store.hpp"

#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_pair_tensor.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"

#include <vector>

namespace talvero {

namespace {
namespace qm_pair_tensor_store_impl {

using i64 = std::int64_t;

// Sizes and fills the two-electron blocks of a sparse atom-pair pattern. A diagonal one-set block
// is expanded from the entry's parameters and then gains one field term per environment neighbour;
// the other blocks come from the pair routines or, for a diagonal cross block, from a second
// expansion. The size function and the writers must agree on each layout, because blocks arrive as
// bare pointers and no length is checked here.
i64 tri_store(i64 n) { return n * (n + 1) / 2; }

int entry_of_store_atom(const qmdata_rec* q, const int* elem, int atom) { return qm_atom_entry(q, elem[atom], atom); }

i64 first_size_store(const qmdata_rec* q, int e) { return static_cast<i64>(q->l1[e] + 1) * (q->l1[e] + 1); }
// A negative l2 marks an entry without a second set; the zero size makes its cross-set products
// vanish.
i64 second_size_store(const qmdata_rec* q, int e) {
  return q->l2[e] >= 0 ? static_cast<i64>(q->l2[e] + 1) * (q->l2[e] + 1) : 0;
}

// Atom i's one-centre tensor with the field terms of its environment row.
void onecentre_with_environment(double* out, std::vector<double>& scratch, const double* pos, const int* elem,
                                const qmdata_rec* q, int i, const int* env_nbr, const int* env_start) {
  const int e = entry_of_store_atom(q, elem, i), L = q->l1[e];
  // For L = 1 there are 4 functions, T(4) = 10 pairs and T(10) = 55 doubles.
  const i64 size = tri_store(tri_store(first_size_store(q, e)));
  qm_expand_2e_params(out, qm_entry_doubles(q, QS_GA)[e], L, L, L, L, 0, 0, 0);
  if (!q->options.vb_read || !env_nbr || !env_start) return;
  scratch.resize(static_cast<std::size_t>(size));
  const double* r0 = qm_doubles(q, QS_R0);
  for (int k = env_start[i]; k < env_start[i + 1]; ++k) {
    const int o = env_nbr[k];
    // An atom is not a field source for itself; the pair distance would be zero.
    if (o == i) continue;
    const int eo = entry_of_store_atom(q, elem, o);
    qm_pair_tensor_args t;
    t.out = scratch.data();
    t.pos_a = pos + 3 * i;
    t.pos_b = pos + 3 * o;
    // The records are ordered by centre: with 5 types, types 1 and 3 give index 1 + 5 * 3 = 16,
    // the reverse 3 + 5 * 1 = 8.
    t.records = qm_pair_blocks(q, QS_VB)[q->type_of_entry[e] + q->n_types * q->type_of_entry[eo]];
    t.scale = qm_entry_pairs(q, QS_AVB)[e];
    t.values = &qm_pairs(q, QS_BVB)[eo];
    t.rc = r0[e] + r0[eo];
    t.L = L;
    t.kmax = 4 * L;
    qm_pair_2e_tensor(t);
    // Field terms add up over the neighbours, so the expansion into out has to come before this
    // loop.
    for (i64 x = 0; x < size; ++x) out[x] += scratch[static_cast<std::size_t>(x)];
  }
}

} // namespace qm_pair_tensor_store_impl
} // namespace

std::int64_t qm_pair_2e_entry_size(const int* elem, const qmdata_rec* q, int i, int g, int mixed) {
  using namespace qm_pair_tensor_store_impl;
  const int ei = entry_of_store_atom(q, elem, i), eg = entry_of_store_atom(q, elem, g);
  const i64 ni = first_size_store(q, ei), ng = first_size_store(q, eg);
  if (!mixed) return g == i ? tri_store(tri_store(ni)) : tri_store(ni) * tri_store(ng);
  const i64 mi = second_size_store(q, ei), mg = second_size_store(q, eg);
  // With 4 first-set functions on both atoms and one second-set function on i only, entry (i, g)
  // takes 10 * 4 * 0 + 10 * 4 * 1 = 40 doubles.
  return g == i ? tri_store(ni) * ni * mi : tri_store(ni) * ng * mg + tri_store(ng) * ni * mi;
}

void qm_pair_2e_entry_tensor(double* out, const double* pos, const int* elem, const qmdata_rec* q, int i, int g,
                             const int* env_nbr, const int* env_start, int mixed, int tail) {
  using namespace qm_pair_tensor_store_impl;
  if (mixed) {
    if (g != i) {
      qm_pair_cross_tensors(out, pos, elem, q, i, g, tail);
      return;
    }
    // [i1i1|i1i2]: i's set-1 pair slow, then x1, then x2 of set 2 fastest.
    const int e = entry_of_store_atom(q, elem, i);
    // Without a second set out stays untouched, in line with the size of 0 for this entry.
    if (q->l2[e] >= 0)
      qm_expand_2e_params(out, qm_entry_doubles(q, QS_G10A)[e], q->l2[e], q->l1[e], q->l1[e], q->l1[e], 1, 0, 1);
    return;
  }
  if (g == i) {
    std::vector<double> scratch;
    onecentre_with_environment(out, scratch, pos, elem, q, i, env_nbr, env_start);
    return;
  }
  qm_pair_coulomb_tensor(out, pos, elem, q, i, g, tail, 0);
}

void qm_build_pair_2e_tensors(double* const* blocks, const double* pos, const int* elem, const qmdata_rec* q,
                              const int* nbr, const int* start, const int* env_nbr, const int* env_start, int mixed,
                              int n_atoms, int tail) {
  using namespace qm_pair_tensor_store_impl;
  std::vector<double> scratch;
  for (int i = 0; i < n_atoms; ++i)
    for (int e = start[i]; e < start[i + 1]; ++e) {
      const int g = nbr[e];
      // Takes the same path as the single-entry call, but one scratch buffer serves all rows
      // instead of a new one per diagonal entry.
      if (!mixed && g == i) onecentre_with_environment(blocks[e], scratch, pos, elem, q, i, env_nbr, env_start);
      else qm_pair_2e_entry_tensor(blocks[e], pos, elem, q, i, g, env_nbr, env_start, mixed, tail);
    }
}

} // namespace talvero

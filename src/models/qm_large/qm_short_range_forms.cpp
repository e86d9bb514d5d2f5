// Short-range forms of the QM model's pair tensors and charge blocks.
#include "models/qm_large/qm_short_range_forms.hpp"

#include "models/qm_kernels/qm_pair_tensor_store.hpp"
#include "models/qm_large/qm_charges_multipoles.hpp"
#include "models/qm_large/qm_multipole_potentials.hpp"
#include "models/qm_large/qm_terms_pairs.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_pair_coupling_derivs.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

namespace talvero {

namespace {

// Moment count at the highest order. It sizes the stack arrays T and W in add_bare_short_range, so
// no atom's order may exceed QM_MAX_MULTIPOLE_ORDER there.
constexpr int NC_short_range = qm_moment_length(QM_MAX_MULTIPOLE_ORDER);

// A highest l of 1 gives 4 functions, 2 gives 9. A negative l1 gives 0, which leaves the pair
// loops below with nothing to do.
int first_size_short_range(const qmdata_rec* q, int e) { return q->l1[e] < 0 ? 0 : (q->l1[e] + 1) * (q->l1[e] + 1); }
// Elements of a packed lower triangle: 4 functions make 10 pairs, and pair (r, s), s <= r, sits at
// r(r+1)/2 + s.
int tri_short_range(int n) { return n * (n + 1) / 2; }

// Moment coefficients per parameter entry, made once per call.
struct coefficient_cache_short_range {
  const int* z;
  const qmdata_rec* q;
  std::map<long long, std::vector<double>> by_entry;
  // Atoms with the same parameter entry and order share one table, since the coefficients depend
  // on the atom only through its entry.
  const double* get(int atom, int order) {
    const int e = qm_atom_entry(q, z[atom], atom);
    // Entry 3 at order 2 becomes key 26. Keys stay distinct only while orders lie in 0..7.
    const long long key = static_cast<long long>(e) * 8 + order;
    auto it = by_entry.find(key);
    if (it == by_entry.end()) {
      std::vector<double> c(static_cast<std::size_t>(tri_short_range(first_size_short_range(q, e)) * qm_moment_length(order)), 0.0);
      qm_pair_moment_coefficients(c.data(), z, q, atom, order);
      it = by_entry.emplace(key, std::move(c)).first;
    }
    // Map nodes never move, so this pointer stays valid when a later call inserts another entry.
    // bare_entry_short_range relies on that, holding two such pointers at once.
    return it->second.data();
  }
};

// out += factor times the bare part of entry (i, g): pos holds R_g then
// R_i, ci and cg the two atoms' moment coefficients.
void add_bare_short_range(double* out, const double* pos, int ni, int ng, int oi, int og, const double* ci, const double* cg,
              double factor) {
  const int nci = qm_moment_length(oi), ncg = qm_moment_length(og), ti = tri_short_range(ni), tg = tri_short_range(ng);
  double T[NC_short_range * NC_short_range];
  // g comes first in the call, so g's moments are the fast index of T, read below as T[a + ncg *
  // b].
  qm_cart_multipole_tensor(T, pos, pos + 3, og, oi, 0);
  // W = T c_i(p), then out(p, r) += factor c_g(r) . W.
  double W[NC_short_range];
  // Contracting i's side first means T is traversed once per pair p; each of g's pairs then costs
  // only a dot product of length ncg.
  for (int p = 0; p < ti; ++p) {
    std::fill(W, W + ncg, 0.0);
    const double* c = ci + static_cast<std::size_t>(p) * nci;
    for (int b = 0; b < nci; ++b)
      for (int a = 0; a < ncg; ++a) W[a] += T[a + ncg * b] * c[b];
    for (int r = 0; r < tg; ++r) {
      const double* d = cg + static_cast<std::size_t>(r) * ncg;
      double s = 0.0;
      for (int a = 0; a < ncg; ++a) s += d[a] * W[a];
      out[static_cast<std::size_t>(p) * tg + r] += factor * s;
    }
  }
}

void bare_entry_short_range(double* out, const double* pos, const int* z, const qmdata_rec* q, const int* orders, int i, int g,
                double factor, coefficient_cache_short_range& cache) {
  const int ei = qm_atom_entry(q, z[i], i), eg = qm_atom_entry(q, z[g], g);
  const int oi = orders[i], og = orders[g];
  // A negative order means the atom takes no part in the multipole terms, so nothing is added. The
  // test must precede cache.get, which sizes its table from the order.
  if (oi < 0 || og < 0) return;
  // The tensor of R_g - R_i: the pair's two positions side by side.
  const double two[6] = {pos[3 * g], pos[3 * g + 1], pos[3 * g + 2], pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]};
  add_bare_short_range(out, two, first_size_short_range(q, ei), first_size_short_range(q, eg), oi, og, cache.get(i, oi), cache.get(g, og), factor);
}

} // namespace

void qm_pair_moment_coefficients(double* out, const int* z, const qmdata_rec* q, int atom, int order) {
  const int e = qm_atom_entry(q, z[atom], atom), n = first_size_short_range(q, e), nc = qm_moment_length(order);
  std::vector<double> unit(static_cast<std::size_t>(n) * n, 0.0);
  const double* w = qm_entry_doubles(q, QS_QA)[e];
  for (int r = 0; r < n; ++r)
    for (int s = 0; s <= r; ++s) {
      double* c = out + static_cast<std::size_t>(r * (r + 1) / 2 + s) * nc;
      std::fill(c, c + nc, 0.0);
      // For r == s both assignments hit the same element. The block is returned to zero after each
      // pair, so the next one again sees a single unit pair.
      unit[static_cast<std::size_t>(r) * n + s] = unit[static_cast<std::size_t>(s) * n + r] = 1.0;
      qm_block_multipoles(c, unit.data(), w, q->l1[e], q->l2[e], order, 0);
      unit[static_cast<std::size_t>(r) * n + s] = unit[static_cast<std::size_t>(s) * n + r] = 0.0;
      // The unit block held both (r, s) and (s, r). Half of its moment belongs to each, so a sum
      // over the full square gives 0.5 + 0.5 and counts the pair once.
      if (r != s)
        for (int k = 0; k < nc; ++k) c[k] *= 0.5;
    }
}

void qm_pair_bare_multipole_tensor(double* out, const double* pos, const int* z, const qmdata_rec* q,
                                   const int* orders, int i, int g) {
  const int ei = qm_atom_entry(q, z[i], i), eg = qm_atom_entry(q, z[g], g);
  // Cleared before the exits, so a diagonal entry or an atom of negative order yields a zero block
  // instead of old contents.
  std::fill(out, out + static_cast<std::size_t>(tri_short_range(first_size_short_range(q, ei))) * tri_short_range(first_size_short_range(q, eg)), 0.0);
  if (g == i) return;
  coefficient_cache_short_range cache{z, q, {}};
  bare_entry_short_range(out, pos, z, q, orders, i, g, 1.0, cache);
}

void qm_build_pair_2e_tensors_signed(double* const* blocks, const double* pos, const int* z, const qmdata_rec* q,
                                     const int* cols, const int* rows, const int* env_cols, const int* env_rows,
                                     const int* orders, int n_atoms, int sign) {
  // The full tensors come first, because the bare part is then subtracted in place. Any sign >= 0,
  // including 0, stops at the full form.
  qm_build_pair_2e_tensors(blocks, pos, z, q, cols, rows, env_cols, env_rows, 0, n_atoms, 1);
  if (sign >= 0) return;
  // One cache serves the whole list, so coefficients are made per entry and order, not per pair.
  coefficient_cache_short_range cache{z, q, {}};
  for (int i = 0; i < n_atoms; ++i)
    for (int e = rows[i]; e < rows[i + 1]; ++e)
      if (cols[e] != i) bare_entry_short_range(blocks[e], pos, z, q, orders, i, cols[e], -1.0, cache);
}

void qm_coulomb_gradient_signed(const qm_grad_2e_sparse_args& a, const double* const* moments, const int* orders,
                                int sign) {
  qm_grad_2e_sparse_coulomb(a);
  if (sign >= 0) return;
  // The same moments stand on both sides because the density interacts with itself; the negative
  // factor takes the bare part off the gradient just added.
  qm_multipole_gradient_cart(a.gradient, moments, moments, a.pos, orders, orders, -0.5, a.pair_cols, a.pair_start,
                             a.natoms);
}

void qm_charge_block_gradient_signed(double* gradient, const double* const* diag_blocks, const double* pos,
                                     const int* z, const qmdata_rec* q, const int* cols, const int* rows,
                                     int n_atoms, int sign) {
  qm_pair_coupling_grad_populations(gradient, diag_blocks, pos, z, q, cols, rows, n_atoms);
  if (sign >= 0) return;
  // The bare part -Q_i Q_j / r^6 of the shell charges, taken off.
  std::vector<double> charges(static_cast<std::size_t>(n_atoms), 0.0), minus(3 * static_cast<std::size_t>(n_atoms), 0.0);
  qm_shell_charges_blocks(charges.data(), diag_blocks, z, q, n_atoms);
  // The bare gradient is collected in a zeroed scratch array, so that only it changes sign below
  // and contributions already in gradient are kept.
  oos_pair_r6_gradient(minus.data(), charges.data(), pos, cols, rows, n_atoms);
  for (std::size_t k = 0; k < minus.size(); ++k) gradient[k] -= minus[k];
}

} // namespace talvero

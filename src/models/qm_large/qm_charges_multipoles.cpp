// Shell charges and multipole moments of atom blocks, and their transposes.
#include "models/qm_large/qm_charges_multipoles.hpp"

#include "integrals/shells/gaunt_coefficients.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "models/qm_large/qm_terms_entry.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace talvero {

namespace {

// Shells of at most QM_MAX_L give 2l + 1 functions each, and the stack buffers below are sized
// from that bound. The loops over atoms enforce it through checked_entry_charges; the one-atom
// routines take lp and ls as given.
constexpr int SHELL_charges = 2 * QM_MAX_L + 1;  // largest shell dimension
// Gaunt block of degrees (l, k, j), each at most 3 or the multipole order.
constexpr int GAUNT_charges = (2 * (2 * QM_MAX_L) + 1) * SHELL_charges * SHELL_charges;

// Shells 0..l hold (l + 1)^2 functions, so l = 2 gives 1 + 3 + 5 = 9. A negative l means an absent
// set and counts as no functions.
int functions_charges(int l) { return l < 0 ? 0 : (l + 1) * (l + 1); }

// The atom's entry, its shell maxima checked against the fixed buffers.
int checked_entry_charges(const qmdata_rec* q, int z, int atom) {
  const int e = qm_terms_atom_entry(q, z, atom);
  // A negative l2 passes, as it marks an atom without a second set; a negative l1 does not,
  // because the loops need at least one primary shell.
  if (q->l1[e] < 0 || q->l1[e] > QM_MAX_L || q->l2[e] > QM_MAX_L) {
    std::printf("\n QM model: shells of atom %d (element %d) are outside 0..%d\n", atom + 1, z, QM_MAX_L);
    std::fflush(stdout);
    run_abort();
  }
  return e;
}

void check_order_charges(int order, int atom) {
  if (order >= 0 && order <= QM_MAX_MULTIPOLE_ORDER) return;
  std::printf("\n QM model: multipole order %d of atom %d is outside 0..%d\n", order, atom + 1,
              QM_MAX_MULTIPOLE_ORDER);
  std::fflush(stdout);
  run_abort();
}

// Shell weights p_l of an entry: the prefactors of its "ag6" pairs. A pair
// whose exponent is not positive marks a missing entry, and a type without
// the list has none: such shells carry no charge, as they couple to nothing
// in the pair coupling blocks whose far form the shell charges are.
void shell_weights_charges(double* p, const qmdata_rec* q, int e) {
  const qm_value_pair* w = qm_entry_pairs(q, QS_AG6)[e];
  for (int l = 0; l <= q->l1[e]; ++l) p[l] = (w && w[l].a > 0.0) ? w[l].c : 0.0;
}

// Visits the weighted triples (j, k, l) of one atom block with the skip
// rules of the moments; f(j, k, l, weight), the weight without doubling.
template <class F>
void for_multipole_triples(const double* weights, int lp, int ls, int order, int mixed, F&& f) {
  // The position w advances in the loop header, so a triple left by continue still uses up its
  // table entry. For lp = 1 in the primary form the order is (0,0,0), (1,0,1), (1,1,0), (1,1,2) at
  // w = 0..3; moving the increment below the skips would shift each later weight.
  int w = 0;
  for (int j = 0; j <= lp; ++j)
    for (int k = 0; k <= (mixed ? ls : j); ++k)
      for (int l = std::abs(j - k); l <= j + k; l += 2, ++w) {
        if (l > order || (mixed && l == 0)) continue;
        // In the primary form l = 0 occurs only for j == k and takes weight 1 whatever the table
        // holds; the mixed form has already dropped its l = 0 triples.
        const double weight = (!mixed && l == 0) ? 1.0 : weights[w];
        if (weight == 0.0) continue;
        f(j, k, l, weight);
      }
}

} // namespace

// Only the diagonal of the block is read, so the off-diagonal density of a shell never enters its
// charge. The result is added to *q, which lets several blocks gather in one charge.
void qm_block_shell_charge(double* q, const double* block, const double* weights, int lp) {
  const int n = functions_charges(lp);
  double s = 0.0;
  for (int l = 0; l <= lp; ++l) {
    double t = 0.0;
    for (int m = l * l; m < (l + 1) * (l + 1); ++m) t += block[m * n + m];
    s += weights[l] * t;
  }
  *q += s;
}

void qm_vector_shell_charge(double* q, const double* x, const double* weights, int lp) {
  double s = 0.0;
  for (int l = 0; l <= lp; ++l) {
    double t = 0.0;
    for (int m = l * l; m < (l + 1) * (l + 1); ++m) t += x[m];
    s += weights[l] * t;
  }
  *q += s;
}

// With q = sum weights[l] D(m, m), the derivative of q v by D(m, m) is weights[l] v, which is just
// what is added here; weights and shell ranges must therefore match those of
// qm_block_shell_charge.
void qm_block_shell_potential(double* block, double v, const double* weights, int lp) {
  const int n = functions_charges(lp);
  for (int l = 0; l <= lp; ++l)
    for (int m = l * l; m < (l + 1) * (l + 1); ++m) block[m * n + m] += weights[l] * v;
}

void qm_vector_shell_potential(double* x, double s, const double* weights, int lp) {
  for (int l = 0; l <= lp; ++l)
    for (int m = l * l; m < (l + 1) * (l + 1); ++m) x[m] += weights[l] * s;
}

void qm_shell_charges_blocks(double* charges, const double* const* blocks, const int* z, const qmdata_rec* q,
                             int n) {
  double p[QM_MAX_L + 1];
  for (int i = 0; i < n; ++i) {
    const int e = checked_entry_charges(q, z[i], i);
    shell_weights_charges(p, q, e);
    qm_block_shell_charge(charges + i, blocks[i], p, q->l1[e]);
  }
}

void qm_shell_charges_vector(double* charges, const double* x, const int* z, const qmdata_rec* q, int n) {
  double p[QM_MAX_L + 1];
  for (int i = 0; i < n; ++i) {
    const int e = checked_entry_charges(q, z[i], i);
    shell_weights_charges(p, q, e);
    qm_vector_shell_charge(charges + i, x, p, q->l1[e]);
    // The segments have no index of their own: x moves on by (l1 + 1)^2 per atom, so z must list
    // the atoms in the order in which the vector was laid out. An s,p atom takes 4 entries.
    x += functions_charges(q->l1[e]);
  }
}

void qm_shell_potential_blocks(double* const* blocks, const double* potential, const int* z, const qmdata_rec* q,
                               int n) {
  double p[QM_MAX_L + 1];
  for (int i = 0; i < n; ++i) {
    const int e = checked_entry_charges(q, z[i], i);
    shell_weights_charges(p, q, e);
    qm_block_shell_potential(blocks[i], potential[i], p, q->l1[e]);
  }
}

void qm_shell_potential_vector(double* x, const double* values, const int* z, const qmdata_rec* q, int n) {
  double p[QM_MAX_L + 1];
  for (int i = 0; i < n; ++i) {
    const int e = checked_entry_charges(q, z[i], i);
    shell_weights_charges(p, q, e);
    qm_vector_shell_potential(x, values[i], p, q->l1[e]);
    x += functions_charges(q->l1[e]);
  }
}

// Each triple contracts the (j, k) sub-block with the Gaunt block into 2l + 1 spherical moments,
// turns them Cartesian and adds them to the order-l part of moments. Callers must keep order
// within QM_MAX_MULTIPOLE_ORDER, since sph and cart are sized by it.
void qm_block_multipoles(double* moments, const double* block, const double* weights, int lp, int ls, int order,
                         int mixed) {
  const int ncol = mixed ? functions_charges(ls) : functions_charges(lp);
  double g[GAUNT_charges], sph[2 * QM_MAX_MULTIPOLE_ORDER + 1], cart[(QM_MAX_MULTIPOLE_ORDER + 1) * (QM_MAX_MULTIPOLE_ORDER + 2) / 2];
  for_multipole_triples(weights, lp, ls, order, mixed, [&](int j, int k, int l, double weight) {
    // Only k <= j is visited, so the factor 2 stands for the unread half and relies on a symmetric
    // block. The doubling is applied to the callback's own copy of the weight.
    if (!mixed && k != j) weight *= 2.0;  // the symmetric block's (k, j) half
    const int nl = 2 * l + 1, nk = 2 * k + 1, nj = 2 * j + 1;
    gint_gaunt_block(g, l, k, j);
    for (int ml = 0; ml < nl; ++ml) {
      double s = 0.0;
      for (int mj = 0; mj < nj; ++mj) {
        const double* row = block + static_cast<std::size_t>(j * j + mj) * ncol + k * k;
        // The Gaunt block runs fastest over ml, then mk, then mj, matching the degree order (l, k,
        // j) of the call that fills it.
        for (int mk = 0; mk < nk; ++mk) s += g[ml + nl * mk + nl * nk * mj] * row[mk];
      }
      sph[ml] = weight * s;
    }
    gint_cart_to_sph(cart, sph, l, 1);
    // Order l starts after the components of all lower orders: l = 2 gives 2*3*4/6 = 4, so its six
    // components fill entries 4..9.
    double* out = moments + l * (l + 1) * (l + 2) / 6;
    for (int c = 0; c < (l + 1) * (l + 2) / 2; ++c) out[c] += cart[c];
  });
}

void qm_multipole_block_fock(double* block, const double* potential, const double* weights, int lp, int ls,
                             int order, int mixed) {
  const int ncol = mixed ? functions_charges(ls) : functions_charges(lp);
  double g[GAUNT_charges], sph[2 * QM_MAX_MULTIPOLE_ORDER + 1], cart[(QM_MAX_MULTIPOLE_ORDER + 1) * (QM_MAX_MULTIPOLE_ORDER + 2) / 2];
  // The value -1 means that no sub-block has been updated yet, which mirror takes as nothing to
  // copy.
  int last_j = -1, last_k = -1;
  // The primary form mirrors each updated (j, k) sub-block, k < j, into (k, j).
  auto mirror = [&](int j, int k) {
    // A diagonal sub-block is filled whole by the loops and the mixed block has no symmetric
    // partner, so neither is mirrored.
    if (mixed || j == k || j < 0) return;
    for (int mj = 0; mj < 2 * j + 1; ++mj)
      for (int mk = 0; mk < 2 * k + 1; ++mk)
        block[static_cast<std::size_t>(k * k + mk) * ncol + j * j + mj] =
            block[static_cast<std::size_t>(j * j + mj) * ncol + k * k + mk];
  };
  // The weight is not doubled here: the mirror gives both halves the term w, and their sum over a
  // symmetric density equals the 2w that qm_block_multipoles puts on one half.
  for_multipole_triples(weights, lp, ls, order, mixed, [&](int j, int k, int l, double weight) {
    // All orders l of one pair (j, k) come in succession, so the copy waits until the pair
    // changes. For example (2, 1) collects l = 1 and l = 3 before it is mirrored once.
    if (j != last_j || k != last_k) mirror(last_j, last_k);
    last_j = j;
    last_k = k;
    const int nl = 2 * l + 1, nk = 2 * k + 1, nj = 2 * j + 1;
    const double* v = potential + l * (l + 1) * (l + 2) / 6;
    // The potential is copied to a local buffer because the input is const and gint_cart_to_sph is
    // handed a work array.
    std::copy(v, v + (l + 1) * (l + 2) / 2, cart);
    gint_cart_to_sph(cart, sph, l, 0);
    gint_gaunt_block(g, l, k, j);
    for (int mj = 0; mj < nj; ++mj) {
      double* row = block + static_cast<std::size_t>(j * j + mj) * ncol + k * k;
      for (int mk = 0; mk < nk; ++mk) {
        double s = 0.0;
        for (int ml = 0; ml < nl; ++ml) s += g[ml + nl * mk + nl * nk * mj] * sph[ml];
        row[mk] += weight * s;
      }
    }
  });
  // The last pair has no successor to trigger its copy, so it is mirrored here; without this the
  // block would stay unsymmetric when that pair has k < j.
  mirror(last_j, last_k);
}

void qm_atom_multipoles(double* const* moments, const double* const* blocks, const int* orders, const int* z,
                        const qmdata_rec* q, int mixed, int n) {
  for (int i = 0; i < n; ++i) {
    const int e = checked_entry_charges(q, z[i], i);
    check_order_charges(orders[i], i);
    if (mixed && q->l2[e] < 0) continue;  // no secondary functions: no mixed block
    const double* w = qm_entry_doubles(q, mixed ? QS_Q1A : QS_QA)[e];
    qm_block_multipoles(moments[i], blocks[i], w, q->l1[e], q->l2[e], orders[i], mixed);
  }
}

void qm_atom_multipole_fock(double* const* blocks, const double* const* potentials, const int* orders,
                            const int* z, const qmdata_rec* q, int mixed, int n) {
  for (int i = 0; i < n; ++i) {
    const int e = checked_entry_charges(q, z[i], i);
    check_order_charges(orders[i], i);
    if (mixed && q->l2[e] < 0) continue;
    const double* w = qm_entry_doubles(q, mixed ? QS_Q1A : QS_QA)[e];
    qm_multipole_block_fock(blocks[i], potentials[i], w, q->l1[e], q->l2[e], orders[i], mixed);
  }
}

// The table is walked in the same triple order as in for_multipole_triples, with a in the place of
// j and b in that of k. A null table gives -1 in both modes.
int qm_max_coupling_order(const double* table, int b_max, int a_max, int mode) {
  if (a_max < 0 || !table) return -1;
  int order = -1, w = 0;
  for (int a = 0; a <= a_max; ++a)
    for (int b = 0; b <= (mode == 0 ? a : b_max); ++b)
      for (int l = std::abs(a - b); l <= a + b; l += 2, ++w) {
        const bool self = l == 0 && a == b;
        if (mode == 0) {
          // Primary pairs have a charge term even when the table is all zero, so the order is
          // raised to 0 at the first triple and then only by nonzero weights. With a_max = 1 and
          // only the (1, 0, 1) weight nonzero the result is 1.
          order = std::max(order, 0);
          if (!self && table[w] != 0.0) order = std::max(order, l);
        } else if (!self && table[w] != 0.0) {
          order = std::max(order, l);
        }
      }
  return order;
}

int qm_atom_multipole_orders(int* orders, const int* z, const qmdata_rec* q, int mode, int n) {
  int total = 0;
  for (int i = 0; i < n; ++i) {
    const int e = checked_entry_charges(q, z[i], i);
    const int k = mode == 0 ? qm_max_coupling_order(qm_entry_doubles(q, QS_QA)[e], q->l1[e], q->l1[e], 0)
                            : (q->l2[e] < 0 ? -1
                                            : qm_max_coupling_order(qm_entry_doubles(q, QS_Q1A)[e], q->l2[e],
                                                                    q->l1[e], mode));
    // Two shells can couple up to l = a + b, so a nonzero (2, 2, 4) weight gives 4 and stops the
    // run. An order of -1 is stored as it is and adds nothing to the total.
    if (k > QM_MAX_MULTIPOLE_ORDER) check_order_charges(k, i);
    orders[i] = k;
    // Orders 0 and 1 for two atoms give lengths 1 and 4, a total of 5.
    if (k >= 0) total += qm_moment_length(k);
  }
  return total;
}

} // namespace talvero

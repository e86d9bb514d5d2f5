// Walk over the terms of the QM one-electron matrix with their derivatives.
#include "models/qm_derivs/qm_one_electron_terms.hpp"

#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"

#include <cstddef>

namespace talvero {

// Offsets are running sums, so atom a owns the range from entry a to entry a + 1. An atom without
// a second set has l2 = -1, which gives (-1 + 1)^2 = 0 functions: l2 values 2, -1, 1 yield the
// second-set offsets 0, 9, 9, 13.
qm_1e_layout qm_one_electron_layout(const qmdata_rec* q, const int* z, int natoms) {
  qm_1e_layout l;
  l.first.assign(static_cast<std::size_t>(natoms) + 1, 0);
  l.second.assign(static_cast<std::size_t>(natoms) + 1, 0);
  if (natoms < 1) return l;
  qm_first_set_offsets(q, z, natoms, l.first.data());
  for (int a = 0; a < natoms; ++a) {
    const int L2 = q->l2[q->entry_of_z[z[a]]];
    l.second[a + 1] = l.second[a] + (L2 + 1) * (L2 + 1);
  }
  l.n1 = l.first[natoms];
  l.n2 = l.second[natoms];
  return l;
}

namespace {

constexpr int kTermsMaxF = 16;

// Computes one term at a time into blocks_ and hands it to the visitor. The next term overwrites
// that buffer, so a visitor must use or copy the values before it returns. The visitor and the
// filter are held by reference and must outlive the walk.
class term_walk {
public:
  term_walk(const double* pos, const int* z, const qmdata_rec* q, int natoms, int order,
            const qm_1e_visitor& visit, const qm_1e_pair_filter* keep = nullptr)
      : pos_(pos), z_(z), q_(q), n_(natoms), order_(order), visit_(visit), keep_(keep),
        layout_(qm_one_electron_layout(q, z, natoms)),
        blocks_(static_cast<std::size_t>(qm_core_term_blocks(order)) * kTermsMaxF * kTermsMaxF) {}

  // Has to be called before first_set(), which reads the flag; it matters only when f_kind is 1.
  void leave_out_third_set_products() { no_third_products_ = true; }

  void first_set() {
    for (int i = 1; i < n_; ++i)
      for (int j = 0; j < i; ++j) {
        if (keep_ && !(*keep_)(i, j)) continue;
        // The first centre is the atom with the smaller atomic number (the
        // earlier atom on a tie).
        const int A = z_[i] < z_[j] ? i : j, B = A == i ? j : i;
        // Each pair is visited once, as the block with A's functions as rows. With z = 8 for atom
        // 0 and z = 1 for atom 1, A is 1 and the block lies below the diagonal; with the numbers
        // swapped it lies above. Visitors must accept both.
        two_centre(qm_core_pair_args(pos_, z_, q_, 0, A, B), A, B, first_block(A, B), QM_1E_FIRST);
        pair_three_centre(i, j, A, B);
      }
    for (int i = 0; i < n_; ++i) {
      if (keep_ && !(*keep_)(i, i)) continue;
      for (int j = 0; j < n_; ++j) {
        if (j == i) continue;
        double p[2];
        // The diagonal block of i is a sum over the other atoms, so it is visited once for each j,
        // with derivatives for that j alone.
        two_centre(qm_core_field_args(pos_, z_, q_, 0, i, j, p), i, j, first_block(i, i), QM_1E_FIRST);
      }
      field_three_centre(i);
    }
  }

  void mixed() {
    if (layout_.n2 == 0) return;
    // Second set of j (rows) by first set of i.
    for (int i = 0; i < n_; ++i)
      for (int j = 0; j < n_; ++j) {
        // Both orders of a pair are needed: second set of j by first set of i and the reverse are
        // different blocks.
        if (j == i) continue;
        two_centre(qm_core_pair_args(pos_, z_, q_, 1, j, i), j, i, mixed_block(j, i), QM_1E_MIXED);
      }
    // The field of l in the second-by-first block of k.
    for (int k = 0; k < n_; ++k)
      for (int l = 0; l < n_; ++l) {
        if (l == k) continue;
        double p[2];
        two_centre(qm_core_field_args(pos_, z_, q_, 1, k, l, p), k, l, mixed_block(k, k), QM_1E_MIXED);
      }
  }

  // The pair filter is not consulted here or in mixed(), and neither has three-centre terms.
  void second_set() {
    if (layout_.n2 == 0) return;
    for (int i = 1; i < n_; ++i)
      for (int j = 0; j < i; ++j) {
        const int A = z_[i] < z_[j] ? i : j, B = A == i ? j : i;
        two_centre(qm_core_pair_args(pos_, z_, q_, 2, A, B), A, B, second_block(A, B), QM_1E_SECOND);
      }
    for (int i = 0; i < n_; ++i)
      for (int j = 0; j < n_; ++j) {
        if (j == i) continue;
        double p[2];
        two_centre(qm_core_field_args(pos_, z_, q_, 2, i, j, p), i, j, second_block(i, i), QM_1E_SECOND);
      }
  }

private:
  int n1(int a) const { return layout_.first[a + 1] - layout_.first[a]; }
  int n2(int a) const { return layout_.second[a + 1] - layout_.second[a]; }

  qm_1e_term first_block(int r, int c) const {
    qm_1e_term t;
    t.row0 = layout_.first[r];
    t.nr = n1(r);
    t.col0 = layout_.first[c];
    t.nc = n1(c);
    t.own = r == c;
    t.weight = r == c ? 1.0 : 2.0;
    return t;
  }
  qm_1e_term mixed_block(int r, int c) const {
    qm_1e_term t;
    t.row0 = layout_.n1 + layout_.second[r];
    t.nr = n2(r);
    t.col0 = layout_.first[c];
    t.nc = n1(c);
    // Also 2 when r == c: an atom's second-by-first block still lies off the diagonal of H, and
    // own stays 0 because its rows and columns are different functions.
    t.weight = 2.0;
    return t;
  }
  qm_1e_term second_block(int r, int c) const {
    qm_1e_term t;
    t.row0 = layout_.n1 + layout_.second[r];
    t.nr = n2(r);
    t.col0 = layout_.n1 + layout_.second[c];
    t.nc = n2(c);
    t.own = r == c;
    t.weight = r == c ? 1.0 : 2.0;
    return t;
  }

  void two_centre(qm_two_centre_args a, int A, int B, qm_1e_term t, int set) {
    // Atoms without functions in the set end here, before anything is evaluated or visited.
    if (t.nr == 0 || t.nc == 0) return;
    a.out = blocks_.data();
    a.order = order_;
    qm_two_centre_element(a);
    // A and B must be the centres the arguments were built with, in the same order, or the
    // derivative changes sign.
    t.atoms[0] = A;
    t.atoms[1] = B;
    t.positions = 2;
    t.set = set;
    visit_(t, blocks_.data());
  }

  // Three-centre terms of the pair block of i and j through every third atom.
  void pair_three_centre(int i, int j, int A, int B) {
    const int kind = q_->options.f_kind;
    if (kind == 0 || (kind == 1 && no_third_products_)) return;
    for (int k = 0; k < n_; ++k) {
      if (k == i || k == j) continue;
      qm_1e_term t;
      if (kind == 3) {
        qm_core_pair_element(blocks_.data(), pos_, z_, q_, A, B, k, order_);
        t = first_block(A, B);
        t.atoms[0] = A;
        t.atoms[1] = B;
      } else {
        qm_core_pair_product(blocks_.data(), pos_, z_, q_, i, j, k, order_);
        // The product form has j's functions as rows whatever the atomic numbers, unlike the
        // branch above, so block and atoms are both set from (j, i).
        t = first_block(j, i);
        t.atoms[0] = j;
        t.atoms[1] = i;
      }
      t.atoms[2] = k;
      t.positions = 3;
      visit_(t, blocks_.data());
    }
  }

  // Three-centre terms of the diagonal block of i through every pair of
  // other atoms.
  void field_three_centre(int i) {
    if (q_->options.u_kind == 0) return;
    // Takes each unordered pair once: with four atoms and i = 1 the pairs (j, k) are (2, 0), (3,
    // 0) and (3, 2).
    for (int j = 1; j < n_; ++j) {
      if (j == i) continue;
      for (int k = 0; k < j; ++k) {
        if (k == i) continue;
        qm_1e_term t = first_block(i, i);
        // The call fills in the first two atoms, whose derivatives the blocks hold; i goes third
        // and takes minus their sum.
        qm_core_field_term(blocks_.data(), pos_, z_, q_, i, j, k, order_, t.atoms[0], t.atoms[1]);
        t.atoms[2] = i;
        t.positions = 3;
        visit_(t, blocks_.data());
      }
    }
  }

  const double* pos_;
  const int* z_;
  const qmdata_rec* q_;
  int n_, order_;
  const qm_1e_visitor& visit_;
  const qm_1e_pair_filter* keep_;
  bool no_third_products_ = false;
  qm_1e_layout layout_;
  std::vector<double> blocks_;
};

} // namespace

void qm_walk_one_electron_terms(const double* pos, const int* z, const qmdata_rec* q, int natoms, int mask,
                                int order, const qm_1e_visitor& visit) {
  if (natoms < 1) return;
  term_walk w(pos, z, q, natoms, order, visit);
  // Set before the first-set walk starts. On its own this bit selects no blocks, so a mask of 8
  // visits nothing.
  if (mask & QM_1E_NO_THIRD_SET_PRODUCTS) w.leave_out_third_set_products();
  if (mask & QM_1E_FIRST) w.first_set();
  if (mask & QM_1E_MIXED) w.mixed();
  if (mask & QM_1E_SECOND) w.second_set();
}

void qm_walk_one_electron_terms(const double* pos, const int* z, const qmdata_rec* q, int natoms, int mask,
                                int order, const qm_1e_visitor& visit, const qm_1e_pair_filter& keep) {
  if (natoms < 1) return;
  // An empty filter becomes a null pointer and keeps every pair; calling an empty std::function
  // would throw.
  term_walk w(pos, z, q, natoms, order, visit, keep ? &keep : nullptr);
  if (mask & QM_1E_NO_THIRD_SET_PRODUCTS) w.leave_out_third_set_products();
  if (mask & QM_1E_FIRST) w.first_set();
  if (mask & QM_1E_MIXED) w.mixed();
  if (mask & QM_1E_SECOND) w.second_set();
}

} // namespace talvero

/*
 * Turns dense density matrices into Coulomb, exchange, pair coupling and gradient terms through
 * block stores over this process's share of the atom pairs. A build loads its operand store,
 * clears a result store, runs the stored or the direct kernel and passes the result to one of two
 * adders, which combine it over the processes and add it to the caller's matrix. The stores are
 * shared between the builds, so an operand lasts only until the next load into the same store, and
 * two builds on one object must not overlap. The processes have to make the same calls in the same
 * order, because the adders communicate.
 */
#include "models/qm_open/qm_open_sparse.hpp"

#include "models/qm_derivs/qm_one_electron_sparse.hpp"
#include "models/qm_derivs/qm_two_electron_derivs.hpp"
#include "models/qm_kernels/qm_pair_tensor_store.hpp"
#include "models/qm_large/qm_sparse_exchange.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"
#include "models/qm_scf/qm_pair_coupling_derivs.hpp"
#include "models/qm_scf/qm_sparse_coupling.hpp"
#include "models/qm_scf/qm_sparse_fock.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>

namespace talvero {

// The coordinates, atomic numbers and parameter records are kept as pointers, not copied, so the
// caller's arrays must outlive this object.
qm_open_sparse_builds::qm_open_sparse_builds(const double* coords, const int* z, const qmdata_rec* q, int natoms,
                                             int direct)
    : coords_(coords), z_(z), q_(q), n_(natoms), direct_(direct) {
  // Entry i is the first function of atom i and the extra last entry the total: atoms with 4 and 1
  // first-set functions give 0, 4, 5 and n1_ = 5.
  o1_.assign(static_cast<std::size_t>(natoms) + 1, 0);
  o2_ = o1_;
  qm_function_layout f;
  f.off1 = o1_.data();
  f.off2 = o2_.data();
  qm_function_offsets(f, z, q, natoms);
  n1_ = o1_[static_cast<std::size_t>(natoms)];
  n2_ = o2_[static_cast<std::size_t>(natoms)];
  nb_ = qm_open_neighbour_lists(coords, z, q, natoms, 0);
  sh_ = qm_open_process_shares(coords, nb_, natoms, 0);
  const int* o1 = o1_.data();
  const int* o2 = o2_.data();
  d_p_.lay_out(o1, o1, sh_.p3, 0);
  k_1_.lay_out(o1, o1, sh_.p3, 0);
  d_at_.lay_out_diag(o1, o1, n_);
  j_at_.lay_out_diag(o1, o1, n_);
  if (n2_ > 0) {
    // Paired layout gives each entry two blocks, since a mixed block has its second-set side on
    // either atom of the pair and the two are not transposes of each other.
    w_p_.lay_out(o2, o1, sh_.p3, 1);
    k_12_.lay_out(o2, o1, sh_.p3, 1);
    w_at_.lay_out_diag(o2, o1, n_);
    j_12_.lay_out_diag(o2, o1, n_);
  }
  // In direct mode t1_, t12_ and x1_ stay empty, so each build must test direct_ before it touches
  // them.
  if (direct_) return;
  const int* cols = sh_.p3.cols.data();
  const int* rows = sh_.p3.rows.data();
  t1_.lay_out_tensors(z, q, sh_.p3, 0);
  qm_build_pair_2e_tensors(t1_.get(), coords, z, q, cols, rows, nb_.cols.data(), nb_.rows.data(), 0, n_, 1);
  if (n2_ > 0) {
    t12_.lay_out_tensors(z, q, sh_.p3, 1);
    qm_build_pair_2e_tensors(t12_.get(), coords, z, q, cols, rows, nullptr, nullptr, 1, n_, 1);
  }
  x1_.lay_out(o1, o1, sh_.p3, 0);
  qm_build_pair_blocks(x1_.get(), coords, z, q, cols, rows, n_, 1);
}

// The final 1 selects dense to blocks; add_pair_result passes 0 for the way back. The cast is
// there because one routine serves both directions.
void qm_open_sparse_builds::pair_operand(const double* P) const {
  qm_sparse_gather_scatter(const_cast<double*>(P), d_p_.get(), o1_.data(), o1_.data(), sh_.p3.view(), 0, 0, 1);
}

void qm_open_sparse_builds::atom_operand(const double* P) const {
  qm_diag_blocks_dense_copy(const_cast<double*>(P), d_at_.get(), o1_.data(), o1_.data(), n_, 0, 1);
}

void qm_open_sparse_builds::add_atom_result(double* M, qm_open_store& s, const int* off_row, int code,
                                            double a) const {
  // Each process holds only its own pairs' contributions to every atom block, so they are summed
  // on the master and then broadcast. The store has the same size everywhere, as it is laid out by
  // atoms.
  message_long(s.data.data(), s.size, MSG_DOUBLE, 0, '+');
  message_long(s.data.data(), s.size, MSG_DOUBLE, 0, 'b');
  // Code 0 is a packed triangle, code 1 a full rectangle: n1_ = 5 and n2_ = 2 give 15 and 10
  // elements.
  const std::size_t len = code == 0 ? static_cast<std::size_t>(n1_) * (n1_ + 1) / 2
                                    : static_cast<std::size_t>(n1_) * n2_;
  std::vector<double> T(std::max<std::size_t>(len, 1), 0.0);
  qm_diag_blocks_dense_copy(T.data(), s.get(), off_row, o1_.data(), n_, code, 0);
  // The factor goes on the separate copy T, so what M held before the build stays unscaled.
  for (std::size_t x = 0; x < len; ++x) M[x] += a * T[x];
}

void qm_open_sparse_builds::add_pair_result(double* M, qm_open_store& s, const int* off_row, int code, int paired,
                                            double a) const {
  const std::size_t len = code == 0 ? static_cast<std::size_t>(n1_) * (n1_ + 1) / 2
                                    : static_cast<std::size_t>(n1_) * n2_;
  std::vector<double> T(std::max<std::size_t>(len, 1), 0.0);
  // Unlike the atom blocks, pair blocks are gathered, not summed. T is complete on the master only
  // until the broadcast below.
  qm_sparse_gather_scatter(T.data(), s.get(), off_row, o1_.data(), sh_.p3.view(), code, paired, 0);
  message_long(T.data(), static_cast<std::int64_t>(len), MSG_DOUBLE, 0, 'b');
  for (std::size_t x = 0; x < len; ++x) M[x] += a * T[x];
}

// Only the atom-diagonal blocks of the density enter, and the result has the same shape, so both
// fit in per-atom stores.
void qm_open_sparse_builds::coulomb(double* F, const double* dD) const {
  atom_operand(dD);
  j_at_.zero();
  if (direct_)
    qm_sparse_fock_coulomb_direct(j_at_.get(), d_at_.cget(), coords_, z_, q_, sh_.p3.cols.data(), sh_.p3.rows.data(),
                                  nb_.cols.data(), nb_.rows.data(), 0, n_);
  else
    qm_sparse_fock_coulomb(j_at_.get(), d_at_.cget(), t1_.cget(), o1_.data(), nullptr, sh_.p3.cols.data(),
                           sh_.p3.rows.data(), 0, n_);
  add_atom_result(F, j_at_, o1_.data(), 0, 1.0);
}

void qm_open_sparse_builds::exchange(double* F, const double* P, double k) const {
  pair_operand(P);
  k_1_.zero();
  // Operand, result and tensors are all laid out over P3, so the stored kernel takes this one
  // pattern three times.
  const qm_sparse_pattern sp{sh_.p3.cols.data(), sh_.p3.rows.data()};
  if (direct_)
    qm_sparse_fock_exchange_direct(k_1_.get(), d_p_.cget(), coords_, z_, q_, sp.cols, sp.rows, nb_.cols.data(),
                                   nb_.rows.data(), 0, n_);
  else
    qm_sparse_fock_exchange(k_1_.get(), d_p_.cget(), t1_.cget(), o1_.data(), nullptr, sp, sp, sp, 0, n_);
  add_pair_result(F, k_1_, o1_.data(), 0, 0, k);
}

void qm_open_sparse_builds::pair_diagonal(double* G, const double* D) const {
  atom_operand(D);
  j_at_.zero();
  if (direct_) qm_sparse_diag_coupling_direct(j_at_.get(), d_at_.cget(), coords_, z_, q_, sh_.p3.view());
  else qm_sparse_diag_coupling(j_at_.get(), d_at_.cget(), x1_.cget(), o1_.data(), sh_.p3.view());
  add_atom_result(G, j_at_, o1_.data(), 0, 1.0);
}

// k_1_ is shared with exchange and is cleared first; k enters only when the result is added.
void qm_open_sparse_builds::pair_hadamard(double* G, const double* D, double k) const {
  pair_operand(D);
  k_1_.zero();
  if (direct_) qm_sparse_hadamard_add_direct(k_1_.get(), d_p_.cget(), coords_, z_, q_, sh_.p3.view());
  else qm_sparse_hadamard_add(k_1_.get(), d_p_.cget(), x1_.cget(), o1_.data(), sh_.p3.view(), sh_.p3.view());
  add_pair_result(G, k_1_, o1_.data(), 0, 0, k);
}

// Needs a second set, or j_12_ has no layout. The kernels' mode tells the direction: 0 stays
// within the first set, 1 takes a first-set density to a mixed result, and -1 takes a mixed
// density back to a first-set result.
void qm_open_sparse_builds::coulomb_mixed(double* Y, const double* dD) const {
  atom_operand(dD);
  j_12_.zero();
  if (direct_)
    qm_sparse_fock_coulomb_direct(j_12_.get(), d_at_.cget(), coords_, z_, q_, sh_.p3.cols.data(), sh_.p3.rows.data(),
                                  nullptr, nullptr, 1, n_);
  else
    qm_sparse_fock_coulomb(j_12_.get(), d_at_.cget(), t12_.cget(), o1_.data(), o2_.data(), sh_.p3.cols.data(),
                           sh_.p3.rows.data(), 1, n_);
  add_atom_result(Y, j_12_, o2_.data(), 1, 1.0);
}

void qm_open_sparse_builds::exchange_mixed(double* Y, const double* P, double k) const {
  pair_operand(P);
  k_12_.zero();
  const qm_sparse_pattern sp{sh_.p3.cols.data(), sh_.p3.rows.data()};
  if (direct_)
    qm_sparse_fock_exchange_direct(k_12_.get(), d_p_.cget(), coords_, z_, q_, sp.cols, sp.rows, nullptr, nullptr, 1,
                                   n_);
  else
    qm_sparse_fock_exchange(k_12_.get(), d_p_.cget(), t12_.cget(), o1_.data(), o2_.data(), sp, sp, sp, 1, n_);
  // A diagonal entry's block is whole in its first part; its mirror slot
  // covers the same elements and takes the same values.
  for (int i = 0; i < n_; ++i)
    for (int e = sh_.p3.rows[i]; e < sh_.p3.rows[i + 1]; ++e)
      if (sh_.p3.cols[e] == i) {
        // With 4 first-set and 1 second-set functions len is 4, and elements 0 to 3 of the entry
        // are repeated in 4 to 7.
        const std::int64_t len = static_cast<std::int64_t>(o1_[i + 1] - o1_[i]) * (o2_[i + 1] - o2_[i]);
        std::copy(k_12_.ptr[e], k_12_.ptr[e] + len, k_12_.ptr[e] + len);
      }
  add_pair_result(Y, k_12_, o2_.data(), 1, 1, k);
}

// Mode -1 reads the same cross tensors as coulomb_mixed in the opposite direction. The result is
// added with factor 1, so any weight must already be in X.
void qm_open_sparse_builds::coulomb_from_cross(double* F, const double* X) const {
  qm_diag_blocks_dense_copy(const_cast<double*>(X), w_at_.get(), o2_.data(), o1_.data(), n_, 1, 1);
  j_at_.zero();
  if (direct_)
    qm_sparse_fock_coulomb_direct(j_at_.get(), w_at_.cget(), coords_, z_, q_, sh_.p3.cols.data(), sh_.p3.rows.data(),
                                  nullptr, nullptr, -1, n_);
  else
    qm_sparse_fock_coulomb(j_at_.get(), w_at_.cget(), t12_.cget(), o1_.data(), o2_.data(), sh_.p3.cols.data(),
                           sh_.p3.rows.data(), -1, n_);
  add_atom_result(F, j_at_, o1_.data(), 0, 1.0);
}

void qm_open_sparse_builds::exchange_from_cross(double* F, const double* X, double k) const {
  qm_sparse_gather_scatter(const_cast<double*>(X), w_p_.get(), o2_.data(), o1_.data(), sh_.p3.view(), 1, 1, 1);
  k_1_.zero();
  const qm_sparse_pattern sp{sh_.p3.cols.data(), sh_.p3.rows.data()};
  if (direct_)
    qm_sparse_fock_exchange_direct(k_1_.get(), w_p_.cget(), coords_, z_, q_, sp.cols, sp.rows, nullptr, nullptr, -1,
                                   n_);
  else
    qm_sparse_fock_exchange(k_1_.get(), w_p_.cget(), t12_.cget(), o1_.data(), o2_.data(), sp, sp, sp, -1, n_);
  add_pair_result(F, k_1_, o1_.data(), 0, 0, k);
}

void qm_open_sparse_builds::add_gradient(double* grad, const double* dD, const double* D, const double* Ds,
                                         const double* W, const double* Ws) const {
  // The derivative tensors are formed entry by entry in both modes; the
  // two-particle densities come from the operand blocks.
  const bool cross = n2_ > 0 && W;
  // One argument record serves all the kernels below. Blocks, cross and mode carry over from stage
  // to stage, so moving a step can hand a kernel the operands of another.
  qm_grad_2e_sparse_args a;
  a.gradient = grad;
  a.pos = coords_;
  a.z = z_;
  a.q = q_;
  a.pair_cols = sh_.p3.cols.data();
  a.pair_start = sh_.p3.rows.data();
  a.nbr_cols = nb_.cols.data();
  a.nbr_start = nb_.rows.data();
  a.natoms = n_;
  a.mode = 0;
  atom_operand(dD);
  a.blocks = d_at_.cget();
  qm_grad_2e_sparse_coulomb(a);
  // The fold's cross tensor: the Coulomb weights of dD and W's
  // atom-diagonal blocks and the exchange weights of each spin density's
  // pair blocks with its cross blocks gathered per pair, then one walk over
  // the pairs' cross tensors.
  qm_open_store weights;
  if (cross) {
    weights.lay_out_tensors(z_, q_, sh_.p3, 1);
    qm_diag_blocks_dense_copy(const_cast<double*>(W), w_at_.get(), o2_.data(), o1_.data(), n_, 1, 1);
    // The blocks field still names the atom blocks of dD from the Coulomb step; the weights need
    // them together with those of W.
    a.cross = w_at_.cget();
    a.mode = 1;
    qm_grad_2e_sparse_cross_coulomb_weights(weights.get(), a);
  }
  // Off-atom blocks of dD are those of D: the pair coupling's squares
  // (which skip the diagonal entries) take them too.
  const int* cols = sh_.p3.cols.data();
  const int* rows = sh_.p3.rows.data();
  // Each row pairs a density with its mixed blocks. A null Ds skips the second round, while Ds
  // without Ws still adds its first-set terms.
  const double* spin[2][2] = {{dD, W}, {Ds, Ws}};
  for (const auto& [P, X] : spin) {
    if (!P) continue;
    pair_operand(P);
    a.blocks = d_p_.cget();
    a.mode = 0;
    qm_grad_2e_sparse_exchange(a, -0.5);
    qm_pair_coupling_grad_squared(grad, d_p_.cget(), coords_, z_, q_, cols, -0.5, rows, n_);
    if (!cross || !X) continue;
    qm_sparse_gather_scatter(const_cast<double*>(X), w_p_.get(), o2_.data(), o1_.data(), sh_.p3.view(), 1, 1, 1);
    a.cross = w_p_.cget();
    a.mode = 1;
    qm_grad_2e_sparse_cross_exchange_weights(weights.get(), a, -0.5);
  }
  if (cross) {
    a.blocks = weights.cget();
    // The weights already contain the mixed densities, so no separate cross operand is passed.
    a.cross = nullptr;
    a.mode = 1;
    qm_grad_2e_sparse_stored(a, 1);
  }
  // D may replace dD in d_at_ only now, because the Coulomb terms and the cross weights read dD
  // from that store.
  atom_operand(D);
  qm_pair_coupling_grad_populations(grad, d_at_.cget(), coords_, z_, q_, cols, rows, n_);
}

void qm_open_sparse_builds::add_core_gradient(double* grad, const double* D, const double* W) const {
  pair_operand(D);
  qm_1e_sparse_args a;
  a.gradient = grad;
  a.blocks = d_p_.cget();
  a.pos = coords_;
  a.z = z_;
  a.q = q_;
  a.cols = sh_.p3.cols.data();
  a.rowptr = sh_.p3.rows.data();
  a.natoms = n_;
  qm_one_electron_grad_pairs(a, 0);
  // This has to run while the record still names P3, before the mixed part below switches it to
  // P2.
  qm_reference_gradient_share(grad, coords_, z_, q_, n_, a.cols, a.rowptr, 0);
  if (n2_ < 1 || !W) return;
  // The mixed core block over the whole neighbour rows of this process's
  // atoms (both orientations of a pair): its pair elements and the on-site
  // terms of the neighbours, each weighted by 2 W.
  qm_open_store w;
  // Whole neighbour rows list the two orientations of a pair as separate entries, so the layout is
  // unpaired here.
  w.lay_out(o2_.data(), o1_.data(), sh_.p2, 0);
  qm_sparse_gather_scatter(const_cast<double*>(W), w.get(), o2_.data(), o1_.data(), sh_.p2.view(), 1, 0, 1);
  for (double& v : w.data) v *= 2.0;
  a.blocks = w.cget();
  a.cols = sh_.p2.cols.data();
  a.rowptr = sh_.p2.rows.data();
  a.nbr_cols = nb_.cols.data();
  a.nbr_rowptr = nb_.rows.data();
  qm_one_electron_grad_pairs(a, 1);
  qm_one_electron_grad_onsite(a, 1);
}

// Bit 1 of what selects the core and nuclear terms, bit 2 the two-electron terms, and 3 takes
// both.
void qm_open_sparse_gradient(const qm_open_model& m, const qm_open_sparse_builds& b, const double* D,
                             const double* Ds, double* grad, const double* W, const double* Ws, int what) {
  const int n = m.k.n;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2, len = 3 * static_cast<std::size_t>(m.natoms);
  if ((what & 3) && m.k.n2 > 0 && (!W || (m.k.open && !Ws))) {
    // Every process holds the same arguments and takes this branch.
    if (run_state.master) {
      std::printf("\n QM_N3: the gradient with a second set needs its mixed density blocks\n");
      std::fflush(stdout);
    }
    run_stop_all();
  }
  // The shares collect in a zeroed g, so that the sum over the processes covers the new terms
  // only; grad is touched on the master alone.
  std::vector<double> g(len, 0.0);
  if (what & 1) b.add_core_gradient(g.data(), D, m.k.n2 > 0 ? W : nullptr);
  if (what & 2) {
    std::vector<double> dD(D, D + np);
    // Row i of the packed triangle ends with its diagonal at i(i+1)/2 + i, so i = 2 is element 5.
    // The copy leaves D intact for the population terms.
    for (int i = 0; i < n; ++i) dD[static_cast<std::size_t>(i) * (i + 1) / 2 + i] -= m.ref[static_cast<std::size_t>(i)];
    b.add_gradient(g.data(), dD.data(), D, Ds, m.k.n2 > 0 ? W : nullptr, m.k.n2 > 0 ? Ws : nullptr);
  }
  message_long(g.data(), static_cast<std::int64_t>(len), MSG_DOUBLE, 0, '+');
  // The master's nuclear terms while the others wait: its stops end every process.
  run_master_only([&] {
    if (what & 1) qm_open_nuclear_gradient(m, D, Ds, grad, 1 | 8, W, Ws);
    for (std::size_t x = 0; x < len; ++x) grad[x] += g[x];
  });
}

} // namespace talvero

// Distributed two-electron builds of the QM model's open-shell SCF: the
// terms live in blocks over this process's share P3 of all atom pairs
// j <= i (pair tensors of the first and cross sets and the pair coupling
// blocks, stored once or, in direct mode, computed entry by entry at every
// build). A build takes the whole dense operand on every process, fills
// the per-pair or per-atom operand blocks, runs the sparse kernels over the
// share, sums the atom-diagonal results over the processes and gathers the
// pair results on the master, which broadcasts the dense result. Only the
// sub-blocks that the sparse forms hold take part: the one-centre tensors
// with the field terms of each atom's neighbours, [AA|BB] and the cross
// [A1A1|B1B2]; the hybrid [AA|AB] sub-blocks of the dense tensor are left
// out.
#pragma once

#include "models/qm_open/qm_open_model.hpp"
#include "models/qm_open/qm_open_stores.hpp"
#include "models/qm_scf/qm_core_orbital.hpp"

namespace talvero {

class qm_open_sparse_builds final : public qm_two_electron_builds {
public:
  // Collective: patterns, layouts and, with direct == 0, the stored terms.
  qm_open_sparse_builds(const double* coords, const int* z, const qmdata_rec* q, int natoms, int direct);
  void coulomb(double* F, const double* dD) const override;
  void exchange(double* F, const double* P, double k) const override;
  void pair_diagonal(double* G, const double* D) const override;
  void pair_hadamard(double* G, const double* D, double k) const override;
  void coulomb_mixed(double* Y, const double* dD) const override;
  void exchange_mixed(double* Y, const double* P, double k) const override;
  void coulomb_from_cross(double* F, const double* X) const override;
  void exchange_from_cross(double* F, const double* X, double k) const override;
  // This process's share of the two-electron gradient (3 natoms, added
  // to): the first-set tensors' Coulomb and exchange (factor -1/2) terms of
  // the difference density dD and the exchange terms of the spin density Ds
  // (null for none), the pair coupling's population terms of the full
  // density D and its -1/2 squares of D and Ds; with a second set and the
  // fold's mixed density blocks W (N2 x N1 as the builds take them) the
  // cross tensor's terms of 2 <W, J_12(dD) - K_12(dD)/2> and, with Ds, of
  // 2 <Ws, -K_12(Ds)/2> (W null: none). Collective (the operand scatters);
  // the sum over the processes is the whole gradient.
  void add_gradient(double* grad, const double* dD, const double* D, const double* Ds, const double* W = nullptr,
                    const double* Ws = nullptr) const;
  // This process's share of the reference energy's pair and environment
  // terms and of the first-set two-centre core terms of the gradient at the
  // density D (added to grad); with a second set and the fold's mixed
  // density blocks W (null: none) also of the mixed core block's pair and
  // neighbour on-site terms. Collective.
  void add_core_gradient(double* grad, const double* D, const double* W = nullptr) const;
  int first_size() const { return n1_; }
  int second_size() const { return n2_; }
  const qm_open_shares& shares() const { return sh_; }

private:
  const double* coords_;
  const int* z_;
  const qmdata_rec* q_;
  int n_ = 0, n1_ = 0, n2_ = 0, direct_ = 0;
  std::vector<int> o1_, o2_;
  qm_open_pattern nb_;
  qm_open_shares sh_;
  // Stored terms and work blocks (mutable: the builds reuse them).
  mutable qm_open_store t1_, t12_, x1_, d_at_, d_p_, w_at_, w_p_, j_at_, j_12_, k_1_, k_12_;
  void pair_operand(const double* P) const;
  void atom_operand(const double* P) const;
  // Sums an atom-diagonal store over the processes onto every process and
  // adds it, times a, to the dense M (code 0 packed, 1 mixed).
  void add_atom_result(double* M, qm_open_store& s, const int* off_row, int code, double a) const;
  // Gathers a pair store on the master, broadcasts it and adds a times it
  // to the dense M.
  void add_pair_result(double* M, qm_open_store& s, const int* off_row, int code, int paired, double a) const;
};

// The nuclear gradient of qm_open_nuclear_gradient (what 1, 2 or 3 as
// there) with the reference pair and environment terms, the first-set core
// pair terms, the mixed core block's terms and the two-electron terms of
// both sets (the cross tensor included) over the processes' shares of the
// pairs, summed onto the master's grad; the field, reference three-body
// and three-centre core terms run on the master. Collective: D (and Ds, or
// null without a spin density) and W, Ws as qm_open_build leaves them with
// the distributed builds, on every process; with a second set a missing W
// (or, in the open cases, Ws) stops every process with a message.
void qm_open_sparse_gradient(const qm_open_model& m, const qm_open_sparse_builds& b, const double* D,
                             const double* Ds, double* grad, const double* W, const double* Ws, int what);

} // namespace talvero

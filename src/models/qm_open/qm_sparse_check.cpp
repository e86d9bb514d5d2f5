// Sparse-build consistency check of the QM model.
#include "models/qm_open/qm_sparse_check.hpp"

#include "models/qm_open/qm_open_stores.hpp"

#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_pair_tensor_store.hpp"
#include "models/qm_large/qm_partition_atoms.hpp"
#include "models/qm_large/qm_pattern_algebra.hpp"
#include "models/qm_large/qm_sparse_exchange.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_model/qm_sparse_blocks.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_scf/qm_atom_charges.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_denominator_terms.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"
#include "models/qm_scf/qm_shell_levels.hpp"
#include "models/qm_scf/qm_sparse_coupling.hpp"
#include "models/qm_scf/qm_sparse_fock.hpp"
#include "molecule/bonds_neighbours.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {
namespace qm_sparse_check_impl {

using i64 = std::int64_t;
using check_vec = std::vector<double>;

using check_pattern = qm_open_pattern;
using check_store = qm_open_store;

// Sizes and offsets shared by the whole check. An offset array holds n + 1 running starts, so atom
// i owns functions off[i] to off[i + 1] - 1 and the last element is the size of the set. na and nb
// count the occupied orbitals of the two spins.
struct check_layout {
  int n = 0, n1 = 0, n2 = 0, n3 = 0, nel = 0, na = 0, nb = 0;
  std::vector<int> off1, off2, off3, s;  // s: the combined block starts (2 n + 1)
};

// Function sets, electron counts and the occupied-orbital numbers.
check_layout check_counts(const int* z, const qmdata_rec* q, int n, int charge, int mult) {
  check_layout L;
  L.n = n;
  L.off1.assign(static_cast<std::size_t>(n) + 1, 0);
  L.off2 = L.off1;
  L.off3 = L.off1;
  L.s.assign(2 * static_cast<std::size_t>(n) + 1, 0);
  qm_function_layout f;
  f.off1 = L.off1.data();
  f.off2 = L.off2.data();
  f.off3 = L.off3.data();
  f.nel = &L.nel;
  qm_function_offsets(f, z, q, n);
  // A second pass with only off1 set fills s, which has room for 2 n + 1 starts instead of n + 1.
  // The dense builds index their matrices and tensors through s, the sparse ones through off1 and
  // off2.
  qm_function_layout c;
  c.off1 = L.s.data();
  qm_function_offsets(c, z, q, n);
  L.n1 = L.off1[static_cast<std::size_t>(n)];
  L.n2 = L.off2[static_cast<std::size_t>(n)];
  L.n3 = L.off3[static_cast<std::size_t>(n)];
  const int ne = L.nel - charge;
  // The spins share ne electrons with mult - 1 more in the first. For ne = 10 and mult = 3, nb =
  // (10 - 3 + 1) / 2 = 4 and na = 4 + 3 - 1 = 6, which add up to 10 again.
  L.nb = (ne - mult + 1) / 2;
  L.na = L.nb + mult - 1;
  // The orbital counts index the eigenvectors: they must fit the set.
  if (ne < 0 || L.nb < 0 || L.na > L.n1) {
    if (run_state.master) {
      std::printf("\n QM model: charge %d and multiplicity %d do not fit %d model electrons in %d functions\n", charge,
                  mult, L.nel, L.n1);
      // Flushed before the stop, so that the message is not lost in the output buffer when the
      // processes end.
      std::fflush(stdout);
    }
    run_stop_all();
  }
  return L;
}

// Largest absolute elementwise difference. The buffer keeps at least one element, so an empty set
// (count 0) still passes a valid pointer.
double max_difference(const double* a, const double* b, i64 count) {
  check_vec d(static_cast<std::size_t>(std::max<i64>(count, 1)), 0.0);
  for (i64 k = 0; k < count; ++k) d[static_cast<std::size_t>(k)] = a[k] - b[k];
  return vec_max_abs(d.data(), count);
}

void print_max(double v) {
  std::printf("max=%7.1e\n", v);
  std::fflush(stdout);
}

// The stores of the check and their sizes.
struct check_stores {
  // h11, h12 and h13 follow the one-electron shares; t1, t12, x1, dP, k1 and k12 hold only this
  // process's P3 pairs. Dd, Jd and J12d have a block for every atom on every process: Dd is
  // broadcast, while Jd and J12d are partial until they are summed over the processes.
  check_store h11, h12, h13, t1, t12, x1, dP, k1, k12, Dd, Jd, J12d;
};

// Must run before any build, because the builds write through the block pointers set here. The
// offsets passed first give the rows of a block, the second ones its columns.
void lay_out_stores(check_stores& st, const check_layout& L, const qm_open_shares& sh, const int* z,
                    const qmdata_rec* q) {
  const int* o1 = L.off1.data();
  const int* o2 = L.off2.data();
  const int* o3 = L.off3.data();
  st.h11.lay_out(o1, o1, sh.p1, 0);
  // Entry (i, b) of a one-electron store: b's functions as rows, i's
  // first set as columns.
  st.h12.lay_out(o2, o1, sh.p2, 0);
  st.h13.lay_out(o3, o1, sh.p2, 0);
  st.t1.lay_out_tensors(z, q, sh.p3, 0);
  st.t12.lay_out_tensors(z, q, sh.p3, 1);
  st.x1.lay_out(o1, o1, sh.p3, 0);
  st.dP.lay_out(o1, o1, sh.p3, 0);
  st.k1.lay_out(o1, o1, sh.p3, 0);
  // Across two different sets the blocks (i, j) and (j, i) are not transposes of each other, so an
  // entry holds two parts; compare_exchange writes to the second one behind the first.
  st.k12.lay_out(o2, o1, sh.p3, 1);
  st.Dd.lay_out_diag(o1, o1, L.n);
  st.Jd.lay_out_diag(o1, o1, L.n);
  st.J12d.lay_out_diag(o2, o1, L.n);
  // Sizes on this process. ND is read from k1 but holds for x1 and dP too, which are laid out
  // alike; the first Nd value likewise covers both Dd and Jd.
  std::printf("NH=%d,%d NU=%d NR=%d,%d ND=%d Nd=%d,%d\n", static_cast<int>(st.h11.size), static_cast<int>(st.h12.size),
              static_cast<int>(st.h13.size), static_cast<int>(st.t1.size), static_cast<int>(st.t12.size),
              static_cast<int>(st.k1.size), static_cast<int>(st.Dd.size), static_cast<int>(st.J12d.size));
  std::fflush(stdout);
}

// The one-electron stores: h_11 over P1, h_13 and h_12 over P2, with the
// neighbours' field in the own blocks of h_11 and h_12.
void build_core_stores(check_stores& st, const qm_open_shares& sh, const check_pattern& nb, const double* coords,
                       const int* z, const qmdata_rec* q, int n) {
  // The blocks are built first, since the neighbours' field is then added into them. The integer
  // before n selects the partner set: 0 the first, 1 the second, -1 the third.
  qm_build_pair_1e_blocks(st.h11.get(), coords, z, q, sh.p1.cols.data(), sh.p1.rows.data(), 0, n);
  qm_add_neighbour_onsite(st.h11.get(), coords, z, q, sh.p1.cols.data(), sh.p1.rows.data(), nb.cols.data(),
                          nb.rows.data(), 0, n);
  qm_build_pair_1e_blocks(st.h13.get(), coords, z, q, sh.p2.cols.data(), sh.p2.rows.data(), -1, n);
  qm_build_pair_1e_blocks(st.h12.get(), coords, z, q, sh.p2.cols.data(), sh.p2.rows.data(), 1, n);
  qm_add_neighbour_onsite(st.h12.get(), coords, z, q, sh.p2.cols.data(), sh.p2.rows.data(), nb.cols.data(),
                          nb.rows.data(), 1, n);
}

// Adds to the master's packed H the chain through the third set,
// (W U)^T U without its atom-diagonal blocks, U the gathered N3 x N1 h_13
// (column-major) and W the per-shell weights of the third-set functions.
void add_third_set_chain(check_vec& H, check_stores& st, const check_layout& L, const qm_open_shares& sh,
                         const int* z, const qmdata_rec* q) {
  // L.n3 is the same on all processes, so they all leave here together and none waits in the
  // gather below.
  if (L.n3 == 0) return;
  const bool master = run_state.master != 0;
  const int n1 = L.n1, n3 = L.n3;
  const std::size_t m1 = static_cast<std::size_t>(n1) * (n1 + 1) / 2;
  // Only the master holds the dense matrices; the others pass empty buffers but still take part in
  // the calls. C is packed: n1 = 4 gives m1 = 4 * 5 / 2 = 10 elements.
  check_vec U(master ? static_cast<std::size_t>(n3) * n1 : 0, 0.0), WU = U, C(master ? m1 : 0, 0.0);
  qm_sparse_gather_scatter(U.data(), st.h13.get(), L.off3.data(), L.off1.data(), sh.p2.view(), 1, 0, 0);
  if (master) {
    check_vec w(static_cast<std::size_t>(n3), 0.0);
    qm_third_set_vector(w.data(), z, q, L.n);
    for (int c = 0; c < n1; ++c)
      for (int r = 0; r < n3; ++r) {
        // Column-major with n3 rows: for n3 = 5, element r = 3 of column c = 2 sits at 2 * 5 + 3 =
        // 13. Each row of U is scaled by the weight of its third-set function.
        const std::size_t k = static_cast<std::size_t>(c) * n3 + r;
        WU[k] = w[static_cast<std::size_t>(r)] * U[k];
      }
  }
  // With W diagonal the product U^T W U is symmetric, so the packed triangle holds all of it.
  mat_mult(WU.data(), U.data(), C.data(), n1, n3, n1, 1.0, 0.0, -1, 1, 0);
  if (!master) return;
  // Cleared before the sum, so that the chain changes only blocks between different atoms and
  // leaves the one-atom blocks of H as gathered.
  qm_zero_atom_diag_blocks(C.data(), L.off1.data(), L.n);
  for (std::size_t k = 0; k < m1; ++k) H[k] += C[k];
}

// Trial density on the master (packed, reference occupations taken off
// the diagonal) from the eigenvectors of the gathered one-electron matrix;
// its atom-diagonal blocks in Dd on every process.
check_vec trial_density(check_stores& st, const check_layout& L, const qm_open_shares& sh, const check_vec& o,
                        const int* z, const qmdata_rec* q) {
  const bool master = run_state.master != 0;
  const int n1 = L.n1;
  const std::size_t m1 = static_cast<std::size_t>(n1) * (n1 + 1) / 2;
  check_vec H(master ? m1 : 0), V(master ? static_cast<std::size_t>(n1) * n1 : 0), w(master ? n1 : 0);
  check_vec D(master ? m1 : 0, 0.0);
  // H must be complete, chain included, before the eigenvectors are taken from it.
  qm_sparse_gather_scatter(H.data(), st.h11.get(), L.off1.data(), L.off1.data(), sh.p1.view(), 0, 0, 0);
  add_third_set_chain(H, st, L, sh, z, q);
  check_vec U12(master ? static_cast<std::size_t>(L.n2) * n1 : 0, 0.0);
  qm_sparse_gather_scatter(U12.data(), st.h12.get(), L.off2.data(), L.off1.data(), sh.p2.view(), 1, 0, 0);
  eig_sym_mpi(H.data(), V.data(), w.data(), n1);
  // The first product overwrites D, the second adds to it. With na = 6 and nb = 4, the first four
  // columns of V count twice and the next two once. Without occupied orbitals D keeps its zeros.
  if (L.na > 0) mat_mult(V.data(), V.data(), D.data(), n1, L.na, n1, 1.0, 0.0, 1, -1, 0);
  if (L.nb > 0) mat_mult(V.data(), V.data(), D.data(), n1, L.nb, n1, 1.0, 1.0, 1, -1, 0);
  if (master) {
    // D becomes the deviation from the reference occupations; the sparse and dense builds both
    // take it in this form, so it must be done before the blocks are copied to Dd.
    mat_add_diag_vec(D.data(), o.data(), 0, n1, 0, -1.0);
    qm_diag_blocks_dense_copy(D.data(), st.Dd.get(), L.off1.data(), L.off1.data(), L.n, 0, 1);
  }
  // Every process needs the density blocks of all atoms, because its pairs may couple any two of
  // them.
  message_long(st.Dd.data.data(), st.Dd.size, MSG_DOUBLE, 0, 'b');
  return D;
}

// The dense counterparts on the master: block tensors and pair coupling.
struct check_dense {
  // One array holds two tensors back to back: the first-set part, then the cross-set part starting
  // at element first. With sizes 100 and 40, first is 100. K is the packed n1 x n1 pair coupling.
  check_vec tensor, K;
  i64 first = 0;
};

// Called on the master alone; elsewhere the structure stays empty and is not read.
check_dense dense_terms(const check_layout& L, const double* coords, const int* z, const qmdata_rec* q) {
  check_dense d;
  i64 size1 = 0, size2 = 0;
  qm_block_tensor_sizes(&size1, &size2, L.s.data(), L.n, 1);
  d.tensor.assign(static_cast<std::size_t>(std::max<i64>(size1 + size2, 1)), 0.0);
  qm_build_block_tensors(d.tensor.data(), coords, z, q, L.n, 1, 1);
  d.first = size1;
  d.K.assign(static_cast<std::size_t>(L.n1) * (L.n1 + 1) / 2, 0.0);
  qm_pair_coupling_matrix(d.K.data(), coords, z, q, L.n);
  return d;
}

// Coulomb-type comparisons: the sparse builds summed over the processes
// against the dense builds; three lines on the master.
void compare_coulomb(check_stores& st, const check_layout& L, const qm_open_shares& sh, const check_vec& D,
                     check_vec& o, const check_dense* dense) {
  const int n = L.n, n1 = L.n1, n2 = L.n2;
  const int* o1 = L.off1.data();
  const qm_pair_pattern p3 = sh.p3.view();
  // The two builds below accumulate into Jd, each process adding the terms of its own pairs, so
  // the store starts from zero and is summed over the processes only after both.
  st.Jd.zero();
  qm_sparse_fock_coulomb(st.Jd.get(), st.Dd.cget(), st.t1.cget(), o1, nullptr, sh.p3.cols.data(), sh.p3.rows.data(),
                         0, n);
  qm_sparse_diag_coupling(st.Jd.get(), st.Dd.cget(), st.x1.cget(), o1, p3);
  message_long(st.Jd.data.data(), st.Jd.size, MSG_DOUBLE, 0, '+');
  message(o.data(), n1, MSG_DOUBLE, 0, 'b');
  check_vec y(static_cast<std::size_t>(std::max(n1, 1)), 0.0);
  // The reference occupations are tested apart from D, which has them subtracted. y is also a
  // partial result until the sum.
  qm_sparse_offdiag_matvec(y.data(), o.data(), st.x1.cget(), o1, p3);
  message(y.data(), n1, MSG_DOUBLE, 0, '+');
  st.J12d.zero();
  qm_sparse_fock_coulomb(st.J12d.get(), st.Dd.cget(), st.t12.cget(), o1, L.off2.data(), sh.p3.cols.data(),
                         sh.p3.rows.data(), 1, n);
  message_long(st.J12d.data.data(), st.J12d.size, MSG_DOUBLE, 0, '+');
  // The last collective call is done, so the other processes can leave; only the master has dense
  // terms to compare with.
  if (!dense) return;
  const i64 m1 = static_cast<i64>(n1) * (n1 + 1) / 2, m12 = static_cast<i64>(n1) * n2;
  // 1. J_d against J(D) + K diag(D) on the diagonal.
  check_vec Js(static_cast<std::size_t>(m1), 0.0), Jw(static_cast<std::size_t>(m1), 0.0);
  qm_diag_blocks_dense_copy(Js.data(), st.Jd.get(), o1, o1, n, 0, 0);
  qm_fock_coulomb_blocks(Jw.data(), D.data(), dense->tensor.data(), L.s.data(), n);
  qm_packed_diag_matvec_add(Jw.data(), D.data(), dense->K.data(), n1);
  print_max(max_difference(Js.data(), Jw.data(), m1));
  // 2. y against K o.
  check_vec Z(static_cast<std::size_t>(m1), 0.0), Od(static_cast<std::size_t>(m1), 0.0),
      Ko(static_cast<std::size_t>(std::max(n1, 1)), 0.0);
  // The dense routine takes its vector from the diagonal of a packed matrix and adds the product
  // to another diagonal. So o is placed on the diagonal of an empty Od, and K o is read back from
  // that of Z.
  mat_add_diag_vec(Od.data(), o.data(), 0, n1, 0, 1.0);
  qm_packed_diag_matvec_add(Z.data(), Od.data(), dense->K.data(), n1);
  mat_get_diag(Z.data(), Ko.data(), 0, n1, 0);
  print_max(max_difference(y.data(), Ko.data(), n1));
  // 3. J12_d against the cross-set Coulomb build (N2 x N1, column-major).
  check_vec Xs(static_cast<std::size_t>(std::max<i64>(m12, 1)), 0.0), Xw = Xs;
  qm_diag_blocks_dense_copy(Xs.data(), st.J12d.get(), L.off2.data(), o1, n, 1, 0);
  // Skipping first elements reaches the cross-set part of the tensor.
  qm_fock_coulomb_mixed(Xw.data(), D.data(), dense->tensor.data() + dense->first, L.s.data(), n);
  print_max(max_difference(Xs.data(), Xw.data(), m12));
}

// Exchange-type comparisons: the sparse builds over this process's pairs,
// gathered, against the dense builds; two lines on the master.
void compare_exchange(check_stores& st, const check_layout& L, const qm_open_shares& sh, check_vec& D,
                      const check_dense* dense) {
  const int n = L.n, n1 = L.n1, n2 = L.n2;
  const int* o1 = L.off1.data();
  const int* o2 = L.off2.data();
  const qm_pair_pattern p3 = sh.p3.view();
  const qm_sparse_pattern sp{sh.p3.cols.data(), sh.p3.rows.data()};
  const i64 m1 = static_cast<i64>(n1) * (n1 + 1) / 2, m12 = static_cast<i64>(n1) * n2;
  // The last argument 1 turns the gather into a scatter: the master's D is the source, and each
  // process receives only the blocks of its own pairs.
  qm_sparse_gather_scatter(D.data(), st.dP.get(), o1, o1, p3, 0, 0, 1);
  st.k1.zero();
  qm_sparse_fock_exchange(st.k1.get(), st.dP.cget(), st.t1.cget(), o1, nullptr, sp, sp, sp, 0, n);
  // Adds the elementwise product of coupling and density on top of the exchange, matching the two
  // dense steps of comparison 4. It has to come before the gather of k_1.
  qm_sparse_hadamard_add(st.k1.get(), st.dP.cget(), st.x1.cget(), o1, p3, p3);
  check_vec Ks(dense ? static_cast<std::size_t>(m1) : 0, 0.0);
  qm_sparse_gather_scatter(Ks.data(), st.k1.get(), o1, o1, p3, 0, 0, 0);
  st.k12.zero();
  qm_sparse_fock_exchange(st.k12.get(), st.dP.cget(), st.t12.cget(), o1, o2, sp, sp, sp, 1, n);
  // A diagonal entry's block is whole in its first part; its mirror slot
  // covers the same elements, so it gets the same values.
  for (int i = 0; i < n; ++i)
    for (int e = sh.p3.rows[i]; e < sh.p3.rows[i + 1]; ++e)
      if (sh.p3.cols[e] == i) {
        // With 4 first-set and 5 second-set functions on the atom, len is 20 and elements 0 to 19
        // are copied to 20 to 39. This precedes the gather, which is given both parts of each
        // entry.
        const i64 len = static_cast<i64>(o1[i + 1] - o1[i]) * (o2[i + 1] - o2[i]);
        std::copy(st.k12.ptr[e], st.k12.ptr[e] + len, st.k12.ptr[e] + len);
      }
  check_vec Xs(dense ? static_cast<std::size_t>(std::max<i64>(m12, 1)) : 0, 0.0);
  qm_sparse_gather_scatter(Xs.data(), st.k12.get(), o2, o1, p3, 1, 1, 0);
  if (!dense) return;
  // 4. k_1 against K(D) + (pair coupling) o D.
  check_vec Kw(static_cast<std::size_t>(m1), 0.0);
  qm_fock_exchange(Kw.data(), D.data(), dense->tensor.data(), L.s.data(), n, 1.0);
  qm_packed_hadamard_axpy(Kw.data(), D.data(), dense->K.data(), n1, 1.0);
  print_max(max_difference(Ks.data(), Kw.data(), m1));
  // 5. k_12 against the cross-set exchange build.
  check_vec Xw(static_cast<std::size_t>(std::max<i64>(m12, 1)), 0.0);
  qm_fock_exchange_mixed(Xw.data(), D.data(), dense->tensor.data() + dense->first, L.s.data(), n, 1.0);
  print_max(max_difference(Xs.data(), Xw.data(), m12));
}

} // namespace qm_sparse_check_impl
} // namespace

// Runs the sparse builds on a trial density and prints five largest deviations from the dense
// builds, three Coulomb-type and two exchange-type. Nothing is tested against a limit, so the
// reader judges the numbers. All processes must call it together, as it gathers, broadcasts and
// sums throughout.
void qm_check_sparse_builds(const double* coords, const int* z, const qmdata_rec* q, int n, int charge, int mult) {
  using namespace qm_sparse_check_impl;
  const bool master = run_state.master != 0;
  const check_layout L = check_counts(z, q, n, charge, mult);
  const check_pattern nb = qm_open_neighbour_lists(coords, z, q, n, 1);
  const qm_open_shares sh = qm_open_process_shares(coords, nb, n, 1);
  check_stores st;
  lay_out_stores(st, L, sh, z, q);
  timer_op("H", '0');
  timer_op("H", '-');
  build_core_stores(st, sh, nb, coords, z, q, n);
  timer_op("H", '+');
  timer_op("H", 'r');
  timer_op("R", '0');
  timer_op("R", '-');
  // t1 is given the neighbour lists, while t12 gets null pointers in their place. All three P3
  // stores must be filled before the comparisons, which only read them.
  qm_build_pair_2e_tensors(st.t1.get(), coords, z, q, sh.p3.cols.data(), sh.p3.rows.data(), nb.cols.data(),
                           nb.rows.data(), 0, n, 1);
  qm_build_pair_2e_tensors(st.t12.get(), coords, z, q, sh.p3.cols.data(), sh.p3.rows.data(), nullptr, nullptr, 1, n, 1);
  qm_build_pair_blocks(st.x1.get(), coords, z, q, sh.p3.cols.data(), sh.p3.rows.data(), n, 1);
  timer_op("R", '+');
  timer_op("R", 'r');
  // Filled on every process; the master subtracts it from the density, and the Coulomb comparison
  // multiplies it by the pair coupling.
  check_vec o(static_cast<std::size_t>(std::max(L.n1, 1)), 0.0);
  qm_reference_occupations(o.data(), z, q, n);
  check_vec D = trial_density(st, L, sh, o, z, q);
  check_dense dense;
  // The master's dense terms while the others wait: its stops end every
  // process.
  run_master_only([&] { dense = dense_terms(L, coords, z, q); });
  // The null pointer tells the other processes to join the collective steps and skip the
  // comparison. Coulomb runs first, using Dd from trial_density; the exchange part scatters the
  // same D itself.
  compare_coulomb(st, L, sh, D, o, master ? &dense : nullptr);
  compare_exchange(st, L, sh, D, master ? &dense : nullptr);
}

} // namespace talvero

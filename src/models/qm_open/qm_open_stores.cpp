/*
 * Builds atom patterns and lays out the block stores that follow them. Most steps run twice, first
 * with a null output to get the size and then again to fill the allocated arrays. The neighbour
 * lists come first, since two of the three shares are selected from them, and both pattern
 * builders must be called by all processes together.
 */
#include "models/qm_open/qm_open_stores.hpp"

#include "models/qm_kernels/qm_pair_tensor_store.hpp"
#include "models/qm_large/qm_partition_atoms.hpp"
#include "models/qm_large/qm_pattern_algebra.hpp"
#include "models/qm_large/qm_sparse_exchange.hpp"
#include "models/qm_scf/qm_atom_charges.hpp"
#include "molecule/bonds_neighbours.hpp"
#include "numeric/kernels/sorting.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>

namespace talvero {

using i64 = std::int64_t;

// The pointers refer into the store's own data, so a copied store would still point at the blocks
// of its source.
void qm_open_store::lay_out(const int* off1, const int* off2, const qm_open_pattern& p, int paired) {
  size = qm_block_layout(nullptr, off1, off2, p.view(), paired);
  data.assign(static_cast<std::size_t>(std::max<i64>(size, 1)), 0.0);
  ptr.assign(static_cast<std::size_t>(std::max(p.size(), 1)), nullptr);
  // The second layout call starts from the address in ptr[0], so it must be set first. An empty
  // pattern keeps one valid pointer to one zero.
  ptr[0] = data.data();
  if (p.size() > 0) qm_block_layout(ptr.data(), off1, off2, p.view(), paired);
}

void qm_open_store::lay_out_diag(const int* off1, const int* off2, int n) {
  ptr.assign(static_cast<std::size_t>(std::max(n, 1)), nullptr);
  size = qm_diag_block_layout(nullptr, off1, off2, n);
  data.assign(static_cast<std::size_t>(std::max<i64>(size, 1)), 0.0);
  ptr[0] = data.data();
  qm_diag_block_layout(ptr.data(), off1, off2, n);
}

void qm_open_store::lay_out_tensors(const int* z, const qmdata_rec* q, const qm_open_pattern& p, int mixed) {
  std::vector<i64> at(static_cast<std::size_t>(p.size()) + 1, 0);
  // Entries differ in size, so their starts are running sums: sizes 10 and 4 give 0, 10, 14, the
  // last being the total.
  for (int i = 0; i < p.n; ++i)
    for (int e = p.rows[i]; e < p.rows[i + 1]; ++e)
      at[static_cast<std::size_t>(e) + 1] = at[static_cast<std::size_t>(e)] + qm_pair_2e_entry_size(z, q, i, p.cols[e], mixed);
  size = at.back();
  data.assign(static_cast<std::size_t>(std::max<i64>(size, 1)), 0.0);
  ptr.assign(static_cast<std::size_t>(std::max(p.size(), 1)), data.data());
  for (int e = 0; e < p.size(); ++e) ptr[static_cast<std::size_t>(e)] = data.data() + at[static_cast<std::size_t>(e)];
}

// Clears the values only; layout and pointers stay valid for the next build.
void qm_open_store::zero() { std::fill(data.begin(), data.end(), 0.0); }

qm_open_pattern qm_open_neighbour_lists(const double* coords, const int* z, const qmdata_rec* q, int n, int print) {
  std::vector<double> radii(static_cast<std::size_t>(n), 0.0);
  // All processes hold the same atoms and so fail alike; only the master prints.
  if (qm_atom_param_lookup(radii.data(), z, q, n) < 0) {
    if (run_state.master) {
      std::printf("\n QM model: %s\n", qm_atom_radius_fault(z, q, n).c_str());
      std::fflush(stdout);
    }
    run_stop_all();
  }
  qm_open_pattern nb;
  nb.n = n;
  nb.rows.assign(static_cast<std::size_t>(n) + 1, 0);
  int count = 0;
  if (run_state.master) {
    count = mol_neighbour_list_pairs(nullptr, nb.rows.data(), coords, radii.data(), n);
    if (print) {
      std::printf("Nrr=%d\n", count);
      std::fflush(stdout);
    }
  }
  // The others need the count to size cols before the lists themselves arrive.
  message(&count, 1, MSG_INT, 0, 'b');
  nb.cols.assign(static_cast<std::size_t>(std::max(count, 1)), 0);
  if (run_state.master) {
    // The second pass fills the columns using the row starts left by the counting pass.
    mol_neighbour_list_pairs(nb.cols.data(), nb.rows.data(), coords, radii.data(), n);
    if (print) {
      qm_print_pattern_picture(nb.view(), n);
      std::fflush(stdout);
    }
  }
  message(nb.rows.data(), n + 1, MSG_INT, 0, 'b');
  message(nb.cols.data(), count, MSG_INT, 0, 'b');
  return nb;
}

namespace {

void print_share(const char* name, const qm_open_pattern& p, int width) {
  std::printf("%s=%d\n", name, p.size());
  qm_print_pattern_picture(p.view(), width);
  std::fflush(stdout);
}

} // namespace

qm_open_shares qm_open_process_shares(const double* coords, const qm_open_pattern& nb, int n, int print) {
  const int nproc = run_state.nproc, rank = run_state.rank;
  qm_open_shares s;
  s.owner.assign(static_cast<std::size_t>(n), 0);
  std::vector<double> centres(3 * static_cast<std::size_t>(nproc), 0.0);
  // The selections below compare these owners with the process's rank, so all processes must hold
  // the same assignment. The centres are not used afterwards.
  qm_anneal_centres_parallel(s.owner.data(), centres.data(), coords, n, nproc, 10000, 0.5, 0);
  if (print) {
    qm_open_pattern groups;
    groups.n = nproc;
    groups.cols.assign(static_cast<std::size_t>(std::max(n, 1)), 0);
    groups.rows.assign(static_cast<std::size_t>(nproc) + 1, 0);
    // Inverts the owner list into one row per process: owners 0, 1, 0, 1 give row starts 0, 2, 4.
    vec_group_by_key(groups.cols.data(), groups.rows.data(), s.owner.data(), n, nproc);
    if (run_state.master) {
      std::printf("krp:\n");
      qm_print_pattern_picture(groups.view(), n);
      std::fflush(stdout);
    }
  }
  // Counts first, then fills; the row starts from the first call are passed to the second.
  auto fill = [&](qm_open_pattern& p, auto select) {
    p.n = n;
    p.rows.assign(static_cast<std::size_t>(n) + 1, 0);
    const int m = select(static_cast<int*>(nullptr), p.rows.data());
    p.cols.assign(static_cast<std::size_t>(std::max(m, 1)), 0);
    select(p.cols.data(), p.rows.data());
  };
  for (int full = 0; full < 2; ++full)
    fill(full ? s.p2 : s.p1, [&](int* c, int* r) {
      return qm_select_balanced_entries(c, r, nb.view(), s.owner.data(), nproc, rank, full);
    });
  // All row starts are zero, so the fixed pattern has no entries and its null column pointer is
  // harmless. P3 is therefore drawn from all pairs, not just from neighbours.
  const std::vector<int> none(static_cast<std::size_t>(n) + 1, 0);
  const qm_pair_pattern fixed{nullptr, none.data(), n};
  fill(s.p3, [&](int* c, int* r) {
    return qm_select_far_pairs(c, r, s.owner.data(), fixed, nullptr, n, nproc, rank);
  });
  if (print) {
    print_share("nrri", s.p1, n);
    print_share("nrrj", s.p2, n);
    print_share("nrrv", s.p3, n);
  }
  return s;
}

} // namespace talvero

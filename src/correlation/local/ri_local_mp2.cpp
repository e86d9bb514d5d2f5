// Local RI-MP2: the fit records, the exchange estimates, the pair integrals
// over the domains and the driver with its pair iterations.
#include "correlation/local/ri_local_mp2.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "correlation/local/local_mp2_pairs.hpp"
#include "correlation/local/pao_pair_kernels.hpp"
#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/hf/hf_job.hpp"
#include "scf/local/local_three_index.hpp"
#include "scf/local/orbital_localization.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_data.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 pk(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

std::vector<double> read_shared_ri_local_mp2(const char* name, i64 n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  if (run_state.master && n > 0) rec_read(name, 0, v.data(), 8 * n);
  if (n > 0) message_long(v.data(), n, MSG_DOUBLE, 0, 'b');
  return v;
}

// Functions of the listed fit shells and their indices, in list order.
std::vector<int> shell_functions(const std::vector<int>& offB, const int* list, int n) {
  std::vector<int> f;
  for (int k = 0; k < n; ++k)
    for (int P = offB[list[k]]; P < offB[list[k] + 1]; ++P) f.push_back(P);
  return f;
}

// Dense rows x cols sub-matrix of the packed matrix over index lists.
void packed_sub_ri_local_mp2(const std::vector<double>& A, const std::vector<int>& r,
                const std::vector<int>& c, std::vector<double>& out) {
  out.resize(r.size() * c.size());
  for (std::size_t j = 0; j < c.size(); ++j)
    for (std::size_t i = 0; i < r.size(); ++i) out[i + r.size() * j] = A[pk(r[i], c[j])];
}


// Target and fit lists with their lengths of every orbital (each filled by
// its owner, then summed over the processes), the owning process of every
// orbital and its position among the owner's held orbitals.
struct lri_orbital_lists {
  std::vector<int> lt, ct, lb, cb, owner, local;
};

lri_orbital_lists lri_gather_orbital_lists(const lri_target_layout& T) {
  const int No = T.nocc, V = T.nt, nSf = T.nB, me = run_state.rank;
  lri_orbital_lists O;
  O.lt.assign(static_cast<std::size_t>(i64(No) * V), 0);
  O.ct.assign(No, 0);
  O.lb.assign(static_cast<std::size_t>(i64(No) * nSf), 0);
  O.cb.assign(No, 0);
  for (int q = 0; q < T.nOwned; ++q) {
    std::copy_n(T.listT.begin() + i64(q) * V, V, O.lt.begin() + i64(q) * V);
    std::copy_n(T.listB.begin() + i64(q) * nSf, nSf, O.lb.begin() + i64(q) * nSf);
    O.ct[q] = T.tT[q];
    O.cb[q] = T.tB[q];
  }
  ri_int_rows_expand_sum(O.lt.data(), O.ct.data(), T.owned.data(), V, No, T.nOwned);
  ri_int_rows_expand_sum(O.lb.data(), O.cb.data(), T.owned.data(), nSf, No, T.nOwned);
  O.owner.assign(No, 0);
  O.local.assign(No, -1);
  for (int q = 0; q < T.nOwned; ++q) {
    O.owner[T.owned[q]] = me + 1;
    O.local[T.owned[q]] = q;
  }
  if (No > 0) {
    message(O.owner.data(), No, MSG_INT, 0, '+');
    message(O.owner.data(), No, MSG_INT, 0, 'b');
  }
  for (int& w : O.owner) --w;
  return O;
}

// Value blocks and fit functions of the held orbitals.
struct lri_held_blocks {
  std::vector<std::vector<double>> B;
  std::vector<std::vector<int>> fit;
};

lri_held_blocks lri_read_held_blocks(const lri_target_layout& T, const char* values) {
  lri_held_blocks H;
  H.B.resize(T.nOwned);
  H.fit.resize(T.nOwned);
  for (int q = 0; q < T.nOwned; ++q) {
    H.fit[q] = shell_functions(T.offB, T.listB.data() + i64(q) * T.nB, T.tB[q]);
    H.B[q].resize(static_cast<std::size_t>(T.blockOff[q + 1] - T.blockOff[q]));
    if (!H.B[q].empty()) rec_read(values, 8 * T.blockOff[q], H.B[q].data(), 8 * i64(H.B[q].size()));
  }
  return H;
}

// Orbital k's value block (size doubles), read by its owner from the value
// record, to every process.
void lri_share_block(double* Bk, i64 size, const lri_orbital_lists& O, const lri_target_layout& T,
                     const char* values, int k) {
  if (size <= 0) return;
  if (O.owner[k] == run_state.rank) rec_read(values, 8 * T.blockOff[O.local[k]], Bk, 8 * size);
  message_long(Bk, size, MSG_DOUBLE, O.owner[k], 'b');
}

// The projected-orbital form on every process: the grouped (m|p o) layout
// (targets: atoms) and value record, the lists of every orbital, its
// value-block size and fit functions, and the atom domains of the domain
// record.
struct pao_orbitals {
  lri_grouped_target_layout T;
  const char* values = nullptr;
  lri_orbital_lists O;
  std::vector<i64> size;
  std::vector<std::vector<int>> fit;
  std::vector<int> dsize, dlist; // atom domains (natoms slots each)
  int No = 0, nat = 0, nSf = 0, M = 0;
  const int* atoms(int k) const { return O.lt.data() + i64(k) * nat; }
  const int* domain(int k) const { return dlist.data() + i64(k) * nat; }
};

pao_orbitals pao_read_orbitals(const char* values, const char* index, const char* domains) {
  pao_orbitals P;
  P.T = lri_read_grouped_target_layout(index);
  P.No = P.T.nocc;
  P.nat = P.T.nt;
  P.nSf = P.T.nB;
  P.M = P.T.offB[P.nSf];
  P.values = values;
  P.O = lri_gather_orbital_lists(P.T);
  std::vector<int> d(static_cast<std::size_t>(P.No + i64(P.No) * P.nat), 0);
  if (run_state.master && !d.empty()) rec_read(domains, 0, d.data(), 4 * i64(d.size()));
  if (!d.empty()) message(d.data(), static_cast<int>(d.size()), MSG_INT, 0, 'b');
  P.dsize.assign(d.begin(), d.begin() + P.No);
  P.dlist.assign(d.begin() + P.No, d.end());
  P.size.resize(P.No);
  P.fit.resize(P.No);
  for (int k = 0; k < P.No; ++k) {
    P.fit[k] = shell_functions(P.T.offB, P.O.lb.data() + i64(k) * P.nSf, P.O.cb[k]);
    P.size[k] = i64(P.fit[k].size()) * vec_segment_total(P.T.offT.data(), P.atoms(k), P.O.ct[k]);
  }
  return P;
}

// Batches of consecutive orbitals whose value blocks fit the budget: the
// larger of Nfit n and the free doubles of the memory stack less n + Nfit,
// at most No times the largest block, the smallest over the processes.
// Per batch (printed as "io=%d, no=%d") the owners share the blocks and
// f(k0, k1, blocks) runs with blocks[k - k0] the block of orbital k.
template <class F>
void pao_batches(const pao_orbitals& P, F&& f) {
  const i64 n = P.T.offT[P.nat];
  i64 free_bytes = 0;
  mem(&free_bytes, 0, 'm');
  const i64 largest = P.No > 0 ? *std::max_element(P.size.begin(), P.size.end()) : 0;
  i64 budget = std::min(std::max(i64(P.M) * n, free_bytes / 8 - n - P.M), largest * P.No);
  message(&budget, 1, MSG_LONG, 0, '<');
  message(&budget, 1, MSG_LONG, 0, 'b');
  std::vector<const double*> blocks;
  for (int k0 = 0; k0 < P.No;) {
    i64 used = 0;
    int k1 = k0;
    while (k1 < P.No && used + P.size[k1] <= budget) used += P.size[k1++];
    if (k1 == k0) {
      // The budget is the same on every process: the master reports.
      if (run_state.master)
        std::printf("\n local MP2: the value block of orbital %d exceeds the memory left;"
                    " raise `$system memory=`\n", k0);
      run_stop_all();
    }
    if (run_state.master) std::printf("io=%d, no=%d\n", k0, k1 - k0);
    MemDoubles buffer(used);
    blocks.clear();
    i64 at = 0;
    for (int k = k0; k < k1; ++k) {
      lri_share_block(buffer.data() + at, P.size[k], P.O, P.T, P.values, k);
      blocks.push_back(buffer.data() + at);
      at += P.size[k];
    }
    f(k0, k1, blocks);
    k0 = k1;
  }
}

// B over the functions of the atoms U (n of them, nu atoms): the columns of
// orbital k's own atom list that lie in U, zero elsewhere.
void pao_expand(const pao_orbitals& P, int k, const double* Bk, const int* U, int nu, int n,
                std::vector<double>& out) {
  const int m = static_cast<int>(P.fit[k].size());
  out.assign(static_cast<std::size_t>(i64(m) * n), 0.0);
  ri_block_add_segment_rows(out.data(), Bk, P.T.offT.data(), U, P.atoms(k), m, nu, P.O.ct[k]);
}

// out = V^-1(h, k) B (mh x n) for B (mk x n) over the fit functions of
// orbital k, with the metric block in Vhk.
void pao_metric_product(const pao_orbitals& P, const std::vector<double>& Vi, int h, int k,
                        const double* B, int n, std::vector<double>& Vhk,
                        std::vector<double>& out) {
  const int mh = static_cast<int>(P.fit[h].size()), mk = static_cast<int>(P.fit[k].size());
  Vhk.resize(static_cast<std::size_t>(i64(mh) * mk));
  lri_packed_submatrix_by_shell_pairs(Vi.data(), Vhk.data(), P.T.offB.data(),
                                      P.O.lb.data() + i64(h) * P.nSf,
                                      P.O.lb.data() + i64(k) * P.nSf, P.O.cb[h], P.O.cb[k]);
  out.resize(static_cast<std::size_t>(i64(mh) * n));
  mat_mult_blocked(Vhk.data(), B, out.data(), mh, mk, n, 1.0, 0.0, 1, 1, 1);
}

// The pair layout over the atom domains: every held h with every k.
lri_pao_pair_layout pao_pair_layout(const pao_orbitals& P) {
  lri_pao_pair_layout L;
  L.No = P.No;
  L.Nl = P.T.nOwned;
  L.W = P.nat;
  L.aoff = P.T.offT;
  L.items = P.T.owned;
  L.dsize = P.dsize;
  L.dlist = P.dlist;
  std::vector<int> U(static_cast<std::size_t>(P.nat) + 1);
  L.off.assign(1, 0);
  for (int q = 0; q < L.Nl; ++q)
    for (int k = 0; k < L.No; ++k) {
      const i64 n = vec_segment_total(L.aoff.data(), U.data(), L.pair_atoms(k, L.items[q], U.data()));
      L.off.push_back(L.off.back() + n * n);
    }
  return L;
}

// Chain records still in the store under the newest link, newest first.
std::vector<const char*> chain_left;

// The layout and value records lay and val of a finished chain step (the
// two newest records, val on top; lay_bytes and val_bytes by their formats,
// together, padded, the room the step took) move down over the records under
// (newest first), which are freed. When the sizes do not agree, nothing
// moves and the records under stay until the end.
void lri_chain_move_down(record_name<int> lay, const char* val, i64 lay_bytes, i64 val_bytes,
                         i64 step_bytes, std::initializer_list<const char*> under) {
  if (rec_padded_size(lay_bytes) + rec_padded_size(val_bytes) != step_bytes) {
    chain_left.insert(chain_left.begin(), under.begin(), under.end());
    return;
  }
  std::vector<char> lb(static_cast<std::size_t>(lay_bytes));
  std::vector<double> vb(static_cast<std::size_t>(val_bytes / 8));
  if (lay_bytes > 0) rec_read(lay, 0, lb.data(), lay_bytes);
  if (val_bytes > 0) rec_read(val, 0, vb.data(), val_bytes);
  rec_free(val);
  rec_free(lay);
  // Records kept earlier lie under the ones freed now.
  for (const char* r : under) rec_free(r);
  for (const char* r : chain_left) rec_free(r);
  chain_left.clear();
  rec_alloc(lay, lay_bytes);
  if (lay_bytes > 0) rec_write(lay, 0, lb.data(), lay_bytes);
  rec_alloc(val, val_bytes);
  if (val_bytes > 0) rec_write(val, 0, vb.data(), val_bytes);
}

// Frees the chain records that could not move (newest first).
void lri_chain_free_rest() {
  for (const char* r : chain_left) rec_free(r);
  chain_left.clear();
}

} // namespace

void ri_lmp2_fit_records(const scf_data_rec& s) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const ri_metric_factor_rec f = ri_metric_setup(s, mol, fit);
  mem(mol, 0, -1);
  if (run_state.master) {
    std::vector<double> Vinv(static_cast<std::size_t>(f.M) * (f.M + 1) / 2);
    ri_metric_inverse_from_factor(Vinv.data(), f);
    rec_alloc(rec::VMM, 8 * static_cast<i64>(Vinv.size()));
    rec_write(rec::VMM, 0, Vinv.data(), 8 * static_cast<i64>(Vinv.size()));
  }
  ri_fit_integrals_args a;
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.fit_basis = rec::Basis2;
  a.threshold = s.cutij[0];
  a.layout = rec::IMNN;
  a.values = rec::VMNN;
  a.four = s.four;
  ri_fit_integrals_driver(a);
}

void ri_lmp2_exchange_diagonal(const char* values, const char* index, const char* Vinv,
                               const char* out) {
  timer_op("EKvo", '-');
  const lri_target_layout T = lri_read_target_layout(index);
  const int No = T.nocc, V = T.nt, M = T.offB[T.nB];
  std::vector<double> K(static_cast<std::size_t>(i64(No) * V), 0.0);
  const std::vector<double> Vi = read_shared_ri_local_mp2(Vinv, i64(M) * (M + 1) / 2);
  std::vector<double> B, S, Y;
  for (int q = 0; q < T.nOwned; ++q) {
    const int o = T.owned[q], t = T.tT[q];
    const std::vector<int> fb = shell_functions(T.offB, T.listB.data() + i64(q) * T.nB, T.tB[q]);
    const int mB = static_cast<int>(fb.size());
    if (mB == 0 || t == 0) continue;
    B.resize(i64(mB) * t);
    Y.resize(i64(mB) * t);
    rec_read(values, 8 * T.blockOff[q], B.data(), 8 * i64(B.size()));
    // V^-1 over the fit shells of o, packed.
    S.resize(i64(mB) * (mB + 1) / 2);
    lri_packed_submatrix_by_shells(Vi.data(), S.data(), T.offB.data(),
                                   T.listB.data() + i64(q) * T.nB, T.tB[q]);
    mat_mult_blocked(S.data(), B.data(), Y.data(), mB, mB, t, 1.0, 0.0, 0, 1, 1);
    for (int c = 0; c < t; ++c) {
      double d = 0.0;
      for (int P = 0; P < mB; ++P) d += B[P + i64(mB) * c] * Y[P + i64(mB) * c];
      K[T.listT[i64(q) * V + c] + i64(V) * o] = d;
    }
  }
  if (!K.empty()) message(K.data(), static_cast<int>(K.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master && !K.empty()) rec_write(out, 0, K.data(), 8 * i64(K.size()));
  timer_op("EKvo", '+');
}

void ri_int_rows_expand_sum(int* table, int* counts, const int* positions, int len, int rows,
                            int compact) {
  // Backwards, so that a compact row is read before anything overwrites it
  // (positions ascend and position q >= q).
  for (int q = compact - 1; q >= 0; --q) {
    const int r = positions[q];
    if (r == q) continue;
    std::copy_n(table + i64(q) * len, len, table + i64(r) * len);
    counts[r] = counts[q];
  }
  std::vector<char> keep(rows, 0);
  for (int q = 0; q < compact; ++q) keep[positions[q]] = 1;
  for (int r = 0; r < rows; ++r)
    if (!keep[r]) {
      std::fill_n(table + i64(r) * len, len, 0);
      counts[r] = 0;
    }
  const i64 n = i64(rows) * len;
  if (n > 0) {
    message(table, static_cast<int>(n), MSG_INT, 0, '+');
    message(table, static_cast<int>(n), MSG_INT, 0, 'b');
  }
  if (rows > 0) {
    message(counts, rows, MSG_INT, 0, '+');
    message(counts, rows, MSG_INT, 0, 'b');
  }
}

void ri_block_add_label_rows(double* dst, const double* src, const int* labels, const int* list,
                             int a, int nlabels, int nlist) {
  for (int i = 0, j = 0; i < nlabels; ++i) {
    while (j < nlist && list[j] < labels[i]) ++j;
    if (j < nlist && list[j] == labels[i])
      for (int c = 0; c < a; ++c) dst[i64(a) * i + c] += src[i64(a) * j + c];
  }
}

void ri_block_add_segment_rows(double* dst, const double* src, const int* off, const int* labels,
                               const int* list, int a, int nlabels, int nlist) {
  i64 at_dst = 0, at_src = 0;
  for (int i = 0, j = 0; i < nlabels; ++i) {
    const i64 len = i64(a) * (off[labels[i] + 1] - off[labels[i]]);
    for (; j < nlist && list[j] < labels[i]; ++j) at_src += i64(a) * (off[list[j] + 1] - off[list[j]]);
    if (j < nlist && list[j] == labels[i])
      for (i64 c = 0; c < len; ++c) dst[at_dst + c] += src[at_src + c];
    at_dst += len;
  }
}

void ri_lmp2_pair_integrals(record_name<double> out, record_name<int> out_index, record_name<double> values,
                            record_name<int> index, record_name<double> Vinv, record_name<int> domains) {
  timer_op("Rnnoo", '-');
  const lri_target_layout T = lri_read_target_layout(index);
  const int No = T.nocc, V = T.nt, nSf = T.nB, M = T.offB[nSf];

  // Target and fit lists, owners and block sizes of every orbital.
  const lri_orbital_lists lists = lri_gather_orbital_lists(T);
  const auto& [lt, ct, lb, cb, owner, local] = lists;

  lri_pair_layout L;
  L.No = No;
  L.Nl = T.nOwned;
  L.W = V;
  L.items = T.owned;
  std::vector<int> d(static_cast<std::size_t>(No + i64(No) * V), 0);
  if (run_state.master && !d.empty()) rec_read(domains, 0, d.data(), 4 * i64(d.size()));
  if (!d.empty()) message(d.data(), static_cast<int>(d.size()), MSG_INT, 0, 'b');
  L.dsize.assign(d.begin(), d.begin() + No);
  L.dlist.assign(d.begin() + No, d.end());
  std::vector<int> U(2 * static_cast<std::size_t>(V) + 1);
  L.off.assign(1, 0);
  for (int q = 0; q < L.Nl; ++q)
    for (int k = 0; k < No; ++k) {
      const i64 n = L.pair_domain(k, L.items[q], U.data());
      L.off.push_back(L.off.back() + n * n);
    }
  lri_write_pair_layout(out_index, L);
  rec_alloc(out, 8 * L.off.back());

  const std::vector<double> Vi = read_shared_ri_local_mp2(Vinv, i64(M) * (M + 1) / 2);
  const lri_held_blocks held = lri_read_held_blocks(T, values);
  const auto& [Bh, fh] = held;
  // Per orbital k: W_k = V^-1(fh, fk) B_k over the fit functions of each
  // held h, then K_kh = W_k,U^T B_h,U over the pair domain U.
  std::vector<double> Bk, Wk, WkU, BhU, Vkh, K, Kt;
  for (int k = 0; k < No; ++k) {
    // The owner of k shares its block.
    const std::vector<int> fk = shell_functions(T.offB, lb.data() + i64(k) * nSf, cb[k]);
    const int mk = static_cast<int>(fk.size()), tk = ct[k];
    Bk.resize(i64(mk) * tk);
    lri_share_block(Bk.data(), i64(Bk.size()), lists, T, values, k);
    int wk_for = -1; // held position whose fit functions W_k is formed over
    for (int q = 0; q < L.Nl; ++q) {
      const int h = L.items[q];
      // K_hk = K_kh^T: a pair of two held orbitals is formed once, at k < h.
      if (local[k] >= 0 && h < k) continue;
      const int n = L.pair_domain(k, h, U.data());
      if (n == 0) continue;
      const int mh = static_cast<int>(fh[q].size());
      K.assign(i64(n) * n, 0.0);
      if (mk > 0 && mh > 0 && tk > 0) {
        // W_k over the fit functions of h (computed once per fit list).
        if (wk_for < 0 || fh[q] != fh[wk_for]) {
          wk_for = q;
          packed_sub_ri_local_mp2(Vi, fh[q], fk, Vkh);
          Wk.resize(i64(mh) * tk);
          mat_mult_blocked(Vkh.data(), Bk.data(), Wk.data(), mh, mk, tk, 1.0, 0.0, 1, 1, 1);
        }
        WkU.assign(i64(mh) * n, 0.0);
        BhU.assign(i64(mh) * n, 0.0);
        ri_block_add_label_rows(WkU.data(), Wk.data(), U.data(), lt.data() + i64(k) * V, mh, n,
                                tk);
        ri_block_add_label_rows(BhU.data(), Bh[q].data(), U.data(), lt.data() + i64(h) * V, mh,
                                n, ct[h]);
        mat_mult_blocked(WkU.data(), BhU.data(), K.data(), n, mh, n, 1.0, 0.0, -1, 1, 1);
      }
      rec_write(out, 8 * L.off[k + i64(No) * q], K.data(), 8 * i64(K.size()));
      if (local[k] >= 0 && h != k) {
        Kt.resize(K.size());
        for (int b = 0; b < n; ++b)
          for (int a = 0; a < n; ++a) Kt[b + i64(n) * a] = K[a + i64(n) * b];
        rec_write(out, 8 * L.off[h + i64(No) * local[k]], Kt.data(), 8 * i64(Kt.size()));
      }
    }
  }
  timer_op("Rnnoo", '+');
}

void ri_lmp2_pair_integrals_pao(record_name<double> out, record_name<int> out_index, record_name<double> values,
                                record_name<int> index, record_name<double> Vinv, record_name<int> domains) {
  timer_op("Rnnoo", '-');
  const pao_orbitals P = pao_read_orbitals(values, index, domains);
  const int No = P.No, nat = P.nat;
  const int* aoff = P.T.offT.data();
  if (run_state.master) {
    std::printf("kpo:\n");
    out_print_int_matrix(P.dsize.data(), No, 1, 6);
    std::vector<int> mn(P.size.begin(), P.size.end());
    std::printf("mn:\n");
    out_print_int_matrix(mn.data(), No, 1, 8);
    std::printf("Kno:\n");
    out_print_occupation_strings(P.dlist.data(), P.dsize.data(), nat, No);
  }

  const lri_pao_pair_layout L = pao_pair_layout(P);
  std::vector<int> U(static_cast<std::size_t>(nat) + 1);
  lri_write_pao_pair_layout(out_index, L);
  rec_alloc(out, 8 * L.off.back());

  const std::vector<double> Vi = read_shared_ri_local_mp2(Vinv, i64(P.M) * (P.M + 1) / 2);
  // K_kh = B_k,U^T V^-1(k, h) B_h,U over the pair domain U.
  std::vector<double> Bh, BkU, BhU, Vhk, Wk, K;
  pao_batches(P, [&](int k0, int k1, const std::vector<const double*>& blocks) {
    for (int q = 0; q < L.Nl; ++q) {
      const int h = L.items[q], mh = static_cast<int>(P.fit[h].size());
      Bh.resize(static_cast<std::size_t>(P.size[h]));
      if (!Bh.empty()) rec_read(values, 8 * P.T.blockOff[q], Bh.data(), 8 * i64(Bh.size()));
      for (int k = k0; k < k1; ++k) {
        const int nu = L.pair_atoms(k, h, U.data()), n = vec_segment_total(aoff, U.data(), nu);
        if (n == 0) continue;
        const int mk = static_cast<int>(P.fit[k].size());
        K.assign(static_cast<std::size_t>(i64(n) * n), 0.0);
        if (mk > 0 && mh > 0) {
          pao_expand(P, k, blocks[k - k0], U.data(), nu, n, BkU);
          pao_expand(P, h, Bh.data(), U.data(), nu, n, BhU);
          pao_metric_product(P, Vi, h, k, BkU.data(), n, Vhk, Wk);
          mat_mult_blocked(Wk.data(), BhU.data(), K.data(), n, mh, n, 1.0, 0.0, -1, 1, 1);
        }
        rec_write(out, 8 * L.off[k + i64(No) * q], K.data(), 8 * i64(K.size()));
      }
    }
  });
  timer_op("Rnnoo", '+');
}

void ri_lmp2_three_index_density_pao(record_name<double> t, record_name<double> out, record_name<double> values,
                                     record_name<int> index, record_name<double> pmm, record_name<double> Vinv,
                                     record_name<int> domains) {
  timer_op("Pmva", '-');
  const pao_orbitals P = pao_read_orbitals(values, index, domains);
  const lri_pao_pair_layout L = pao_pair_layout(P);
  const int No = P.No, M = P.M;
  const int* aoff = P.T.offT.data();
  rec_alloc(out, 8 * P.T.blockOff[P.T.nOwned]);
  {
    const std::vector<double> zero(static_cast<std::size_t>(P.T.blockOff[P.T.nOwned]), 0.0);
    if (!zero.empty()) rec_write(out, 0, zero.data(), 8 * i64(zero.size()));
  }
  const std::vector<double> Vi = read_shared_ri_local_mp2(Vinv, i64(M) * (M + 1) / 2);
  std::vector<double> Pp(static_cast<std::size_t>(i64(M) * (M + 1) / 2), 0.0);
  std::vector<int> U(static_cast<std::size_t>(P.nat) + 1);
  std::vector<double> Bh, Gh, Tkh, Tt, BkU, BhU, Mk, N, Vhk, GU;
  pao_batches(P, [&](int k0, int k1, const std::vector<const double*>& blocks) {
    for (int q = 0; q < L.Nl; ++q) {
      const int h = L.items[q], mh = static_cast<int>(P.fit[h].size());
      const std::vector<int>& fh = P.fit[h];
      Bh.resize(static_cast<std::size_t>(P.size[h]));
      Gh.resize(Bh.size());
      if (!Bh.empty()) {
        rec_read(values, 8 * P.T.blockOff[q], Bh.data(), 8 * i64(Bh.size()));
        rec_read(out, 8 * P.T.blockOff[q], Gh.data(), 8 * i64(Gh.size()));
      }
      for (int k = k0; k < k1; ++k) {
        const int nu = L.pair_atoms(k, h, U.data()), n = vec_segment_total(aoff, U.data(), nu);
        const int mk = static_cast<int>(P.fit[k].size());
        const std::vector<int>& fk = P.fit[k];
        if (n == 0 || mk == 0 || mh == 0) continue;
        Tkh.resize(static_cast<std::size_t>(i64(n) * n));
        rec_read(t, 8 * L.off[k + i64(No) * q], Tkh.data(), 8 * i64(Tkh.size()));
        lri_pao_amplitude_combination(Tkh.data(), n, Tt);
        pao_expand(P, k, blocks[k - k0], U.data(), nu, n, BkU);
        pao_expand(P, h, Bh.data(), U.data(), nu, n, BhU);
        // M = B_k T~, N = M B_h^T into the two-index density.
        Mk.resize(static_cast<std::size_t>(i64(mk) * n));
        N.resize(static_cast<std::size_t>(i64(mk) * mh));
        mat_mult_blocked(BkU.data(), Tt.data(), Mk.data(), mk, n, n, 1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(Mk.data(), BhU.data(), N.data(), mk, n, mh, 1.0, 0.0, 1, -1, 1);
        for (int c = 0; c < mh; ++c)
          for (int r = 0; r < mk; ++r)
            if (fk[r] >= fh[c]) Pp[pk(fk[r], fh[c])] += N[r + i64(mk) * c];
        // V^-1(h, k) M onto h's own atom list.
        pao_metric_product(P, Vi, h, k, Mk.data(), n, Vhk, GU);
        ri_block_add_segment_rows(Gh.data(), GU.data(), aoff, P.atoms(h), U.data(), mh,
                                  P.O.ct[h], nu);
      }
      if (!Gh.empty()) rec_write(out, 8 * P.T.blockOff[q], Gh.data(), 8 * i64(Gh.size()));
    }
  });
  if (!Pp.empty()) message_long(Pp.data(), i64(Pp.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    if (!rec_exists(pmm)) rec_alloc(pmm, 8 * i64(Pp.size()));
    if (!Pp.empty()) rec_write(pmm, 0, Pp.data(), 8 * i64(Pp.size()));
  }
  timer_op("Pmva", '+');
}

double ri_lmp2_driver(const ri_lmp2_args& a) {
  const int f = a.f, L = a.L, n = a.n, V = n - f - L;
  if (run_state.master) {
    std::printf("\n AAAAAAAAAAAAAAA\n local RI-MP2: %d occupied, %d virtual local orbitals\n", L,
                V);
    rec_alloc(rec::loc_Cna, 8 * i64(n) * n);
    rec_alloc(rec::loc_Fvv, 8 * (i64(V) * (V + 1) / 2));
    rec_alloc(rec::loc_Foo, 8 * (i64(L) * (L + 1) / 2));
    rec_alloc(rec::loc_Rvo, 8 * i64(L) * V);
    rec_alloc(rec::loc_Kvo, 4 * (i64(L) + i64(L) * V));
  }
  // Localised orbitals and their Fock blocks.
  lri_localize_orbitals_boys(rec::loc_Cna, nullptr, a.Ca, a.Sxyz, f, L, n);
  lri_localize_orbitals_boys(rec::loc_Cna, nullptr, a.Ca, a.Sxyz, f + L, V, n);
  lri_mo_block_transform(rec::loc_Foo, a.Fa, rec::loc_Cna, n, f, L);
  lri_mo_block_transform(rec::loc_Fvv, a.Fa, rec::loc_Cna, n, f + L, V);

  // Three-index chain to (m|v o) with the local orbitals. Each step's
  // output moves down over its finished input, so that the store holds two
  // links of the chain at a time.
  lri_transform_rmnn_cno(rec::Rman, rec::Iman, rec::VMNN, rec::IMNN, rec::loc_Cna, f,
                         a.threshold, L);
  i64 room = rec_free_space();
  lri_sort_rmon(rec::Rmna, rec::Imna, rec::Rman, rec::Iman);
  {
    const lri_orbital_layout O = lri_read_orbital_layout(rec::Imna);
    const i64 ints = 6 + i64(O.nA) + O.nB + i64(O.nocc) * (3 + O.nA + O.nB);
    lri_chain_move_down(rec::Imna, rec::Rmna, 4 * ints, 8 * O.blockOff.back(),
                        room - rec_free_space(), {rec::Rman, rec::Iman});
  }
  room = rec_free_space();
  lri_sort_rmno(rec::RMNa, rec::IMNa, rec::Rmna, rec::Imna);
  {
    const lri_owned_layout O = lri_read_owned_layout(rec::IMNa);
    const i64 ints = 7 + i64(O.nA) + O.nB + i64(O.nocc) * (O.nA + O.nB + 4);
    lri_chain_move_down(rec::IMNa, rec::RMNa, 4 * ints, 8 * O.blockOff.back(),
                        room - rec_free_space(), {rec::Rmna, rec::Imna});
  }
  room = rec_free_space();
  lri_transform_rmno_cnv(rec::Rmva, rec::Imva, rec::RMNa, rec::IMNa, rec::loc_Cna, f + L,
                         a.threshold, V);
  {
    const lri_target_layout T = lri_read_target_layout(rec::Imva);
    const i64 ints = 6 + i64(T.nB) + i64(T.nOwned) * (V + T.nB + 4);
    lri_chain_move_down(rec::Imva, rec::Rmva, 4 * ints, 8 * T.blockOff.back(),
                        room - rec_free_space(), {rec::RMNa, rec::IMNa});
  }
  ri_lmp2_exchange_diagonal(rec::Rmva, rec::Imva, rec::VMM, rec::loc_Rvo);
  if (run_state.master)
    lri_select_virtual_domains(rec::loc_Rvo, rec::loc_Foo, rec::loc_Fvv, rec::loc_Kvo, L, V,
                               a.ecut);
  ri_lmp2_pair_integrals(rec::Rnnoo, rec::Innoo, rec::Rmva, rec::Imva, rec::VMM, rec::loc_Kvo);
  // K_ji and K_ij^T are formed apart and agree up to rounding; made equal,
  // every later G and X keeps its blocks exact transposes of each other,
  // which the virtual Fock step uses to halve its products.
  lri_pair_blocks_symmetrize(rec::Rnnoo, rec::Innoo);
  {
    // The three-index chain is done with: the pair layout and integrals move
    // down over it, and the amplitude records take its room.
    const lri_pair_layout keep = lri_read_pair_layout(rec::Innoo);
    std::vector<double> K(static_cast<std::size_t>(keep.off.back()));
    if (!K.empty()) rec_read(rec::Rnnoo, 0, K.data(), 8 * i64(K.size()));
    for (const char* r : {rec::Rnnoo.text, rec::Innoo.text, rec::Rmva.text, rec::Imva.text})
      rec_free(r);
    lri_chain_free_rest();
    lri_write_pair_layout(rec::Innoo, keep);
    rec_alloc(rec::Rnnoo, 8 * i64(K.size()));
    if (!K.empty()) rec_write(rec::Rnnoo, 0, K.data(), 8 * i64(K.size()));
  }

  // Preconditioned steepest descent on the Hylleraas functional.
  record_name<int> lay = rec::Innoo;
  lri_pair_blocks_axpby(rec::Tnnoo, rec::Tnnoo, lay, 0.0, 0.0);
  lri_pair_blocks_axpby(rec::Gnnoo, rec::Rnnoo, lay, 1.0, 0.0);
  double E = 0.0;
  timer_op("Pair Iterations", '-');
  for (int it = 0; it < a.iterations; ++it) {
    timer_op("Pair Precondition", '-');
    lri_pair_blocks_precondition(rec::Xnnoo, rec::Gnnoo, lay, rec::loc_Foo, rec::loc_Fvv, 1.0,
                                 0.0);
    timer_op("Pair Precondition", '+');
    timer_op("Pair Occupied Coupling", '-');
    lri_pair_blocks_occupied_coupling(rec::Ynnoo, rec::Xnnoo, lay, rec::loc_Foo, a.threshold);
    timer_op("Pair Occupied Coupling", '+');
    timer_op("Pair Virtual Fock", '-');
    lri_pair_blocks_add_virtual_fock(rec::Ynnoo, rec::Xnnoo, lay, rec::loc_Fvv);
    timer_op("Pair Virtual Fock", '+');
    if (lri_pair_descent_update(lay, it, a.conv, &E)) break;
  }
  timer_op("Pair Iterations", '+');

  for (const char* r : {rec::Ynnoo.text, rec::Xnnoo.text, rec::Gnnoo.text, rec::Tnnoo.text,
                        rec::Rnnoo.text})
    rec_free(r);
  rec_free(rec::Innoo);
  if (run_state.master)
    for (const char* r : {rec::loc_Kvo.text, rec::loc_Rvo.text, rec::loc_Foo.text,
                          rec::loc_Fvv.text, rec::loc_Cna.text})
      rec_free(r);
  return E;
}

} // namespace talvero

// Local RI-MP2: the fit records, the exchange estimates, the pair integrals
// over the domains and the driver with its pair iterations.
#include "correlation/ri_local_mp2.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "correlation/local_mp2_pairs.hpp"
#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "molecule/record_names.hpp"
#include "numeric/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/hf_job.hpp"
#include "scf/local_three_index.hpp"
#include "scf/orbital_localization.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_data.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 pk(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

std::vector<double> read_shared(const char* name, i64 n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  if (run_state.master && n > 0) rec_read(name, 0, v.data(), 8 * n);
  if (n > 0) message(v.data(), static_cast<int>(n), MSG_DOUBLE, 0, 'b');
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
void packed_sub(const std::vector<double>& A, const std::vector<int>& r,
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

// Chain records still in the store under the newest link, newest first.
std::vector<const char*> chain_left;

// The layout and value records lay and val of a finished chain step (the
// two newest records, val on top; lay_bytes and val_bytes by their formats,
// together the room the step took) move down over the records under
// (newest first), which are freed. When the sizes do not agree, nothing
// moves and the records under stay until the end.
void lri_chain_move_down(const char* lay, const char* val, i64 lay_bytes, i64 val_bytes,
                         i64 step_bytes, std::initializer_list<const char*> under) {
  if (lay_bytes + val_bytes != step_bytes) {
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
  ri_fit_integrals_driver(a);
}

void ri_lmp2_exchange_diagonal(const char* values, const char* index, const char* Vinv,
                               const char* out) {
  timer_op("EKvo", '-');
  const lri_target_layout T = lri_read_target_layout(index);
  const int No = T.nocc, V = T.nt, M = T.offB[T.nB];
  std::vector<double> K(static_cast<std::size_t>(i64(No) * V), 0.0);
  const std::vector<double> Vi = read_shared(Vinv, i64(M) * (M + 1) / 2);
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

void ri_lmp2_pair_integrals(const char* out, const char* out_index, const char* values,
                            const char* index, const char* Vinv, const char* domains) {
  timer_op("Rnnoo", '-');
  const lri_target_layout T = lri_read_target_layout(index);
  const int No = T.nocc, V = T.nt, nSf = T.nB, M = T.offB[nSf], me = run_state.rank;

  // Target and fit lists, owners and block sizes of every orbital.
  const auto& [lt, ct, lb, cb, owner, local] = lri_gather_orbital_lists(T);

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

  const std::vector<double> Vi = read_shared(Vinv, i64(M) * (M + 1) / 2);
  // Value blocks and fit functions of the held orbitals.
  std::vector<std::vector<double>> Bh(T.nOwned);
  std::vector<std::vector<int>> fh(T.nOwned);
  for (int q = 0; q < T.nOwned; ++q) {
    fh[q] = shell_functions(T.offB, T.listB.data() + i64(q) * nSf, T.tB[q]);
    Bh[q].resize(static_cast<std::size_t>(T.blockOff[q + 1] - T.blockOff[q]));
    if (!Bh[q].empty()) rec_read(values, 8 * T.blockOff[q], Bh[q].data(), 8 * i64(Bh[q].size()));
  }
  // Per orbital k: W_k = V^-1(fh, fk) B_k over the fit functions of each
  // held h, then K_kh = W_k,U^T B_h,U over the pair domain U.
  std::vector<double> Bk, Wk, WkU, BhU, Vkh, K, Kt;
  for (int k = 0; k < No; ++k) {
    // The owner of k shares its block.
    const std::vector<int> fk = shell_functions(T.offB, lb.data() + i64(k) * nSf, cb[k]);
    const int mk = static_cast<int>(fk.size()), tk = ct[k];
    Bk.resize(i64(mk) * tk);
    if (owner[k] == me) Bk = Bh[local[k]];
    if (!Bk.empty()) message(Bk.data(), static_cast<int>(Bk.size()), MSG_DOUBLE, owner[k], 'b');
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
          packed_sub(Vi, fh[q], fk, Vkh);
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

void ri_lmp2_three_index_density_pao(const char* t, const char* layout, const char* out,
                                     const char* values, const char* index, const char* pmm,
                                     const char* Vinv) {
  timer_op("Pmva", '-');
  const lri_target_layout T = lri_read_target_layout(index);
  const lri_pair_layout L = lri_read_pair_layout(layout);
  const int No = T.nocc, V = T.nt, nSf = T.nB, M = T.offB[nSf], me = run_state.rank;
  // Target and fit lists, owners and block sizes of every orbital.
  const auto& [lt, ct, lb, cb, owner, local] = lri_gather_orbital_lists(T);

  const std::vector<double> Vi = read_shared(Vinv, i64(M) * (M + 1) / 2);
  std::vector<std::vector<double>> Bh(T.nOwned), Gh(T.nOwned);
  std::vector<std::vector<int>> fh(T.nOwned);
  for (int q = 0; q < T.nOwned; ++q) {
    fh[q] = shell_functions(T.offB, T.listB.data() + i64(q) * nSf, T.tB[q]);
    Bh[q].resize(static_cast<std::size_t>(T.blockOff[q + 1] - T.blockOff[q]));
    Gh[q].assign(Bh[q].size(), 0.0);
    if (!Bh[q].empty()) rec_read(values, 8 * T.blockOff[q], Bh[q].data(), 8 * i64(Bh[q].size()));
  }
  std::vector<double> P(static_cast<std::size_t>(i64(M) * (M + 1) / 2), 0.0);
  std::vector<int> U(2 * static_cast<std::size_t>(L.W) + 1);
  std::vector<double> Bk, Tkh, Tt, BkU, BhU, Mk, N, Vhk, GU;
  for (int k = 0; k < No; ++k) {
    const std::vector<int> fk = shell_functions(T.offB, lb.data() + i64(k) * nSf, cb[k]);
    const int mk = static_cast<int>(fk.size()), tk = ct[k];
    Bk.resize(i64(mk) * tk);
    if (owner[k] == me) Bk = Bh[local[k]];
    if (!Bk.empty()) message(Bk.data(), static_cast<int>(Bk.size()), MSG_DOUBLE, owner[k], 'b');
    for (int q = 0; q < L.Nl; ++q) {
      const int h = L.items[q];
      const int n = L.pair_domain(k, h, U.data());
      const int mh = static_cast<int>(fh[q].size());
      if (n == 0 || mk == 0 || mh == 0) continue;
      Tkh.resize(i64(n) * n);
      Tt.resize(i64(n) * n);
      lri_read_pair_block(t, L, k, q, Tkh.data(), n);
      for (int b = 0; b < n; ++b)
        for (int a = 0; a < n; ++a) Tt[a + i64(n) * b] = 2.0 * Tkh[a + i64(n) * b] - Tkh[b + i64(n) * a];
      // B_k and B_h over the pair domain's columns.
      BkU.assign(i64(mk) * n, 0.0);
      BhU.assign(i64(mh) * n, 0.0);
      ri_block_add_label_rows(BkU.data(), Bk.data(), U.data(), lt.data() + i64(k) * V, mk, n, tk);
      ri_block_add_label_rows(BhU.data(), Bh[q].data(), U.data(), lt.data() + i64(h) * V, mh, n,
                              ct[h]);
      // M = B_k T~, N = M B_h^T into the two-index density.
      Mk.resize(i64(mk) * n);
      N.resize(i64(mk) * mh);
      mat_mult_blocked(BkU.data(), Tt.data(), Mk.data(), mk, n, n, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(Mk.data(), BhU.data(), N.data(), mk, n, mh, 1.0, 0.0, 1, -1, 1);
      for (int c = 0; c < mh; ++c)
        for (int r = 0; r < mk; ++r)
          if (fk[r] >= fh[q][c]) P[pk(fk[r], fh[q][c])] += N[r + i64(mk) * c];
      // V^-1(h, k) M onto h's own target list.
      packed_sub(Vi, fh[q], fk, Vhk);
      GU.resize(i64(mh) * n);
      mat_mult_blocked(Vhk.data(), Mk.data(), GU.data(), mh, mk, n, 1.0, 0.0, 1, 1, 1);
      ri_block_add_label_rows(Gh[q].data(), GU.data(), lt.data() + i64(h) * V, U.data(), mh,
                              ct[h], n);
    }
  }
  rec_alloc(out, 8 * T.blockOff[T.nOwned]);
  for (int q = 0; q < T.nOwned; ++q)
    if (!Gh[q].empty()) rec_write(out, 8 * T.blockOff[q], Gh[q].data(), 8 * i64(Gh[q].size()));
  if (!P.empty()) message(P.data(), static_cast<int>(P.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    if (!rec_exists(pmm)) rec_alloc(pmm, 8 * i64(P.size()));
    if (!P.empty()) rec_write(pmm, 0, P.data(), 8 * i64(P.size()));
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
  const char* lay = rec::Innoo;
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

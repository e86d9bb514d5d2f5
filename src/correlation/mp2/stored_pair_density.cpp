// Two-particle densities written over the stored AO integral records.
//
// Each process walks its own record block by block (label word, then the
// values), replacing or adding to the values in place. The matrices are
// first laid out by shell pairs, interleaved, so that the kernel of one
// block reads contiguous runs.
#include "correlation/mp2/stored_pair_density.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "correlation/mp2/first_index_transform.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/tpdm_kernels.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 pair_index_stored_pair_density(i64 x, i64 y) {
  return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x;
}

// Walks the blocks of this process's record: f(a, b, c, d, values, n, first)
// may change the values, which are written back.
template <class F>
void rewrite_blocks(const char* record, F&& f) {
  int2e_ao_eri_file_rec head;
  rec_read(record, 0, &head, sizeof head);
  std::vector<int> first(head.nshell + 1);
  rec_read(record, 24, first.data(), 4 * i64(first.size()));
  std::vector<double> v(std::max(head.maxblock, 1));
  i64 pos = eri_header_bytes(head.nshell);
  for (i64 k = 0; k < head.nblocks; ++k) {
    double word;
    rec_read(record, pos, &word, 8);
    int a, b, c, d;
    eri_block_unpack(word, &a, &b, &c, &d);
    const i64 n = i64(first[a + 1] - first[a]) * (first[b + 1] - first[b]) *
                  (first[c + 1] - first[c]) * (first[d + 1] - first[d]);
    rec_read(record, pos + 8, v.data(), 8 * n);
    f(a, b, c, d, v.data(), first.data());
    rec_write(record, pos + 8, v.data(), 8 * n);
    pos += 8 * (n + 1);
  }
}

// The shell-pair blocks of a stored record's shells. With w matrices laid
// out, block (x, y) starts at double w boff[x nsh + y] and its element
// (a, b), at a len_y + b, holds w consecutive values M_k(first_x + a,
// first_y + b). The record block (P, Q, R, S), values with s fastest, is
// the kernels' quartet (a, b, c, d) = (S, R, Q, P), whose pair block (x, y)
// is this layout's block (y, x).
struct ShellPairs {
  int nsh = 0;
  std::vector<int> first, len;
  std::vector<i64> boff;
  explicit ShellPairs(const char* record) {
    int2e_ao_eri_file_rec head;
    rec_read(record, 0, &head, sizeof head);
    nsh = head.nshell;
    first.resize(nsh + 1);
    rec_read(record, 24, first.data(), 4 * i64(first.size()));
    len.resize(std::max(nsh, 1));
    boff.resize(i64(nsh) * nsh + 1);
    mat_block_pair_offsets(boff.data(), len.data(), first.data(), nsh);
  }
  i64 elements() const { return boff[i64(nsh) * nsh]; }
  // Matrix m(p, q) into component `slot` of the w-fold layout L.
  template <class M>
  void put(double* L, int w, int slot, M&& m) const {
    for (int x = 0; x < nsh; ++x)
      for (int y = 0; y < nsh; ++y) {
        double* b = L + w * boff[i64(x) * nsh + y] + slot;
        for (int p = first[x]; p < first[x + 1]; ++p)
          for (int q = first[y]; q < first[y + 1]; ++q, b += w) *b = m(p, q);
      }
  }
  const double* block(const double* L, int w, int x, int y) const {
    return L + w * boff[i64(x) * nsh + y];
  }
};

// Every process: the full n x n matrix of a packed record (from double
// `at` on) read on the master.
std::vector<double> full_matrix(const char* name, int n, i64 at = 0) {
  const i64 np = i64(n) * (n + 1) / 2;
  std::vector<double> P(np), F(i64(n) * n);
  if (run_state.master) rec_read(name, 8 * at, P.data(), 8 * np);
  message(P.data(), static_cast<int>(np), MSG_DOUBLE, 0, 'b');
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) F[p * i64(n) + q] = F[q * i64(n) + p] = P[i64(p) * (p + 1) / 2 + q];
  return F;
}

// X2' = 2 X2 - X1.
void doubled_minus(std::vector<double>& X2, const std::vector<double>& X1) {
  for (size_t k = 0; k < X2.size(); ++k) X2[k] = 2.0 * X2[k] - X1[k];
}

// Basis functions of a stored record (the end of its shell table).
int record_functions(const char* record) {
  int2e_ao_eri_file_rec head;
  rec_read(record, 0, &head, sizeof head);
  int n = 0;
  rec_read(record, 24 + 4 * i64(head.nshell), &n, 4);
  return n;
}

// Full matrix pairs that fit beside one n x n matrix in this process's
// free memory.
i64 pairs_that_fit(int n) {
  i64 free_bytes = 0;
  mem(&free_bytes, 0, 'm');
  const i64 nn = i64(n) * n;
  return (free_bytes / 8 - nn) / (2 * nn);
}

// Adds the products of K matrix pairs laid out with w = 2K (X_k in slot k,
// Y_k in slot K + k).
void add_pair_products(const char* record, const ShellPairs& sp, const double* L, int K) {
  const int w = 2 * K;
  rewrite_blocks(record, [&](int a, int b, int c, int d, double* v, const int*) {
    auto B = [&](int x, int y) { return sp.block(L, w, x, y); };
    irec_tpdm_amplitude(v, B(b, d), B(d, b), B(b, c), B(c, b), B(a, d), B(d, a), B(a, c),
                        B(c, a), sp.len[d], sp.len[c], sp.len[b], sp.len[a], K);
  });
}

} // namespace

void mcscf_stored_pair_density(const char* record, const char* D1name, const char* D2name,
                               int n) {
  const std::vector<double> D1 = full_matrix(D1name, n);
  std::vector<double> D2 = full_matrix(D2name, n);
  doubled_minus(D2, D1);
  const ShellPairs sp(record);
  std::vector<double> L(2 * sp.elements());
  sp.put(L.data(), 2, 0, [&](int p, int q) { return D1[p * i64(n) + q]; });
  sp.put(L.data(), 2, 1, [&](int p, int q) { return D2[p * i64(n) + q]; });
  rewrite_blocks(record, [&](int a, int b, int c, int d, double* v, const int*) {
    auto B = [&](int x, int y) { return sp.block(L.data(), 2, x, y); };
    std::fill_n(v, i64(sp.len[a]) * sp.len[b] * sp.len[c] * sp.len[d], 0.0);
    irec_tpdm_cross_rhf(v, B(c, d), B(a, b), B(b, d), B(b, c), B(a, d), B(a, c), sp.len[d],
                        sp.len[c], sp.len[b], sp.len[a]);
  });
}

void mcscf_stored_pair_density_spin(record_name<mixed_layout> record, record_name<double> A1name, record_name<double> B1name,
                                    record_name<double> A2name, record_name<double> B2name, int n) {
  const std::vector<double> A1 = full_matrix(A1name, n);
  std::vector<double> A2 = full_matrix(A2name, n);
  doubled_minus(A2, A1);
  const std::vector<double> B1 = full_matrix(B1name, n);
  std::vector<double> B2 = full_matrix(B2name, n);
  doubled_minus(B2, B1);
  const ShellPairs sp(record);
  std::vector<double> L(4 * sp.elements());
  const std::vector<double>* slots[4] = {&A1, &A2, &B1, &B2};
  for (int k = 0; k < 4; ++k)
    sp.put(L.data(), 4, k, [&](int p, int q) { return (*slots[k])[p * i64(n) + q]; });
  rewrite_blocks(record, [&](int a, int b, int c, int d, double* v, const int*) {
    auto B = [&](int x, int y) { return sp.block(L.data(), 4, x, y); };
    std::fill_n(v, i64(sp.len[a]) * sp.len[b] * sp.len[c] * sp.len[d], 0.0);
    irec_tpdm_cross_uhf(v, B(c, d), B(a, b), B(b, d), B(b, c), B(a, d), B(a, c), sp.len[d],
                        sp.len[c], sp.len[b], sp.len[a]);
  });
}

void mcscf_stored_pair_density_casscf(record_name<double> first_density, record_name<double> second_density,
                                      record_name<double> pair_matrices, record_name<double> coef,
                                      record_name<mixed_layout> record, int n, int nc, int na) {
  const i64 np = i64(n) * (n + 1) / 2, npa = i64(na) * (na + 1) / 2;
  const std::vector<double> C0 = full_matrix(first_density, n),
                            C1 = full_matrix(first_density, n, np),
                            E0 = full_matrix(second_density, n),
                            E1 = full_matrix(second_density, n, np);
  std::vector<double> c(i64(na) * n);
  if (run_state.master && na > 0) rec_read(coef, 8 * i64(nc) * n, c.data(), 8 * i64(na) * n);
  message(c.data(), na * n, MSG_DOUBLE, 0, 'b');
  // Slots C0, E0, C1, E1, then X_tu and P_tu for the active pairs t >= u.
  const ShellPairs sp(record);
  const int w = 4 + 2 * static_cast<int>(npa);
  std::vector<double> L(w * sp.elements());
  const std::vector<double>* dens[4] = {&C0, &E0, &C1, &E1};
  for (int k = 0; k < 4; ++k)
    sp.put(L.data(), w, k, [&](i64 p, i64 q) { return (*dens[k])[p * n + q]; });
  for (int t = 0, tu = 0; t < na; ++t)
    for (int u = 0; u <= t; ++u, ++tu) {
      const std::vector<double> P = full_matrix(pair_matrices, n, tu * np);
      const double* ct = c.data() + i64(t) * n;
      const double* cu = c.data() + i64(u) * n;
      sp.put(L.data(), w, 4 + tu,
             [&](int x, int y) { return 0.5 * (ct[x] * cu[y] + cu[x] * ct[y]); });
      sp.put(L.data(), w, 4 + static_cast<int>(npa) + tu,
             [&](i64 x, i64 y) { return P[x * n + y]; });
    }
  rewrite_blocks(record, [&](int a, int b, int cc, int d, double* v, const int*) {
    auto B = [&](int x, int y) { return sp.block(L.data(), w, x, y); };
    irec_tpdm_cas(v, B(cc, d), B(a, b), B(b, d), B(b, cc), B(a, d), B(a, cc), sp.len[d],
                  sp.len[cc], sp.len[b], sp.len[a], static_cast<int>(npa));
  });
}

void mcscf_stored_pair_density_add(const char* pairs, const char* record, int* size_out,
                                   int count) {
  const int n = record_functions(record);
  const i64 nn = i64(n) * n;
  if (size_out != nullptr) {
    i64 fit = pairs_that_fit(n);
    message(&fit, 1, MSG_LONG, 0, 'b');
    *size_out = static_cast<int>(std::clamp<i64>(fit, -1, 1 << 30));
    return;
  }
  if (count <= 0) return;
  const ShellPairs sp(record);
  MemDoubles L(2 * nn * count), M(nn);
  for (int k = 0; k < count; ++k)
    for (int which = 0; which < 2; ++which) {
      if (run_state.master) rec_read(pairs, 8 * (2 * i64(k) + which) * nn, M.data(), 8 * nn);
      message(M.data(), static_cast<int>(nn), MSG_DOUBLE, 0, 'b');
      sp.put(L.data(), 2 * count, which * count + k, [&](i64 p, i64 q) { return M[p * n + q]; });
    }
  add_pair_products(record, sp, L.data(), count);
}

void mcscf_stored_pair_density_add_dist(const char* Yname, const char* Xname, const char* record,
                                        int a, int b, int mode, double scale) {
  const int n = record_functions(record);
  const int P = run_state.nproc;
  const i64 nn = i64(n) * n;
  std::vector<std::pair<int, int>> list;
  if (mode != 0) {
    for (int w = 0; w < a; ++w)
      for (int u = 0; u <= w; ++u) list.emplace_back(u, w);
  } else {
    for (int w = 0; w < b; ++w)
      for (int u = 0; u < a; ++u) list.emplace_back(u, w);
  }
  const i64 total = i64(list.size());
  if (total == 0) return;
  // The batch every process can hold (at least one pair).
  i64 K = std::clamp<i64>(pairs_that_fit(n), 1, total);
  message(&K, 1, MSG_LONG, 0, '<');
  message(&K, 1, MSG_LONG, 0, 'b');
  const ShellPairs sp(record);
  MemDoubles L(2 * nn * K), M(nn);
  for (i64 first = 0; first < total; first += K) {
    const int nb = static_cast<int>(std::min(K, total - first));
    for (int k = 0; k < nb; ++k) {
      const auto [u, w] = list[first + k];
      const int owner = w % P;
      const i64 at = 8 * nn * (i64(w / P) * a + u);
      if (run_state.rank == owner) {
        rec_read(Xname, at, M.data(), 8 * nn);
        if (mode != 0 && u != w) vec_scale(M.data(), nn, 2.0);
      }
      message(M.data(), static_cast<int>(nn), MSG_DOUBLE, owner, 'b');
      sp.put(L.data(), 2 * nb, k, [&](i64 p, i64 q) { return M[p * n + q]; });
      if (run_state.rank == owner) {
        rec_read(Yname, at, M.data(), 8 * nn);
        vec_scale(M.data(), nn, scale);
        if (mode == 2)
          for (i64 p = 0; p < n; ++p)
            for (i64 q = 0; q < p; ++q) {
              const double x = M[p * n + q], y = M[q * n + p];
              M[p * n + q] = 2.0 * x - y;
              M[q * n + p] = 2.0 * y - x;
            }
      }
      message(M.data(), static_cast<int>(nn), MSG_DOUBLE, owner, 'b');
      sp.put(L.data(), 2 * nb, nb + k, [&](i64 p, i64 q) { return M[p * n + q]; });
    }
    add_pair_products(record, sp, L.data(), nb);
  }
}

void icc_transform_ao_eri_batches(const char* dens, const char* quartets, const char* coef, int N,
                                  int first, int count) {
  if (count <= 0) return;
  const int P = run_state.nproc;
  const i64 np = i64(N) * (N + 1) / 2, slot = dcc_first_index_slot_size(N);
  // The batch fits the process with the least free memory.
  i64 free_bytes = 0;
  mem(&free_bytes, 0, 'm');
  message(&free_bytes, 1, MSG_LONG, 0, '<');
  int nb = 1;
  if (run_state.master) {
    const i64 fit = (free_bytes / 8 - 2 * slot - 2 * i64(N) * count) / slot;
    nb = static_cast<int>(std::clamp<i64>(fit, 1, count));
  }
  message(&nb, 1, MSG_INT, 0, 'b');
  MemDoubles cblock(i64(N) * nb), cf(i64(N) * nb), H(slot * nb), work(slot);
  for (int s0 = 0; s0 < count; s0 += nb) {
    const int nbt = std::min(nb, count - s0);
    if (run_state.master) rec_read(coef, 8 * i64(N) * (first + s0), cblock.data(), 8 * i64(N) * nbt);
    message_long(cblock.data(), i64(N) * nbt, MSG_DOUBLE, 0, 'b');
    for (int m = 0; m < nbt; ++m)
      for (int f = 0; f < N; ++f) cf[i64(f) * nbt + m] = cblock[i64(m) * N + f];
    for (int m = 0; m < nbt; ++m) {
      const int t = s0 + m;
      if (run_state.rank == t % P) rec_read(dens, 8 * (t / P) * slot, work.data(), 8 * slot);
      message_long(work.data(), slot, MSG_DOUBLE, t % P, 'b');
      for (i64 k = 0; k < slot; ++k) H[k * nbt + m] = 2.0 * work[k];
    }
    const double* h = H.data();
    const double* c = cf.data();
    rewrite_blocks(quartets, [&](int a, int b, int cc, int d, double* v, const int* f) {
      i64 e = 0;
      for (i64 mu = f[a]; mu < f[a + 1]; ++mu)
        for (i64 nu = f[b]; nu < f[b + 1]; ++nu) {
          const i64 pmn = pair_index_stored_pair_density(mu, nu);
          for (i64 la = f[cc]; la < f[cc + 1]; ++la)
            for (i64 si = f[d]; si < f[d + 1]; ++si, ++e) {
              const i64 pls = pair_index_stored_pair_density(la, si);
              const double* h1 = h + (mu * np + pls) * nbt;
              const double* h2 = h + (nu * np + pls) * nbt;
              const double* h3 = h + (la * np + pmn) * nbt;
              const double* h4 = h + (si * np + pmn) * nbt;
              const double* cmu = c + mu * nbt;
              const double* cnu = c + nu * nbt;
              const double* cla = c + la * nbt;
              const double* csi = c + si * nbt;
              double sum = 0.0;
              for (int m = 0; m < nbt; ++m)
                sum += h1[m] * cnu[m] + h2[m] * cmu[m] + h3[m] * csi[m] + h4[m] * cla[m];
              v[e] += sum;
            }
        }
    });
  }
}

} // namespace talvero

// Two-particle densities written over the stored AO integral records.
//
// Each process walks its own record block by block (label word, then the
// values), replacing or adding to the values in place.
#include "correlation/mp2/stored_pair_density.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "correlation/mp2/first_index_transform.hpp"
#include "integrals/eri/eri_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 pair_index(i64 x, i64 y) {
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

// Adds the products of K matrix pairs, interleaved: X_k(a, b) at
// (a n + b) K + k, Y_k at the same place of Y.
void add_pair_products(const char* record, const double* X, const double* Y, int K, int n) {
  rewrite_blocks(record, [&](int a, int b, int c, int d, double* v, const int* f) {
    i64 e = 0;
    auto at = [&](i64 p, i64 q) { return (p * n + q) * K; };
    for (i64 m = f[a]; m < f[a + 1]; ++m)
      for (i64 nu = f[b]; nu < f[b + 1]; ++nu)
        for (i64 l = f[c]; l < f[c + 1]; ++l)
          for (i64 s = f[d]; s < f[d + 1]; ++s, ++e) {
            // Z(m,l; nu,s) + Z(m,s; nu,l).
            const double *xml = X + at(m, l), *xlm = X + at(l, m), *xns = X + at(nu, s),
                         *xsn = X + at(s, nu), *xms = X + at(m, s), *xsm = X + at(s, m),
                         *xnl = X + at(nu, l), *xln = X + at(l, nu);
            const double *yml = Y + at(m, l), *ylm = Y + at(l, m), *yns = Y + at(nu, s),
                         *ysn = Y + at(s, nu), *yms = Y + at(m, s), *ysm = Y + at(s, m),
                         *ynl = Y + at(nu, l), *yln = Y + at(l, nu);
            double g = 0.0;
            for (int k = 0; k < K; ++k)
              g += xml[k] * yns[k] + yml[k] * xns[k] + xlm[k] * ysn[k] + ylm[k] * xsn[k] +
                   xms[k] * ynl[k] + yms[k] * xnl[k] + xsm[k] * yln[k] + ysm[k] * xln[k];
            v[e] += g;
          }
  });
}

} // namespace

void mcscf_stored_pair_density(const char* record, const char* D1name, const char* D2name,
                               int n) {
  const std::vector<double> D1 = full_matrix(D1name, n);
  std::vector<double> D2 = full_matrix(D2name, n);
  doubled_minus(D2, D1);
  rewrite_blocks(record, [&](int a, int b, int c, int d, double* v, const int* f) {
    i64 e = 0;
    for (int m = f[a]; m < f[a + 1]; ++m)
      for (int nn = f[b]; nn < f[b + 1]; ++nn)
        for (int l = f[c]; l < f[c + 1]; ++l)
          for (int s = f[d]; s < f[d + 1]; ++s, ++e) {
            auto X = [&](const std::vector<double>& M, int p, int q) { return M[p * i64(n) + q]; };
            v[e] = 8.0 * (X(D1, m, nn) * X(D2, l, s) + X(D2, m, nn) * X(D1, l, s)) -
                   2.0 * (X(D1, nn, s) * X(D2, m, l) + X(D1, nn, l) * X(D2, m, s) +
                          X(D1, m, s) * X(D2, nn, l) + X(D1, m, l) * X(D2, nn, s));
          }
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
  std::vector<double> S1(A1.size()), S2(A1.size());
  for (size_t k = 0; k < S1.size(); ++k) {
    S1[k] = A1[k] + B1[k];
    S2[k] = A2[k] + B2[k];
  }
  rewrite_blocks(record, [&](int a, int b, int c, int d, double* v, const int* f) {
    i64 e = 0;
    auto X = [&](const std::vector<double>& M, int p, int q) { return M[p * i64(n) + q]; };
    for (int m = f[a]; m < f[a + 1]; ++m)
      for (int nn = f[b]; nn < f[b + 1]; ++nn)
        for (int l = f[c]; l < f[c + 1]; ++l)
          for (int s = f[d]; s < f[d + 1]; ++s, ++e) {
            double g = 2.0 * (X(S1, m, nn) * X(S2, l, s) + X(S1, l, s) * X(S2, m, nn));
            g -= X(A1, nn, s) * X(A2, m, l) + X(A1, nn, l) * X(A2, m, s) +
                 X(A1, m, s) * X(A2, nn, l) + X(A1, m, l) * X(A2, nn, s);
            g -= X(B1, nn, s) * X(B2, m, l) + X(B1, nn, l) * X(B2, m, s) +
                 X(B1, m, s) * X(B2, nn, l) + X(B1, m, l) * X(B2, nn, s);
            v[e] = g;
          }
  });
}

void mcscf_stored_pair_density_casscf(record_name<double> first_density, record_name<double> second_density,
                                      record_name<double> pair_matrices, record_name<double> coef,
                                      record_name<mixed_layout> record, int n, int nc, int na) {
  const i64 np = i64(n) * (n + 1) / 2, nn = i64(n) * n, npa = i64(na) * (na + 1) / 2;
  const std::vector<double> C0 = full_matrix(first_density, n),
                            C1 = full_matrix(first_density, n, np),
                            E0 = full_matrix(second_density, n),
                            E1 = full_matrix(second_density, n, np);
  std::vector<double> c(i64(na) * n);
  if (run_state.master && na > 0) rec_read(coef, 8 * i64(nc) * n, c.data(), 8 * i64(na) * n);
  message(c.data(), na * n, MSG_DOUBLE, 0, 'b');
  // X_tu and P_tu by function pair, the active pairs contiguous.
  std::vector<double> Xv(nn * npa), Pv(nn * npa);
  for (int t = 0, tu = 0; t < na; ++t)
    for (int u = 0; u <= t; ++u, ++tu) {
      const std::vector<double> P = full_matrix(pair_matrices, n, tu * np);
      const double* ct = c.data() + i64(t) * n;
      const double* cu = c.data() + i64(u) * n;
      for (i64 x = 0; x < n; ++x)
        for (i64 y = 0; y < n; ++y) {
          Xv[(x * n + y) * npa + tu] = 0.5 * (ct[x] * cu[y] + cu[x] * ct[y]);
          Pv[(x * n + y) * npa + tu] = P[x * n + y];
        }
    }
  auto M = [&](const std::vector<double>& A, i64 p, i64 q) { return A[p * n + q]; };
  rewrite_blocks(record, [&](int a, int b, int cc, int d, double* v, const int* f) {
    i64 e = 0;
    for (i64 m = f[a]; m < f[a + 1]; ++m)
      for (i64 nu = f[b]; nu < f[b + 1]; ++nu)
        for (i64 l = f[cc]; l < f[cc + 1]; ++l)
          for (i64 s = f[d]; s < f[d + 1]; ++s, ++e) {
            double g = 0.0;
            for (int k = 0; k < 2; ++k) {
              const std::vector<double>& C = k == 0 ? C0 : C1;
              const std::vector<double>& E = k == 0 ? E0 : E1;
              g += 4.0 * (M(C, m, nu) * M(E, l, s) + M(C, l, s) * M(E, m, nu)) -
                   (M(C, nu, s) * M(E, m, l) + M(C, nu, l) * M(E, m, s) + M(C, m, l) * M(E, nu, s) +
                    M(C, m, s) * M(E, nu, l));
            }
            const double* xmn = Xv.data() + (m * n + nu) * npa;
            const double* pmn = Pv.data() + (m * n + nu) * npa;
            const double* xls = Xv.data() + (l * n + s) * npa;
            const double* pls = Pv.data() + (l * n + s) * npa;
            double act = 0.0;
            for (i64 tu = 0; tu < npa; ++tu) act += xls[tu] * pmn[tu] + xmn[tu] * pls[tu];
            v[e] = g + 4.0 * act;
          }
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
  MemDoubles X(nn * count), Y(nn * count), M(nn);
  for (int k = 0; k < count; ++k)
    for (int which = 0; which < 2; ++which) {
      if (run_state.master) rec_read(pairs, 8 * (2 * i64(k) + which) * nn, M.data(), 8 * nn);
      message(M.data(), static_cast<int>(nn), MSG_DOUBLE, 0, 'b');
      double* dst = which == 0 ? X.data() : Y.data();
      for (i64 x = 0; x < nn; ++x) dst[x * count + k] = M[x];
    }
  add_pair_products(record, X.data(), Y.data(), count, n);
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
  MemDoubles X(nn * K), Y(nn * K), M(nn);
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
      for (i64 x = 0; x < nn; ++x) X[x * nb + k] = M[x];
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
      for (i64 x = 0; x < nn; ++x) Y[x * nb + k] = M[x];
    }
    add_pair_products(record, X.data(), Y.data(), nb, n);
  }
}

void icc_transform_ao_eri_batches(const char* dens, const char* quartets, const char* coef, int N,
                                  int first, int count) {
  if (count <= 0) return;
  const int P = run_state.nproc;
  const i64 np = i64(N) * (N + 1) / 2, slot = dcc_first_index_slot_size(N);
  int nb = 1;
  if (run_state.master) {
    i64 free_bytes = 0;
    mem(&free_bytes, 0, 'm');
    const i64 fit = (free_bytes / 8 - 2 * slot - 2 * i64(N) * count) / slot;
    nb = static_cast<int>(std::clamp<i64>(fit, 1, count));
  }
  message(&nb, 1, MSG_INT, 0, 'b');
  MemDoubles cblock(i64(N) * nb), cf(i64(N) * nb), H(slot * nb), work(slot);
  for (int s0 = 0; s0 < count; s0 += nb) {
    const int nbt = std::min(nb, count - s0);
    if (run_state.master) rec_read(coef, 8 * i64(N) * (first + s0), cblock.data(), 8 * i64(N) * nbt);
    message(cblock.data(), N * nbt, MSG_DOUBLE, 0, 'b');
    for (int m = 0; m < nbt; ++m)
      for (int f = 0; f < N; ++f) cf[i64(f) * nbt + m] = cblock[i64(m) * N + f];
    for (int m = 0; m < nbt; ++m) {
      const int t = s0 + m;
      if (run_state.rank == t % P) rec_read(dens, 8 * (t / P) * slot, work.data(), 8 * slot);
      message(work.data(), static_cast<int>(slot), MSG_DOUBLE, t % P, 'b');
      for (i64 k = 0; k < slot; ++k) H[k * nbt + m] = 2.0 * work[k];
    }
    const double* h = H.data();
    const double* c = cf.data();
    rewrite_blocks(quartets, [&](int a, int b, int cc, int d, double* v, const int* f) {
      i64 e = 0;
      for (i64 mu = f[a]; mu < f[a + 1]; ++mu)
        for (i64 nu = f[b]; nu < f[b + 1]; ++nu) {
          const i64 pmn = pair_index(mu, nu);
          for (i64 la = f[cc]; la < f[cc + 1]; ++la)
            for (i64 si = f[d]; si < f[d + 1]; ++si, ++e) {
              const i64 pls = pair_index(la, si);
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

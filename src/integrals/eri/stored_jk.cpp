// Coulomb and exchange matrices from the stored integral records and from an
// in-core array of the unique integrals.
//
// The stored builds keep every density and accumulator as a full matrix in
// the block-pair layout over the record's shells (block (x, y) at
// boff[x S + y], row-major inside), so each stored block reads and writes a
// few small contiguous blocks (irec_jk_square_block). The weighted values
// and the single orientation per pairing give, after folding both triangles
// into a packed matrix with the diagonal counted twice, exactly J[D]/2 per
// unit Coulomb factor and K[D] per unit exchange factor.
#include "integrals/eri/stored_jk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "integrals/eri/eri_drivers.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/eri/jk_contraction_kernels.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

namespace {

std::int64_t packed_size(int N) {
  return std::int64_t(N) * (N + 1) / 2;
}

// Block-pair layout over the record's shells.
struct Layout {
  int S = 0;
  int N = 0;
  const int* seg = nullptr;
  std::int64_t* boff = nullptr; // S^2 + 1
  int* len = nullptr;           // S
};

// Opens the record and builds the layout tables on the memory stack (after
// the reader's buffers, so closing the reader releases them too).
Layout open_layout(eri_record_reader* r, const char* integral_name) {
  // The contraction kernels load block values with unaligned loads.
  eri_record_open(r, integral_name, true);
  Layout L;
  L.S = r->nshell;
  L.seg = r->shell_first;
  L.N = r->shell_first[L.S];
  L.boff = static_cast<std::int64_t*>(mem(nullptr, 8 * (std::int64_t(L.S) * L.S + 1), 1));
  L.len = static_cast<int*>(mem(nullptr, 4 * std::int64_t(L.S > 0 ? L.S : 1), 1));
  mat_block_pair_offsets(L.boff, L.len, L.seg, L.S);
  return L;
}

// The master reads a packed matrix at the given byte offset and broadcasts
// it; every process spreads it over both triangles of the layout X.
void load_density(const Layout& L, double* X, const char* name, std::int64_t offset,
                  double* packed) {
  const std::int64_t np = packed_size(L.N);
  if (run_state.master)
    rec_read(name, offset, packed, 8 * np);
  message(packed, static_cast<int>(np), MSG_DOUBLE, 0, 'b');
  mat_block_layout_copy(packed, X, L.seg, L.boff, 0, 1, 0, 1, L.S, 0, 1);
}

// Folds the accumulator X into a packed matrix: X(p, q) + X(q, p), the
// diagonal twice its value.
void fold_stored_jk(const Layout& L, double* X, double* packed) {
  mat_block_layout_copy(packed, X, L.seg, L.boff, 0, 1, 0, 1, L.S, 0, 0);
  mat_packed_scale_diag(packed, L.N, 2.0);
}

// Runs every stored block of the open record through the block kernel once
// per argument set. The kernels are chosen once per shell-size class
// quartet (sizes 1, 3, 5, 7 and any other), not per block.
void contract_record(eri_record_reader* r, const Layout& L, const jk_square_args* args,
                     int nargs) {
  const std::int64_t* boff = L.boff;
  const int* len = L.len;
  const std::int64_t S = L.S;
  constexpr int kClasses = 5;
  const auto size_class = [](int n) { return n == 1 ? 0 : n == 3 ? 1 : n == 5 ? 2 : n == 7 ? 3 : 4; };
  std::vector<int> cls(static_cast<std::size_t>(S));
  for (std::int64_t x = 0; x < S; ++x) cls[static_cast<std::size_t>(x)] = size_class(len[x]);
  // kernels[(t kClasses^4) + class quartet] for argument set t; a class of
  // other sizes goes through irec_jk_square_block.
  constexpr int kQuartets = kClasses * kClasses * kClasses * kClasses;
  std::vector<jk_square_kernel> kernels(static_cast<std::size_t>(nargs) * kQuartets);
  constexpr int sizes[kClasses] = {1, 3, 5, 7, 0};
  for (int t = 0; t < nargs; ++t)
    for (int q = 0; q < kQuartets; ++q) {
      const int ca = q / (kClasses * kClasses * kClasses), cb = q / (kClasses * kClasses) % kClasses,
                cc = q / kClasses % kClasses, cd = q % kClasses;
      if (ca == 4 || cb == 4 || cc == 4 || cd == 4) continue;
      kernels[static_cast<std::size_t>(t) * kQuartets + q] =
          irec_jk_square_resolve(sizes[ca], sizes[cb], sizes[cc], sizes[cd], args[t].B != nullptr,
                                 jk_square_unit(args[t]));
    }
  const int* c_of = cls.data();
  const jk_square_kernel* k_of = kernels.data();
  // One argument set (the common case) without the loop over sets.
  const auto walk = [&]<bool One>() __attribute__((always_inline)) {
    eri_record_each(r, [=](const double* v, int a, int b, int c, int d)
                           __attribute__((always_inline)) {
      const std::int64_t ab = boff[a * S + b], cd = boff[c * S + d], ac = boff[a * S + c],
                         ad = boff[a * S + d], bc = boff[b * S + c], bd = boff[b * S + d];
      const std::int64_t off[6] = {ab, cd, ac, ad, bc, bd};
      if ((c_of[a] | c_of[b] | c_of[c] | c_of[d]) < 4) {
        const int q = ((c_of[a] * kClasses + c_of[b]) * kClasses + c_of[c]) * kClasses + c_of[d];
        for (int t = 0; t < (One ? 1 : nargs); ++t) {
          const jk_square_kernel& k = k_of[static_cast<std::int64_t>(t) * kQuartets + q];
          if (k.swap) {
            // The offsets as irec_jk_square_run swaps them, formed from the
            // values at hand rather than read back from off (a wide reload of
            // words just stored stalls).
            const std::int64_t swapped[6] = {cd, ab, ac, bc, ad, bd};
            k.fn(v, 1, 1, swapped, args[t]);
          } else {
            irec_jk_square_run(k, v, off, args[t]);
          }
        }
      } else {
        for (int t = 0; t < (One ? 1 : nargs); ++t)
          irec_jk_square_block(v, len[a], len[b], len[c], len[d], off, args[t]);
      }
    });
  };
  if (nargs == 1)
    walk.template operator()<true>();
  else
    walk.template operator()<false>();
}

// Contracts the quartets handed over by an (atom, L) pass that the stored
// record would keep (largest |value| >= thr), weighted as stored, in place of
// the record's blocks.
class ContractSink final : public int2e_quartet_sink {
public:
  ContractSink(const Layout& L, const jk_square_args* args, int nargs, double thr, double* buffer)
      : L_(L), args_(args), nargs_(nargs), thr_(thr), buffer_(buffer) {}

  void put(const double* v, int a, int b, int c, int d, double weight) override {
    const int* len = L_.len;
    const std::int64_t n = std::int64_t(len[a]) * len[b] * len[c] * len[d];
    double m = 0.0;
    for (std::int64_t x = 0; x < n; ++x) m = std::max(m, std::fabs(v[x]));
    if (thr_ > m) return;
    for (std::int64_t x = 0; x < n; ++x) buffer_[x] = weight * v[x];
    const std::int64_t* boff = L_.boff;
    const std::int64_t S = L_.S;
    const std::int64_t off[6] = {boff[a * S + b], boff[c * S + d], boff[a * S + c],
                                 boff[a * S + d], boff[b * S + c], boff[b * S + d]};
    for (int i = 0; i < nargs_; ++i)
      irec_jk_square_block(buffer_, len[a], len[b], len[c], len[d], off, args_[i]);
  }

private:
  const Layout& L_;
  const jk_square_args* args_;
  int nargs_;
  double thr_;
  double* buffer_;
};

// Collective: the deferred quartets, computed again and contracted like the
// stored blocks; the bra group pairs are dealt by their predicted work, each
// to the process with the least so far, the same way in every build.
void contract_deferred(const int2e_deferred_quartets* deferred, const Layout& L,
                       const jk_square_args* args, int nargs, int maxblock) {
  if (deferred == nullptr || deferred->empty()) return;
  molecule_rec* mol = mol_load(1, deferred->molecule);
  basis_rec* basis = bas_load(1, deferred->basis, mol);
  double* buffer = mem_take_doubles(std::max(maxblock, 1));
  {
    std::int64_t top = 0;
    for (const std::int64_t x : deferred->bras) top = std::max(top, x);
    const int2e_lblock_pass pass(basis, deferred->owner.data(), deferred->thr, deferred->tp,
                                 deferred->Q.data(), top);
    ContractSink sink(L, args, nargs, deferred->thr, buffer);
    const std::vector<std::vector<std::int64_t>> shares =
        vec_bins_by_cost(deferred->costs.data(), static_cast<std::int64_t>(deferred->bras.size()),
                          run_state.nproc);
    if (run_state.rank < static_cast<int>(shares.size()))
      for (const std::int64_t t : shares[static_cast<std::size_t>(run_state.rank)])
        pass.bra(sink, deferred->bras[static_cast<std::size_t>(t)]);
  }
  mem(mol, 0, -1);
}

} // namespace

void int2e_stored_jk(const char* j_name, const char* k_name, const char* density_name,
                     const char* integral_name, int N, const int2e_deferred_quartets* deferred) {
  eri_record_reader r;
  const Layout L = open_layout(&r, integral_name);
  N = L.N;
  const std::int64_t n2 = std::int64_t(N) * N, np = packed_size(N);
  double* acc = mem_take_doubles(2 * n2);
  double* dens = mem_take_doubles(n2);
  double* packed = mem_take_doubles(2 * np);
  load_density(L, dens, density_name, 0, packed);
  vec_fill(acc, 2 * n2, 0.0);
  jk_square_args s;
  s.A = dens;
  s.J = acc;
  s.KA = acc + n2;
  s.fJ = 1.0;
  s.fK = -1.0;
  contract_record(&r, L, &s, 1);
  contract_deferred(deferred, L, &s, 1, r.maxblock);
  double* J = packed;
  double* K = packed + np;
  fold_stored_jk(L, acc, J);
  vec_scale(J, np, 4.0);
  fold_stored_jk(L, acc + n2, K);
  message(packed, static_cast<int>(2 * np), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    if (j_name) {
      rec_write(j_name, 0, J, 8 * np);
      rec_write(k_name, 0, K, 8 * np);
    } else {
      vec_axpy(J, K, np, 1.0);
      rec_write(k_name, 0, J, 8 * np);
    }
  }
  eri_record_close(&r);
}

void int2e_stored_jk_multi(const char* result_name, const char* density_name,
                           const char* integral_name, int N, int n) {
  if (n <= 0)
    return;
  eri_record_reader r;
  const Layout L = open_layout(&r, integral_name);
  N = L.N;
  const std::int64_t n2 = std::int64_t(N) * N, np = packed_size(N);
  double* acc = mem_take_doubles(n * n2);
  double* dens = mem_take_doubles(n * n2);
  double* packed = mem_take_doubles(n * np);
  for (int i = 0; i < n; ++i)
    load_density(L, dens + i * n2, density_name, 8 * i * np, packed);
  vec_fill(acc, n * n2, 0.0);
  // G_i = 4 J - K in one accumulator per density.
  std::vector<jk_square_args> args(n);
  for (int i = 0; i < n; ++i) {
    args[i].A = dens + i * n2;
    args[i].J = args[i].KA = acc + i * n2;
    args[i].fJ = 4.0;
    args[i].fK = -1.0;
  }
  contract_record(&r, L, args.data(), n);
  for (int i = 0; i < n; ++i)
    fold_stored_jk(L, acc + i * n2, packed + i * np);
  message(packed, static_cast<int>(n * np), MSG_DOUBLE, 0, '+');
  if (run_state.master)
    rec_write(result_name, 0, packed, 8 * n * np);
  eri_record_close(&r);
}

void int2e_stored_jk_pair(record_name<double> result1, record_name<double> result2, record_name<double> density1,
                          record_name<double> density2, record_name<mixed_layout> integral_name, int N, int n) {
  if (n <= 0)
    return;
  eri_record_reader r;
  const Layout L = open_layout(&r, integral_name);
  N = L.N;
  const std::int64_t n2 = std::int64_t(N) * N, np = packed_size(N);
  const int m = 2 * n;
  // Accumulators: first results (n), then second results (n); densities:
  // A_i, B_i in turn.
  double* acc = mem_take_doubles(m * n2);
  double* dens = mem_take_doubles(m * n2);
  double* packed = mem_take_doubles(m * np);
  for (int i = 0; i < n; ++i) {
    load_density(L, dens + 2 * i * n2, density1, 8 * i * np, packed);
    load_density(L, dens + (2 * i + 1) * n2, density2, 8 * i * np, packed);
  }
  vec_fill(acc, m * n2, 0.0);
  // Both results of a pair: 2 J[A + B]; then -K[A] into the first and -K[B]
  // into the second.
  std::vector<jk_square_args> args(n);
  for (int i = 0; i < n; ++i) {
    args[i].A = dens + 2 * i * n2;
    args[i].B = dens + (2 * i + 1) * n2;
    args[i].J = args[i].KA = acc + i * n2;
    args[i].J2 = args[i].KB = acc + (n + i) * n2;
    args[i].fJ = 2.0;
    args[i].fK = -1.0;
  }
  contract_record(&r, L, args.data(), n);
  for (int i = 0; i < m; ++i)
    fold_stored_jk(L, acc + i * n2, packed + i * np);
  message(packed, static_cast<int>(m * np), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(result1, 0, packed, 8 * n * np);
    rec_write(result2, 0, packed + n * np, 8 * n * np);
  }
  eri_record_close(&r);
}

void int2e_stored_jk_uhf(record_name<double> j_name, record_name<double> ka_name, record_name<double> kb_name,
                         record_name<double> alpha_name, record_name<double> beta_name, record_name<mixed_layout> integral_name,
                         int N, const int2e_deferred_quartets* deferred) {
  eri_record_reader r;
  const Layout L = open_layout(&r, integral_name);
  N = L.N;
  const std::int64_t n2 = std::int64_t(N) * N, np = packed_size(N);
  double* acc = mem_take_doubles(3 * n2);
  double* dens = mem_take_doubles(2 * n2);
  double* packed = mem_take_doubles(3 * np);
  load_density(L, dens, alpha_name, 0, packed);
  load_density(L, dens + n2, beta_name, 0, packed);
  vec_fill(acc, 3 * n2, 0.0);
  jk_square_args s;
  s.A = dens;
  s.B = dens + n2;
  s.J = acc;
  s.KA = acc + n2;
  s.KB = acc + 2 * n2;
  s.fJ = 1.0;
  s.fK = -1.0;
  contract_record(&r, L, &s, 1);
  contract_deferred(deferred, L, &s, 1, r.maxblock);
  double* J = packed;
  double* Ka = packed + np;
  double* Kb = packed + 2 * np;
  fold_stored_jk(L, acc, J);
  vec_scale(J, np, 2.0);
  fold_stored_jk(L, acc + n2, Ka);
  fold_stored_jk(L, acc + 2 * n2, Kb);
  message(packed, static_cast<int>(3 * np), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    if (j_name) {
      rec_write(j_name, 0, J, 8 * np);
    } else {
      vec_axpy(Ka, J, np, 1.0);
      vec_axpy(Kb, J, np, 1.0);
    }
    rec_write(ka_name, 0, Ka, 8 * np);
    rec_write(kb_name, 0, Kb, 8 * np);
  }
  eri_record_close(&r);
}

namespace {

inline std::int64_t tri_stored_jk(std::int64_t p, std::int64_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

// Runs f(v, a, b, c, d) over the unique integrals of the in-core array in its
// order, with the weights of the stored record applied.
template <class F>
void for_each_incore(const double* ints, int N, F&& f) {
  std::int64_t e = 0;
  for (int a = 0; a < N; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c) {
        const int dmax = c < a ? c : b;
        for (int d = 0; d <= dmax; ++d) {
          double v = ints[e++];
          if (v == 0.0)
            continue;
          if (c == d)
            v *= 0.5;
          if (a == b)
            v *= 0.5;
          if (a == c && b == d)
            v *= 0.5;
          f(v, a, b, c, d);
        }
      }
}

} // namespace

void int2e_incore_jk(double* J, double* K, const double* D, const double* ints, int N) {
  const std::int64_t np = packed_size(N);
  vec_fill(J, np, 0.0);
  vec_fill(K, np, 0.0);
  for_each_incore(ints, N, [&](double v, int a, int b, int c, int d) {
    J[tri_stored_jk(c, d)] += 2.0 * v * D[tri_stored_jk(a, b)];
    J[tri_stored_jk(a, b)] += 2.0 * v * D[tri_stored_jk(c, d)];
    K[tri_stored_jk(b, d)] -= v * D[tri_stored_jk(a, c)];
    K[tri_stored_jk(b, c)] -= v * D[tri_stored_jk(a, d)];
    K[tri_stored_jk(a, d)] -= v * D[tri_stored_jk(b, c)];
    K[tri_stored_jk(a, c)] -= v * D[tri_stored_jk(b, d)];
  });
  mat_packed_scale_diag(K, N, 2.0);
  mat_packed_scale_diag(J, N, 2.0);
  vec_scale(J, np, 2.0);
}

void int2e_incore_jk_uhf(double* J, double* Ka, double* Kb, const double* A, const double* B,
                         const double* ints, int N) {
  const std::int64_t np = packed_size(N);
  vec_fill(J, np, 0.0);
  vec_fill(Ka, np, 0.0);
  vec_fill(Kb, np, 0.0);
  for_each_incore(ints, N, [&](double v, int a, int b, int c, int d) {
    J[tri_stored_jk(c, d)] += v * (A[tri_stored_jk(a, b)] + B[tri_stored_jk(a, b)]);
    J[tri_stored_jk(a, b)] += v * (A[tri_stored_jk(c, d)] + B[tri_stored_jk(c, d)]);
    Ka[tri_stored_jk(b, d)] -= v * A[tri_stored_jk(a, c)];
    Ka[tri_stored_jk(b, c)] -= v * A[tri_stored_jk(a, d)];
    Ka[tri_stored_jk(a, d)] -= v * A[tri_stored_jk(b, c)];
    Ka[tri_stored_jk(a, c)] -= v * A[tri_stored_jk(b, d)];
    Kb[tri_stored_jk(b, d)] -= v * B[tri_stored_jk(a, c)];
    Kb[tri_stored_jk(b, c)] -= v * B[tri_stored_jk(a, d)];
    Kb[tri_stored_jk(a, d)] -= v * B[tri_stored_jk(b, c)];
    Kb[tri_stored_jk(a, c)] -= v * B[tri_stored_jk(b, d)];
  });
  mat_packed_scale_diag(Ka, N, 2.0);
  mat_packed_scale_diag(Kb, N, 2.0);
  mat_packed_scale_diag(J, N, 2.0);
  vec_scale(J, np, 2.0);
}

void int2e_stored_jk_scaled(record_name<double> g_name, record_name<double> density_name,
                            record_name<mixed_layout> integral_name, int N) {
  int2e_stored_jk_multi(g_name, density_name, integral_name, N, 1);
}

} // namespace talvero

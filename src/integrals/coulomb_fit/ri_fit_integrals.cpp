// In-memory density-fitted three-index integrals: metric factor and inverse,
// the integrals of this process's function-pair blocks, the metric applied
// to them, and the exchange of fit rows between processes so that each holds
// a contiguous range of fitted rows over all function pairs.
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"

#include "integrals/centre_blocks/threecentre_blocks.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kBlock = 192; // rows per step of the blocked forward substitution

inline i64 tri_ri_fit_integrals(i64 p) { return p * (p + 1) / 2; }

// Dense lower Cholesky factor (row-major M x M) of the packed matrix plus
// shift I; stops the run on a non-positive pivot.
std::vector<double> cholesky(const double* V, int M, double shift) {
  std::vector<double> L(static_cast<std::size_t>(M) * M, 0.0);
  for (int j = 0; j < M; ++j) {
    double* Lj = L.data() + static_cast<i64>(j) * M;
    const double d = V[tri_ri_fit_integrals(j) + j] + shift - vec_dot(Lj, Lj, j);
    if (!(d > 0.0)) {
      if (run_state.master)
        std::printf("\n fit metric is not positive definite (pivot %d of %d: %.3e);"
                    " choose invert < 0 or a larger vcut\n",
                    j + 1, M, d);
      run_stop_all();
    }
    const double r = std::sqrt(d);
    Lj[j] = r;
    for (int i = j + 1; i < M; ++i) {
      double* Li = L.data() + static_cast<i64>(i) * M;
      Li[j] = (V[tri_ri_fit_integrals(i) + j] - vec_dot(Li, Lj, j)) / r;
    }
  }
  return L;
}

// Inverse of a lower-triangular row-major matrix (the factor L^-1).
std::vector<double> lower_inverse(const std::vector<double>& L, int M) {
  std::vector<double> X(static_cast<std::size_t>(M) * M, 0.0);
  std::vector<double> col(static_cast<std::size_t>(M));
  for (int j = 0; j < M; ++j) {
    // Column j of L^-1 by forward substitution.
    std::fill(col.begin(), col.end(), 0.0);
    col[j] = 1.0 / L[static_cast<i64>(j) * M + j];
    for (int i = j + 1; i < M; ++i) {
      const double* Li = L.data() + static_cast<i64>(i) * M;
      double s = 0.0;
      for (int k = j; k < i; ++k) s += Li[k] * col[k];
      col[i] = -s / Li[i];
    }
    for (int i = j; i < M; ++i) X[static_cast<i64>(i) * M + j] = col[i];
  }
  return X;
}

// The blocks of function pairs the three-index integrals are dealt by: the
// shells of one L on atom A with those of one L on atom B, A >= B, and on
// one atom LB <= LA (the functions of an atom run by increasing L, so these
// blocks hold every pair m >= n once). Finer than atom pairs, so that a
// heavy atom pair does not bound the stage on several processes.
struct pair_blocks {
  int lslots = 1;          // L values per atom: largest lmax + 1
  std::vector<int> id;     // block of (A, B, LA, LB) at index(), or -1
  std::vector<int> owner;  // process of each block
  i64 index(int A, int B, int LA, int LB) const {
    return (tri_ri_fit_integrals(A) + B) * lslots * lslots + i64{LA} * lslots + LB;
  }
  int owner_of(int A, int B, int LA, int LB) const {
    const int b = id[static_cast<std::size_t>(index(A, B, LA, LB))];
    return b < 0 ? -1 : owner[static_cast<std::size_t>(b)];
  }
};

// Exponents that the shells of L on the set use (at least one).
int exponents_of_l(const shell_set_rec* s, int L) {
  int count = 0;
  for (int e = 0; e < s->ne; ++e)
    if (s->exp_lmin[e] <= L && L <= s->exp_lmax[e]) ++count;
  return std::max(count, 1);
}

// Every block dealt, the costliest first, each to the process with the
// smallest load so far. The cost estimate: the primitive pair expansions
// and the contracted pairs, each over the components of the two shells.
pair_blocks deal_pair_blocks(const basis_rec* orbital, int nproc) {
  const int n = orbital->natom;
  pair_blocks d;
  for (int A = 0; A < n; ++A) d.lslots = std::max(d.lslots, orbital->sets[A]->lmax + 1);
  d.id.assign(static_cast<std::size_t>(tri_ri_fit_integrals(n) * d.lslots * d.lslots), -1);
  struct entry {
    i64 cost;
    int block;
  };
  std::vector<entry> order;
  for (int A = 0; A < n; ++A)
    for (int B = 0; B <= A; ++B) {
      const shell_set_rec* sa = orbital->sets[A];
      const shell_set_rec* sb = orbital->sets[B];
      for (int LA = 0; LA <= sa->lmax; ++LA)
        for (int LB = 0; LB <= sb->lmax; ++LB) {
          const int nA = sa->l_count[LA], nB = sb->l_count[LB];
          if (nA == 0 || nB == 0 || (A == B && LB > LA)) continue;
          const i64 w = i64{2 * LA + 1} * (2 * LB + 1) * (LA + LB + 1);
          const i64 cost =
              w * (i64{exponents_of_l(sa, LA)} * exponents_of_l(sb, LB) + i64{nA} * nB);
          const int b = static_cast<int>(order.size());
          d.id[static_cast<std::size_t>(d.index(A, B, LA, LB))] = b;
          order.push_back({cost, b});
        }
    }
  d.owner.assign(order.size(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [](const entry& x, const entry& y) { return x.cost > y.cost; });
  std::vector<i64> load(static_cast<std::size_t>(nproc), 0);
  for (const entry& e : order) {
    const int p = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
    d.owner[static_cast<std::size_t>(e.block)] = p;
    load[static_cast<std::size_t>(p)] += e.cost;
  }
  return d;
}

// The packed function-pair indices of the blocks of process p, increasing.
std::vector<i64> pair_columns(const basis_rec* orbital, const pair_blocks& d, int p) {
  std::vector<i64> cols;
  const int n = orbital->natom;
  for (int A = 0; A < n; ++A)
    for (int B = 0; B <= A; ++B) {
      const shell_set_rec* sa = orbital->sets[A];
      const shell_set_rec* sb = orbital->sets[B];
      const int fa = orbital->atom_first[A], fb = orbital->atom_first[B];
      for (int LA = 0; LA <= sa->lmax; ++LA)
        for (int LB = 0; LB <= sb->lmax; ++LB) {
          if (d.owner_of(A, B, LA, LB) != p) continue;
          const int a0 = fa + sa->shell_first[sa->l_first[LA]];
          const int a1 = a0 + sa->l_count[LA] * (2 * LA + 1);
          const int b0 = fb + sb->shell_first[sb->l_first[LB]];
          const int b1 = b0 + sb->l_count[LB] * (2 * LB + 1);
          for (int m = a0; m < a1; ++m)
            for (int k = b0; k < std::min(b1, m + 1); ++k)
              cols.push_back(tri_ri_fit_integrals(m) + k);
        }
    }
  std::sort(cols.begin(), cols.end());
  return cols;
}

// Fit rows of process p: contiguous ranges of about naux / nproc rows.
void fit_row_range(int naux, int nproc, int p, int* q0, int* q1) {
  *q0 = static_cast<int>(i64{naux} * p / nproc);
  *q1 = static_cast<int>(i64{naux} * (p + 1) / nproc);
}

} // namespace

ri_metric_factor_rec ri_metric_factor(const double* V, int M, int mode, double threshold) {
  ri_metric_factor_rec f;
  f.M = M;
  if (M <= 0) return f;
  if (mode < 0) {
    std::vector<double> A(V, V + tri_ri_fit_integrals(M));
    std::vector<double> U(static_cast<std::size_t>(M) * M), w(static_cast<std::size_t>(M));
    eig_sym(A.data(), U.data(), w.data(), M);
    int m = 0;
    while (m < M && w[m] < threshold) ++m;
    f.dropped = m;
    f.vmin = w[0];
    f.vmax = w[M - 1];
    f.naux = M - m;
    f.W.assign(static_cast<std::size_t>(f.naux) * M, 0.0);
    for (int k = m; k < M; ++k) {
      const double s = 1.0 / std::sqrt(std::fabs(w[k]));
      const double* u = U.data() + static_cast<i64>(k) * M;
      double* row = f.W.data() + static_cast<i64>(k - m) * M;
      for (int P = 0; P < M; ++P) row[P] = s * u[P];
    }
    return f;
  }
  f.lower = 1;
  f.naux = M;
  f.W = lower_inverse(cholesky(V, M, mode > 0 ? threshold : 0.0), M);
  return f;
}

void ri_metric_inverse_from_factor(double* Vinv, const ri_metric_factor_rec& f) {
  const int M = f.M, n = f.naux;
  std::vector<double> full(static_cast<std::size_t>(M) * M);
  // W row-major n x M is column-major M x n (= W^T); W^T W.
  if (n > 0)
    mat_mult_blocked(f.W.data(), f.W.data(), full.data(), M, n, M, 1.0, 0.0, 1, -1, 1);
  else
    std::fill(full.begin(), full.end(), 0.0);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q) Vinv[tri_ri_fit_integrals(P) + Q] = full[static_cast<i64>(Q) * M + P];
}

void ri_invert_coulomb_metric(const char* out_rec, const char* in_rec, int block, int M, int mode,
                              double threshold) {
  timer_op("Inversion of V-Matrix", '0');
  timer_op("Inversion of V-Matrix", '-');
  // The master inverts while the others wait: its stop (a metric that is not
  // positive) ends every process.
  run_master_only([&] {
    const i64 np = tri_ri_fit_integrals(M);
    std::vector<double> V(static_cast<std::size_t>(np));
    rec_read(in_rec, 8 * np * block, V.data(), 8 * np);
    const ri_metric_factor_rec f = ri_metric_factor(V.data(), M, mode, threshold);
    if (mode < 0)
      std::printf(" v=%8.1e,%8.1e vmin/vmax=%8.1e M=%d\n", f.vmin, f.vmax, f.vmin / f.vmax,
                  f.dropped);
    ri_metric_inverse_from_factor(V.data(), f);
    std::printf(" vmax=%5.0e\n", vec_max_abs(V.data(), np));
    rec_write(out_rec, 8 * np * block, V.data(), 8 * np);
  });
  timer_op("Inversion of V-Matrix", '+');
  timer_op("Inversion of V-Matrix", 'r');
}

void ri_coulomb_metric_integrals(const char* out_rec, const char* molecule_name,
                                 const char* basis_rec_name, int block) {
  timer_op("Coulomb-type Integrals", '0');
  molecule_rec* mol = mol_load(1, molecule_name);
  basis_rec* fit = bas_load(1, basis_rec_name, mol);
  const i64 np = tri_ri_fit_integrals(fit->nf);
  double* V = mem_take_doubles_master(np);
  int2e_aux_coulomb_metric(V, fit, 0, 0.0);
  if (run_state.master) rec_write(out_rec, 8 * np * block, V, 8 * np);
  mem(mol, 0, -1);
  timer_op("Coulomb-type Integrals", 'r');
}

large_vector ri_apply_metric_factor(large_vector T, const ri_metric_factor_rec& f, i64 ncol) {
  const int M = f.M;
  if (ncol <= 0 || M <= 0) return large_vector(static_cast<std::size_t>(f.naux * ncol), 0.0);
  const int nc = static_cast<int>(ncol);
  if (!f.lower) {
    // Row-major M x ncol is column-major ncol x M (= T^T); B^T = T^T W^T.
    large_vector out(static_cast<std::size_t>(f.naux) * ncol);
    if (f.naux > 0)
      mat_mult_blocked(T.data(), f.W.data(), out.data(), nc, M, f.naux, 1.0, 0.0, 1, 1, 1);
    return out;
  }
  // B = W T with W lower triangular: B_I = W_I,<=I T_<=I, block rows from
  // the last one up, so that the rows of T that block I reads are intact.
  std::vector<double> Wblk(static_cast<std::size_t>(kBlock) * M);
  std::vector<double> tmp(static_cast<std::size_t>(kBlock) * ncol);
  const int nblocks = (M + kBlock - 1) / kBlock;
  for (int bI = nblocks - 1; bI >= 0; --bI) {
    const int i0 = bI * kBlock, i1 = std::min(M, i0 + kBlock), bs = i1 - i0;
    // Rows i0 .. i1-1 of W over columns 0 .. i1-1, row-major bs x i1: as a
    // column-major i1 x bs matrix it is the needed W_I^T.
    for (int r = 0; r < bs; ++r)
      std::memcpy(Wblk.data() + static_cast<i64>(r) * i1, f.W.data() + static_cast<i64>(i0 + r) * M,
                  sizeof(double) * i1);
    // T rows 0 .. i1-1 as column-major ncol x i1; result ncol x bs.
    mat_mult_blocked(T.data(), Wblk.data(), tmp.data(), nc, i1, bs, 1.0, 0.0, 1, 1, 1);
    std::memcpy(T.data() + static_cast<i64>(i0) * ncol, tmp.data(), sizeof(double) * bs * ncol);
  }
  return T;
}

large_vector ri_three_index_columns(const basis_rec* orbital, const basis_rec* fit, double thr,
                                    std::vector<i64>& cols, int dual) {
  const int nproc = run_state.nproc, me = run_state.rank;
  const pair_blocks owner = deal_pair_blocks(orbital, nproc);
  cols = pair_columns(orbital, owner, me);
  const i64 ncol = static_cast<i64>(cols.size());
  const int nfit = fit->nf, natom = orbital->natom;
  large_vector T(static_cast<std::size_t>(nfit) * ncol, 0.0);
  if (ncol == 0) return T;
  // Local column of a packed pair index.
  std::vector<i64> local(static_cast<std::size_t>(tri_ri_fit_integrals(orbital->nf)), -1);
  for (i64 c = 0; c < ncol; ++c) local[cols[c]] = c;

  // One-centre lists of every fit atom, by L, kept for the whole pass.
  const int slots = fit->lmax + 2 > 1 ? fit->lmax + 2 : 1;
  std::vector<prim_centre_rec*> fit_lists(static_cast<std::size_t>(natom) * slots, nullptr);
  std::vector<int> fit_counts(static_cast<std::size_t>(natom) * slots, 0);
  void* mark = mem(nullptr, 8, 1);
  for (int C = 0; C < natom; ++C) {
    const shell_set_rec* sc = fit->sets[C];
    if (sc->lmax < 0) continue;
    gint_onecentre_by_l(fit_lists.data() + C * slots, fit_counts.data() + C * slots, sc,
                        fit->coords + 3 * C, 1);
    gint_onecentre_sph_by_l(fit_lists.data() + C * slots, fit_counts.data() + C * slots, sc);
  }

  for (int A = 0; A < natom; ++A)
    for (int B = 0; B <= A; ++B) {
      const shell_set_rec* sa = orbital->sets[A];
      const shell_set_rec* sb = orbital->sets[B];
      const double* pa = orbital->coords + 3 * A;
      const double* pb = orbital->coords + 3 * B;
      const int fa = orbital->atom_first[A], fb = orbital->atom_first[B];
      for (int LA = 0; LA <= sa->lmax; ++LA) {
        const int nA = sa->l_count[LA], wA = 2 * LA + 1;
        if (nA == 0) continue;
        const int a0 = fa + sa->shell_first[sa->l_first[LA]];
        for (int LB = 0; LB <= sb->lmax; ++LB) {
          const int nB = sb->l_count[LB], wB = 2 * LB + 1;
          if (nB == 0 || (A == B && LB > LA)) continue;
          if (owner.owner_of(A, B, LA, LB) != me) continue;
          const int b0 = fb + sb->shell_first[sb->l_first[LB]];
          prim_pair_rec* pairs = nullptr;
          int np = 0;
          gint_pairs_lblock(&pairs, &np, sb, sa, pb, pa, thr, LB, LA, dual ? 2 : 0, dual ? 2 : 1);
          if (np == 0) continue;
          if (dual)
            gint_pairexp_value2(pairs, sb, sa, pb, pa, np, thr, LB, LA);
          else
            gint_pairexp_value(pairs, sb, sa, pb, pa, np, thr, LB, LA);
          for (int C = 0; C < natom; ++C) {
            const shell_set_rec* sc = fit->sets[C];
            const int fc = fit->atom_first[C];
            for (int LC = 0; LC <= sc->lmax; ++LC) {
              const int nC = sc->l_count[LC], wC = 2 * LC + 1;
              const int nf = fit_counts[C * slots + LC];
              if (nC == 0 || nf == 0) continue;
              const int c0 = fc + sc->shell_first[sc->l_first[LC]];
              const i64 f = static_cast<i64>(wA) * wB * wC;
              double* block = mem_take_doubles(nA * nB * nC * f);
              if (dual)
                gint_3c_lblock_dual(block, fit_lists[C * slots + LC], pairs, sc, sb, sa, thr, nf,
                                    np, LC, LB, LA);
              else
                gint_3c_lblock(block, fit_lists[C * slots + LC], pairs, sc, sb, sa, thr, nf, np,
                               LC, LB, LA);
              for (int t = 0; t < nA; ++t)
                for (int b = 0; b < nB; ++b)
                  for (int x = 0; x < wA; ++x)
                    for (int y = 0; y < wB; ++y) {
                      const int m = a0 + t * wA + x, n = b0 + b * wB + y;
                      if (n > m) continue;
                      const i64 col = local[tri_ri_fit_integrals(m) + n];
                      for (int c = 0; c < nC; ++c) {
                        const double* src =
                            block + ((static_cast<i64>(t) * nB + b) * nC + c) * f +
                            (x * wB + y) * wC;
                        double* dst = T.data() + static_cast<i64>(c0 + c * wC) * ncol + col;
                        for (int z = 0; z < wC; ++z) dst[z * ncol] = src[z];
                      }
                    }
              mem(block, 0, -1);
            }
          }
          mem(pairs, 0, -1);
        }
      }
    }
  mem(mark, 0, -1);
  return T;
}

ri_fit_tensor ri_fit_tensor_build(const basis_rec* orbital, const basis_rec* fit,
                                      const ri_metric_factor_rec& factor, double thr, int dual) {
  timer_op("Coulomb-type Integrals", '0');
  timer_op("Coulomb-type Integrals", '-');
  const int nproc = run_state.nproc, me = run_state.rank;
  ri_fit_tensor t;
  t.nbf = orbital->nf;
  t.nfit = fit->nf;
  t.naux = factor.naux;
  t.npair = tri_ri_fit_integrals(t.nbf);
  fit_row_range(t.naux, nproc, me, &t.q0, &t.q1);

  std::vector<i64> cols;
  large_vector T = ri_three_index_columns(orbital, fit, 0.001 * thr, cols, dual);
  t.integrals = static_cast<i64>(cols.size()) * t.nfit;
  T = ri_apply_metric_factor(std::move(T), factor, static_cast<i64>(cols.size()));

  if (nproc == 1) {
    t.B = std::move(T);
  } else {
    // Rows of every process from every process's columns: rounds of
    // disjoint pairs (circle method; with an odd count one process sits out
    // each round). Rows are sent straight from the column block; within a
    // pair the lower rank sends first.
    const pair_blocks owner = deal_pair_blocks(orbital, nproc);
    const i64 nloc = static_cast<i64>(cols.size());
    // Every function pair belongs to one dealt block, so every element of
    // the rows is written below.
    t.B.resize(static_cast<std::size_t>(t.q1 - t.q0) * t.npair);
    auto transfer = [](double* buf, i64 count, int peer, int op) {
      const i64 chunk = i64{1} << 28;
      for (i64 s = 0; s < count; s += chunk)
        message(buf + s, static_cast<int>(std::min(chunk, count - s)), MSG_DOUBLE, peer, op);
    };
    auto place = [&](const double* buf, const std::vector<i64>& c) {
      const i64 n = static_cast<i64>(c.size());
      for (int q = 0; q < t.q1 - t.q0; ++q) {
        double* row = t.B.data() + static_cast<i64>(q) * t.npair;
        const double* src = buf + static_cast<i64>(q) * n;
        for (i64 k = 0; k < n; ++k) row[c[k]] = src[k];
      }
    };
    place(T.data() + static_cast<i64>(t.q0) * nloc, cols);
    large_vector in;
    const int slots = nproc + (nproc % 2);
    for (int round = 0; round < slots - 1; ++round) {
      int peer = -1;
      for (int k = 0; k < slots / 2; ++k) {
        const int a = k == 0 ? 0 : 1 + (round + k - 1) % (slots - 1);
        const int b = 1 + (round + slots - 2 - k) % (slots - 1);
        if (a == me) peer = b;
        if (b == me) peer = a;
      }
      if (peer < 0 || peer >= nproc) continue;
      const std::vector<i64> peer_cols = pair_columns(orbital, owner, peer);
      int r0 = 0, r1 = 0;
      fit_row_range(t.naux, nproc, peer, &r0, &r1);
      const i64 out_count = static_cast<i64>(r1 - r0) * nloc;
      const i64 in_count = static_cast<i64>(t.q1 - t.q0) * static_cast<i64>(peer_cols.size());
      if (static_cast<i64>(in.size()) < in_count) in.resize(static_cast<std::size_t>(in_count));
      double* out = T.data() + static_cast<i64>(r0) * nloc;
      if (me < peer) {
        transfer(out, out_count, peer, 's');
        transfer(in.data(), in_count, peer, 'r');
      } else {
        transfer(in.data(), in_count, peer, 'r');
        transfer(out, out_count, peer, 's');
      }
      place(in.data(), peer_cols);
    }
  }

  // Counts and sparsity line (master).
  i64 total = t.integrals;
  message(&total, 1, MSG_LONG, 0, '+');
  if (run_state.master) {
    std::printf(" %11lld integrals total\n", static_cast<long long>(total));
    std::printf(" sparsity=%3.1lf\n", total > 0 ? static_cast<double>(t.nfit) * t.nbf * t.nbf /
                                                      static_cast<double>(total)
                                                : 0.0);
  }
  timer_op("Coulomb-type Integrals", '+');
  timer_op("Coulomb-type Integrals", 'r');
  return t;
}

} // namespace talvero

// Magnetic-field derivative four-centre integrals over London orbitals.
#include "integrals/eri/magnetic_eri.hpp"

#include "integrals/boys.hpp"
#include "integrals/cartesian_tables.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/integral_estimates.hpp"
#include "integrals/pair_hermite.hpp"
#include "integrals/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimer = "Magnetic Two-Electron Integrals";
constexpr double kInvTwoPi52 = 1.0 / kTwoPi52;
constexpr int kSeqDoubles = 48;
constexpr int kSets = 4;

inline i64 pair_index(i64 x, i64 y) { return x * (x + 1) / 2 + y; }

const int* hermite_codes() {
  static const int* codes = [] {
    const int* c = nullptr;
    gint_cart_tables(nullptr, nullptr, &c);
    return c;
  }();
  return codes;
}

// Shell-pair lists of an atom pair (first atom y, second atom x) with the
// four magnetic sets: entry sx ns(y) + sy.
struct ByShell {
  prim_pair_rec** table = nullptr;
  int* counts = nullptr;
  int nsy = 0;
  const prim_pair_rec* head(int sx, int sy) const { return table[i64(sx) * nsy + sy]; }
  int count(int sx, int sy) const { return counts[i64(sx) * nsy + sy]; }
};

ByShell build_lists(const basis_rec* basis, int x, int y, double tp) {
  ByShell t;
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  if (sx->ns == 0 || sy->ns == 0) return t;
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  gint_pairs_by_shell(&t.table, &t.counts, sy, sx, py, px, tp, 1, kSets);
  gint_pairexp_shellpairs_magnetic(t.table, sy, sx, py, px);
  t.nsy = sy->ns;
  return t;
}

inline double block_weight(int a, int b, int c, int d) {
  double w = 1.0;
  if (a == b) w *= 0.5;
  if (c == d) w *= 0.5;
  if (a == c && b == d) w *= 0.5;
  return w;
}

// Size factor of the magnetic sets of a shell pair relative to its plain
// estimate: |R1 - R2| times the largest distance of an atom from the origin
// plus a margin for the extent of the pair density.
struct Scale {
  std::vector<double> dist; // atom-pair distances, packed
  double reach = 0.0;
  Scale(const basis_rec* basis) {
    const int N = basis->natom;
    dist.resize(static_cast<std::size_t>(pair_index(N, 0)));
    double rmax = 0.0;
    for (int i = 0; i < N; ++i) {
      const double* a = basis->coords + 3 * i;
      rmax = std::max(rmax, std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]));
      for (int j = 0; j <= i; ++j) {
        const double* b = basis->coords + 3 * j;
        const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        dist[pair_index(i, j)] = std::sqrt(dx * dx + dy * dy + dz * dz);
      }
    }
    reach = rmax + 10.0;
  }
  double of(int i, int j) const { return dist[i >= j ? pair_index(i, j) : pair_index(j, i)]; }
};

} // namespace

void int2e_eri_pairlist_kernel_magnetic(double* out, const prim_pair_rec* list1,
                                        const prim_pair_rec* list2, int N1, int N2, int m1, int m2,
                                        double thr) {
  const i64 mm = i64(m1) * m2;
  std::fill(out, out + 6 * mm, 0.0);
  if (N1 <= 0 || N2 <= 0 || m1 <= 0 || m2 <= 0) return;
  const int L1 = list1[0].Lsum, L2 = list2[0].Lsum;
  const int n1 = gint_ncomp(L1), n2 = gint_ncomp(L2);
  const int n = L1 + L2;
  const int* codes = hermite_codes();
  const irec_dot_fn dot2 = irec_dot_kernels[L2];
  const i64 g1 = i64(kSets) * m1; // gathered blocks: every set of every ket pair
  double* work = mem_take_doubles(kSeqDoubles + HERMITE_TABLE_DOUBLES + g1 * n2);
  double* seq = work;
  double* table = work + kSeqDoubles;
  double* gath = table + HERMITE_TABLE_DOUBLES;
  for (int k2 = 0; k2 < N2; ++k2) {
    const prim_pair_rec& r2 = list2[k2];
    std::fill(gath, gath + g1 * n2, 0.0);
    bool any = false;
    for (int k1 = 0; k1 < N1; ++k1) {
      const prim_pair_rec& r1 = list1[k1];
      const double pf = r1.K * r2.K * kInvTwoPi52;
      const double rho = r1.p * r2.p / (r1.p + r2.p);
      if (thr >= std::fabs(std::sqrt(rho) * pf)) continue;
      const double PQ[3] = {r1.P[0] - r2.P[0], r1.P[1] - r2.P[1], r1.P[2] - r2.P[2]};
      gint_boys(seq, n, PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2], rho, pf);
      irec_hermite_r(table, seq, PQ, n);
      for (i64 b = 0; b < g1; ++b)
        irec_gather_dot(gath + b * n2, table, r1.buf + b * n1, codes, n2, n1);
      any = true;
    }
    if (!any) continue;
    for (i64 b = 0; b < g1; ++b) irec_negate_odd(gath + b * n2, L2);
    for (int i2 = 0; i2 < m2; ++i2) {
      const double* v2 = r2.buf + i64(i2) * kSets * n2;
      for (int i1 = 0; i1 < m1; ++i1) {
        const double* g = gath + i64(i1) * kSets * n2;
        const i64 o = i64(i2) * m1 + i1;
        for (int k = 1; k <= 3; ++k) {
          out[(k - 1) * mm + o] += dot2(g + i64(k) * n2, v2);
          out[(k + 2) * mm + o] += dot2(g, v2 + i64(k) * n2);
        }
      }
    }
  }
  mem(work, 0, -1);
}

void int2e_eri_store_magnetic(const char* name, const char* estimate_name, const basis_rec* basis,
                              std::int64_t* integral_counts, std::int64_t* block_counts,
                              double thr) {
  timer_op(kTimer, '-');
  const int P = run_state.nproc, me = run_state.rank;
  const int N = basis->natom, S = basis->nshell;
  const int* fs = basis->atom_first_shell;
  const int* ff = basis->shell_first;
  auto nf = [ff](int s) { return ff[s + 1] - ff[s]; };

  // Plain shell-pair estimates, scaled per pair by the size of the cross
  // product that the magnetic sets carry.
  const i64 nq = i64(S) * (S + 1) / 2;
  double* Q = mem_take_doubles(nq > 0 ? nq : 1);
  gint_schwarz_estimates(basis, Q, thr);
  if (run_state.master && estimate_name) rec_write(estimate_name, 0, Q, 8 * nq);
  message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, 'b');
  const Scale scale(basis);
  std::vector<int> shell_atom(static_cast<std::size_t>(S));
  for (int a = 0; a < N; ++a)
    for (int s = fs[a]; s < fs[a + 1]; ++s) shell_atom[s] = a;
  auto q_of = [Q](int x, int y) { return x >= y ? Q[pair_index(x, y)] : Q[pair_index(y, x)]; };
  double qmax = 0.0;
  for (i64 x = 0; x < nq; ++x) qmax = std::max(qmax, std::fabs(Q[x]));
  double dmax = 0.0;
  for (double d : scale.dist) dmax = std::max(dmax, d);
  const double tp = qmax > 0.0 ? thr / (8.0 * qmax * std::max(1.0, dmax * scale.reach)) : thr;
  // Bra atom pairs are dealt cyclically over the processes.
  auto owner = [P](int i, int j) { return static_cast<int>(pair_index(i, j) % P); };
  auto significant = [&](int a, int b, int c, int d) {
    const double sab = scale.of(shell_atom[a], shell_atom[b]);
    const double scd = scale.of(shell_atom[c], shell_atom[d]);
    return q_of(a, b) * q_of(c, d) * std::max(sab, scd) * scale.reach > thr;
  };

  // Predicted counts of this process.
  i64 pred_blocks = 0, pred_values = 0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      if (owner(i, j) != me) continue;
      for (int a = fs[i]; a < fs[i + 1]; ++a)
        for (int b = fs[j]; b < fs[j + 1] && b <= a; ++b)
          for (int k = 0; k <= i; ++k)
            for (int l = 0; l <= (k == i ? j : k); ++l)
              for (int c = fs[k]; c < fs[k + 1]; ++c)
                for (int d = fs[l]; d < fs[l + 1] && d <= c; ++d) {
                  if (k == i && l == j && pair_index(c, d) > pair_index(a, b)) continue;
                  if (!significant(a, b, c, d)) continue;
              pred_blocks += 1;
              pred_values += 6 * i64(nf(a)) * nf(b) * nf(c) * nf(d);
            }
    }

  const int side = 2 * std::max(basis->lmax, 0) + 1;
  const i64 maxblock = 6 * i64(side) * side * side * side;
  eri_record_writer writer{};
  eri_record_create(&writer, name, static_cast<int>(maxblock), S, ff, pred_blocks, pred_values);
  double* values = mem_take_doubles(maxblock);
  i64 nblocks = 0, nvalues = 0;

  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      if (owner(i, j) != me) continue;
      const ByShell bra = build_lists(basis, i, j, tp);
      if (bra.table == nullptr) continue;
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= (k == i ? j : k); ++l) {
          const ByShell ket = build_lists(basis, k, l, tp);
          if (ket.table == nullptr) continue;
          for (int a = fs[i]; a < fs[i + 1]; ++a)
            for (int b = fs[j]; b < fs[j + 1] && b <= a; ++b) {
              const int nbra = bra.count(a - fs[i], b - fs[j]);
              if (nbra == 0) continue;
              for (int c = fs[k]; c < fs[k + 1]; ++c)
                for (int d = fs[l]; d < fs[l + 1] && d <= c; ++d) {
                  if (k == i && l == j && pair_index(c, d) > pair_index(a, b)) continue;
                  if (!significant(a, b, c, d)) continue;
                  const int nket = ket.count(c - fs[k], d - fs[l]);
                  if (nket == 0) continue;
                  const int m1 = nf(c) * nf(d), m2 = nf(a) * nf(b);
                  int2e_eri_pairlist_kernel_magnetic(values, ket.head(c - fs[k], d - fs[l]),
                                                     bra.head(a - fs[i], b - fs[j]), nket, nbra,
                                                     m1, m2, tp);
                  const i64 nv = 6 * i64(m1) * m2;
                  double m = 0.0;
                  for (i64 x = 0; x < nv; ++x) m = std::max(m, std::fabs(values[x]));
                  if (!(m > thr)) continue;
                  const double w = block_weight(a, b, c, d);
                  for (i64 x = 0; x < nv; ++x) values[x] *= w;
                  eri_record_append(&writer, a, b, c, d, values, nv);
                  nblocks += 1;
                  nvalues += nv;
                }
            }
          mem(ket.table, 0, -1);
        }
      mem(bra.table, 0, -1);
    }
  mem(values, 0, -1);
  eri_record_finish(&writer);
  eri_record_release(&writer);
  mem(Q, 0, -1);

  for (int p = 0; p <= P; ++p) integral_counts[p] = block_counts[p] = 0;
  integral_counts[me] = integral_counts[P] = nvalues;
  block_counts[me] = block_counts[P] = nblocks;
  message(block_counts, P + 1, MSG_LONG, 0, '+');
  message(integral_counts, P + 1, MSG_LONG, 0, '+');
  timer_op(kTimer, '+');
}

} // namespace talvero

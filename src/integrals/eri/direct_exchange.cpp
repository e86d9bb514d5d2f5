#include "integrals/eri/direct_exchange.hpp"

#include "integrals/eri/eri_derivatives.hpp"
#include "integrals/eri/eri_kernels.hpp"
#include "integrals/eri/jk_contraction_kernels.hpp"
#include "integrals/pair_hermite.hpp"
#include "integrals/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 pair_index(i64 x, i64 y) { return x * (x + 1) / 2 + y; }

// One (atom, L) shell group.
struct Group {
  int atom, L;
  int first; // global index of its first shell
  int n;     // shells
  const shell_set_rec* set;
  const double* pos;
};

std::vector<Group> shell_groups(const basis_rec* basis) {
  std::vector<Group> g;
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    for (int L = 0; L <= set->lmax; ++L)
      g.push_back({a, L, basis->atom_first_shell[a] + set->l_first[L], set->l_count[L], set,
                   basis->coords + 3 * a});
  }
  return g;
}

struct List {
  prim_pair_rec* head = nullptr;
  int n = 0;
};

// Pair list of (first group x, second group y): values, or with deriv the
// seven sets of the first derivatives.
List group_list(const Group& x, const Group& y, double thr, bool deriv) {
  List l;
  if (x.n == 0 || y.n == 0) return l;
  gint_pairs_lblock(&l.head, &l.n, x.set, y.set, x.pos, y.pos, thr, x.L, y.L, deriv ? 1 : 0,
                    deriv ? 7 : 1);
  if (l.n == 0) return l;
  if (deriv)
    gint_pairexp_grad(l.head, x.set, y.set, x.pos, y.pos, l.n, thr, x.L, y.L);
  else
    gint_pairexp_value(l.head, x.set, y.set, x.pos, y.pos, l.n, thr, x.L, y.L);
  return l;
}

// The common walk: for every owned bra group pair (g1, g2) and every ket
// group pair (g3, g4) not after it with an owner, the contracted block of the
// group quartet (values, or 12 derivative components per value) and then
// quartet(p, q, r, s, weight, values) for every shell quartet to visit;
// values point at the quartet's block ([p][q][r][s] functions, s fastest,
// times 12 components for the derivatives).
template <class Quartet>
void group_walk(const basis_rec* basis, const double* op, const int* owner, double thr, bool deriv,
                Quartet&& quartet) {
  const std::vector<Group> G = shell_groups(basis);
  const int ng = static_cast<int>(G.size());
  const int me = run_state.rank;
  for (int g1 = 0; g1 < ng; ++g1)
    for (int g2 = 0; g2 <= g1; ++g2) {
      const i64 bra_index = pair_index(g1, g2);
      if (owner[bra_index] != me) continue;
      const Group &A = G[g1], &B = G[g2];
      const List bra = group_list(B, A, thr, deriv);
      if (bra.n == 0) continue;
      for (int g3 = 0; g3 <= g1; ++g3)
        for (int g4 = 0; g4 <= g3; ++g4) {
          const i64 ket_index = pair_index(g3, g4);
          if (ket_index > bra_index) break;
          if (owner[ket_index] == -1) continue;
          const Group &C = G[g3], &D = G[g4];
          const List ket = group_list(D, C, thr, deriv);
          if (ket.n == 0) continue;
          const int f = (2 * A.L + 1) * (2 * B.L + 1) * (2 * C.L + 1) * (2 * D.L + 1);
          const i64 per = static_cast<i64>(deriv ? 12 : 1) * f;
          double* block = mem_take_doubles(static_cast<i64>(A.n) * B.n * C.n * D.n * per);
          if (deriv)
            int2e_deriv1_lblock_contract(block, op, ket.head, bra.head, D.set, C.set, B.set, A.set,
                                         ket.n, bra.n, D.L, C.L, B.L, A.L, thr);
          else
            int2e_eri_block_contract(block, op, ket.head, bra.head, D.set, C.set, thr, B.set, A.set,
                                     ket.n, bra.n, D.L, C.L, B.L, A.L);
          const bool same = ket_index == bra_index;
          for (int sp = 0; sp < A.n; ++sp) {
            const int p = A.first + sp;
            for (int sq = 0; sq < B.n; ++sq) {
              const int q = B.first + sq;
              if (q > p) break;
              for (int sr = 0; sr < C.n; ++sr) {
                const int r = C.first + sr;
                for (int ss = 0; ss < D.n; ++ss) {
                  const int s = D.first + ss;
                  if (s > r) break;
                  if (same && pair_index(r, s) > pair_index(p, q)) continue;
                  double w = 1.0;
                  if (p == q) w *= 0.5;
                  if (r == s) w *= 0.5;
                  if (p == r && q == s) w *= 0.5;
                  const i64 at = ((static_cast<i64>(sp) * B.n + sq) * C.n + sr) * D.n + ss;
                  quartet(p, q, r, s, w, block + at * per, G, g1, g2, g3, g4);
                }
              }
            }
          }
          mem(block, 0, -1);
          mem(ket.head, 0, -1);
        }
      mem(bra.head, 0, -1);
    }
}

} // namespace

void gint_direct_exchange(double* result, const double* density, const double* op,
                          const basis_rec* basis, const std::int64_t* boff, const int* owner,
                          double thr, int d) {
  timer_op("Two-Electron Integrals", '-');
  const int S = basis->nshell;
  const int* sf = basis->shell_first;
  const int lmax = basis->lmax < 0 ? 0 : basis->lmax;
  const i64 side = 2 * lmax + 1;
  double* tmp = mem_take_doubles(side * side * side * side);
  group_walk(
      basis, op, owner, thr, false,
      [&](int p, int q, int r, int s, double w, const double* v, const std::vector<Group>&, int,
          int, int, int) {
        const int np = sf[p + 1] - sf[p], nq = sf[q + 1] - sf[q];
        const int nr = sf[r + 1] - sf[r], ns = sf[s + 1] - sf[s];
        // Reordered to the kernels' order (p fastest) and weighted.
        i64 x = 0;
        for (int ip = 0; ip < np; ++ip)
          for (int iq = 0; iq < nq; ++iq)
            for (int ir = 0; ir < nr; ++ir)
              for (int is = 0; is < ns; ++is)
                tmp[ip + np * (iq + static_cast<i64>(nq) * (ir + static_cast<i64>(nr) * is))] =
                    w * v[x++];
        const auto blk = [&](int a, int b) { return static_cast<i64>(d) * boff[b * S + a]; };
        jk_pair_blocks pb;
        pb.in.bd = density + blk(q, s);
        pb.in.ad = density + blk(p, s);
        pb.in.bc = density + blk(q, r);
        pb.in.ac = density + blk(p, r);
        pb.out.ac = result + blk(p, r);
        pb.out.bc = result + blk(q, r);
        pb.out.ad = result + blk(p, s);
        pb.out.bd = result + blk(q, s);
        if (d == 1)
          irec_k_block(tmp, pb, np, nq, nr, ns);
        else if (d == 2)
          irec_k_block_uhf(tmp, pb, np, nq, nr, ns);
        else
          irec_k_block_multi(tmp, pb, np, nq, nr, ns, d);
      });
  mem(tmp, 0, -1);
  timer_op("Two-Electron Integrals", '+');
}

void gint_direct_exchange_deriv(double* result, const double* density, const double* op,
                                const basis_rec* basis, const std::int64_t* boff, const int* owner,
                                double thr, int one_component) {
  timer_op("Two-Electron 1st Derivatives", '-');
  const int S = basis->nshell;
  const int* sf = basis->shell_first;
  const int nc = one_component != 0 ? 1 : 2;
  const i64 slots = 3 * static_cast<i64>(basis->natom) * nc; // per result element
  group_walk(basis, op, owner, thr, true,
             [&](int p, int q, int r, int s, double w, const double* v, const std::vector<Group>& G,
                 int g1, int g2, int g3, int g4) {
               const int np = sf[p + 1] - sf[p], nq = sf[q + 1] - sf[q];
               const int nr = sf[r + 1] - sf[r], ns = sf[s + 1] - sf[s];
               const i64 h = static_cast<i64>(np) * nq * nr * ns;
               // Component x belongs to the ket's first atom (g4), the ket's second
               // (g3), the bra's first (g2) or the bra's second (g1).
               const int atoms[4] = {G[g4].atom, G[g3].atom, G[g2].atom, G[g1].atom};
               const auto din = [&](int a, int b) { return density + nc * boff[b * S + a]; };
               const auto rout = [&](int a, int b) { return result + slots * boff[b * S + a]; };
               const double *Dqs = din(q, s), *Dpr = din(p, r), *Dqr = din(q, r), *Dps = din(p, s);
               double *Kpr = rout(p, r), *Kqs = rout(q, s), *Kps = rout(p, s), *Kqr = rout(q, r);
               for (int x = 0; x < 12; ++x) {
                 const double* vx = v + x * h;
                 const i64 X = nc * (3 * static_cast<i64>(atoms[x / 3]) + x % 3);
                 i64 k = 0;
                 for (int ip = 0; ip < np; ++ip)
                   for (int iq = 0; iq < nq; ++iq)
                     for (int ir = 0; ir < nr; ++ir)
                       for (int is = 0; is < ns; ++is) {
                         const double t = w * vx[k++];
                         if (t == 0.0) continue;
                         const i64 pr = ip + static_cast<i64>(np) * ir,
                                   qs = iq + static_cast<i64>(nq) * is;
                         const i64 ps = ip + static_cast<i64>(np) * is,
                                   qr = iq + static_cast<i64>(nq) * ir;
                         for (int c = 0; c < nc; ++c) {
                           Kpr[pr * slots + X + c] -= t * Dqs[qs * nc + c];
                           Kqs[qs * slots + X + c] -= t * Dpr[pr * nc + c];
                           Kps[ps * slots + X + c] -= t * Dqr[qr * nc + c];
                           Kqr[qr * slots + X + c] -= t * Dps[ps * nc + c];
                         }
                       }
               }
             });
  timer_op("Two-Electron 1st Derivatives", '+');
}

void gint_eri_hessian(double*, const double*, const double*, const basis_rec*, const std::int64_t*,
                      const int*, double, double, int) {
  run_not_available("four-centre second-derivative integrals (int2e_hess_density_contract)");
}

void gint_hess_add_atom_block(double* H, const double* v, int a) {
  int k = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 r = 3 * static_cast<i64>(a) + i, c = 3 * static_cast<i64>(a) + j;
      H[r * (r + 1) / 2 + c] += v[k++];
    }
}

void gint_hess_add_atom_pair_block(double* H, const double* v, int a, int b) {
  const auto at = [](i64 r, i64 c) { return r * (r + 1) / 2 + c; };
  const i64 A = 3 * static_cast<i64>(a), B = 3 * static_cast<i64>(b);
  if (a == b) {
    for (int al = 0; al < 3; ++al) {
      H[at(A + al, A + al)] += 2.0 * v[4 * al];
      for (int be = 0; be < al; ++be) H[at(A + al, A + be)] += v[3 * be + al] + v[3 * al + be];
    }
    return;
  }
  for (int al = 0; al < 3; ++al)
    for (int be = 0; be < 3; ++be) {
      const double x = v[3 * be + al];
      if (a < b)
        H[at(B + be, A + al)] += x;
      else
        H[at(A + al, B + be)] += x;
    }
}

} // namespace talvero

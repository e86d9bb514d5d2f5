#include "integrals/eri/direct_exchange.hpp"

#include "integrals/eri/eri_derivatives.hpp"
#include "integrals/eri/eri_kernels.hpp"
#include "integrals/eri/jk_contraction_kernels.hpp"
#include "integrals/eri/tpdm_kernels.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 pair_index_direct_exchange(i64 x, i64 y) { return x * (x + 1) / 2 + y; }

// One (atom, L) shell group.
struct GroupDirectExchange {
  int atom, L;
  int first; // global index of its first shell
  int n;     // shells
  const shell_set_rec* set;
  const double* pos;
};

std::vector<GroupDirectExchange> shell_groups(const basis_rec* basis) {
  std::vector<GroupDirectExchange> g;
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    for (int L = 0; L <= set->lmax; ++L)
      g.push_back({a, L, basis->atom_first_shell[a] + set->l_first[L], set->l_count[L], set,
                   basis->coords + 3 * a});
  }
  return g;
}

struct ListDirectExchange {
  prim_pair_rec* head = nullptr;
  int n = 0;
};

// Pair list of (first group x, second group y) with the expansions of
// derivative order 0 (values), 1 (seven sets) or 2 (28 sets).
ListDirectExchange group_list(const GroupDirectExchange& x, const GroupDirectExchange& y, double thr, int order) {
  ListDirectExchange l;
  if (x.n == 0 || y.n == 0) return l;
  gint_pairs_lblock(&l.head, &l.n, x.set, y.set, x.pos, y.pos, thr, x.L, y.L, order,
                    order == 0 ? 1 : (order == 1 ? 7 : 28));
  if (l.n == 0) return l;
  if (order == 2)
    gint_pairexp_hess(l.head, x.set, y.set, x.pos, y.pos, l.n, thr, x.L, y.L);
  else if (order == 1)
    gint_pairexp_grad(l.head, x.set, y.set, x.pos, y.pos, l.n, thr, x.L, y.L);
  else
    gint_pairexp_value(l.head, x.set, y.set, x.pos, y.pos, l.n, thr, x.L, y.L);
  return l;
}

// Pair lists of the group pairs with an owner, built once in index order
// and kept for the whole walk while they take at most a quarter of the
// memory left at the start (the others are built at each use).
class KeptLists {
public:
  KeptLists(const std::vector<GroupDirectExchange>& G, const int* owner, double thr, int order) {
    const int ng = static_cast<int>(G.size());
    lists_.resize(static_cast<std::size_t>(ng) * (ng + 1) / 2);
    kept_.assign(lists_.size(), 0);
    std::int64_t start = 0;
    mem(&start, 0, 'm');
    for (int g3 = 0; g3 < ng; ++g3)
      for (int g4 = 0; g4 <= g3; ++g4) {
        const i64 x = pair_index_direct_exchange(g3, g4);
        if (owner[x] == -1) continue;
        const ListDirectExchange l = group_list(G[g4], G[g3], thr, order);
        if (l.head != nullptr) {
          std::int64_t left = 0;
          mem(&left, 0, 'm');
          if (start - left > start / 4) {
            mem(l.head, 0, -1);
            return;
          }
          if (first_ == nullptr) first_ = l.head;
        }
        lists_[x] = l;
        kept_[x] = 1;
      }
  }
  ~KeptLists() {
    if (first_ != nullptr) mem(first_, 0, -1);
  }
  KeptLists(const KeptLists&) = delete;
  KeptLists& operator=(const KeptLists&) = delete;
  // The kept list of group pair x, or null.
  const ListDirectExchange* find(i64 x) const { return kept_[x] ? &lists_[x] : nullptr; }

private:
  std::vector<ListDirectExchange> lists_;
  std::vector<char> kept_;
  void* first_ = nullptr;
};

// The group couples of this process: for every owned bra group pair (g1,
// g2) and every ket group pair (g3, g4) not after it with an owner,
// couple(G, g1, g2, g3, g4, bra list, ket list) with the lists (first group
// g2, second g1; first g4, second g3) of the given derivative order.
template <class Couple>
void group_couples(const basis_rec* basis, const int* owner, double thr, int order,
                   Couple&& couple) {
  const std::vector<GroupDirectExchange> G = shell_groups(basis);
  const int ng = static_cast<int>(G.size());
  const int me = run_state.rank;
  const KeptLists kept(G, owner, thr, order);
  // A kept list, or one built now (released by the caller when taken).
  const auto use = [&](int first, int second, bool& taken) {
    const ListDirectExchange* k = kept.find(pair_index_direct_exchange(second, first));
    taken = k == nullptr;
    return k != nullptr ? *k : group_list(G[first], G[second], thr, order);
  };
  for (int g1 = 0; g1 < ng; ++g1)
    for (int g2 = 0; g2 <= g1; ++g2) {
      const i64 bra_index = pair_index_direct_exchange(g1, g2);
      if (owner[bra_index] != me) continue;
      bool bra_taken = false;
      const ListDirectExchange bra = use(g2, g1, bra_taken);
      if (bra.n == 0) continue;
      for (int g3 = 0; g3 <= g1; ++g3)
        for (int g4 = 0; g4 <= g3; ++g4) {
          const i64 ket_index = pair_index_direct_exchange(g3, g4);
          if (ket_index > bra_index) break;
          if (owner[ket_index] == -1) continue;
          bool ket_taken = false;
          const ListDirectExchange ket = use(g4, g3, ket_taken);
          if (ket.n == 0) continue;
          couple(G, g1, g2, g3, g4, bra, ket);
          if (ket_taken) mem(ket.head, 0, -1);
        }
      if (bra_taken) mem(bra.head, 0, -1);
    }
}

// The shell quartets (p q | r s) of a group couple to visit, with their
// weights: quartet(p, q, r, s, weight, position in [p][q][r][s] order).
template <class Quartet>
void shell_quartets(const GroupDirectExchange& A, const GroupDirectExchange& B, const GroupDirectExchange& C, const GroupDirectExchange& D, bool same,
                    Quartet&& quartet) {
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
          if (same && pair_index_direct_exchange(r, s) > pair_index_direct_exchange(p, q)) continue;
          double w = 1.0;
          if (p == q) w *= 0.5;
          if (r == s) w *= 0.5;
          if (p == r && q == s) w *= 0.5;
          quartet(p, q, r, s, w, ((static_cast<i64>(sp) * B.n + sq) * C.n + sr) * D.n + ss);
        }
      }
    }
  }
}

// The common walk of the matrix drivers: the contracted block of every group
// couple (values, or 12 derivative components per value) and then
// quartet(p, q, r, s, weight, values, G, g1, g2, g3, g4) for every shell
// quartet to visit; values point at the quartet's block ([p][q][r][s]
// functions, s fastest, times 12 components for the derivatives).
// Primitive quartets of the values are cut at quartet_thr (thr when not
// positive).
template <class Quartet>
void group_walk(const basis_rec* basis, const double* op, const int* owner, double thr, bool deriv,
                Quartet&& quartet, double quartet_thr = 0.0) {
  const double qthr = quartet_thr > 0.0 ? quartet_thr : thr;
  group_couples(basis, owner, thr, deriv ? 1 : 0,
                [&](const std::vector<GroupDirectExchange>& G, int g1, int g2, int g3, int g4, const ListDirectExchange& bra,
                    const ListDirectExchange& ket) {
                  const GroupDirectExchange &A = G[g1], &B = G[g2], &C = G[g3], &D = G[g4];
                  const int f = (2 * A.L + 1) * (2 * B.L + 1) * (2 * C.L + 1) * (2 * D.L + 1);
                  const i64 per = static_cast<i64>(deriv ? 12 : 1) * f;
                  double* block = mem_take_doubles(static_cast<i64>(A.n) * B.n * C.n * D.n * per);
                  if (deriv)
                    int2e_deriv1_lblock_contract(block, op, ket.head, bra.head, D.set, C.set,
                                                 B.set, A.set, ket.n, bra.n, D.L, C.L, B.L, A.L,
                                                 thr);
                  else
                    int2e_eri_block_contract(block, op, ket.head, bra.head, D.set, C.set, qthr,
                                             B.set, A.set, ket.n, bra.n, D.L, C.L, B.L, A.L);
                  shell_quartets(A, B, C, D, pair_index_direct_exchange(g3, g4) == pair_index_direct_exchange(g1, g2),
                                 [&](int p, int q, int r, int s, double w, i64 at) {
                                   quartet(p, q, r, s, w, block + at * per, G, g1, g2, g3, g4);
                                 });
                  mem(block, 0, -1);
                });
}

// Coulomb area of one weighted quartet v ([p][q][r][s], p fastest) with d
// slots per element: Jpq += c v Drs and Jrs += c v Dpq, where D of slot t
// is the slot itself or, with spin pairs, the sum of the slots t and t^1.
void add_coulomb(const double* v, double* Jpq, double* Jrs, const double* Dpq, const double* Drs,
                 int np, int nq, int nr, int ns, int d, double c, bool spin_pairs) {
  const i64 npq = static_cast<i64>(np) * nq, nrs = static_cast<i64>(nr) * ns;
  for (i64 rs = 0; rs < nrs; ++rs) {
    const double* drs = Drs + rs * d;
    double* jrs = Jrs + rs * d;
    for (i64 pq = 0; pq < npq; ++pq) {
      const double t = c * v[pq + npq * rs];
      if (t == 0.0) continue;
      const double* dpq = Dpq + pq * d;
      double* jpq = Jpq + pq * d;
      if (spin_pairs)
        for (int k = 0; k < d; ++k) {
          jpq[k] += t * (drs[k] + drs[k ^ 1]);
          jrs[k] += t * (dpq[k] + dpq[k ^ 1]);
        }
      else
        for (int k = 0; k < d; ++k) {
          jpq[k] += t * drs[k];
          jrs[k] += t * dpq[k];
        }
    }
  }
}

// Coulomb area of one weighted quartet v ([p][q][r][s], p fastest) into
// one slot per element: Jpq += c v Srs and Jrs += c v Spq, S the sum of the
// d density slots of an element (sums: room for np nq of them).
void add_coulomb_total(const double* v, double* Jpq, double* Jrs, const double* Dpq,
                       const double* Drs, int np, int nq, int nr, int ns, int d, double c,
                       double* sums) {
  const i64 npq = static_cast<i64>(np) * nq, nrs = static_cast<i64>(nr) * ns;
  const double* spq = Dpq;
  if (d != 1) {
    for (i64 pq = 0; pq < npq; ++pq) {
      double x = 0.0;
      for (int k = 0; k < d; ++k) x += Dpq[pq * d + k];
      sums[pq] = x;
    }
    spq = sums;
  }
  for (i64 rs = 0; rs < nrs; ++rs) {
    double srs = 0.0;
    for (int k = 0; k < d; ++k) srs += Drs[rs * d + k];
    const double* vrs = v + npq * rs;
    double acc = 0.0;
    for (i64 pq = 0; pq < npq; ++pq) {
      const double t = c * vrs[pq];
      Jpq[pq] += t * srs;
      acc += t * spq[pq];
    }
    Jrs[rs] += acc;
  }
}

// The exchange blocks ac, bc, ad, bd of the quartet (ab|cd) in the density
// and the result, off(x, y) the offset of block (x, y).
template <class Offset>
void exchange_blocks(jk_pair_blocks& pb, const double* density, double* result, Offset off, int a,
                     int b, int c, int d) {
  pb.in.ac = density + off(a, c);
  pb.in.bc = density + off(b, c);
  pb.in.ad = density + off(a, d);
  pb.in.bd = density + off(b, d);
  pb.out.ac = result + off(a, c);
  pb.out.bc = result + off(b, c);
  pb.out.ad = result + off(a, d);
  pb.out.bd = result + off(b, d);
}

} // namespace

void gint_direct_exchange(double* result, const double* density, const double* op,
                          const basis_rec* basis, const std::int64_t* boff, const int* owner,
                          double thr, int d, double coulomb, int spin_pairs,
                          double* coulomb_total) {
  timer_op("Two-Electron Integrals", '-');
  const int S = basis->nshell;
  const int* sf = basis->shell_first;
  const int lmax = basis->lmax < 0 ? 0 : basis->lmax;
  const i64 side = 2 * lmax + 1;
  double* tmp = mem_take_doubles(side * side * side * side + side * side);
  double* sums = tmp + side * side * side * side;
  const bool separate_j = coulomb != 0.0 && coulomb_total != nullptr;
  // The Coulomb matrix of the whole density adds up the neglected primitive
  // quartets with one sign: they are cut 100 times finer for it.
  const double quartet_thr = separate_j ? 0.01 * thr : thr;
  group_walk(
      basis, op, owner, thr, false,
      [&](int p, int q, int r, int s, double w, const double* v, const std::vector<GroupDirectExchange>&, int,
          int, int, int) {
        const int np = sf[p + 1] - sf[p], nq = sf[q + 1] - sf[q];
        const int nr = sf[r + 1] - sf[r], ns = sf[s + 1] - sf[s];
        if (separate_j && d == 1) {
          // (pq|rs) = (sr|qp): the block in storage order (s fastest) is the
          // kernel's (ab|cd) with a = s, b = r, c = q, d = p, its weight in
          // the factors. The outputs land in the transposed blocks, which
          // give the same area plus transpose.
          const auto at = [&](int a, int b) { return boff[b * S + a]; };
          jk_pair_blocks pb;
          exchange_blocks(pb, density, result, at, s, r, q, p);
          pb.in.ab = density + at(s, r);
          pb.in.cd = density + at(q, p);
          pb.out.ab = coulomb_total + at(s, r);
          pb.out.cd = coulomb_total + at(q, p);
          irec_jk_block_scaled(v, pb, ns, nr, nq, np, 2.0 * coulomb * w, -w);
          return;
        }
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
        exchange_blocks(pb, density, result, blk, p, q, r, s);
        if (separate_j)
          add_coulomb_total(tmp, coulomb_total + boff[q * S + p], coulomb_total + boff[s * S + r],
                            density + blk(p, q), density + blk(r, s), np, nq, nr, ns, d,
                            2.0 * coulomb, sums);
        else if (coulomb != 0.0)
          add_coulomb(tmp, result + blk(p, q), result + blk(r, s), density + blk(p, q),
                      density + blk(r, s), np, nq, nr, ns, d, 2.0 * coulomb, spin_pairs != 0);
        if (d == 1)
          irec_k_block(tmp, pb, np, nq, nr, ns);
        else if (d == 2)
          irec_k_block_uhf(tmp, pb, np, nq, nr, ns);
        else
          irec_k_block_multi(tmp, pb, np, nq, nr, ns, d);
      },
      quartet_thr);
  mem(tmp, 0, -1);
  timer_op("Two-Electron Integrals", '+');
}

void gint_direct_exchange_deriv(double* result, const double* density, const double* op,
                                const basis_rec* basis, const std::int64_t* boff, const int* owner,
                                double thr, int one_component, double coulomb) {
  timer_op("Two-Electron 1st Derivatives", '-');
  const int S = basis->nshell;
  const int* sf = basis->shell_first;
  const int nc = one_component != 0 ? 1 : 2;
  const i64 slots = 3 * static_cast<i64>(basis->natom) * nc; // per result element
  group_walk(basis, op, owner, thr, true,
             [&](int p, int q, int r, int s, double w, const double* v, const std::vector<GroupDirectExchange>& G,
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
               const double *Dpq = din(p, q), *Drs = din(r, s);
               double *Jpq = rout(p, q), *Jrs = rout(r, s);
               const double cj = 2.0 * coulomb;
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
                         if (cj == 0.0) continue;
                         // Coulomb of the total density of the components.
                         const i64 pq = ip + static_cast<i64>(np) * iq,
                                   rs = ir + static_cast<i64>(nr) * is;
                         double drs = 0.0, dpq = 0.0;
                         for (int c = 0; c < nc; ++c) {
                           drs += Drs[rs * nc + c];
                           dpq += Dpq[pq * nc + c];
                         }
                         for (int c = 0; c < nc; ++c) {
                           Jpq[pq * slots + X + c] += cj * t * drs;
                           Jrs[rs * slots + X + c] += cj * t * dpq;
                         }
                       }
               }
             });
  timer_op("Two-Electron 1st Derivatives", '+');
}

void gint_eri_hessian(double* hess, const double* density, const double* op, const basis_rec* basis,
                      const std::int64_t* boff, const int* owner, double scale, double thr,
                      int one_component, int with_coulomb) {
  timer_op("Two-Electron 2nd Derivatives", '-');
  const int S = basis->nshell;
  const int* sf = basis->shell_first;
  const int nc = one_component != 0 ? 1 : 2;
  const i64 n3 = 3 * static_cast<i64>(basis->natom);
  const i64 nh = n3 * (n3 + 1) / 2;
  double* H = hess;
  double* own = nullptr;
  if (!run_state.master) {
    own = mem_take_doubles(nh + 1);
    std::fill(own, own + nh, 0.0);
    H = own;
  }
  // Density-product block of the largest group couple.
  i64 side = 1;
  for (const GroupDirectExchange& g : shell_groups(basis))
    side = std::max<i64>(side, static_cast<i64>(g.n) * (2 * g.L + 1));
  double* P = mem_take_doubles(side * side * side * side);
  group_couples(basis, owner, thr, 2,
                [&](const std::vector<GroupDirectExchange>& G, int g1, int g2, int g3, int g4, const ListDirectExchange& bra,
                    const ListDirectExchange& ket) {
                  const GroupDirectExchange &A = G[g1], &B = G[g2], &C = G[g3], &D = G[g4];
                  const i64 h = static_cast<i64>(2 * A.L + 1) * (2 * B.L + 1) * (2 * C.L + 1) *
                                (2 * D.L + 1);
                  std::fill(P, P + static_cast<i64>(A.n) * B.n * C.n * D.n * h, 0.0);
                  bool any = false;
                  const auto blk = [&](int x, int y) { return density + nc * boff[y * S + x]; };
                  shell_quartets(A, B, C, D, pair_index_direct_exchange(g3, g4) == pair_index_direct_exchange(g1, g2),
                                 [&](int p, int q, int r, int s, double w, i64 at) {
                                   // Exchange products in the order [p][q][r][s], s fastest.
                                   double* out = P + at * h;
                                   const int np = sf[p + 1] - sf[p], nq = sf[q + 1] - sf[q];
                                   const int nr = sf[r + 1] - sf[r], ns = sf[s + 1] - sf[s];
                                   if (with_coulomb != 0 && nc == 1)
                                     irec_tpdm_rhf(out, blk(s, r), blk(q, p), blk(s, q),
                                                   blk(r, q), blk(s, p), blk(r, p), ns, nr, nq,
                                                   np);
                                   else if (with_coulomb != 0)
                                     irec_tpdm_uhf(out, blk(s, r), blk(q, p), blk(s, q),
                                                   blk(r, q), blk(s, p), blk(r, p), ns, nr, nq,
                                                   np);
                                   else if (nc == 1)
                                     irec_tpdm_k_rhf(out, blk(s, q), blk(r, q), blk(s, p),
                                                     blk(r, p), ns, nr, nq, np);
                                   else
                                     irec_tpdm_k_uhf(out, blk(s, q), blk(r, q), blk(s, p),
                                                     blk(r, p), ns, nr, nq, np);
                                   vec_scale(out, h, w * scale);
                                   any = true;
                                 });
                  if (!any) return;
                  double v[78] = {};
                  int2e_hess_density_contract(P, v, op, ket.head, bra.head, D.set, C.set, B.set,
                                              A.set, ket.n, bra.n, D.L, C.L, B.L, A.L, thr);
                  // Centres: the ket's first and second atom, the bra's first and second.
                  const int atoms[4] = {D.atom, C.atom, B.atom, A.atom};
                  for (int x = 0; x < 4; ++x) gint_hess_add_atom_block(H, v + 6 * x, atoms[x]);
                  const int pairs[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
                  for (int x = 0; x < 6; ++x)
                    gint_hess_add_atom_pair_block(H, v + 24 + 9 * x, atoms[pairs[x][0]],
                                                  atoms[pairs[x][1]]);
                });
  mem(P, 0, -1);
  message(H, static_cast<int>(nh), MSG_DOUBLE, 0, '+');
  if (own != nullptr) mem(own, 0, -1);
  timer_op("Two-Electron 2nd Derivatives", '+');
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

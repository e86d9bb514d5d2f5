// Two-electron gradient of the stored spinor integrals: the density record
// is read back item by item, the items of one quartet of (atom, L) blocks
// (of one run of its shells, for blocks of many shells) are regrouped into
// one density block, and the derivative integrals of the whole block are
// traced with it at once.
#include "integrals/eri/eri_dirac.hpp"
#include "integrals/eri/eri_dirac_blocks.hpp"
#include "integrals/eri/eri_dirac_coefs.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/hermite/hermite_codes.hpp"
#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/pairs/spinor_sweeps.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerDiracGrad = "Two-Electron Gradient";
constexpr i64 kUnitDiracGrad = 16;     // bytes of one stream unit
constexpr int kSetsDiracGrad = 35;     // expansions per pair component
constexpr int kDensitiesDiracGrad = 5; // L, S, Z, X, Y
constexpr double kInvTwoPi52DiracGrad = 1.0 / kTwoPi52;

} // namespace

int int2e_eri_dirac_grad_kernel(double* acc, const double* D, double cut,
                                const prim_pair_rec* ket, const prim_pair_rec* bra, int nket,
                                int nbra) {
  const double pf = ket->K * bra->K * kInvTwoPi52DiracGrad;
  const double rho = ket->p * bra->p / (ket->p + bra->p);
  if (cut >= std::fabs(std::sqrt(rho) * pf)) return 1;
  const int Lk = ket->Lsum, Lb = bra->Lsum;
  const int tk = gint_ncomp(Lk), tb = gint_ncomp(Lb);
  const i64 block = static_cast<i64>(nbra) * nket;
  double* work = mem_take_doubles(48 + HERMITE_TABLE_DOUBLES + 2 * static_cast<i64>(tk + tb));
  double* seq = work;
  double* table = work + 48;
  double* x = table + HERMITE_TABLE_DOUBLES; // combined expansion, either side
  double* w = x + tk + tb;                   // gathered vector
  const double PQ[3] = {ket->P[0] - bra->P[0], ket->P[1] - bra->P[1], ket->P[2] - bra->P[2]};
  gint_boys(seq, Lk + Lb, PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2], rho, pf);
  irec_hermite_r(table, seq, PQ, Lk + Lb);
  const int* codes = gint_hermite_codes();
  const irec_dot_fn dotk = irec_dot_kernels[Lk], dotb = irec_dot_kernels[Lb];
  const auto kexp = [&](int k, int set) {
    return ket->buf + (static_cast<i64>(k) * kSetsDiracGrad + set) * tk;
  };
  const auto bexp = [&](int i, int set) {
    return bra->buf + (static_cast<i64>(i) * kSetsDiracGrad + set) * tb;
  };
  // Ket-centre derivatives: the bra value expansions weighted by the
  // density, gathered into the ket space once per (ket component, ket
  // density) and dotted with its six derivative expansions.
  for (int k = 0; k < nket; ++k)
    for (int b = 0; b < kDensitiesDiracGrad; ++b) {
      std::fill(x, x + tb, 0.0);
      bool any = false;
      for (int a = 0; a < kDensitiesDiracGrad; ++a) {
        const double* Dab = D + (a * kDensitiesDiracGrad + b) * block + k;
        for (int i = 0; i < nbra; ++i) {
          const double d = Dab[static_cast<i64>(i) * nket];
          if (d == 0.0) continue;
          any = true;
          const double* e = bexp(i, a);
          for (int t = 0; t < tb; ++t) x[t] += d * e[t];
        }
      }
      if (!any) continue;
      irec_negate_odd(x, Lb);
      std::fill(w, w + tk, 0.0);
      irec_gather_dot(w, table, x, codes, tk, tb);
      for (int s = 0; s < 6; ++s) acc[s] += dotk(w, kexp(k, kDensitiesDiracGrad + 6 * b + s));
    }
  // Bra-centre derivatives: the ket value expansions weighted by the
  // density, gathered into the bra space once per (bra component, bra
  // density), signed, dotted with the bra derivative expansions.
  for (int i = 0; i < nbra; ++i)
    for (int a = 0; a < kDensitiesDiracGrad; ++a) {
      std::fill(x, x + tk, 0.0);
      bool any = false;
      for (int b = 0; b < kDensitiesDiracGrad; ++b) {
        const double* Dab = D + (a * kDensitiesDiracGrad + b) * block + static_cast<i64>(i) * nket;
        for (int k = 0; k < nket; ++k) {
          const double d = Dab[k];
          if (d == 0.0) continue;
          any = true;
          const double* e = kexp(k, b);
          for (int t = 0; t < tk; ++t) x[t] += d * e[t];
        }
      }
      if (!any) continue;
      std::fill(w, w + tb, 0.0);
      irec_gather_dot(w, table, x, codes, tb, tk);
      irec_negate_odd(w, Lb);
      for (int s = 0; s < 6; ++s) acc[6 + s] += dotb(w, bexp(i, kDensitiesDiracGrad + 6 * a + s));
    }
  mem(work, 0, -1);
  return 0;
}

void int2e_eri_dirac_grad_prim(double* acc, const double* llll, const double* llss,
                               const double* ssll, const double* ssss, const prim_pair_rec* ket,
                               double cut, const prim_pair_rec* bra, int Ld, int Lc, int Lb,
                               int La) {
  const int nket = (2 * Ld + 1) * (2 * Lc + 1), nbra = (2 * Lb + 1) * (2 * La + 1);
  const i64 block = static_cast<i64>(nket) * nbra;
  double* D = mem_take_doubles(kDensitiesDiracGrad * kDensitiesDiracGrad * block);
  const auto b = [&](int k) { return D + k * block; };
  double* ll_ll[16] = {b(0)};
  mat_spinor_block_adjoint(llll, ll_ll, Ld, Lc, Lb, La);
  double* ll_ss[16] = {b(1), b(2), b(3), b(4)};
  mat_spinor_block_adjoint(llss, ll_ss, Ld, Lc, Lb, La);
  double* ss_ll[16] = {b(5), nullptr, nullptr, nullptr, b(10), nullptr, nullptr, nullptr,
                       b(15), nullptr, nullptr, nullptr, b(20), nullptr, nullptr, nullptr};
  mat_spinor_block_adjoint(ssll, ss_ll, Ld, Lc, Lb, La);
  double* ss_ss[16] = {b(6),  b(7),  b(8),  b(9),  b(11), b(12), b(13), b(14),
                       b(16), b(17), b(18), b(19), b(21), b(22), b(23), b(24)};
  mat_spinor_block_adjoint(ssss, ss_ss, Ld, Lc, Lb, La);
  int2e_eri_dirac_grad_kernel(acc, D, cut, ket, bra, nket, nbra);
  mem(D, 0, -1);
}

namespace {

bool all_zero(const double* v, i64 n) {
  for (i64 k = 0; k < n; ++k)
    if (v[k] != 0.0) return false;
  return true;
}

} // namespace

// Transpose of the contraction: the bra coefficients and the (b, a) half of
// the spinor transform once per bra primitive and (c, d) shell pair, then
// per ket primitive the ket coefficients and the (d, c) half.
void int2e_eri_dirac_grad_decontract(const double* density, double* acc,
                                     const eri_dirac_sides& s, double cut) {
  // The shells of each side's range (every shell of its L by default).
  const auto count = [](const shell_set_rec* set, int L, const eri_dirac_shell_range& r) {
    const int all = set->l_count[L] - r.lo;
    return r.n < 0 ? all : std::min(r.n, all);
  };
  const int na = count(s.set_a, s.La, s.range_a), nb = count(s.set_b, s.Lb, s.range_b);
  const int nc = count(s.set_c, s.Lc, s.range_c), nd = count(s.set_d, s.Ld, s.range_d);
  const int fa = s.set_a->l_first[s.La] + s.range_a.lo, fb = s.set_b->l_first[s.Lb] + s.range_b.lo;
  const int fc = s.set_c->l_first[s.Lc] + s.range_c.lo, fd = s.set_d->l_first[s.Ld] + s.range_d.lo;
  const int Ld = s.Ld, Lc = s.Lc, Lb = s.Lb, La = s.La;
  const i64 Q = 4 * static_cast<i64>(4 * La + 2) * (4 * Lb + 2) * (4 * Lc + 2) * (4 * Ld + 2);
  const i64 ncd = static_cast<i64>(nc) * nd;
  const int nket = (2 * Ld + 1) * (2 * Lc + 1), nbra = (2 * Lb + 1) * (2 * La + 1);
  const i64 blk = static_cast<i64>(nket) * nbra;
  const i64 H = 2 * static_cast<i64>(nbra) * 4 * nket; // doubles of one half-space group
  // U, V (bra large / small) per (c, d), their half-space forms U1 (one
  // group) and V1 (four), the half-space primitive blocks, the 25 real
  // blocks.
  double* U = mem_take_doubles(2 * ncd * Q + 5 * ncd * H + 10 * H + 25 * blk);
  double* V = U + ncd * Q;
  double* U1 = V + ncd * Q;
  double* V1 = U1 + ncd * H;
  double* hll = V1 + 4 * ncd * H;
  double* hls = hll + H;
  double* hsl = hls + H;
  double* hss = hsl + 4 * H;
  double* D = hss + 4 * H;
  const auto Db = [&](int k) { return D + k * blk; };
  std::vector<char> live(static_cast<std::size_t>(ncd));
  // Primitive pairs that no shell of the ranges uses are passed over (with
  // every shell in range, none is).
  std::vector<char> ket_used(static_cast<std::size_t>(s.nket));
  for (int kk = 0; kk < s.nket; ++kk)
    ket_used[kk] = eri_dirac_uses_exponent(s.set_c, s.ket[kk].ib, fc, nc) &&
                   eri_dirac_uses_exponent(s.set_d, s.ket[kk].ia, fd, nd);
  for (int kb = 0; kb < s.nbra; ++kb) {
    const prim_pair_rec& rb = s.bra[kb];
    if (!eri_dirac_uses_exponent(s.set_a, rb.ib, fa, na) ||
        !eri_dirac_uses_exponent(s.set_b, rb.ia, fb, nb))
      continue;
    std::fill(U, U + 2 * ncd * Q, 0.0);
    const auto gather = [&](int a, int b, const eri_dirac_coefs& ca, const eri_dirac_coefs& cb) {
      const double* src = density + (static_cast<i64>(a) * nb + b) * ncd * Q;
      for (i64 cd = 0; cd < ncd; ++cd) {
        gint_spinor_contract_outer(U + cd * Q, src + cd * Q, Ld, Lc, Lb, La, cb.lm, cb.lp, ca.lm,
                                   ca.lp);
        gint_spinor_contract_outer(V + cd * Q, src + cd * Q, Ld, Lc, Lb, La, cb.sm, cb.sp, ca.sm,
                                   ca.sp);
      }
    };
    eri_dirac_for_coef_pairs(s.set_a, rb.ib, fa, na, s.set_b, rb.ia, fb, nb, gather);
    bool any = false;
    for (i64 cd = 0; cd < ncd; ++cd) {
      live[cd] = !(all_zero(U + cd * Q, Q) && all_zero(V + cd * Q, Q));
      if (!live[cd]) continue;
      any = true;
      int2e_spinor_ket_adjoint(U1 + cd * H, U + cd * Q, Lb, La, 4 * nket, 1);
      int2e_spinor_ket_adjoint(V1 + 4 * cd * H, V + cd * Q, Lb, La, 4 * nket, 4);
    }
    if (!any) continue;
    for (int kk = 0; kk < s.nket; ++kk) {
      if (!ket_used[kk]) continue;
      const prim_pair_rec& rk = s.ket[kk];
      const double pf = rk.K * rb.K * kInvTwoPi52DiracGrad;
      if (cut >= std::fabs(std::sqrt(rk.p * rb.p / (rk.p + rb.p)) * pf)) continue;
      std::fill(hll, hll + 10 * H, 0.0);
      bool used = false;
      const auto gather_ket = [&](int c, int d, const eri_dirac_coefs& cc,
                                  const eri_dirac_coefs& cd) {
        const i64 at = static_cast<i64>(c) * nd + d;
        if (!live[at]) return;
        used = true;
        const double* u = U1 + at * H;
        const double* v = V1 + 4 * at * H;
        gint_spinor_axpy_pair(hll, u, nbra, Lc, Ld, cd.lm, cd.lp, cc.lm, cc.lp);
        gint_spinor_axpy_pair(hls, u, nbra, Lc, Ld, cd.sm, cd.sp, cc.sm, cc.sp);
        gint_spinor_axpy_pair(hsl, v, 4 * i64{nbra}, Lc, Ld, cd.lm, cd.lp, cc.lm, cc.lp);
        gint_spinor_axpy_pair(hss, v, 4 * i64{nbra}, Lc, Ld, cd.sm, cd.sp, cc.sm, cc.sp);
      };
      eri_dirac_for_coef_pairs(s.set_c, rk.ib, fc, nc, s.set_d, rk.ia, fd, nd, gather_ket);
      if (!used) continue;
      int2e_spinor_bra_adjoint(Db(0), nullptr, nullptr, nullptr, hll, Ld, Lc, nbra);
      int2e_spinor_bra_adjoint(Db(1), Db(2), Db(3), Db(4), hls, Ld, Lc, nbra);
      for (int g = 0; g < 4; ++g) {
        int2e_spinor_bra_adjoint(Db(5 + 5 * g), nullptr, nullptr, nullptr, hsl + g * H, Ld, Lc,
                                 nbra);
        int2e_spinor_bra_adjoint(Db(6 + 5 * g), Db(7 + 5 * g), Db(8 + 5 * g), Db(9 + 5 * g),
                                 hss + g * H, Ld, Lc, nbra);
      }
      int2e_eri_dirac_grad_kernel(acc, D, cut, &rk, &rb, nket, nbra);
    }
  }
  mem(U, 0, -1);
}

namespace {

using Block = eri_dirac_block;
using ListDiracGrad = eri_dirac_list;

// Sequential reader of the item stream through a staging buffer of W units;
// a request running past the buffer is joined across the refill.
class ItemReader {
public:
  ItemReader(const char* name, i64 W, i64 position, i64 units)
      : name_(name), W_(W), position_(position), left_(units) {
    buffer_ = mem_take_doubles(2 * W);
  }
  ~ItemReader() { mem(buffer_, 0, -1); }
  ItemReader(const ItemReader&) = delete;
  ItemReader& operator=(const ItemReader&) = delete;

  void get(double* dst, i64 n) {
    i64 done = 0;
    while (done < n) {
      if (next_ == held_) refill();
      const i64 take = std::min(n - done, held_ - next_);
      std::memcpy(dst + 2 * done, buffer_ + 2 * next_, static_cast<std::size_t>(take) * kUnitDiracGrad);
      next_ += take;
      done += take;
    }
  }

private:
  void refill() {
    if (left_ <= 0) {
      std::fprintf(stderr, "read %s: item past the end of the stream\n", name_);
      run_abort();
    }
    held_ = std::min(W_, left_);
    next_ = 0;
    rec_read(name_, position_, buffer_, held_ * kUnitDiracGrad);
    position_ += held_ * kUnitDiracGrad;
    left_ -= held_;
  }

  const char* name_;
  i64 W_, position_, left_;
  i64 held_ = 0, next_ = 0;
  double* buffer_ = nullptr;
};

} // namespace

void int2e_eri_dirac_grad(const char* name, const basis_rec* basis, double* grad, double thr) {
  timer_op(kTimerDiracGrad, '-');
  const int natom = basis->natom, nshell = basis->nshell;
  std::vector<double> own;
  double* g = grad;
  if (!run_state.master) {
    own.assign(3 * static_cast<std::size_t>(natom), 0.0);
    g = own.data();
  }
  // Shell tables: (atom, L) block of every shell.
  const std::vector<Block> blocks = eri_dirac_blocks_of(basis);
  std::vector<int> block_of(static_cast<std::size_t>(nshell) + 1, -1);
  for (std::size_t k = 0; k < blocks.size(); ++k)
    for (int m = 0; m < blocks[k].n; ++m) block_of[blocks[k].first + m] = static_cast<int>(k);
  const double cut = 0.001 * thr;
  const int side = 4 * std::max(basis->lmax, 0) + 2;
  const i64 M = 2 * static_cast<i64>(side) * side * side * side;
  const i64 W = std::max<i64>(32766, M) + 2;

  i64 counts[2] = {0, 0};
  rec_read(name, 0, counts, 16);
  const i64 start = 24 + 4 * (static_cast<i64>(nshell) + 1);
  double* item = mem_take_doubles(2 * M + 2);
  {
    ItemReader reader(name, W, start, counts[0] + counts[1]);
    double acc[12] = {};
    // Blocks of a, b, c, d of the open density block, then its run of
    // shells in each (eri_dirac_shell_run: the writer's runs, so that each
    // run's items arrive together; the gradient is a sum over items, so
    // any grouping gives it).
    int cur[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int run = 1;
    ListDiracGrad bra, ket;
    double* bra_mark = nullptr;
    double* ket_mark = nullptr;
    double* density = nullptr;
    // Shells of block x in the open run of its side (slot 4 .. 7 of cur).
    const auto run_length = [&](const Block& x, int slot) {
      return std::min(run, x.n - run * cur[slot]);
    };
    const auto finish = [&]() {
      if (density == nullptr) return;
      const Block &A = blocks[cur[0]], &B = blocks[cur[1]], &C = blocks[cur[2]],
                  &D = blocks[cur[3]];
      std::fill(acc, acc + 12, 0.0);
      eri_dirac_sides sides{ket.head, bra.head, D.set, C.set, B.set, A.set,
                            ket.n,    bra.n,    D.L,   C.L,   B.L,   A.L};
      sides.range_a = {run * cur[4], run};
      sides.range_b = {run * cur[5], run};
      sides.range_c = {run * cur[6], run};
      sides.range_d = {run * cur[7], run};
      int2e_eri_dirac_grad_decontract(density, acc, sides, cut);
      const int at[4] = {D.atom, C.atom, B.atom, A.atom};
      for (int k = 0; k < 4; ++k)
        for (int x = 0; x < 3; ++x) g[3 * at[k] + x] += acc[3 * k + x];
    };
    for (i64 it = 0; it < counts[0]; ++it) {
      reader.get(item, 1);
      std::int32_t head[4];
      std::memcpy(head, item, sizeof head);
      const int d = head[0], c = head[1], b = head[2], a = head[3];
      const Block &A = blocks[block_of[a]], &B = blocks[block_of[b]],
                  &C = blocks[block_of[c]], &D = blocks[block_of[d]];
      const i64 Q = 4 * static_cast<i64>(4 * A.L + 2) * (4 * B.L + 2) * (4 * C.L + 2) *
                    (4 * D.L + 2);
      const int r = eri_dirac_shell_run(Q);
      const int key[8] = {block_of[a],        block_of[b],        block_of[c],
                          block_of[d],        (a - A.first) / r,  (b - B.first) / r,
                          (c - C.first) / r,  (d - D.first) / r};
      reader.get(item, Q / 2);
      double w = 1.0;
      if (a == b) w *= 0.5;
      if (c == d) w *= 0.5;
      if (a == c && b == d) w *= 0.5;
      for (i64 k = 0; k < Q; k += 2) {
        item[k] *= w;
        item[k + 1] *= -w;
      }
      if (!std::equal(key, key + 8, cur)) {
        finish();
        const bool same_bra = key[0] == cur[0] && key[1] == cur[1];
        const bool same_ket = same_bra && key[2] == cur[2] && key[3] == cur[3];
        // Stack order: bra mark, bra list, ket mark, ket list, density
        // block; releasing a mark releases everything above it. The next
        // run of the same block quartet keeps both lists.
        if (same_ket) {
          mem(density, 0, -1);
        } else {
          if (!same_bra) {
            if (bra_mark != nullptr) mem(bra_mark, 0, -1);
            bra_mark = mem_take_doubles(1);
            bra = eri_dirac_pair_list(B, A, cut, true);
          } else {
            mem(ket_mark, 0, -1);
          }
          ket_mark = mem_take_doubles(1);
          ket = eri_dirac_pair_list(D, C, cut, true);
        }
        run = r;
        std::copy(key, key + 8, cur);
        const i64 size = static_cast<i64>(run_length(A, 4)) * run_length(B, 5) *
                         run_length(C, 6) * run_length(D, 7) * Q;
        density = mem_take_doubles(size);
        std::fill(density, density + size, 0.0);
      }
      const i64 place = (((static_cast<i64>(a - A.first - run * cur[4]) * run_length(B, 5) +
                           (b - B.first - run * cur[5])) * run_length(C, 6) +
                          (c - C.first - run * cur[6])) * run_length(D, 7) +
                         (d - D.first - run * cur[7])) * Q;
      std::copy(item, item + Q, density + place);
    }
    finish();
    if (bra_mark != nullptr) mem(bra_mark, 0, -1);
  }
  mem(item, 0, -1);
  message(g, 3 * natom, MSG_DOUBLE, 0, '+');
  timer_op(kTimerDiracGrad, '+');
}

} // namespace talvero

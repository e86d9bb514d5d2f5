#include "integrals/eri/eri_dirac.hpp"
#include "integrals/eri/eri_dirac_coefs.hpp"

#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "integrals/eri/eri_kernels.hpp"
#include "integrals/pairs/spinor_sweeps.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;
constexpr int kDensitiesDirac = 5; // L, S, Z, X, Y
} // namespace

namespace {

// Positions of one side's blocks (component c, density d at c 5 + d)
// grouped by the highest Hermite order they hold: the product L ends two
// orders below the record's, the cross products Z, X, Y one below (the top
// order of grad a x grad b cancels), S at the record's own.
constexpr int kDensityGrade[kDensitiesDirac] = {0, 2, 3, 4, 1};
constexpr int kDensityDrop[kDensitiesDirac] = {2, 1, 1, 1, 0};

void graded_positions(int* order, int* top, int n, int Lsum) {
  for (int g = 0; g < kDensitiesDirac; ++g)
    for (int c = 0; c < n; ++c) {
      order[g * n + c] = c * kDensitiesDirac + kDensityGrade[g];
      top[g * n + c] = Lsum - kDensityDrop[g];
    }
}

// The graded positions of both sides of a kernel call.
class graded_sides {
public:
  graded_sides(int nket, int Lket, int nbra, int Lbra) {
    const int m = kDensitiesDirac * std::max(nket, nbra);
    int* p = fixed_;
    if (m > kFixed) {
      big_.resize(4 * static_cast<std::size_t>(m));
      p = big_.data();
    }
    o1_ = p;
    t1_ = p + m;
    o2_ = p + 2 * m;
    t2_ = p + 3 * m;
    graded_positions(o1_, t1_, nket, Lket);
    graded_positions(o2_, t2_, nbra, Lbra);
  }
  couple_graded_side ket() const { return {o1_, t1_}; }
  couple_graded_side bra() const { return {o2_, t2_}; }

private:
  static constexpr int kFixed = kDensitiesDirac * 49; // up to f shells on both centres
  int fixed_[4 * kFixed];
  std::vector<int> big_;
  int *o1_, *t1_, *o2_, *t2_;
};

} // namespace

std::int64_t int2e_eri_dirac_ket_transpose_doubles(const prim_pair_rec* ket, int nket) {
  return int2e_graded_transpose_doubles(kDensitiesDirac * nket, ket->Lsum);
}

void int2e_eri_dirac_ket_transpose(double* ket_t, const prim_pair_rec* ket, int nket) {
  const graded_sides g(nket, ket->Lsum, 0, 0);
  int2e_graded_transpose(ket_t, ket, kDensitiesDirac * nket, g.ket());
}

int int2e_eri_dirac_kernel(double* out, double cut, const prim_pair_rec* ket,
                           const prim_pair_rec* bra, int nket, int nbra, const double* ket_t) {
  // Every (component, density) set of a record is one Hermite block, so one
  // couple contraction gives all 25 density pairs at once, each block over
  // the terms it holds: raw[(bra position) m1 + ket position].
  const int m1 = kDensitiesDirac * nket, m2 = kDensitiesDirac * nbra;
  const graded_sides g(nket, ket->Lsum, nbra, bra->Lsum);
  double* raw = mem_take_doubles(static_cast<i64>(m1) * m2);
  if (int2e_eri_prim_kernel_graded(raw, ket, bra, m1, m2, g.ket(), g.bra(), cut, ket_t) != 0) {
    mem(raw, 0, -1);
    return 1;
  }
  const i64 block = static_cast<i64>(nbra) * nket;
  for (int gb = 0; gb < kDensitiesDirac; ++gb)
    for (int cb = 0; cb < nbra; ++cb) {
      const double* row = raw + (static_cast<i64>(gb) * nbra + cb) * m1;
      for (int gk = 0; gk < kDensitiesDirac; ++gk) {
        const double* src = row + static_cast<i64>(gk) * nket;
        double* dst = out + (kDensityGrade[gb] * kDensitiesDirac + kDensityGrade[gk]) * block +
                      static_cast<i64>(cb) * nket;
        for (int ck = 0; ck < nket; ++ck) dst[ck] = src[ck];
      }
    }
  mem(raw, 0, -1);
  return 0;
}

int int2e_eri_dirac_prim(double* llll, double* llss, double* ssll, double* ssss,
                         const prim_pair_rec* ket, const prim_pair_rec* bra, double cut, int Ld,
                         int Lc, int Lb, int La) {
  const int nket = (2 * Ld + 1) * (2 * Lc + 1), nbra = (2 * Lb + 1) * (2 * La + 1);
  const i64 block = static_cast<i64>(nket) * nbra;
  double* raw = mem_take_doubles(kDensitiesDirac * kDensitiesDirac * block);
  if (int2e_eri_dirac_kernel(raw, cut, ket, bra, nket, nbra) != 0) {
    mem(raw, 0, -1);
    return 1;
  }
  const auto b = [&](int k) -> const double* { return raw + k * block; };
  // The transform's bra pair is the ket (d, c) and its ket pair the bra
  // (b, a): its groups are the bra densities, the blocks of a group the ket
  // densities.
  const double* ll_ll[16] = {b(0)};
  int2e_spinor_eri_transform(llll, ll_ll, Ld, Lc, Lb, La);
  const double* ll_ss[16] = {b(1), b(2), b(3), b(4)};
  int2e_spinor_eri_transform(llss, ll_ss, Ld, Lc, Lb, La);
  const double* ss_ll[16] = {b(5), nullptr, nullptr, nullptr, b(10), nullptr, nullptr, nullptr,
                             b(15), nullptr, nullptr, nullptr, b(20), nullptr, nullptr, nullptr};
  int2e_spinor_eri_transform(ssll, ss_ll, Ld, Lc, Lb, La);
  const double* ss_ss[16] = {b(6),  b(7),  b(8),  b(9),  b(11), b(12), b(13), b(14),
                             b(16), b(17), b(18), b(19), b(21), b(22), b(23), b(24)};
  int2e_spinor_eri_transform(ssss, ss_ss, Ld, Lc, Lb, La);
  mem(raw, 0, -1);
  return 0;
}

void gint_spinor_contract_inner(double* dst, const double* src, int Ld, int Lc, int Lb, int La,
                                double e, double f, double g, double h) {
  gint_spinor_axpy_4i_lead(dst, src, Ld, Lc, Lb, La, e, f, g, h);
}

void gint_spinor_contract_outer(double* dst, const double* src, int Ld, int Lc, int Lb, int La,
                                double e, double f, double g, double h) {
  gint_spinor_axpy_4i_trail(dst, src, Ld, Lc, Lb, La, e, f, g, h);
}

// The transform of int2e_eri_dirac_prim factors into a (d, c) step and a
// (b, a) step; the ket coefficients act on the (d, c) spinors only, so the
// ket primitives are summed after the first step and the second step runs
// once per bra primitive and (c, d) shell pair instead of once per
// primitive quartet.
namespace {

// Shells and first shell (in the set) of the range of one side.
struct side_shells {
  int n, first;
};
side_shells shells_of(const shell_set_rec* set, int L, const eri_dirac_shell_range& r) {
  const int all = set->l_count[L] - r.lo;
  return {r.n < 0 ? all : std::min(r.n, all), set->l_first[L] + r.lo};
}

// True when the shells first .. first + n - 1 (of L) take the same large
// and the same small coefficients for both j at every exponent (always for
// s shells): then the sums over primitives do not depend on j.
bool same_for_both_j(const shell_set_rec* set, int L, int first, int n) {
  if (L == 0) return true;
  for (int e = 0; e < set->ne; ++e)
    for (int k = 0; k < n; ++k) {
      const eri_dirac_coefs c = eri_dirac_coefs_of(set, e, first + k);
      if (c.lm != c.lp || c.sm != c.sp) return false;
    }
  return true;
}

// The spinors of one j of a shell of L that a sum over primitives is
// projected onto, and the weights of its j- and j+ spinors: with two j
// sums (js = 2) sum 0 is j- and sum 1 j+, with one sum every spinor.
struct j_part {
  int lo, hi;
  double minus, plus;
};
j_part j_part_of(int L, int js, int j) {
  if (js == 1) return {0, 4 * L + 2, 1.0, 1.0};
  return j == 0 ? j_part{0, 2 * L, 1.0, 0.0} : j_part{2 * L, 4 * L + 2, 0.0, 1.0};
}

bool bra_sums_allowed = true;

} // namespace

bool int2e_eri_dirac_bra_sums(bool on) {
  bra_sums_allowed = on;
  return on;
}

void int2e_eri_dirac_contract(double* out, const eri_dirac_sides& s, double cut) {
  const side_shells sa = shells_of(s.set_a, s.La, s.range_a), sb = shells_of(s.set_b, s.Lb, s.range_b);
  const side_shells sc = shells_of(s.set_c, s.Lc, s.range_c), sd = shells_of(s.set_d, s.Ld, s.range_d);
  const int na = sa.n, nb = sb.n, nc = sc.n, nd = sd.n;
  const int fa = sa.first, fb = sb.first, fc = sc.first, fd = sd.first;
  const int Ld = s.Ld, Lc = s.Lc, Lb = s.Lb, La = s.La;
  const i64 Q = 4 * static_cast<i64>(4 * La + 2) * (4 * Lb + 2) * (4 * Lc + 2) *
                (4 * Ld + 2); // doubles of one shell quartet
  const i64 ncd = static_cast<i64>(nc) * nd;
  std::fill(out, out + static_cast<i64>(na) * nb * ncd * Q, 0.0);
  const int nket = (2 * Ld + 1) * (2 * Lc + 1), nbra = (2 * Lb + 1) * (2 * La + 1);
  const i64 blk = static_cast<i64>(nket) * nbra;     // doubles of one real block
  const i64 H = 2 * static_cast<i64>(nbra) * 4 * nket; // doubles of one half-transformed group
  // Half-transformed ket sums per (c, d): bra large (one group), bra small
  // (four groups); the half-transformed primitive blocks (LL|LL, LL|SS,
  // four SS|LL, four SS|SS groups); the 25 real blocks; the full U, V of
  // one (c, d).
  double* U1 = mem_take_doubles(5 * ncd * H + 10 * H + 25 * blk + 2 * ncd * Q);
  double* V1 = U1 + ncd * H;
  double* hll = V1 + 4 * ncd * H;
  double* hls = hll + H;
  double* hsl = hls + H;
  double* hss = hsl + 4 * H;
  double* raw = hss + 4 * H;
  double* U = raw + 25 * blk;
  double* V = U + ncd * Q;
  std::vector<char> touched(static_cast<std::size_t>(ncd));
  // The ket coefficients are diagonal in j, so a ket shell pair's sum over
  // primitives splits into one real sum per (j_c, j_d) combination, each
  // transformed once and projected onto its j blocks. That replaces the
  // per-primitive (d, c) transforms when there are fewer (c, d, j_c, j_d)
  // combinations than twice the ket primitive pairs: a transform of the ten
  // density groups costs about twice the weighted sums of one primitive
  // quartet into every combination (water cc-pVTZ: 6.9 s against 7.2 s at
  // once and 8.0 s at three times the pairs). The transforms of the sums
  // form only the j block they are projected onto, and coefficients equal
  // for both j make one sum serve both.
  const bool ket_one_j =
      same_for_both_j(s.set_c, Lc, fc, nc) && same_for_both_j(s.set_d, Ld, fd, nd);
  const int jcs = Lc > 0 && !ket_one_j ? 2 : 1, jds = Ld > 0 && !ket_one_j ? 2 : 1;
  const int ncombo = jcs * jds;
  const bool summed = ncd * ncombo < 2 * s.nket;
  const i64 per_cd = static_cast<i64>(ncombo) * 25 * blk;
  double* acc = summed ? mem_take_doubles(ncd * per_cd + 25 * blk) : nullptr;
  double* raw2 = summed ? acc + ncd * per_cd : nullptr; // the second of two ket primitives
  const spinor_window whole{0, 4 * Ld + 2, 0, 4 * Lc + 2};
  // The ten density groups of r transformed; the large-ket groups into ll
  // and sl (hll and hsl unless given).
  const auto transform_all = [&](const double* r, const spinor_window& w, double* ll = nullptr,
                                 double* sl = nullptr) {
    const auto rk_ = [&](int k) { return r + k * blk; };
    ll = ll != nullptr ? ll : hll;
    sl = sl != nullptr ? sl : hsl;
    int2e_spinor_bra_transform(ll, rk_(0), nullptr, nullptr, nullptr, Ld, Lc, nbra, w);
    int2e_spinor_bra_transform(hls, rk_(1), rk_(2), rk_(3), rk_(4), Ld, Lc, nbra, w);
    for (int g = 0; g < 4; ++g) {
      int2e_spinor_bra_transform(sl + g * H, rk_(5 + 5 * g), nullptr, nullptr, nullptr, Ld, Lc,
                                 nbra, w);
      int2e_spinor_bra_transform(hss + g * H, rk_(6 + 5 * g), rk_(7 + 5 * g), rk_(8 + 5 * g),
                                 rk_(9 + 5 * g), Ld, Lc, nbra, w);
    }
  };
  // Primitive pairs that no shell of the ranges uses are passed over (with
  // every shell in range, none is).
  std::vector<char> ket_used(static_cast<std::size_t>(s.nket));
  for (int kk = 0; kk < s.nket; ++kk)
    ket_used[kk] = eri_dirac_uses_exponent(s.set_c, s.ket[kk].ib, fc, nc) &&
                   eri_dirac_uses_exponent(s.set_d, s.ket[kk].ia, fd, nd);
  // Every used ket record transposed once for the kernel, when that fits
  // in a modest block; else the kernel transposes it per bra record.
  std::vector<i64> ket_at(static_cast<std::size_t>(s.nket), -1);
  i64 ket_doubles = 0;
  for (int kk = 0; kk < s.nket; ++kk)
    if (ket_used[kk]) {
      ket_at[kk] = ket_doubles;
      ket_doubles += int2e_eri_dirac_ket_transpose_doubles(&s.ket[kk], nket);
    }
  constexpr i64 kKetTransposeDoubles = i64{1} << 21;
  double* ket_t = nullptr;
  if (ket_doubles > 0 && ket_doubles <= kKetTransposeDoubles) {
    ket_t = mem_take_doubles(ket_doubles);
    for (int kk = 0; kk < s.nket; ++kk)
      if (ket_used[kk]) int2e_eri_dirac_ket_transpose(ket_t + ket_at[kk], &s.ket[kk], nket);
  }
  // The bra coefficients are diagonal in j as well: with few (a, b, j_a,
  // j_b) combinations against the bra primitive pairs, the half-transformed
  // blocks of each bra primitive are summed per combination (large and
  // small parts apart) and the (b, a) step runs once per combination and
  // (c, d) instead of once per bra primitive, forming only the combination's
  // j block (the j blocks of one (a, b) together cost about one whole step;
  // a slot is counted as half a primitive's step plus its share: water
  // cc-pVTZ 3.39 s against 3.42 s counting whole slots and 3.44 s without
  // bra sums). The sums must fit a modest block and the work space.
  std::vector<char> bra_used(static_cast<std::size_t>(s.nbra));
  int nbra_used = 0;
  for (int kb = 0; kb < s.nbra; ++kb) {
    bra_used[kb] = eri_dirac_uses_exponent(s.set_a, s.bra[kb].ib, fa, na) &&
                   eri_dirac_uses_exponent(s.set_b, s.bra[kb].ia, fb, nb);
    nbra_used += bra_used[kb];
  }
  const bool bra_one_j =
      same_for_both_j(s.set_a, La, fa, na) && same_for_both_j(s.set_b, Lb, fb, nb);
  const int jas = La > 0 && !bra_one_j ? 2 : 1, jbs = Lb > 0 && !bra_one_j ? 2 : 1;
  const int nab_combo = jas * jbs;
  const i64 nslot = static_cast<i64>(na) * nb * nab_combo;
  const i64 bra_sum_doubles = nslot * ncd * 5 * H;
  constexpr i64 kBraSumDoubles = i64{1} << 21;
  i64 left = 0;
  mem(&left, 0, 'm');
  const bool bra_summed = bra_sums_allowed &&
                          static_cast<i64>(na) * nb * (nab_combo + 1) < 2 * i64{nbra_used} &&
                          bra_sum_doubles <= kBraSumDoubles && 8 * bra_sum_doubles <= left / 2;
  double* BU = bra_summed ? mem_take_doubles(bra_sum_doubles) : nullptr;
  double* BV = bra_summed ? BU + nslot * ncd * H : nullptr;
  std::vector<char> bra_touched(static_cast<std::size_t>(bra_summed ? nslot * ncd : 0));
  for (int kb = 0; kb < s.nbra; ++kb) {
    const prim_pair_rec& rb = s.bra[kb];
    if (!bra_used[kb]) continue;
    std::fill(touched.begin(), touched.end(), 0);
    bool any = false;
    // Summed path: the ket primitives in twos, both added to a sum in one
    // pass over it (the second raw block in raw2).
    const auto sum_into = [&](const prim_pair_rec& k1, const prim_pair_rec* k2) {
      for (int c = 0; c < nc; ++c) {
        const eri_dirac_coefs cc1 = eri_dirac_coefs_of(s.set_c, k1.ib, fc + c);
        const eri_dirac_coefs cc2 =
            k2 != nullptr ? eri_dirac_coefs_of(s.set_c, k2->ib, fc + c) : eri_dirac_coefs{};
        for (int d = 0; d < nd; ++d) {
          const eri_dirac_coefs cd1 = eri_dirac_coefs_of(s.set_d, k1.ia, fd + d);
          const eri_dirac_coefs cd2 =
              k2 != nullptr ? eri_dirac_coefs_of(s.set_d, k2->ia, fd + d) : eri_dirac_coefs{};
          const bool use1 = !cc1.zero() && !cd1.zero();
          const bool use2 = k2 != nullptr && !cc2.zero() && !cd2.zero();
          if (!use1 && !use2) continue;
          const i64 at = static_cast<i64>(c) * nd + d;
          double* a = acc + at * per_cd;
          if (!touched[at]) {
            std::fill(a, a + per_cd, 0.0);
            touched[at] = 1;
          }
          // Blocks of a large (d, c) density (every fifth) take the large
          // coefficients, the others the small ones.
          for (int jc = 0; jc < jcs; ++jc)
            for (int jd = 0; jd < jds; ++jd) {
              const bool mc = jcs == 2 && jc == 0, md = jds == 2 && jd == 0;
              const auto weights = [&](const eri_dirac_coefs& x, const eri_dirac_coefs& y,
                                       bool use, double& wl, double& ws) {
                wl = use ? x.large(mc) * y.large(md) : 0.0;
                ws = use ? x.small(mc) * y.small(md) : 0.0;
              };
              double wl1, ws1, wl2, ws2;
              weights(cc1, cd1, use1, wl1, ws1);
              weights(cc2, cd2, use2, wl2, ws2);
              double* t = a + static_cast<i64>(jc * jds + jd) * 25 * blk;
              for (int k = 0; k < 25; ++k) {
                const double w1 = k % 5 == 0 ? wl1 : ws1, w2 = k % 5 == 0 ? wl2 : ws2;
                if (w2 == 0.0) {
                  if (w1 != 0.0) int2e_axpy(t + k * blk, raw + k * blk, blk, w1);
                } else if (w1 == 0.0) {
                  int2e_axpy(t + k * blk, raw2 + k * blk, blk, w2);
                } else {
                  int2e_axpy2(t + k * blk, raw + k * blk, w1, raw2 + k * blk, w2, blk);
                }
              }
            }
        }
      }
    };
    const prim_pair_rec* held = nullptr;
    for (int kk = 0; kk < s.nket; ++kk) {
      const prim_pair_rec& rk = s.ket[kk];
      if (!ket_used[kk]) continue;
      if (int2e_eri_dirac_kernel(summed && held != nullptr ? raw2 : raw, cut, &rk, &rb, nket,
                                 nbra, ket_t != nullptr ? ket_t + ket_at[kk] : nullptr) != 0)
        continue;
      any = true;
      if (summed) {
        if (held == nullptr) {
          held = &rk;
        } else {
          sum_into(*held, &rk);
          held = nullptr;
        }
        continue;
      }
      transform_all(raw, whole);
      const auto project = [&](int c, int d, const eri_dirac_coefs& cc,
                               const eri_dirac_coefs& cd) {
        const i64 at = static_cast<i64>(c) * nd + d;
        double* u = U1 + at * H;
        double* v = V1 + 4 * at * H;
        if (!touched[at]) {
          std::fill(u, u + H, 0.0);
          std::fill(v, v + 4 * H, 0.0);
          touched[at] = 1;
        }
        gint_spinor_axpy_pair(u, hll, nbra, Lc, Ld, cd.lm, cd.lp, cc.lm, cc.lp);
        gint_spinor_axpy_pair(u, hls, nbra, Lc, Ld, cd.sm, cd.sp, cc.sm, cc.sp);
        gint_spinor_axpy_pair(v, hsl, 4 * i64{nbra}, Lc, Ld, cd.lm, cd.lp, cc.lm, cc.lp);
        gint_spinor_axpy_pair(v, hss, 4 * i64{nbra}, Lc, Ld, cd.sm, cd.sp, cc.sm, cc.sp);
      };
      eri_dirac_for_coef_pairs(s.set_c, rk.ib, fc, nc, s.set_d, rk.ia, fd, nd, project);
    }
    if (held != nullptr) sum_into(*held, nullptr);
    if (summed && any)
      for (i64 at = 0; at < ncd; ++at) {
        if (!touched[at]) continue;
        double* u = U1 + at * H;
        double* v = V1 + 4 * at * H;
        if (ncombo == 1) {
          // One sum for every spinor: its large-ket groups go straight into
          // U1 and V1, the small-ket ones are added.
          transform_all(acc + at * per_cd, whole, u, v);
          int2e_axpy(u, hls, H, 1.0);
          int2e_axpy(v, hss, 4 * H, 1.0);
          continue;
        }
        std::fill(u, u + H, 0.0);
        std::fill(v, v + 4 * H, 0.0);
        for (int jc = 0; jc < jcs; ++jc)
          for (int jd = 0; jd < jds; ++jd) {
            // Only the j_c, j_d block of the transform is needed: its rows
            // are spinors of d, its columns of c.
            const j_part pc = j_part_of(Lc, jcs, jc), pd = j_part_of(Ld, jds, jd);
            transform_all(acc + at * per_cd + static_cast<i64>(jc * jds + jd) * 25 * blk,
                          {pd.lo, pd.hi, pc.lo, pc.hi});
            const double em = pd.minus, ep = pd.plus, gm = pc.minus, gp = pc.plus;
            gint_spinor_axpy_pair(u, hll, nbra, Lc, Ld, em, ep, gm, gp);
            gint_spinor_axpy_pair(u, hls, nbra, Lc, Ld, em, ep, gm, gp);
            gint_spinor_axpy_pair(v, hsl, 4 * i64{nbra}, Lc, Ld, em, ep, gm, gp);
            gint_spinor_axpy_pair(v, hss, 4 * i64{nbra}, Lc, Ld, em, ep, gm, gp);
          }
      }
    if (!any) continue;
    if (bra_summed) {
      const auto add_to_sums = [&](int a, int b, const eri_dirac_coefs& ca,
                                   const eri_dirac_coefs& cb) {
        for (int ja = 0; ja < jas; ++ja)
          for (int jb = 0; jb < jbs; ++jb) {
            const bool ma = jas == 2 && ja == 0, mb = jbs == 2 && jb == 0;
            const double wl = ca.large(ma) * cb.large(mb);
            const double ws = ca.small(ma) * cb.small(mb);
            if (wl == 0.0 && ws == 0.0) continue;
            const i64 slot = (static_cast<i64>(a) * nb + b) * nab_combo + ja * jbs + jb;
            for (i64 cd = 0; cd < ncd; ++cd) {
              if (!touched[cd]) continue;
              const i64 at = slot * ncd + cd;
              double* bu = BU + at * H;
              double* bv = BV + 4 * at * H;
              if (!bra_touched[at]) {
                std::fill(bu, bu + H, 0.0);
                std::fill(bv, bv + 4 * H, 0.0);
                bra_touched[at] = 1;
              }
              if (wl != 0.0) int2e_axpy(bu, U1 + cd * H, H, wl);
              if (ws != 0.0) int2e_axpy(bv, V1 + 4 * cd * H, 4 * H, ws);
            }
          }
      };
      eri_dirac_for_coef_pairs(s.set_a, rb.ib, fa, na, s.set_b, rb.ia, fb, nb, add_to_sums);
      continue;
    }
    // The (b, a) step once per (c, d) that received a ket primitive.
    for (i64 cd = 0; cd < ncd; ++cd) {
      if (!touched[cd]) continue;
      const double* v = V1 + 4 * cd * H;
      int2e_spinor_ket_transform(U + cd * Q, U1 + cd * H, nullptr, nullptr, nullptr, Lb, La,
                                 4 * nket);
      int2e_spinor_ket_transform(V + cd * Q, v, v + H, v + 2 * H, v + 3 * H, Lb, La, 4 * nket);
    }
    const auto add_weighted = [&](int a, int b, const eri_dirac_coefs& ca,
                                  const eri_dirac_coefs& cb) {
      double* o = out + (static_cast<i64>(a) * nb + b) * ncd * Q;
      for (i64 cd = 0; cd < ncd; ++cd) {
        if (!touched[cd]) continue;
        gint_spinor_contract_outer(o + cd * Q, U + cd * Q, Ld, Lc, Lb, La, cb.lm, cb.lp, ca.lm,
                                   ca.lp);
        gint_spinor_contract_outer(o + cd * Q, V + cd * Q, Ld, Lc, Lb, La, cb.sm, cb.sp, ca.sm,
                                   ca.sp);
      }
    };
    eri_dirac_for_coef_pairs(s.set_a, rb.ib, fa, na, s.set_b, rb.ia, fb, nb, add_weighted);
  }
  // The (b, a) step of the bra sums, each projected onto its j_a, j_b block.
  for (i64 slot = 0; bra_summed && slot < nslot; ++slot) {
    const i64 ab = slot / nab_combo;
    const int combo = static_cast<int>(slot % nab_combo), ja = combo / jbs, jb = combo % jbs;
    // Only the j_a, j_b block is formed: rows are spinors of b, columns of a.
    const j_part pa = j_part_of(La, jas, ja), pb = j_part_of(Lb, jbs, jb);
    const double em = pb.minus, ep = pb.plus, gm = pa.minus, gp = pa.plus;
    const spinor_window w{pb.lo, pb.hi, pa.lo, pa.hi};
    double* o = out + ab * ncd * Q;
    for (i64 cd = 0; cd < ncd; ++cd) {
      const i64 at = slot * ncd + cd;
      if (!bra_touched[at]) continue;
      const double* v = BV + 4 * at * H;
      int2e_spinor_ket_transform(U, BU + at * H, nullptr, nullptr, nullptr, Lb, La, 4 * nket, w);
      int2e_spinor_ket_transform(V, v, v + H, v + 2 * H, v + 3 * H, Lb, La, 4 * nket, w);
      gint_spinor_contract_outer(o + cd * Q, U, Ld, Lc, Lb, La, em, ep, gm, gp);
      gint_spinor_contract_outer(o + cd * Q, V, Ld, Lc, Lb, La, em, ep, gm, gp);
    }
  }
  if (BU) mem(BU, 0, -1);
  if (ket_t) mem(ket_t, 0, -1);
  if (acc) mem(acc, 0, -1);
  mem(U1, 0, -1);
}

} // namespace talvero

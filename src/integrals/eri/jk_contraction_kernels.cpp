// Coulomb and exchange contractions of one shell quartet of integrals with
// block-pair matrices. One loop nest (d, c, b, a: the block is read in
// storage order) serves every kernel; each kernel supplies its per-integral
// updates. Outputs are accumulated through plain pointers because output
// blocks may coincide when shells are equal.
//
// The stored builds use the square-matrix contraction at the end of this
// file instead: kernels specialised on the sizes of the last two shells,
// which keep their partial sums local and add them to the matrices once.
#include "integrals/eri/jk_contraction_kernels.hpp"

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "numeric/kernels/cpu_features.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/two_lane.hpp"

namespace talvero {

namespace {

// Element pointers of one integral (i, j, k, l) in every block of the
// symmetric (L6) and transposed (L8) lists; m doubles per element.
struct Sizes {
  int na, nb, nc, nd;
};

inline long e_ij(const Sizes& s, int i, int j) {
  return i + long(s.na) * j;
}
inline long e_kl(const Sizes& s, int k, int l) {
  return k + long(s.nc) * l;
}
inline long e_ik(const Sizes& s, int i, int k) {
  return i + long(s.na) * k;
}
inline long e_jk(const Sizes& s, int j, int k) {
  return j + long(s.nb) * k;
}
inline long e_il(const Sizes& s, int i, int l) {
  return i + long(s.na) * l;
}
inline long e_jl(const Sizes& s, int j, int l) {
  return j + long(s.nb) * l;
}
inline long e_ji(const Sizes& s, int j, int i) {
  return j + long(s.nb) * i;
}
inline long e_lk(const Sizes& s, int l, int k) {
  return l + long(s.nd) * k;
}
inline long e_ki(const Sizes& s, int k, int i) {
  return k + long(s.nc) * i;
}
inline long e_kj(const Sizes& s, int k, int j) {
  return k + long(s.nc) * j;
}
inline long e_li(const Sizes& s, int l, int i) {
  return l + long(s.nd) * i;
}
inline long e_lj(const Sizes& s, int l, int j) {
  return l + long(s.nd) * j;
}

// Runs f(v, i, j, k, l) over the block in storage order, skipping zeros
// (they add nothing).
template <class F>
inline void for_each_integral(const double* v, const Sizes& s, F&& f) {
  if (s.na <= 0 || s.nb <= 0 || s.nc <= 0 || s.nd <= 0)
    return;
  for (int l = 0; l < s.nd; ++l)
    for (int k = 0; k < s.nc; ++k)
      for (int j = 0; j < s.nb; ++j) {
        const double* row = v + s.na * (j + long(s.nb) * (k + long(s.nc) * l));
        for (int i = 0; i < s.na; ++i) {
          const double x = row[i];
          if (x != 0.0)
            f(x, i, j, k, l);
        }
      }
}

// Where one pass reads and writes: doubles per element of the inputs (si)
// and outputs (so), and the slot each block list starts at: inputs and
// outputs of the Coulomb blocks ab, cd (in_j, out_j) and of the exchange
// blocks ac, bc, ad, bd (in_k, out_k).
struct PassSlots {
  long si, so;
  long in_j, in_k, out_j, out_k;
};

// Symmetric Coulomb/exchange pass for one slot, with everything that does
// not depend on the function of a hoisted out of the innermost loop: the
// inputs cd(k,l), bc(j,k), bd(j,l) are read once per (j, k, l) and the
// outputs cd, bc, bd receive one summed update. Inputs and outputs are
// strided (si, so doubles per element) and already offset to their slot;
// with two Coulomb input slots (cj = 2) their sum is used. The blocks come
// as separate arguments so that the loop nest keeps them in registers.
template <bool DoJ, bool DoK>
void jk_pass_blocks(const double* v, const Sizes& s, const double* ab, const double* cd, int cj,
                    const double* ac, const double* bc, const double* ad, const double* bd,
                    long si, double* oab, double* ocd, double* oac, double* obc, double* oad,
                    double* obd, long so, double fJ, double fK) {
  const int na = s.na, nb = s.nb, nc = s.nc, nd = s.nd;
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0)
    return;
  auto in2 = [&](const double* q, long e) {
    return cj == 2 ? q[si * e] + q[si * e + 1] : q[si * e];
  };
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k) {
      const long kl = e_kl(s, k, l);
      const double dcd = DoJ ? fJ * in2(cd, kl) : 0.0;
      double jcd = 0.0;
      for (int j = 0; j < nb; ++j) {
        const double* x = v + na * (j + long(nb) * (k + long(nc) * l));
        if constexpr (DoJ) {
          const double* abj = ab + si * (long(na) * j);
          double* oabj = oab + so * (long(na) * j);
          double acc = 0.0;
          for (int i = 0; i < na; ++i) {
            oabj[so * i] += x[i] * dcd;
            acc += x[i] * in2(abj, i);
          }
          jcd += acc;
        }
        if constexpr (DoK) {
          const long jk = e_jk(s, j, k), jl = e_jl(s, j, l);
          const double* ack = ac + si * (long(na) * k);
          double* oack = oac + so * (long(na) * k);
          const double* adl = ad + si * (long(na) * l);
          double* oadl = oad + so * (long(na) * l);
          const double dbd = fK * bd[si * jl], dbc = fK * bc[si * jk];
          double sbc = 0.0, sbd = 0.0;
          for (int i = 0; i < na; ++i) {
            oack[so * i] += x[i] * dbd;
            oadl[so * i] += x[i] * dbc;
            sbc += x[i] * adl[si * i];
            sbd += x[i] * ack[si * i];
          }
          obc[so * jk] += fK * sbc;
          obd[so * jl] += fK * sbd;
        }
      }
      if constexpr (DoJ)
        ocd[so * kl] += fJ * jcd;
    }
}

// One pass over the blocks of p (L2 for DoJ, L4 for DoK) at the slots
// given by at.
template <bool DoJ, bool DoK>
inline void jk_pass(const double* v, const Sizes& s, const jk_pair_blocks& p, int cj,
                    const PassSlots& at, double fJ, double fK) {
  jk_pass_blocks<DoJ, DoK>(
      v, s, DoJ ? p.in.ab + at.in_j : nullptr, DoJ ? p.in.cd + at.in_j : nullptr, cj,
      DoK ? p.in.ac + at.in_k : nullptr, DoK ? p.in.bc + at.in_k : nullptr,
      DoK ? p.in.ad + at.in_k : nullptr, DoK ? p.in.bd + at.in_k : nullptr, at.si,
      DoJ ? p.out.ab + at.out_j : nullptr, DoJ ? p.out.cd + at.out_j : nullptr,
      DoK ? p.out.ac + at.out_k : nullptr, DoK ? p.out.bc + at.out_k : nullptr,
      DoK ? p.out.ad + at.out_k : nullptr, DoK ? p.out.bd + at.out_k : nullptr, at.so, fJ, fK);
}

} // namespace

void irec_jk_block(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd) {
  jk_pass<true, true>(v, {na, nb, nc, nd}, p, 1, {1, 1, 0, 0, 0, 0}, 1.0, -1.0);
}

void irec_jk_block_scaled(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                          int nd, double fJ, double fK) {
  jk_pass<true, true>(v, {na, nb, nc, nd}, p, 1, {1, 1, 0, 0, 0, 0}, fJ, fK);
}

void int2e_stored_jk_kernel(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                            int nd) {
  jk_pass<true, true>(v, {na, nb, nc, nd}, p, 1, {1, 2, 0, 0, 0, 1}, 1.0, -1.0);
}

void int2e_stored_jk_uhf_kernel(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                                int nd) {
  const Sizes s{na, nb, nc, nd};
  jk_pass<true, false>(v, s, p, 2, {2, 3, 0, 0, 0, 0}, 1.0, 0.0);
  for (int t = 0; t < 2; ++t)
    jk_pass<false, true>(v, s, p, 1, {2, 3, 0, t, 0, 1 + t}, 0.0, -1.0);
}

void irec_jk_block_multi(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                         int M) {
  const Sizes s{na, nb, nc, nd};
  for (int t = 0; t < M; ++t)
    jk_pass<true, true>(v, s, p, 1, {M, M, t, t, t, t}, 4.0, -1.0);
}

void irec_jk_block_multi_uhf(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                             int nd, int M) {
  const Sizes s{na, nb, nc, nd};
  const long m = 2L * M;
  for (long t = 0; t < m; ++t) {
    const long q = t & ~1L; // first slot of the pair
    jk_pass<true, false>(v, s, p, 2, {m, m, q, 0, t, 0}, 2.0, 0.0);
    jk_pass<false, true>(v, s, p, 1, {m, m, 0, t, 0, t}, 0.0, -1.0);
  }
}

void irec_j_block_multi(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                        int M) {
  const Sizes s{na, nb, nc, nd};
  for (int t = 0; t < M; ++t)
    jk_pass<true, false>(v, s, p, 1, {M, M, t, 0, t, 0}, 4.0, 0.0);
}

void irec_k_block(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd) {
  jk_pass<false, true>(v, {na, nb, nc, nd}, p, 1, {1, 1, 0, 0, 0, 0}, 0.0, -1.0);
}

void irec_k_block_uhf(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd) {
  const Sizes s{na, nb, nc, nd};
  for (int t = 0; t < 2; ++t)
    jk_pass<false, true>(v, s, p, 1, {2, 2, 0, t, 0, t}, 0.0, -1.0);
}

void irec_k_block_multi(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                        int M) {
  if (M <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  const double *ac = p.in.ac, *bc = p.in.bc, *ad = p.in.ad, *bd = p.in.bd;
  double *oac = p.out.ac, *obc = p.out.bc, *oad = p.out.ad, *obd = p.out.bd;
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    const long ik = M * e_ik(s, i, k), jk = M * e_jk(s, j, k), il = M * e_il(s, i, l),
               jl = M * e_jl(s, j, l);
    vec_axpy(oac + ik, bd + jl, M, -x);
    vec_axpy(obc + jk, ad + il, M, -x);
    vec_axpy(oad + il, bc + jk, M, -x);
    vec_axpy(obd + jl, ac + ik, M, -x);
  });
}

namespace {

// The exchange blocks (L8) of p, inputs and outputs alike, moved by d
// doubles; null blocks stay null.
jk_pair_blocks exchange_moved(const jk_pair_blocks& p, long d) {
  const auto mv = [d](auto* q) { return q ? q + d : q; };
  jk_pair_blocks r;
  r.in = {.ac = mv(p.in.ac), .ca = mv(p.in.ca), .bc = mv(p.in.bc), .cb = mv(p.in.cb),
          .ad = mv(p.in.ad), .da = mv(p.in.da), .bd = mv(p.in.bd), .db = mv(p.in.db)};
  r.out = {.ac = mv(p.out.ac), .ca = mv(p.out.ca), .bc = mv(p.out.bc), .cb = mv(p.out.cb),
           .ad = mv(p.out.ad), .da = mv(p.out.da), .bd = mv(p.out.bd), .db = mv(p.out.db)};
  return r;
}

// Exchange and transposed exchange (L8) with factor f on count-vectors of
// elements stride M doubles apart.
template <bool Axpy>
inline void nonsym_exchange(const Sizes& s, long M, long count, double f, double x, int i, int j,
                            int k, int l, const jk_pair_blocks& p) {
  const double *ac = p.in.ac, *ca = p.in.ca, *bc = p.in.bc, *cb = p.in.cb, *ad = p.in.ad,
               *da = p.in.da, *bd = p.in.bd, *db = p.in.db;
  double *oac = p.out.ac, *oca = p.out.ca, *obc = p.out.bc, *ocb = p.out.cb, *oad = p.out.ad,
         *oda = p.out.da, *obd = p.out.bd, *odb = p.out.db;
  const long ik = M * e_ik(s, i, k), jk = M * e_jk(s, j, k), il = M * e_il(s, i, l),
             jl = M * e_jl(s, j, l), ki = M * e_ki(s, k, i), kj = M * e_kj(s, k, j),
             li = M * e_li(s, l, i), lj = M * e_lj(s, l, j);
  const double a = f * x;
  if constexpr (Axpy) {
    vec_axpy(oac + ik, bd + jl, count, a);
    vec_axpy(obc + jk, ad + il, count, a);
    vec_axpy(oad + il, bc + jk, count, a);
    vec_axpy(obd + jl, ac + ik, count, a);
    vec_axpy(oca + ki, db + lj, count, a);
    vec_axpy(ocb + kj, da + li, count, a);
    vec_axpy(oda + li, cb + kj, count, a);
    vec_axpy(odb + lj, ca + ki, count, a);
  } else {
    for (long t = 0; t < count; ++t) {
      oac[ik + t] += a * bd[jl + t];
      obc[jk + t] += a * ad[il + t];
      oad[il + t] += a * bc[jk + t];
      obd[jl + t] += a * ac[ik + t];
      oca[ki + t] += a * db[lj + t];
      ocb[kj + t] += a * da[li + t];
      oda[li + t] += a * cb[kj + t];
      odb[lj + t] += a * ca[ki + t];
    }
  }
}

} // namespace

void irec_k_block_nonsym(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                         int M) {
  if (M <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    nonsym_exchange<false>(s, M, M, -1.0, x, i, j, k, l, p);
  });
}

void irec_k_block_nonsym_add(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                             int nd, int M) {
  if (M <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    if (!(x >= 1e-10 || x <= -1e-10))
      return;
    nonsym_exchange<true>(s, M, M, 1.0, x, i, j, k, l, p);
  });
}

void irec_jk_block_nonsym(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                          int M) {
  if (M <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  const double *ab = p.in.ab, *ba = p.in.ba, *cd = p.in.cd, *dc = p.in.dc;
  double *oab = p.out.ab, *oba = p.out.ba, *ocd = p.out.cd, *odc = p.out.dc;
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    const long ij = long(M) * e_ij(s, i, j), ji = long(M) * e_ji(s, j, i),
               kl = long(M) * e_kl(s, k, l), lk = long(M) * e_lk(s, l, k);
    const double x2 = 2.0 * x;
    for (int t = 0; t < M; ++t) {
      const double jk = x2 * (cd[kl + t] + dc[lk + t]);
      const double jb = x2 * (ab[ij + t] + ba[ji + t]);
      oab[ij + t] += jk;
      oba[ji + t] += jk;
      ocd[kl + t] += jb;
      odc[lk + t] += jb;
    }
    nonsym_exchange<false>(s, M, M, -1.0, x, i, j, k, l, p);
  });
}

void irec_jk_block_nonsym_uhf(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                              int nd, int M) {
  if (M <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  const long m = 2L * M;
  const double *ab = p.in.ab, *ba = p.in.ba, *cd = p.in.cd, *dc = p.in.dc;
  double *oab = p.out.ab, *oba = p.out.ba, *ocd = p.out.cd, *odc = p.out.dc;
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    const long ij = m * e_ij(s, i, j), ji = m * e_ji(s, j, i), kl = m * e_kl(s, k, l),
               lk = m * e_lk(s, l, k);
    for (long t = 0; t < m; t += 2) {
      const double jk = x * (cd[kl + t] + cd[kl + t + 1] + dc[lk + t] + dc[lk + t + 1]);
      const double jb = x * (ab[ij + t] + ab[ij + t + 1] + ba[ji + t] + ba[ji + t + 1]);
      for (int u = 0; u < 2; ++u) {
        oab[ij + t + u] += jk;
        oba[ji + t + u] += jk;
        ocd[kl + t + u] += jb;
        odc[lk + t + u] += jb;
      }
    }
    nonsym_exchange<false>(s, m, m, -1.0, x, i, j, k, l, p);
  });
}

void irec_jk_block_pairs(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                         int N) {
  if (N < 0)
    return;
  const Sizes s{na, nb, nc, nd};
  const long m = 2L * N + 1;
  const double *ab = p.in.ab, *cd = p.in.cd, *ac = p.in.ac, *bc = p.in.bc, *ad = p.in.ad,
               *bd = p.in.bd;
  double *oab = p.out.ab, *ocd = p.out.cd, *oac = p.out.ac, *obc = p.out.bc, *oad = p.out.ad,
         *obd = p.out.bd;
  // Slots N+1 ... 2N of the exchange blocks.
  const jk_pair_blocks pairing = exchange_moved(p, N + 1);
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    const long ij = m * e_ij(s, i, j), kl = m * e_kl(s, k, l), ik = m * e_ik(s, i, k),
               jk = m * e_jk(s, j, k), il = m * e_il(s, i, l), jl = m * e_jl(s, j, l);
    // Slot 0: closed-shell Coulomb and exchange.
    oab[ij] += 4.0 * x * cd[kl];
    ocd[kl] += 4.0 * x * ab[ij];
    oac[ik] -= x * bd[jl];
    obc[jk] -= x * ad[il];
    oad[il] -= x * bc[jk];
    obd[jl] -= x * ac[ik];
    if (N == 0)
      return;
    // Slots 1..N: Coulomb pairing; slots N+1..2N: both exchange pairings.
    vec_axpy(oab + ij + 1, cd + kl + 1, N, x);
    vec_axpy(ocd + kl + 1, ab + ij + 1, N, x);
    nonsym_exchange<true>(s, m, N, 1.0, x, i, j, k, l, pairing);
  });
}

void irec_k_block_magnetic(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                           int nd) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  const double *ac = p.in.ac, *bc = p.in.bc, *ad = p.in.ad, *bd = p.in.bd;
  double *oac = p.out.ac, *obc = p.out.bc, *oad = p.out.ad, *obd = p.out.bd;
  const long n = long(na) * nb * nc * nd;
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k)
      for (int j = 0; j < nb; ++j)
        for (int i = 0; i < na; ++i) {
          const long e = i + na * (j + long(nb) * (k + long(nc) * l));
          const long ik = e_ik(s, i, k), jk = e_jk(s, j, k), il = e_il(s, i, l), jl = e_jl(s, j, l);
          for (int t = 0; t < 3; ++t) {
            const double sum = v[t * n + e] + v[(t + 3) * n + e];
            const double dif = v[t * n + e] - v[(t + 3) * n + e];
            oad[3 * il + t] -= sum * bc[jk];
            obc[3 * jk + t] += sum * ad[il];
            oac[3 * ik + t] -= dif * bd[jl];
            obd[3 * jl + t] += dif * ac[ik];
          }
        }
}

} // namespace talvero

namespace talvero {

namespace {

// One block value; unaligned like every read of the block.
inline double ld1(const double* p) {
  double r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

// Largest function count of b for the fixed-size path.
constexpr int kMaxB = 8;

// Functions of c and d of the combined index e = c ND + d (padded to even).
template <int NC, int ND>
struct PairIndex {
  int c[NC * ND + 1];
  int d[NC * ND + 1];
};

template <int NC, int ND>
constexpr PairIndex<NC, ND> pair_index_jk_contraction_kernels() {
  PairIndex<NC, ND> r{};
  for (int e = 0; e < NC * ND; ++e) {
    r.c[e] = e / ND;
    r.d[e] = e % ND;
  }
  return r;
}

// Four doubles in one 256-bit register, for the build of the block kernels
// that runs on processors with AVX2 (chosen once at start-up).
typedef double v4d __attribute__((vector_size(32)));

// The vector of W lanes (2 or 4) and its unaligned loads and stores.
template <int W>
struct Lanes;
template <>
struct Lanes<2> {
  using type = v2d;
};
template <>
struct Lanes<4> {
  using type = v4d;
};

// Unaligned loads and stores of a vector of any width; vectors pass by
// reference (a 256-bit vector by value would change the calling convention
// outside the AVX2 build).
template <class U>
[[gnu::always_inline]] inline void load_jk_contraction_kernels(U& r, const double* p) {
  std::memcpy(&r, p, sizeof r);
}

template <class U>
[[gnu::always_inline]] inline void store(double* p, const U& x) {
  std::memcpy(p, &x, sizeof x);
}

// *p += x y over the vector at p.
template <class U>
[[gnu::always_inline]] inline void add_product(double* p, const U& x, const double* y) {
  U a, b;
  load_jk_contraction_kernels(a, p);
  load_jk_contraction_kernels(b, y);
  store(p, U(a + x * b));
}

// Adds the products x y of lanes e, e + 1, then (four lanes) of e + 2, e + 3
// to the two-lane sum acc: the order in which the two-lane kernel adds them.
template <class U>
[[gnu::always_inline]] inline void add_pairs(v2d& acc, const U& x, const double* y) {
  U b;
  load_jk_contraction_kernels(b, y);
  const U p = x * b;
  if constexpr (sizeof(U) == sizeof(v2d)) {
    acc += p;
  } else {
    acc += __builtin_shufflevector(p, p, 0, 1);
    acc += __builtin_shufflevector(p, p, 2, 3);
  }
}

// One block with compile-time sizes of c and d. Every contribution is an
// element-wise product over the combined index e = (c, d) (contiguous in the
// block), taken W at a time (W = 2 or 4; a last pair and a last single e
// follow when NCD is not a multiple of W): the density elements the exchange
// terms read are spread once per block over e (X(a,c(e)), X(a,d(e)),
// X(b,c(e)), X(b,d(e))), and the exchange sums are kept per e and summed over
// c or d only once per function of a (rows a) or per block (rows b). Every
// output update adds a local sum, so coinciding outputs stay correct. Each
// sum kept per e receives its terms in the same order for either W, and the
// J(a,b) sum is formed in two lanes over e mod 2 either way, so both widths
// give the same bits. The block values are read with unaligned loads only
// (the stream may sit at any byte offset of an in-memory record).
// A sum kept per e starts from its first product rather than from 0 + that
// product (first a for the sums over a, first b for those over b, the first
// (a, b) for J(c,d)): the two differ only by the sign of a zero, which the
// later additions into sums started from +0 remove, so the outputs keep
// their bits.
template <int NC, int ND, bool Two, int W, bool Unit>
[[gnu::always_inline]] inline void square_fixed_body(const double* v, int na, int nb,
                                                     const std::int64_t* off,
                                                     const jk_square_args& s) {
  using V = typename Lanes<W>::type;
  constexpr int NCD = NC * ND;
  constexpr int E = (NCD + W - 1) / W * W; // local arrays padded to whole vectors
  constexpr int NW = NCD / W * W;          // e covered by whole vectors
  constexpr bool Pair = W == 4 && NCD - NW >= 2;
  constexpr int NP = Pair ? NW + 2 : NW; // e covered by vectors and the last pair
  constexpr bool Tail = NCD > NP;
  constexpr int T = Two ? 2 : 1; // exchange densities
  const double* X[2] = {s.A, s.B};
  double* KO[2] = {s.KA, s.KB};
  double* J = s.J;
  double* J2 = s.J2;
  const double fJ = Unit ? 1.0 : s.fJ, fK = Unit ? -1.0 : s.fK;
  const std::int64_t oab = off[JK_AB], ocd = off[JK_CD], oac = off[JK_AC], oad = off[JK_AD],
                     obc = off[JK_BC], obd = off[JK_BD];
  alignas(32) double pcd[E], jcd[E];
  alignas(32) double xbc[T][kMaxB][E], xbd[T][kMaxB][E], tbd[T][kMaxB][E], tbc[T][kMaxB][E];
  alignas(32) double xac[T][E], xad[T][E], uad[T][E], uac[T][E];
  // The local arrays are written W at a time, as the loops below read them:
  // a vector load of separate scalar stores would stall store forwarding.
  constexpr auto cd = pair_index_jk_contraction_kernels<NC, ND>();
  auto spread = [&](double* dst, const double* row, const int* idx) [[gnu::always_inline]] {
#pragma GCC unroll 32
    for (int e = 0; e < E; e += W) {
      V x;
#pragma GCC unroll 4
      for (int u = 0; u < W; ++u)
        x[u] = e + u < NCD ? row[idx[e + u]] : 0.0;
      store(dst + e, x);
    }
  };
#pragma GCC unroll 32
  for (int e = 0; e < E; e += W) {
    auto p = [&](int k) {
      if (k >= NCD)
        return 0.0;
      return Two ? X[0][ocd + k] + X[1][ocd + k] : X[0][ocd + k];
    };
    V x;
#pragma GCC unroll 4
    for (int u = 0; u < W; ++u)
      x[u] = p(e + u);
    store(pcd + e, x);
  }
  for (int t = 0; t < T; ++t)
    for (int ib = 0; ib < nb; ++ib) {
      spread(xbc[t][ib], X[t] + obc + ib * NC, cd.c);
      spread(xbd[t][ib], X[t] + obd + ib * ND, cd.d);
    }
  // *p = x y (first term) or *p += x y.
  auto put = [&]<bool First, class U>(double* p, const U& x, const double* y)
                 __attribute__((always_inline)) {
    if constexpr (First) {
      U b;
      load_jk_contraction_kernels(b, y);
      store(p, U(x * b));
    } else {
      add_product(p, x, y);
    }
  };
  // The products of one run of lanes (a vector of W, or the last pair) at e;
  // FA: the first function of a, FB: the first of b.
  auto lanes = [&]<int L, bool FA, bool FB>(const double* w, int e, int ib, v2d pv2, v2d& jv)
                   __attribute__((always_inline)) {
    using U = typename Lanes<L>::type;
    U pv;
#pragma GCC unroll 4
    for (int u = 0; u < L; ++u)
      pv[u] = pv2[0];
    U x;
    load_jk_contraction_kernels(x, w + e);
    if constexpr (FA && FB) {
      store(jcd + e, U(x * pv));
    } else {
      U j;
      load_jk_contraction_kernels(j, jcd + e);
      store(jcd + e, U(j + x * pv));
    }
    add_pairs(jv, x, pcd + e);
#pragma GCC unroll 2
    for (int t = 0; t < T; ++t) {
      put.template operator()<FA>(tbd[t][ib] + e, x, xac[t] + e);
      put.template operator()<FA>(tbc[t][ib] + e, x, xad[t] + e);
      put.template operator()<FB>(uad[t] + e, x, xbc[t][ib] + e);
      put.template operator()<FB>(uac[t] + e, x, xbd[t][ib] + e);
    }
  };
  // One (a, b) of the block.
  auto pair_ab = [&]<bool FA, bool FB>(int ia, int ib, std::int64_t rab)
                     __attribute__((always_inline)) {
    const double* w = v + NCD * (long(ia) * nb + ib);
    const double pab = Two ? X[0][rab + ib] + X[1][rab + ib] : X[0][rab + ib];
    const v2d pv = {pab, pab};
    v2d jv = {0.0, 0.0};
#pragma GCC unroll 32
    for (int e = 0; e < NW; e += W)
      lanes.template operator()<W, FA, FB>(w, e, ib, pv, jv);
    if constexpr (Pair)
      lanes.template operator()<2, FA, FB>(w, NW, ib, pv, jv);
    double jab = jv[0] + jv[1];
    if constexpr (Tail) {
      constexpr int e = NCD - 1;
      double x;
      std::memcpy(&x, w + e, sizeof x);
      jcd[e] = FA && FB ? x * pab : jcd[e] + x * pab;
      jab += x * pcd[e];
      for (int t = 0; t < T; ++t) {
        tbd[t][ib][e] = FA ? x * xac[t][e] : tbd[t][ib][e] + x * xac[t][e];
        tbc[t][ib][e] = FA ? x * xad[t][e] : tbc[t][ib][e] + x * xad[t][e];
        uad[t][e] = FB ? x * xbc[t][ib][e] : uad[t][e] + x * xbc[t][ib][e];
        uac[t][e] = FB ? x * xbd[t][ib][e] : uac[t][e] + x * xbd[t][ib][e];
      }
    }
    J[rab + ib] += fJ * jab;
    if (J2)
      J2[rab + ib] += fJ * jab;
  };
  // kd(d) += fK sum over c of u(c, d), kc(c) += fK sum over d of w(c, d),
  // each sum from 0 in the order of c or d; unrolled straight-line code, the
  // sums over c taken W lanes of d at a time (element-wise, the same bits).
  auto fold_rows = [&](double* kd, double* kc, const double* u, const double* w)
                       __attribute__((always_inline)) {
    constexpr int DW = ND / W * W;
#pragma GCC unroll 8
    for (int id = 0; id < DW; id += W) {
      V sum = {};
#pragma GCC unroll 8
      for (int ic = 0; ic < NC; ++ic) {
        V x;
        load_jk_contraction_kernels(x, u + ic * ND + id);
        sum += x;
      }
      V k;
      load_jk_contraction_kernels(k, kd + id);
      store(kd + id, V(k + fK * sum));
    }
#pragma GCC unroll 8
    for (int id = DW; id < ND; ++id) {
      double sum = 0.0;
#pragma GCC unroll 8
      for (int ic = 0; ic < NC; ++ic)
        sum += u[ic * ND + id];
      kd[id] += fK * sum;
    }
#pragma GCC unroll 8
    for (int ic = 0; ic < NC; ++ic) {
      double sum = 0.0;
#pragma GCC unroll 8
      for (int id = 0; id < ND; ++id)
        sum += w[ic * ND + id];
      kc[ic] += fK * sum;
    }
  };
  // out(e) += fJ jcd(e) over the (c, d) run, W lanes at a time.
  auto add_scaled_run = [&](double* out, const double* x) __attribute__((always_inline)) {
#pragma GCC unroll 16
    for (int e = 0; e < NW; e += W) {
      V a, b;
      load_jk_contraction_kernels(a, out + e);
      load_jk_contraction_kernels(b, x + e);
      store(out + e, V(a + fJ * b));
    }
#pragma GCC unroll 4
    for (int e = NW; e < NCD; ++e)
      out[e] += fJ * x[e];
  };
  // The sums start at the first (a, b): without one the outputs stay as
  // they are.
  if (na <= 0 || nb <= 0)
    return;
  for (int ia = 0; ia < na; ++ia) {
    for (int t = 0; t < T; ++t) {
      spread(xac[t], X[t] + oac + ia * NC, cd.c);
      spread(xad[t], X[t] + oad + ia * ND, cd.d);
    }
    const std::int64_t rab = oab + std::int64_t(ia) * nb;
    if (ia == 0) {
      pair_ab.template operator()<true, true>(ia, 0, rab);
      for (int ib = 1; ib < nb; ++ib)
        pair_ab.template operator()<true, false>(ia, ib, rab);
    } else {
      pair_ab.template operator()<false, true>(ia, 0, rab);
      for (int ib = 1; ib < nb; ++ib)
        pair_ab.template operator()<false, false>(ia, ib, rab);
    }
    // K(a,d) = sum over c, K(a,c) = sum over d.
    for (int t = 0; t < T; ++t) {
      fold_rows(KO[t] + oad + ia * ND, KO[t] + oac + ia * NC, uad[t], uac[t]);
    }
  }
  // K(b,d) = sum over c, K(b,c) = sum over d.
  for (int t = 0; t < T; ++t)
    for (int ib = 0; ib < nb; ++ib)
      fold_rows(KO[t] + obd + ib * ND, KO[t] + obc + ib * NC, tbd[t][ib], tbc[t][ib]);
  add_scaled_run(J + ocd, jcd);
  if (J2)
    add_scaled_run(J2 + ocd, jcd);
}

template <int NC, int ND, bool Two, bool Unit>
void square_fixed(const double* v, int na, int nb, const std::int64_t* off,
                  const jk_square_args& s) {
  square_fixed_body<NC, ND, Two, 2, Unit>(v, na, nb, off, s);
}

template <int NC, int ND, bool Two, bool Unit>
[[gnu::target("avx2")]] void square_fixed_avx2(const double* v, int na, int nb,
                                               const std::int64_t* off, const jk_square_args& s) {
  square_fixed_body<NC, ND, Two, 4, Unit>(v, na, nb, off, s);
}

// Two elements in a v2d (L = 2) or one in a double (L = 1).
template <int L>
using pair_lanes = std::conditional_t<L == 2, v2d, double>;

template <int L>
[[gnu::always_inline]] inline pair_lanes<L> load_lanes(const double* p) {
  pair_lanes<L> r;
  load_jk_contraction_kernels(r, p);
  return r;
}

// f.template operator()<L>(i) over i = 0, 2, 4, ... < N with L = 2, then for
// odd N at i = N - 1 with L = 1.
template <int N, class F>
[[gnu::always_inline]] inline void in_pairs(F&& f) {
#pragma GCC unroll 8
  for (int i = 0; i + 2 <= N; i += 2)
    f.template operator()<2>(i);
  if constexpr (N % 2 != 0)
    f.template operator()<1>(N - 1);
}

// out(i) += f x(i) for i < N, two elements at a time.
template <int N>
[[gnu::always_inline]] inline void add_scaled_pairs(double* out, const double* x, double f) {
  in_pairs<N>([&]<int L>(int i) __attribute__((always_inline)) {
    using T = pair_lanes<L>;
    store(out + i, T(load_lanes<L>(out + i) + f * load_lanes<L>(x + i)));
  });
}

// One block with compile-time sizes of c and d, scalar: for each (a, b) the
// exchange sums into row b, and over all b those into row a, are formed in
// registers and added to memory once; P(c,d) and the J(c,d) sums live in
// local arrays for the whole block. Suits blocks whose (c, d) run is short.
// Every sum starts from its first product, as in square_fixed_body (the
// same bits).
template <int NC, int ND, bool Two, bool Unit>
[[gnu::always_inline]] inline void square_rows_body(const double* v, int na, int nb,
                                                    const std::int64_t* off,
                                                    const jk_square_args& s) {
  constexpr int NCD = NC * ND;
  // A single function of c: the terms kept per d (J(c,d), K(b,d), K(a,d))
  // are formed and added two elements of d at a time; element-wise, so the
  // same operations in the same order.
  constexpr bool Pairs = NC == 1 && ND > 1;
  // A single function of d: likewise the terms kept per c (J(c,d), K(b,c),
  // K(a,c)) two elements of c at a time.
  constexpr bool PairsC = ND == 1 && NC > 1;
  const double* A = s.A;
  const double* B = s.B;
  double* J = s.J;
  double* J2 = s.J2;
  double* KA = s.KA;
  double* KB = s.KB;
  const double fJ = Unit ? 1.0 : s.fJ, fK = Unit ? -1.0 : s.fK;
  const std::int64_t oab = off[JK_AB], ocd = off[JK_CD], oac = off[JK_AC], oad = off[JK_AD],
                     obc = off[JK_BC], obd = off[JK_BD];
  // *x = y for the first term of a sum (the loops over c and d unroll, so
  // the choice is mostly made at compile time), *x += y after it.
  const auto sum = [](double& x, bool first, double y) __attribute__((always_inline)) {
    x = first ? y : x + y;
  };
  // The sums start at the first (a, b): without one the outputs stay as
  // they are.
  if (na <= 0 || nb <= 0)
    return;
  double pcd[NCD], jcd[NCD];
#pragma GCC unroll 32
  for (int e = 0; e < NCD; ++e)
    pcd[e] = Two ? A[ocd + e] + B[ocd + e] : A[ocd + e];
  for (int ia = 0; ia < na; ++ia) {
    const std::int64_t rac = oac + ia * NC, rad = oad + ia * ND, rab = oab + long(ia) * nb;
    double kac[NC] = {}, kad[ND] = {}, lac[NC] = {}, lad[ND] = {};
    // One (a, b); FA: the first function of a, FB: the first of b.
    auto pair_ab = [&]<bool FA, bool FB>(int ib) __attribute__((always_inline)) {
      const std::int64_t rbc = obc + ib * NC, rbd = obd + ib * ND;
      const double pab = Two ? A[rab + ib] + B[rab + ib] : A[rab + ib];
      const double* x = v + NCD * (long(ia) * nb + ib);
      double jab = 0.0;
      double kbd[ND] = {}, lbd[ND] = {};
      if constexpr (PairsC) {
        // id = 0: the run over c of the values of (a, b). The exchange
        // updates of row b go in the order of the loop below (KB before KA
        // at each c).
        const double xad = A[rad], xbd = A[rbd];
        in_pairs<NC>([&]<int L>(int ic) __attribute__((always_inline)) {
          using T = pair_lanes<L>;
          const T w = load_lanes<L>(x + ic);
          if constexpr (FA && FB)
            store(jcd + ic, T(w * pab));
          else
            store(jcd + ic, T(load_lanes<L>(jcd + ic) + w * pab));
          if constexpr (Two) {
            const double yad = B[rad], ybd = B[rbd];
            store(KB + rbc + ic, T(load_lanes<L>(KB + rbc + ic) + fK * T(w * yad)));
            if constexpr (FB)
              store(lac + ic, T(w * ybd));
            else
              store(lac + ic, T(load_lanes<L>(lac + ic) + w * ybd));
          }
          store(KA + rbc + ic, T(load_lanes<L>(KA + rbc + ic) + fK * T(w * xad)));
          if constexpr (FB)
            store(kac + ic, T(w * xbd));
          else
            store(kac + ic, T(load_lanes<L>(kac + ic) + w * xbd));
        });
      }
#pragma GCC unroll 8
      for (int ic = 0; ic < NC; ++ic) {
        const double* row = x + ic * ND;
        const double xac = A[rac + ic], xbc = A[rbc + ic];
        double sbc = 0.0, sac = 0.0, tbc = 0.0, tac = 0.0;
        if constexpr (Pairs) {
          // ic = 0: jcd, kbd and kad start here or go on (FA, FB).
          in_pairs<ND>([&]<int L>(int id) __attribute__((always_inline)) {
            using T = pair_lanes<L>;
            const T w = load_lanes<L>(row + id);
            if constexpr (FA && FB)
              store(jcd + id, T(w * pab));
            else
              store(jcd + id, T(load_lanes<L>(jcd + id) + w * pab));
            store(kbd + id, T(w * xac));
            if constexpr (FB)
              store(kad + id, T(w * xbc));
            else
              store(kad + id, T(load_lanes<L>(kad + id) + w * xbc));
          });
        }
#pragma GCC unroll 8
        for (int id = 0; id < ND; ++id) {
          const double w = ld1(row + id);
          if constexpr (!Pairs && !PairsC)
            sum(jcd[ic * ND + id], FA && FB, w * pab);
          sum(jab, ic == 0 && id == 0, w * pcd[ic * ND + id]);
          if constexpr (!Pairs) {
            sum(kbd[id], ic == 0, w * xac);
            sum(kad[id], FB && ic == 0, w * xbc);
          }
          if constexpr (!PairsC) {
            sum(sbc, id == 0, w * A[rad + id]);
            sum(sac, id == 0, w * A[rbd + id]);
          }
        }
        if constexpr (Two) {
          const double yac = B[rac + ic], ybc = B[rbc + ic];
          if constexpr (Pairs) {
            in_pairs<ND>([&]<int L>(int id) __attribute__((always_inline)) {
              using T = pair_lanes<L>;
              const T w = load_lanes<L>(row + id);
              store(lbd + id, T(w * yac));
              if constexpr (FB)
                store(lad + id, T(w * ybc));
              else
                store(lad + id, T(load_lanes<L>(lad + id) + w * ybc));
            });
          }
#pragma GCC unroll 8
          for (int id = 0; id < ND; ++id) {
            const double w = ld1(row + id);
            if constexpr (!Pairs) {
              sum(lbd[id], ic == 0, w * yac);
              sum(lad[id], FB && ic == 0, w * ybc);
            }
            if constexpr (!PairsC) {
              sum(tbc, id == 0, w * B[rad + id]);
              sum(tac, id == 0, w * B[rbd + id]);
            }
          }
          if constexpr (!PairsC) {
            KB[rbc + ic] += fK * tbc;
            sum(lac[ic], FB, tac);
          }
        }
        if constexpr (!PairsC) {
          KA[rbc + ic] += fK * sbc;
          sum(kac[ic], FB, sac);
        }
      }
      J[rab + ib] += fJ * jab;
      if (J2)
        J2[rab + ib] += fJ * jab;
      if constexpr (Pairs) {
        add_scaled_pairs<ND>(KA + rbd, kbd, fK);
        if constexpr (Two)
          add_scaled_pairs<ND>(KB + rbd, lbd, fK);
      } else {
#pragma GCC unroll 8
        for (int id = 0; id < ND; ++id) {
          KA[rbd + id] += fK * kbd[id];
          if constexpr (Two)
            KB[rbd + id] += fK * lbd[id];
        }
      }
    };
    if (ia == 0) {
      pair_ab.template operator()<true, true>(0);
      for (int ib = 1; ib < nb; ++ib)
        pair_ab.template operator()<true, false>(ib);
    } else {
      pair_ab.template operator()<false, true>(0);
      for (int ib = 1; ib < nb; ++ib)
        pair_ab.template operator()<false, false>(ib);
    }
    if constexpr (Pairs) {
      add_scaled_pairs<ND>(KA + rad, kad, fK);
      if constexpr (Two)
        add_scaled_pairs<ND>(KB + rad, lad, fK);
    } else {
#pragma GCC unroll 8
      for (int id = 0; id < ND; ++id) {
        KA[rad + id] += fK * kad[id];
        if constexpr (Two)
          KB[rad + id] += fK * lad[id];
      }
    }
    if constexpr (PairsC) {
      add_scaled_pairs<NC>(KA + rac, kac, fK);
      if constexpr (Two)
        add_scaled_pairs<NC>(KB + rac, lac, fK);
    } else {
#pragma GCC unroll 8
      for (int ic = 0; ic < NC; ++ic) {
        KA[rac + ic] += fK * kac[ic];
        if constexpr (Two)
          KB[rac + ic] += fK * lac[ic];
      }
    }
  }
  if constexpr (Pairs || PairsC) {
    add_scaled_pairs<NCD>(J + ocd, jcd, fJ);
    if (J2)
      add_scaled_pairs<NCD>(J2 + ocd, jcd, fJ);
  } else {
#pragma GCC unroll 32
    for (int e = 0; e < NCD; ++e) {
      J[ocd + e] += fJ * jcd[e];
      if (J2)
        J2[ocd + e] += fJ * jcd[e];
    }
  }
}

template <int NC, int ND, bool Two, bool Unit>
void square_rows(const double* v, int na, int nb, const std::int64_t* off,
                 const jk_square_args& s) {
  square_rows_body<NC, ND, Two, Unit>(v, na, nb, off, s);
}

template <int NC, int ND, bool Two, bool Unit>
[[gnu::target("avx2")]] void square_rows_avx2(const double* v, int na, int nb,
                                              const std::int64_t* off, const jk_square_args& s) {
  square_rows_body<NC, ND, Two, Unit>(v, na, nb, off, s);
}

// Any sizes: every update goes straight to memory.
template <bool Two>
[[gnu::noinline]] void square_any(const double* v, int na, int nb, int nc, int nd,
                                  const std::int64_t* off, const jk_square_args& s) {
  const double* A = s.A;
  const double* B = s.B;
  double* J = s.J;
  double* J2 = s.J2;
  double* KA = s.KA;
  double* KB = s.KB;
  const double fJ = s.fJ, fK = s.fK;
  const std::int64_t oab = off[JK_AB], ocd = off[JK_CD], oac = off[JK_AC], oad = off[JK_AD],
                     obc = off[JK_BC], obd = off[JK_BD];
  auto P = [&](std::int64_t e) { return Two ? A[e] + B[e] : A[e]; };
  for (int ia = 0; ia < na; ++ia) {
    const std::int64_t rac = oac + long(ia) * nc, rad = oad + long(ia) * nd;
    for (int ib = 0; ib < nb; ++ib) {
      const std::int64_t ab = oab + long(ia) * nb + ib, rbc = obc + long(ib) * nc,
                         rbd = obd + long(ib) * nd;
      const double pab = P(ab);
      const double* x = v + long(nc) * nd * (long(ia) * nb + ib);
      double jab = 0.0;
      for (int ic = 0; ic < nc; ++ic) {
        for (int id = 0; id < nd; ++id) {
          const double w = ld1(x + long(ic) * nd + id);
          const std::int64_t cd = ocd + long(ic) * nd + id;
          jab += w * P(cd);
          J[cd] += fJ * (w * pab);
          if (J2)
            J2[cd] += fJ * (w * pab);
          KA[rbd + id] += fK * (w * A[rac + ic]);
          KA[rbc + ic] += fK * (w * A[rad + id]);
          KA[rad + id] += fK * (w * A[rbc + ic]);
          KA[rac + ic] += fK * (w * A[rbd + id]);
          if constexpr (Two) {
            KB[rbd + id] += fK * (w * B[rac + ic]);
            KB[rbc + ic] += fK * (w * B[rad + id]);
            KB[rad + id] += fK * (w * B[rbc + ic]);
            KB[rac + ic] += fK * (w * B[rbd + id]);
          }
        }
      }
      J[ab] += fJ * jab;
      if (J2)
        J2[ab] += fJ * jab;
    }
  }
}

using square_fn = void (*)(const double*, int, int, const std::int64_t*, const jk_square_args&);

// The same kernels with the sizes of a and b fixed at compile time as well
// (NA and NB given in place of the na and nb passed): the loops over the
// first pair unroll, which matters for the many blocks of a few values. The
// operations and their order are those of the kernels above.
template <int NA, int NB, int NC, int ND, bool Two, bool Unit>
void square_fixed_ab(const double* v, int, int, const std::int64_t* off, const jk_square_args& s) {
  square_fixed_body<NC, ND, Two, 2, Unit>(v, NA, NB, off, s);
}

template <int NA, int NB, int NC, int ND, bool Two, bool Unit>
[[gnu::target("avx2")]] void square_fixed_ab_avx2(const double* v, int, int,
                                                  const std::int64_t* off, const jk_square_args& s) {
  square_fixed_body<NC, ND, Two, 4, Unit>(v, NA, NB, off, s);
}

template <int NA, int NB, int NC, int ND, bool Two, bool Unit>
void square_rows_ab(const double* v, int, int, const std::int64_t* off, const jk_square_args& s) {
  square_rows_body<NC, ND, Two, Unit>(v, NA, NB, off, s);
}

template <int NA, int NB, int NC, int ND, bool Two, bool Unit>
[[gnu::target("avx2")]] void square_rows_ab_avx2(const double* v, int, int,
                                                 const std::int64_t* off, const jk_square_args& s) {
  square_rows_body<NC, ND, Two, Unit>(v, NA, NB, off, s);
}

// Specialised shapes: c and d of 1, 3, 5 or 7 functions.
constexpr int kShapes = 4;

constexpr int shape_index(int n) {
  return n == 1 ? 0 : n == 3 ? 1 : n == 5 ? 2 : n == 7 ? 3 : -1;
}

// Sizes of a and b fixed as well: 1 or 3 functions each (the s and p shells
// that make most blocks small).
constexpr int kPairShapes = 2;

constexpr int pair_shape_index(int n) {
  return n == 1 ? 0 : n == 3 ? 1 : -1;
}

// Blocks with a single function of c or of d go through the scalar row
// kernel (nothing to pair up in the (c, d) run), the others through the
// paired one; Wide selects the builds for processors with AVX2.
template <bool Two, bool Wide, bool Unit, int... I>
constexpr auto square_table(std::integer_sequence<int, I...>) {
  constexpr int sz[kShapes] = {1, 3, 5, 7};
  if constexpr (Wide)
    return std::array<square_fn, kShapes * kShapes>{
        (sz[I / kShapes] == 1 || sz[I % kShapes] == 1)
            ? &square_rows_avx2<sz[I / kShapes], sz[I % kShapes], Two, Unit>
            : &square_fixed_avx2<sz[I / kShapes], sz[I % kShapes], Two, Unit>...};
  else
    return std::array<square_fn, kShapes * kShapes>{
        (sz[I / kShapes] == 1 || sz[I % kShapes] == 1)
            ? &square_rows<sz[I / kShapes], sz[I % kShapes], Two, Unit>
            : &square_fixed<sz[I / kShapes], sz[I % kShapes], Two, Unit>...};
}

// Entry ((ia kPairShapes + ib) kShapes + ic) kShapes + id.
template <bool Two, bool Wide, bool Unit, int... I>
constexpr auto square_ab_table(std::integer_sequence<int, I...>) {
  constexpr int sz[kShapes] = {1, 3, 5, 7};
  constexpr int K = kShapes, P = kPairShapes;
#define TALVERO_AB_SIZES sz[I / (K * K * P)], sz[I / (K * K) % P], sz[I / K % K], sz[I % K], Two, Unit
  if constexpr (Wide)
    return std::array<square_fn, P * P * K * K>{
        (sz[I / K % K] == 1 || sz[I % K] == 1) ? &square_rows_ab_avx2<TALVERO_AB_SIZES>
                                               : &square_fixed_ab_avx2<TALVERO_AB_SIZES>...};
  else
    return std::array<square_fn, P * P * K * K>{
        (sz[I / K % K] == 1 || sz[I % K] == 1) ? &square_rows_ab<TALVERO_AB_SIZES>
                                               : &square_fixed_ab<TALVERO_AB_SIZES>...};
#undef TALVERO_AB_SIZES
}

using square_seq = std::make_integer_sequence<int, kShapes * kShapes>;
// [unit factors][two densities][wide build]
using square_shape_table = std::array<square_fn, kShapes * kShapes>;
constexpr square_shape_table kSquare[2][2][2] = {
    {{square_table<false, false, false>(square_seq{}), square_table<false, true, false>(square_seq{})},
     {square_table<true, false, false>(square_seq{}), square_table<true, true, false>(square_seq{})}},
    {{square_table<false, false, true>(square_seq{}), square_table<false, true, true>(square_seq{})},
     {square_table<true, false, true>(square_seq{}), square_table<true, true, true>(square_seq{})}}};

using square_ab_seq = std::make_integer_sequence<int, kPairShapes * kPairShapes * kShapes * kShapes>;
// [unit factors][wide build], one density
using square_pair_table = std::array<square_fn, kPairShapes * kPairShapes * kShapes * kShapes>;
constexpr square_pair_table kSquareOneAb[2][2] = {
    {square_ab_table<false, false, false>(square_ab_seq{}),
     square_ab_table<false, true, false>(square_ab_seq{})},
    {square_ab_table<false, false, true>(square_ab_seq{}),
     square_ab_table<false, true, true>(square_ab_seq{})}};

const bool square_wide_available = cpu_has_avx2();
bool square_wide = square_wide_available;

} // namespace

bool irec_jk_square_wide(bool on) {
  square_wide = on && square_wide_available;
  return square_wide;
}

jk_square_kernel irec_jk_square_resolve(int na, int nb, int nc, int nd, bool two, bool unit) {
  jk_square_kernel k;
  k.na = na;
  k.nb = nb;
  k.nc = nc;
  k.nd = nd;
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0)
    return k; // nothing to do: the general loop runs no iteration
  const auto& table = kSquare[unit][two][square_wide];
  const auto* ab_table = two ? nullptr : &kSquareOneAb[unit][square_wide];
  // The kernel for c, d of shapes ic, id, with the sizes of a and b fixed
  // too when the table has them.
  const auto pick = [&](int ic, int id, int na_run, int nb_run) {
    const int pa = pair_shape_index(na_run), pb = pair_shape_index(nb_run);
    if (ab_table && pa >= 0 && pb >= 0)
      return (*ab_table)[((pa * kPairShapes + pb) * kShapes + ic) * kShapes + id];
    return table[ic * kShapes + id];
  };
  if (nc == 1 && nd == 1) {
    // One value per (a, b): the pairs swap roles (the contributions are
    // symmetric in them, and both orientations of every block are held), so
    // the values become one contiguous (c, d) run.
    const int ia = shape_index(na), ib = shape_index(nb);
    if (ia >= 0 && ib >= 0) {
      k.fn = pick(ia, ib, 1, 1);
      k.swap = true;
      return k;
    }
  }
  const int ic = shape_index(nc), id = shape_index(nd);
  if (ic >= 0 && id >= 0 && nb <= kMaxB)
    k.fn = pick(ic, id, na, nb);
  return k;
}

void irec_jk_square_general(const double* v, int na, int nb, int nc, int nd,
                            const std::int64_t* off, const jk_square_args& s) {
  if (s.B)
    square_any<true>(v, na, nb, nc, nd, off, s);
  else
    square_any<false>(v, na, nb, nc, nd, off, s);
}

void irec_jk_square_block(const double* v, int na, int nb, int nc, int nd,
                          const std::int64_t* off, const jk_square_args& s) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0)
    return;
  irec_jk_square_run(irec_jk_square_resolve(na, nb, nc, nd, s.B != nullptr, jk_square_unit(s)), v,
                     off, s);
}

} // namespace talvero

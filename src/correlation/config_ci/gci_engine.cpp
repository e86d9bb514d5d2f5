#include "correlation/config_ci/gci_engine.hpp"

#include "correlation/config_ci/gci_class_kernels.hpp"
#include "correlation/config_ci/gci_classes.hpp"
#include "correlation/excited/davidson_step.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/timer_record.hpp"

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr i64 kChunk = 2097152; // doubles per record chunk

// Chunk length for k vectors held at once: the buffers stay near kChunk
// doubles in all (at least 32768 per vector), so many-vector operations
// neither allocate nor clear hundreds of megabytes on every call.
inline i64 chunk_for(i64 len, int k) {
  return std::min(len, std::max<i64>(kChunk / std::max(k, 1), 32768));
}

// Work buffer whose contents are written before they are read.
inline std::unique_ptr<double[]> scratch(i64 n) {
  return std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(std::max<i64>(n, 1)));
}

inline i64 pk_engine(int i, int j) {
  return i >= j ? i64(i) * (i + 1) / 2 + j : i64(j) * (j + 1) / 2 + i;
}
inline double eri_engine(const double* R, int p, int q, int r, int s) { return R[pk_engine(pk_engine(p, q), pk_engine(r, s))]; }

// Integrals and lists held by every process for one call.
struct Loaded {
  std::vector<double> h, R;
  std::vector<int> Ko, Kn;
};

// The integral prefixes over the first c orbitals and the first `entries`
// list entries, read by the master and broadcast.
Loaded load(const gci_engine_args& a, int c, i64 entries) {
  Loaded L;
  const i64 c2 = i64(c) * (c + 1) / 2, c4 = c2 * (c2 + 1) / 2;
  const i64 len = i64(a.t->la() + a.t->lb()) * entries;
  L.h.resize(static_cast<std::size_t>(std::max<i64>(c2, 1)));
  L.R.resize(static_cast<std::size_t>(std::max<i64>(c4, 1)));
  L.Ko.resize(static_cast<std::size_t>(std::max<i64>(len, 1)));
  if (run_state.master) {
    if (c2 > 0) rec_read(a.Fm, 0, L.h.data(), 8 * c2);
    if (c4 > 0) rec_read(a.Rmm, 0, L.R.data(), 8 * c4);
    if (len > 0) rec_read(a.Ko, 0, L.Ko.data(), 4 * len);
  }
  message_long(L.h.data(), c2, MSG_DOUBLE, 0, 'b');
  message_long(L.R.data(), c4, MSG_DOUBLE, 0, 'b');
  message_long(L.Ko.data(), len, MSG_INT, 0, 'b');
  if (a.Kn) {
    const i64 nlen = i64(a.t->la() + a.t->lb()) * a.t->NT.back();
    L.Kn.resize(static_cast<std::size_t>(std::max<i64>(nlen, 1)));
    if (run_state.master && nlen > 0) rec_read(a.Kn, 0, L.Kn.data(), 4 * nlen);
    message_long(L.Kn.data(), nlen, MSG_INT, 0, 'b');
  }
  return L;
}

// Internal orbitals (below the marker) of x that y lacks, with their
// positions in x; at most three are recorded.
struct SpinDiff {
  int n = 0;
  int orb[3] = {0, 0, 0}, pos[3] = {0, 0, 0};
};
inline void internal_missing(const int* x, const int* y, int n, int marker, SpinDiff& d) {
  d.n = 0;
  int j = 0;
  for (int i = 0; i < n && x[i] < marker && d.n < 3; ++i) {
    while (j < n && y[j] < x[i]) ++j;
    if (j < n && y[j] == x[i]) {
      ++j;
    } else {
      d.orb[d.n] = x[i];
      d.pos[d.n++] = i;
    }
  }
}

// One spin of the comparison of D' (holes: its orbitals that D lacks) with
// D (particles): the internal parts from the internal configurations, then
// the virtual strings (virtual orbitals follow every internal one in a
// list). Returns the count, adds the positions to parity.
inline int spin_difference(const SpinDiff& hint, const SpinDiff& pint, const int* vh, int nvh,
                           const int* vp, int nvp, int nih, int nip, int vbase, int* holes,
                           int* parts, int& parity) {
  int nh = 0, np = 0;
  for (int k = 0; k < hint.n && nh < 3; ++k) {
    holes[nh++] = hint.orb[k];
    parity += hint.pos[k];
  }
  for (int k = 0; k < pint.n && np < 3; ++k) {
    parts[np++] = pint.orb[k];
    parity += pint.pos[k];
  }
  for (int k = 0; k < nvh && nh < 3; ++k) {
    const bool shared = (nvp > 0 && vp[0] == vh[k]) || (nvp > 1 && vp[1] == vh[k]);
    if (shared) continue;
    holes[nh++] = vh[k] + vbase;
    parity += nih + k;
  }
  for (int k = 0; k < nvp && np < 3; ++k) {
    const bool shared = (nvh > 0 && vh[0] == vp[k]) || (nvh > 1 && vh[1] == vp[k]);
    if (shared) continue;
    parts[np++] = vp[k] + vbase;
    parity += nip + k;
  }
  return std::max(nh, np);
}

// The engine's view of one space: tables, integrals, lists and the virtual
// strings of every class.
struct SpaceEngine {
  const gci_class_tables_rec& t;
  Loaded L;
  std::vector<std::vector<int>> vstr;
  int la, lb, vbase;
  SpaceEngine(const gci_engine_args& a)
      : t(*a.t), L(load(a, a.ncorr, a.t->NTo.back())), la(t.la()), lb(t.lb()),
        vbase(t.No + t.Nf) {
    for (int c = 0; c < t.nclass; ++c)
      vstr.push_back(corr_gci_virtual_strings(t.rows[c].va, t.rows[c].vb, t.Nv));
  }
  const int* ko(i64 entry) const { return L.Ko.data() + entry * (la + lb); }
  // Full lists of virtual string s of internal configuration `entry` of
  // class c (from the determinant lists when loaded).
  void det(int* out, int c, i64 entry, i64 s) const {
    if (!L.Kn.empty()) {
      const i64 D = t.NT[c] + (entry - t.NTo[c]) * t.virtual_strings(c) + s;
      std::memcpy(out, L.Kn.data() + D * (la + lb), sizeof(int) * static_cast<std::size_t>(la + lb));
      return;
    }
    std::memcpy(out, ko(entry), sizeof(int) * static_cast<std::size_t>(la + lb));
    const cci_class_rec& r = t.rows[c];
    corr_gci_place_virtuals(out, out + la, la, lb, r.va, r.vb,
                            vstr[c].data() + s * (r.va + r.vb), vbase);
  }
};

// Calls f(value, lower index, higher index) for every element of the class
// pair (ci, cj <= ci) whose higher determinant belongs to this process.
// With skip_vvvv the pairs of one internal configuration whose virtual
// strings differ in both orbitals (the purely virtual two-electron terms)
// are left to the four-virtual contractions.
template <class F> void visit_pair_engine(const SpaceEngine& S, int ci, int cj, F&& f, bool skip_vvvv = false) {
  const gci_class_tables_rec& t = S.t;
  const cci_class_rec &ri = t.rows[ci], &rj = t.rows[cj];
  const i64 nvi = t.virtual_strings(ci), nvj = t.virtual_strings(cj);
  const i64 noi = t.NTo[ci + 1] - t.NTo[ci], noj = t.NTo[cj + 1] - t.NTo[cj];
  if (nvi == 0 || nvj == 0 || noi == 0 || noj == 0) return;
  const int la = S.la, lb = S.lb, P = run_state.nproc, rank = run_state.rank;
  std::vector<int> Di(static_cast<std::size_t>(la + lb) + 1);
  const int vbase = S.vbase;
  const double* h = S.L.h.data();
  const double* R = S.L.R.data();
  const int marker = t.No + t.Nf;
  const int* vi_str = S.vstr[ci].data();
  const int* vj_str = S.vstr[cj].data();
  const int wi = ri.va + ri.vb, wj = rj.va + rj.vb;
  // For each virtual string of class i, the strings of class j (ascending)
  // that miss at most b of its orbitals, b = 0, 1: with A internal
  // differences only those with b = 2 - A can couple. A string holds at
  // most two virtual orbitals, so for b = 2 every string can.
  std::vector<i64> start[2];
  std::vector<std::int32_t> list[2];
  for (int b = 0; b < 2; ++b) {
    start[b].assign(static_cast<std::size_t>(nvi) + 1, 0);
    for (i64 x = 0; x < nvi; ++x) {
      const int* vx = vi_str + x * wi;
      for (i64 y = 0; y < nvj; ++y) {
        const int* vy = vj_str + y * wj;
        if (corr_gci_virtual_difference(vx, ri.va, vy, rj.va) +
                corr_gci_virtual_difference(vx + ri.va, ri.vb, vy + rj.va, rj.vb) <=
            b)
          list[b].push_back(static_cast<std::int32_t>(y));
      }
      start[b][x + 1] = static_cast<i64>(list[b].size());
    }
  }
  for (i64 q = 0; q < noi; ++q) {
    const int* Kq = S.ko(t.NTo[ci] + q);
    const i64 rend = ci == cj ? q + 1 : noj;
    for (i64 r = 0; r < rend; ++r) {
      const int* Kr = S.ko(t.NTo[cj] + r);
      const int W = corr_gci_list_difference(Kq, Kr, la) +
                    corr_gci_list_difference(Kq + la, Kr + la, lb);
      if (W > 2) continue;
      // Internal orbitals of Q missing from R, per spin (markers aside):
      // with the virtual orbitals of D missing from D' they make the
      // difference of the two determinants.
      const int A = corr_gci_internal_difference(Kq, Kr, la, marker) +
                    corr_gci_internal_difference(Kq + la, Kr + la, lb, marker);
      if (A > 2) continue;
      const bool same_internal = ci == cj && r == q;
      const int mb = 2 - A;
      SpinDiff qa, qb, ra, rb;
      internal_missing(Kq, Kr, la, marker, qa);
      internal_missing(Kq + la, Kr + la, lb, marker, qb);
      internal_missing(Kr, Kq, la, marker, ra);
      internal_missing(Kr + la, Kq + la, lb, marker, rb);
      const int nqa = la - ri.va, nqb = lb - ri.vb, nra = la - rj.va, nrb = lb - rj.vb;
      for (i64 si = 0; si < nvi; ++si) {
        const i64 D = t.NT[ci] + q * nvi + si;
        if (D % P != rank) continue;
        S.det(Di.data(), ci, t.NTo[ci] + q, si);
        const int* vd = vi_str + si * wi;
        const i64 k0 = mb < 2 ? start[mb][si] : 0, k1 = mb < 2 ? start[mb][si + 1] : nvj;
        for (i64 k = k0; k < k1; ++k) {
          const i64 sj = mb < 2 ? list[mb][k] : k;
          if (same_internal && sj > si) break;
          const int* ve = vj_str + sj * wj;
          if (skip_vvvv && same_internal && wi == 2 &&
              corr_gci_virtual_difference(vd, ri.va, ve, rj.va) +
                      corr_gci_virtual_difference(vd + ri.va, ri.vb, ve + rj.va, rj.vb) ==
                  2)
            continue;
          int ha[3], pa[3], hb[3], pb[3], parity = 0;
          const int ea = spin_difference(ra, qa, ve, rj.va, vd, ri.va, nra, nqa, vbase, ha, pa,
                                         parity);
          const int eb = spin_difference(rb, qb, ve + rj.va, rj.vb, vd + ri.va, ri.vb, nrb, nqb,
                                         vbase, hb, pb, parity);
          if (ea + eb > 2) continue;
          const double sign = parity % 2 ? -1.0 : 1.0;
          double v;
          if (ea + eb == 0)
            v = corr_det_diagonal(h, R, Di.data(), Di.data() + la, la, lb);
          else if (ea == 1 && eb == 0)
            v = sign * corr_det_single(h, R, Di.data(), Di.data() + la, ha[0], pa[0], la, lb);
          else if (eb == 1 && ea == 0)
            v = sign * corr_det_single(h, R, Di.data() + la, Di.data(), hb[0], pb[0], lb, la);
          else if (ea == 2)
            v = sign * corr_det_double_same(R, ha[0], pa[0], ha[1], pa[1]);
          else if (eb == 2)
            v = sign * corr_det_double_same(R, hb[0], pb[0], hb[1], pb[1]);
          else
            v = sign * corr_det_double_opposite(R, ha[0], pa[0], hb[0], pb[0]);
          f(v, t.NT[cj] + r * nvj + sj, D);
        }
      }
    }
  }
}

void read_vec_engine(const char* name, int k, i64 NT, i64 off, double* x, i64 n) {
  rec_read(name, 8 * (i64(k) * NT + off), x, 8 * n);
}
void write_vec(const char* name, int k, i64 NT, i64 off, const double* x, i64 n) {
  rec_write(name, 8 * (i64(k) * NT + off), x, 8 * n);
}

// The integrals over virtual orbitals only, W[pair(y, y')][x Nv + x'] =
// (x x'|y y'), when they fit the size limit (else the element path serves).
struct VirtualBlock {
  bool ready = false;
  int N = 0;
  std::vector<double> W;
  double operator()(int p, int q, int r, int s) const {
    const i64 rs = r >= s ? i64(r) * (r + 1) / 2 + s : i64(s) * (s + 1) / 2 + r;
    return W[rs * N * N + i64(p) * N + q];
  }
};

VirtualBlock virtual_block(const SpaceEngine& S) {
  VirtualBlock v;
  const int N = S.t.Nv, base = S.vbase;
  const i64 size = i64(N) * (N + 1) / 2 * N * N;
  if (N < 2 || size > (i64{1} << 23)) return v;
  v.N = N;
  v.W.resize(static_cast<std::size_t>(size));
  for (int y = 0; y < N; ++y)
    for (int z = 0; z <= y; ++z)
      for (int x = 0; x < N; ++x)
        for (int w = 0; w < N; ++w)
          v.W[(i64(y) * (y + 1) / 2 + z) * N * N + i64(x) * N + w] =
              eri_engine(S.L.R.data(), base + x, base + w, base + y, base + z);
  v.ready = true;
  return v;
}

// The purely virtual two-electron terms of class c (two virtual
// electrons) over each of its internal configurations, dealt over the
// processes: determinants of one internal configuration whose virtual
// strings differ in both orbitals. Both virtual orbitals sit at the ends of
// their lists, so the sign is +1.
//
// One alpha and one beta virtual electron, (y, x) at y N + x:
// sigma(y, x) += sum over x' != x, y' != y of (x'x|y'y) c(y', x').
void vvvv_opposite_unshared(const SpaceEngine& S, const VirtualBlock& V, int c,
                            const std::vector<double>& x, std::vector<double>& acc, int B) {
  const gci_class_tables_rec& t = S.t;
  const int N = V.N;
  const i64 nv = t.virtual_strings(c);
  for (i64 q = run_state.rank; q < t.NTo[c + 1] - t.NTo[c]; q += run_state.nproc) {
    const i64 base = t.NT[c] + q * nv;
    for (int y = 0; y < N; ++y)
      for (int z = 0; z < N; ++z) {
        if (z == y) continue;
        const double* K = V.W.data() + pk_engine(y, z) * N * N;
        const double* in = x.data() + (base + i64(z) * N) * B;
        if (B == 1) {
          // K is symmetric in x and x': column updates over x run
          // contiguously; the x' = x term is taken out afterwards.
          double* out = acc.data() + base + i64(y) * N;
          for (int w = 0; w < N; ++w) {
            const double c = in[w];
            if (c == 0.0) continue;
            const double* Kw = K + i64(w) * N;
            for (int xx = 0; xx < N; ++xx) out[xx] += Kw[xx] * c;
            out[w] -= Kw[w] * c;
          }
          continue;
        }
        for (int xx = 0; xx < N; ++xx) {
          const double* Kx = K + i64(xx) * N;
          double* out = acc.data() + (base + i64(y) * N + xx) * B;
          for (int w = 0; w < N; ++w) {
            if (w == xx) continue;
            const double k = Kx[w];
            for (int b = 0; b < B; ++b) out[b] += k * in[i64(w) * B + b];
          }
        }
      }
  }
}

// Two virtual electrons of one spin, pairs {a < b} from {a' < b'} with no
// common orbital: sigma{a, b} += ((a'a|b'b) - (a'b|b'a)) c{a', b'}.
void vvvv_same_unshared(const SpaceEngine& S, const VirtualBlock& V, int c, const std::vector<double>& x,
                        std::vector<double>& acc, int B) {
  const gci_class_tables_rec& t = S.t;
  const i64 nv = t.virtual_strings(c);
  const std::vector<int>& vs = S.vstr[c];
  const int N = V.N;
  std::vector<double> A, Y;
  if (B == 1) {
    A.resize(static_cast<std::size_t>(N) * N);
    Y.resize(A.size());
  }
  for (i64 q = run_state.rank; q < t.NTo[c + 1] - t.NTo[c]; q += run_state.nproc) {
    const i64 base = t.NT[c] + q * nv;
    if (B == 1) {
      // With the antisymmetric matrix A[e][f] = t{e, f} (e < f), the sum
      // over all e, f of (e a|f b) A[e][f] (columns b, contiguous over a < b),
      // less the terms sharing an orbital with {a, b}.
      std::fill(A.begin(), A.end(), 0.0);
      std::fill(Y.begin(), Y.end(), 0.0);
      for (i64 s2 = 0; s2 < nv; ++s2) {
        const int e = vs[2 * s2], f = vs[2 * s2 + 1];
        A[i64(e) * N + f] = x[base + s2];
        A[i64(f) * N + e] = -x[base + s2];
      }
      for (int b = 0; b < N; ++b)
        for (int f = 0; f < N; ++f) {
          const double* Wfb = V.W.data() + pk_engine(f, b) * N * N;
          double* y = Y.data() + i64(b) * N;
          for (int e = 0; e < N; ++e) {
            const double cf = A[i64(e) * N + f];
            if (cf == 0.0) continue;
            const double* w = Wfb + i64(e) * N;
            for (int a = 0; a < b; ++a) y[a] += w[a] * cf;
          }
        }
      for (i64 s1 = 0; s1 < nv; ++s1) {
        const int a = vs[2 * s1], b = vs[2 * s1 + 1];
        double shared = -V(a, a, b, b) * A[i64(a) * N + b] - V(b, a, a, b) * A[i64(b) * N + a];
        for (int g = 0; g < N; ++g)
          shared += V(a, a, g, b) * A[i64(a) * N + g] + V(b, a, g, b) * A[i64(b) * N + g] +
                    V(g, a, a, b) * A[i64(g) * N + a] + V(g, a, b, b) * A[i64(g) * N + b];
        acc[base + s1] += Y[i64(b) * N + a] - shared;
      }
      continue;
    }
    for (i64 s1 = 0; s1 < nv; ++s1) {
      const int a = vs[2 * s1], b = vs[2 * s1 + 1];
      double* out = acc.data() + (base + s1) * B;
      for (i64 s2 = 0; s2 < nv; ++s2) {
        const int a2 = vs[2 * s2], b2 = vs[2 * s2 + 1];
        if (a2 == a || a2 == b || b2 == a || b2 == b) continue;
        const double k = V(a2, a, b2, b) - V(a2, b, b2, a);
        const double* in = x.data() + (base + s2) * B;
        for (int bb = 0; bb < B; ++bb) out[bb] += k * in[bb];
      }
    }
  }
}

// The class-pair kernel of classes ci >= cj by their particle codes (no
// kernel when their virtual parts differ in three or more spin orbitals),
// then on a diagonal pair with two virtual electrons the four-virtual
// terms.
void class_pair_kernel(double* sigma, const double* x, const gci_kernel_space& ks, int ci, int cj) {
  const gci_class_tables_rec& t = *ks.t;
  const cci_class_rec &ri = t.rows[ci], &rj = t.rows[cj];
  const int pi = corr_gci_pattern_code(ri.va, ri.vb), pj = corr_gci_pattern_code(rj.va, rj.vb);
  // lo: the class with the smaller code (cj for equal codes); hi the other.
  const int lo = pi < pj ? ci : cj, hi = lo == ci ? cj : ci;
  const int plo = std::min(pi, pj), phi = std::max(pi, pj);
  switch (plo * 6 + phi) {
  case 0: corr_gci_pair_00_00(sigma, x, ks, lo, hi); break;
  case 1: corr_gci_pair_00_10(sigma, x, ks, lo, hi); break;
  case 2: corr_gci_pair_00_01(sigma, x, ks, lo, hi); break;
  case 3: corr_gci_pair_00_20(sigma, x, ks, lo, hi); break;
  case 4: corr_gci_pair_00_11(sigma, x, ks, lo, hi); break;
  case 5: corr_gci_pair_00_02(sigma, x, ks, lo, hi); break;
  case 7: corr_gci_pair_10_10(sigma, x, ks, lo, hi); break;
  case 8: corr_gci_pair_10_01(sigma, x, ks, lo, hi); break;
  case 9: corr_gci_pair_10_20(sigma, x, ks, lo, hi); break;
  case 10: corr_gci_pair_10_11(sigma, x, ks, lo, hi); break;
  case 14: corr_gci_pair_01_01(sigma, x, ks, lo, hi); break;
  case 16: corr_gci_pair_01_11(sigma, x, ks, lo, hi); break;
  case 17: corr_gci_pair_01_02(sigma, x, ks, lo, hi); break;
  case 21: corr_gci_pair_20_20(sigma, x, ks, lo, hi); break;
  case 22: corr_gci_pair_20_11(sigma, x, ks, lo, hi); break;
  case 28: corr_gci_pair_11_11(sigma, x, ks, lo, hi); break;
  case 29: corr_gci_pair_02_11(sigma, x, ks, hi, lo); break;
  case 35: corr_gci_pair_02_02(sigma, x, ks, lo, hi); break;
  default: break; // 10:02, 01:20, 20:02
  }
  if (ci != cj) return;
  const int c = t.No + t.Nf;
  const i64 n = t.NTo[ci + 1] - t.NTo[ci];
  if (pi == 4)
    corr_gci_vvvv_opposite(sigma + t.NT[ci], x + t.NT[ci], ks.R, c, t.Nv, n);
  else if (pi == 3 || pi == 5)
    corr_gci_vvvv_same(sigma + t.NT[ci], x + t.NT[ci], ks.R, c, t.Nv, n);
}

// The folded part of the closed-shell sigma: active-space lists, the
// effective internal one-electron block and the folded constant.
struct ClosedFold {
  std::vector<int> Kf;
  std::vector<double> h_eff;
  double E_closed = 0.0;
};

ClosedFold closed_fold(const char* Kf, const gci_class_tables_rec& t,
                       const gci_integral_blocks& b, int nclosed) {
  ClosedFold f;
  const i64 len = t.NTf.back() * (t.Na + t.Nb + 4);
  f.Kf.resize(static_cast<std::size_t>(std::max<i64>(len, 1)));
  if (run_state.master && len > 0) rec_read(Kf, 0, f.Kf.data(), 4 * len);
  message_long(f.Kf.data(), len, MSG_INT, 0, 'b');
  const i64 c = b.c, blk = c * c;
  f.h_eff = b.h_ii;
  for (int k = 0; k < nclosed; ++k)
    for (i64 pq = 0; pq < blk; ++pq) f.h_eff[pq] += 2.0 * b.j_ii[k * blk + pq] - b.k_ii[k * blk + pq];
  for (int k = 0; k < nclosed; ++k) f.E_closed += b.h_ii[k * c + k] + f.h_eff[k * c + k];
  return f;
}

// The diagonal pair of class ci from the folded lists, when ci is the
// reference class or the one-alpha-hole class; false otherwise.
bool closed_diagonal(double* sigma, const double* x, const gci_class_tables_rec& t,
                     const gci_integral_blocks& b, const ClosedFold& f, int ci) {
  const cci_class_rec& r = t.rows[ci];
  const bool ref = ci == 0, hole = r.ha == 1 && r.hb == 0 && r.va == 0 && r.vb == 0;
  if (!ref && !hole) return false;
  const int* rec = f.Kf.data() + t.NTf[ci] * (t.Na + t.Nb + 4);
  const i64 n = t.NTf[ci + 1] - t.NTf[ci];
  double* s = sigma + t.NT[ci];
  const double* xi = x + t.NT[ci];
  if (ref)
    corr_gci_pair_ref_closed(s, xi, f.h_eff.data(), b, rec, n, t.Na, t.Nb);
  else
    corr_gci_pair_hole_closed(s, xi, f.h_eff.data(), b, rec, n, t.No, t.Na, t.Nb);
  if (run_state.master)
    for (i64 k = 0; k < t.NT[ci + 1] - t.NT[ci]; ++k) s[k] += f.E_closed * xi[k];
  return true;
}

// Sigma of B vectors: the inputs in determinant-major order on every
// process, the accumulator reduced onto the master. With skip_zero, class
// pairs whose input blocks are both zero (B = 1) are left out.
// With the active-space lists Kf (one vector), the diagonal pairs of the
// reference and one-alpha-hole classes fold the inactive orbitals.
// Per class pair timing, kept locally during the sweep (no collective
// call between pairs) and handed to the named timers once at its end. The
// label "%d%d:%d%d" holds the alpha and beta virtual electron counts of two
// classes; as with a reset before every pair, a label keeps the time of
// the last pair timed under it.
class PairTimers {
public:
  void start() {
    cpu0_ = run_cpu_seconds();
    wall0_ = run_wall_time();
  }
  // Stops the pair of particle codes (first, second) of the label.
  void stop(int first, int second) {
    const int k = first * 6 + second;
    if (!used_[k]) {
      used_[k] = 1;
      order_[n_++] = k;
    }
    cpu_[k] = run_cpu_seconds() - cpu0_;
    wall_[k] = run_wall_time() - wall0_;
  }
  // Collective: every process timed the same pairs in the same order.
  void report() const {
    static constexpr int va[6] = {0, 1, 0, 2, 1, 0}, vb[6] = {0, 0, 1, 0, 1, 2};
    for (int m = 0; m < n_; ++m) {
      const int k = order_[m], p = k / 6, q = k % 6;
      char label[16];
      std::snprintf(label, sizeof label, "%d%d:%d%d", va[p], vb[p], va[q], vb[q]);
      timer_record(label, cpu_[k], wall_[k]);
    }
  }

private:
  double cpu0_ = 0.0, wall0_ = 0.0;
  double cpu_[36] = {}, wall_[36] = {};
  char used_[36] = {};
  int order_[36] = {}, n_ = 0;
};

// Labels of class pairs: the class with the smaller particle code first
// (class j first for equal codes), or class j then class i.
enum class PairLabel { by_code, j_then_i };

void sigma_impl(const char* out, const char* in, const gci_engine_args& a, int o0, int i0, int B,
                bool skip_zero, PairLabel labels, const char* Kf = nullptr) {
  timer_op("H", '-');
  const SpaceEngine S(a);
  const gci_class_tables_rec& t = S.t;
  const i64 NT = t.NT.back();
  std::vector<double> x(static_cast<std::size_t>(NT * B)), acc(x.size(), 0.0);
  if (run_state.master) {
    std::vector<double> v(static_cast<std::size_t>(NT));
    for (int b = 0; b < B; ++b) {
      read_vec_engine(in, i0 + b, NT, 0, v.data(), NT);
      for (i64 k = 0; k < NT; ++k) x[k * B + b] = v[k];
    }
  }
  message_long(x.data(), NT * B, MSG_DOUBLE, 0, 'b');
  std::vector<char> zero(static_cast<std::size_t>(t.nclass), 0);
  for (int c = 0; c < t.nclass; ++c) {
    double m = 0.0;
    for (i64 k = t.NT[c] * B; k < t.NT[c + 1] * B; ++k) m = std::max(m, std::fabs(x[k]));
    zero[c] = m == 0.0;
  }
  // Class pairs served by the dense class-pair kernels (one vector at a
  // time, integral blocks of at most 2^25 doubles); the four-virtual terms
  // of their diagonal pairs come from the blocked contractions.
  const int nint = t.No + t.Nf;
  const bool kernels = B == 1 && corr_gci_blocks_size(nint, t.Nv) <= (i64{1} << 25);
  const gci_integral_blocks blocks = kernels
                                         ? corr_gci_integral_blocks(S.L.h.data(), S.L.R.data(),
                                                                    nint, t.Nv)
                                         : gci_integral_blocks();
  gci_kernel_space ks;
  ks.t = &t;
  ks.h = S.L.h.data();
  ks.R = S.L.R.data();
  ks.Ko = S.L.Ko.data();
  ks.b = &blocks;
  const std::vector<std::uint64_t> masks =
      kernels ? corr_gci_ko_masks(S.L.Ko.data(), t.NTo.back(), S.la, S.lb, nint)
              : std::vector<std::uint64_t>();
  ks.masks = masks.empty() ? nullptr : masks.data();
  const VirtualBlock vvvv = kernels ? VirtualBlock() : virtual_block(S);
  const ClosedFold fold = kernels && Kf ? closed_fold(Kf, t, blocks, t.No) : ClosedFold();
  // One class pair (ci >= cj) into the accumulator.
  auto pair_sigma = [&](int ci, int cj) {
    if (kernels) {
      if (Kf && ci == cj && closed_diagonal(acc.data(), x.data(), t, blocks, fold, ci)) return;
      class_pair_kernel(acc.data(), x.data(), ks, ci, cj);
      return;
    }
    visit_pair_engine(
        S, ci, cj,
        [&](double v, i64 lo, i64 hi) {
          double* al = acc.data() + lo * B;
          double* ah = acc.data() + hi * B;
          const double* xl = x.data() + lo * B;
          const double* xh = x.data() + hi * B;
          if (lo == hi) {
            for (int b = 0; b < B; ++b) ah[b] += v * xh[b];
          } else {
            for (int b = 0; b < B; ++b) {
              al[b] += v * xh[b];
              ah[b] += v * xl[b];
            }
          }
        },
        vvvv.ready);
    const cci_class_rec& rc = t.rows[ci];
    if (ci == cj && vvvv.ready && rc.va + rc.vb == 2) {
      if (rc.va == 1)
        vvvv_opposite_unshared(S, vvvv, ci, x, acc, B);
      else
        vvvv_same_unshared(S, vvvv, ci, x, acc, B);
    }
  };
  PairTimers timers;
  for (int ci = 0; ci < t.nclass; ++ci) {
    for (int cj = 0; cj <= ci; ++cj) {
      if (skip_zero && zero[ci] && zero[cj]) continue;
      const int pi = corr_gci_pattern_code(t.rows[ci].va, t.rows[ci].vb);
      const int pj = corr_gci_pattern_code(t.rows[cj].va, t.rows[cj].vb);
      timers.start();
      pair_sigma(ci, cj);
      if (labels == PairLabel::by_code)
        timers.stop(std::min(pi, pj), std::max(pi, pj));
      else
        timers.stop(pj, pi);
    }
    if (run_state.master) {
      std::putchar('.');
      std::fflush(stdout);
    }
  }
  if (run_state.master) {
    std::putchar('\n');
    std::fflush(stdout);
  }
  timers.report();
  message_long(acc.data(), NT * B, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    std::vector<double> v(static_cast<std::size_t>(NT));
    for (int b = 0; b < B; ++b) {
      for (i64 k = 0; k < NT; ++k) v[k] = acc[k * B + b];
      write_vec(out, o0 + b, NT, 0, v.data(), NT);
    }
  }
  timer_op("H", '+');
}

struct Element {
  double value;
  std::int32_t lo, hi;
};
static_assert(sizeof(Element) == 16);

// This process's element list, created with a zero count: elements are
// buffered in blocks of max(NT, 1024) and appended to the growing record
// (the newest of the process, so the store extends it in place); finish
// appends the rest and writes the count.
class ElementList {
public:
  ElementList(const char* name, i64 NT) : name_(name), cap_(std::max<i64>(NT, 1024)) {
    buf_.reserve(static_cast<std::size_t>(cap_));
    rec_alloc(name_, 16);
    rec_write(name_, 0, &count_, 8);
  }
  void add(double v, i64 lo, i64 hi) {
    buf_.push_back({v, static_cast<std::int32_t>(lo), static_cast<std::int32_t>(hi)});
    if (static_cast<i64>(buf_.size()) == cap_) flush();
  }
  void finish() {
    flush();
    rec_write(name_, 0, &count_, 8);
  }

private:
  void flush() {
    if (buf_.empty()) return;
    const i64 n = static_cast<i64>(buf_.size());
    rec_alloc(name_, 16 * (count_ + n + 1));
    rec_write(name_, 8 + 16 * count_, buf_.data(), 16 * n);
    count_ += n;
    buf_.clear();
  }
  const char* name_;
  i64 cap_, count_ = 0;
  std::vector<Element> buf_;
};

// Streams the elements of this process's list in bounded chunks; f returns
// false to stop.
template <class F> void stream_list(const char* HI, i64 n, F&& f) {
  i64 K = 0;
  rec_read(HI, 0, &K, 8);
  const i64 cap = std::max<i64>(n, 1024);
  std::vector<Element> buf(static_cast<std::size_t>(std::min(cap, std::max<i64>(K, 1))));
  for (i64 at = 0; at < K;) {
    const i64 m = std::min<i64>(static_cast<i64>(buf.size()), K - at);
    rec_read(HI, 8 + 16 * at, buf.data(), 16 * m);
    for (i64 k = 0; k < m; ++k)
      if (!f(buf[k])) return;
    at += m;
  }
}

} // namespace

void corr_gci_reference_hamiltonian(const char* out, const gci_engine_args& a, i64 F) {
  const gci_class_tables_rec& t = *a.t;
  const int c = t.No + t.Nf, la = t.la(), lb = t.lb();
  const Loaded L = load(a, c, F);
  std::vector<double> H(static_cast<std::size_t>(F * (F + 1) / 2), 0.0);
  for (i64 i = run_state.rank; i < F; i += run_state.nproc) {
    const int* Di = L.Ko.data() + i * (la + lb);
    for (i64 j = 0; j <= i; ++j) {
      const int* Dj = L.Ko.data() + j * (la + lb);
      double v = 0.0;
      if (corr_det_element(L.h.data(), L.R.data(), Dj, Dj + la, Di, Di + la, la, lb, &v))
        H[i * (i + 1) / 2 + j] = v;
    }
  }
  message_long(H.data(), static_cast<i64>(H.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(out, 0, H.data(), 8 * static_cast<i64>(H.size()));
}

namespace {

// The master's first n values broadcast into a vector every process holds.
template <class T>
std::vector<T> broadcast_copy(const T* master, i64 n, int type) {
  std::vector<T> v(static_cast<std::size_t>(std::max<i64>(n, 1)));
  if (run_state.master && n > 0) std::copy(master, master + n, v.begin());
  message_long(v.data(), n, type, 0, 'b');
  return v;
}

i64 packed_count(int c) { return i64(c) * (c + 1) / 2; }

} // namespace

void corr_det_matrix_packed(double* out, const corr_det_lists& in) {
  const i64 c2 = packed_count(in.c), F = in.count, w = in.la + in.lb;
  const std::vector<double> h = broadcast_copy(in.h, c2, MSG_DOUBLE),
                            R = broadcast_copy(in.R, c2 * (c2 + 1) / 2, MSG_DOUBLE);
  const std::vector<int> K = broadcast_copy(in.lists, F * w, MSG_INT);
  std::vector<double> H(static_cast<std::size_t>(std::max<i64>(F * (F + 1) / 2, 1)), 0.0);
  for (i64 i = run_state.rank; i < F; i += run_state.nproc) {
    const int* Di = K.data() + i * w;
    for (i64 j = 0; j <= i; ++j) {
      const int* Dj = K.data() + j * w;
      double v = 0.0;
      if (corr_det_element(h.data(), R.data(), Dj, Dj + in.la, Di, Di + in.la, in.la, in.lb, &v))
        H[std::size_t(i * (i + 1) / 2 + j)] = v;
    }
  }
  message_long(H.data(), F * (F + 1) / 2, MSG_DOUBLE, 0, '+');
  if (run_state.master && F > 0) std::copy(H.begin(), H.begin() + F * (F + 1) / 2, out);
}

void corr_det_diagonal_record(const char* out, const char* Fm, const char* Rmm, const char* list,
                              int c, int la, int lb, i64 count) {
  const i64 c2 = packed_count(c), c4 = c2 * (c2 + 1) / 2, w = la + lb;
  std::vector<double> h(static_cast<std::size_t>(std::max<i64>(c2, 1))),
      R(static_cast<std::size_t>(std::max<i64>(c4, 1)));
  std::vector<int> K(static_cast<std::size_t>(std::max<i64>(count * w, 1)));
  if (run_state.master) {
    if (c2 > 0) rec_read(Fm, 0, h.data(), 8 * c2);
    if (c4 > 0) rec_read(Rmm, 0, R.data(), 8 * c4);
    if (count * w > 0) rec_read(list, 0, K.data(), 4 * count * w);
  }
  message_long(h.data(), c2, MSG_DOUBLE, 0, 'b');
  message_long(R.data(), c4, MSG_DOUBLE, 0, 'b');
  message_long(K.data(), count * w, MSG_INT, 0, 'b');
  std::vector<double> d(static_cast<std::size_t>(std::max<i64>(count, 1)), 0.0);
  for (i64 i = run_state.rank; i < count; i += run_state.nproc) {
    const int* D = K.data() + i * w;
    d[std::size_t(i)] = corr_det_diagonal(h.data(), R.data(), D, D + la, la, lb);
  }
  message_long(d.data(), count, MSG_DOUBLE, 0, '+');
  if (run_state.master && count > 0) rec_write(out, 0, d.data(), 8 * count);
}

void corr_det_fock_pair(double* Fa, double* Fb, const double* h, const double* R,
                        const int* alpha, const int* beta, int na, int nb, int n) {
  for (int i = 0; i < n; ++i)
    for (int l = 0; l <= i; ++l) {
      double coulomb = 0.0, xa = 0.0, xb = 0.0;
      for (int k = 0; k < na; ++k) {
        const int o = alpha[k];
        coulomb += eri_engine(R, o, o, i, l);
        xa += eri_engine(R, o, i, o, l);
      }
      for (int k = 0; k < nb; ++k) {
        const int g = beta[k];
        coulomb += eri_engine(R, g, g, i, l);
        xb += eri_engine(R, g, i, g, l);
      }
      const i64 e = pk_engine(i, l);
      Fa[e] = h[e] + coulomb - xa;
      Fb[e] = h[e] + coulomb - xb;
    }
}

void corr_gci_diagonal(const char* out, const gci_engine_args& a) {
  const SpaceEngine S(a);
  const gci_class_tables_rec& t = S.t;
  const i64 NT = t.NT.back();
  std::vector<double> d(static_cast<std::size_t>(NT), 0.0);
  std::vector<int> D(static_cast<std::size_t>(S.la + S.lb) + 1);
  for (int c = 0; c < t.nclass; ++c) {
    const i64 nv = t.virtual_strings(c);
    for (i64 q = run_state.rank; q < t.NTo[c + 1] - t.NTo[c]; q += run_state.nproc)
      for (i64 s = 0; s < nv; ++s) {
        S.det(D.data(), c, t.NTo[c] + q, s);
        d[t.NT[c] + q * nv + s] =
            corr_det_diagonal(S.L.h.data(), S.L.R.data(), D.data(), D.data() + S.la, S.la, S.lb);
      }
  }
  message_long(d.data(), NT, MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(out, 0, d.data(), 8 * NT);
}

void corr_gci_sigma(const char* out, const char* in, const gci_engine_args& a, int oi, int ii) {
  sigma_impl(out, in, a, oi, ii, 1, true, PairLabel::by_code);
}

void corr_gci_sigma_closed(const char* out, const char* in, const gci_engine_args& a,
                           const char* Kf, int nexplicit, int oi, int ii) {
  if (nexplicit != a.t->Nf) {
    if (run_state.master)
      std::printf("\n CI: the closed-shell sigma folds the whole inactive space: %d explicit"
                  " internal orbitals given, %d active\n",
                  nexplicit, a.t->Nf);
    run_stop_all();
  }
  sigma_impl(out, in, a, oi, ii, 1, true, PairLabel::by_code, Kf);
}

void corr_gci_matrix_sigma(const char* out, const char* in, const gci_engine_args& a, int o0,
                           int i0, int B) {
  sigma_impl(out, in, a, o0, i0, B, false, PairLabel::j_then_i);
}

i64 corr_gci_build_matrix(const char* HI, const gci_engine_args& a) {
  const SpaceEngine S(a);
  const gci_class_tables_rec& t = S.t;
  ElementList list(HI, t.NT.back());
  i64 total = 0;
  for (int ci = 0; ci < t.nclass; ++ci)
    for (int cj = 0; cj <= ci; ++cj) {
      timer_op("ci_matrix", '0');
      timer_op("ci_matrix", '-');
      long long count = 0;
      visit_pair_engine(S, ci, cj, [&](double v, i64 lo, i64 hi) {
        list.add(v, lo, hi);
        ++count;
      });
      message(&count, 1, MSG_LONG, 0, '+');
      double sec = timer_op("ci_matrix", '+');
      message(&sec, 1, MSG_DOUBLE, 0, '+');
      if (run_state.master) {
        const cci_class_rec &rj = t.rows[cj], &ri = t.rows[ci];
        std::printf(" %d%d%d%d,%d%d%d%d %10lld  %5.1lf\n", rj.ha, rj.hb, rj.va, rj.vb, ri.ha,
                    ri.hb, ri.va, ri.vb, count, sec);
        std::fflush(stdout);
        total += count;
      }
    }
  list.finish();
  return total;
}

void corr_gci_sparse_matrix(const char* out, const char* Fm, const char* Rmm, const char* list,
                            int c, int la, int lb, i64 NT) {
  const i64 c2 = i64(c) * (c + 1) / 2, c4 = c2 * (c2 + 1) / 2, len = i64(la + lb) * NT;
  std::vector<double> h(static_cast<std::size_t>(std::max<i64>(c2, 1)));
  std::vector<double> R(static_cast<std::size_t>(std::max<i64>(c4, 1)));
  std::vector<int> L(static_cast<std::size_t>(std::max<i64>(len, 1)));
  if (run_state.master) {
    if (c2 > 0) rec_read(Fm, 0, h.data(), 8 * c2);
    if (c4 > 0) rec_read(Rmm, 0, R.data(), 8 * c4);
    if (len > 0) rec_read(list, 0, L.data(), 4 * len);
  }
  message_long(h.data(), c2, MSG_DOUBLE, 0, 'b');
  message_long(R.data(), c4, MSG_DOUBLE, 0, 'b');
  message_long(L.data(), len, MSG_INT, 0, 'b');
  ElementList elements(out, NT);
  for (i64 j = run_state.rank; j < NT; j += run_state.nproc) {
    const int* Dj = L.data() + j * (la + lb);
    for (i64 k = 0; k <= j; ++k) {
      const int* Dk = L.data() + k * (la + lb);
      double v = 0.0;
      if (corr_det_element(h.data(), R.data(), Dk, Dk + la, Dj, Dj + la, la, lb, &v))
        elements.add(v, k, j);
    }
  }
  elements.finish();
}

void corr_sparse_diagonal(const char* HI, const char* out, i64 n) {
  std::vector<double> d(static_cast<std::size_t>(n), 0.0);
  stream_list(HI, n, [&](const Element& e) {
    if (e.hi >= n) return false;
    if (e.lo == e.hi) d[e.hi] = e.value;
    return true;
  });
  message_long(d.data(), n, MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(out, 0, d.data(), 8 * n);
}

void corr_sparse_leading_block(const char* HI, double* out, i64 n) {
  std::vector<double> H(static_cast<std::size_t>(n * (n + 1) / 2), 0.0);
  stream_list(HI, n, [&](const Element& e) {
    if (e.hi >= n) return false;
    H[i64(e.hi) * (e.hi + 1) / 2 + e.lo] = e.value;
    return true;
  });
  message_long(H.data(), static_cast<i64>(H.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) std::copy(H.begin(), H.end(), out);
}

void corr_sparse_sigma(const char* HI, const char* in, const char* out, int first, int k, i64 NT) {
  std::vector<double> x(static_cast<std::size_t>(NT * k)), acc(x.size(), 0.0);
  if (run_state.master) {
    std::vector<double> v(static_cast<std::size_t>(NT));
    for (int b = 0; b < k; ++b) {
      read_vec_engine(in, first + b, NT, 0, v.data(), NT);
      for (i64 i = 0; i < NT; ++i) x[i * k + b] = v[i];
    }
  }
  message_long(x.data(), NT * k, MSG_DOUBLE, 0, 'b');
  stream_list(HI, NT, [&](const Element& e) {
    if (e.hi >= NT) return false;
    const double v = e.lo == e.hi ? 0.5 * e.value : e.value;
    double* al = acc.data() + i64(e.lo) * k;
    double* ah = acc.data() + i64(e.hi) * k;
    const double* xl = x.data() + i64(e.lo) * k;
    const double* xh = x.data() + i64(e.hi) * k;
    for (int b = 0; b < k; ++b) {
      al[b] += v * xh[b];
      ah[b] += v * xl[b];
    }
    return true;
  });
  message_long(acc.data(), NT * k, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    std::vector<double> v(static_cast<std::size_t>(NT));
    for (int b = 0; b < k; ++b) {
      for (i64 i = 0; i < NT; ++i) v[i] = acc[i * k + b];
      write_vec(out, first + b, NT, 0, v.data(), NT);
    }
  }
}

void corr_rec_combine(const char* dst, const char* src, const double* coef, int d0, int s0, int nd,
                      int ns, i64 len, bool accumulate) {
  const i64 c = chunk_for(len, nd + 1);
  const std::unique_ptr<double[]> Dbuf = scratch(c * std::max(nd, 1)), Sbuf = scratch(c);
  double* const Dp = Dbuf.get();
  const double* const S = Sbuf.get();
  for (i64 at = 0; at < len; at += c) {
    const i64 m = std::min(c, len - at);
    for (int j = 0; j < nd; ++j) {
      if (accumulate)
        read_vec_engine(dst, d0 + j, len, at, Dp + j * c, m);
      else
        std::fill_n(Dp + j * c, m, 0.0);
    }
    for (int i = 0; i < ns; ++i) {
      read_vec_engine(src, s0 + i, len, at, Sbuf.get(), m);
      for (int j = 0; j < nd; ++j) {
        const double f = coef[i + j * ns];
        double* d = Dp + j * c;
        for (i64 k = 0; k < m; ++k) d[k] += f * S[k];
      }
    }
    for (int j = 0; j < nd; ++j) write_vec(dst, d0 + j, len, at, Dp + j * c, m);
  }
}

void corr_rec_dots(const char* A, const char* B, double* out, int a0, int b0, int na, int nb,
                   i64 len) {
  std::fill_n(out, na * nb, 0.0);
  const i64 c = chunk_for(len, na + 1);
  const std::unique_ptr<double[]> X = scratch(c * std::max(na, 1)), Y = scratch(c);
  for (i64 at = 0; at < len; at += c) {
    const i64 m = std::min(c, len - at);
    for (int k = 0; k < na; ++k) read_vec_engine(A, a0 + k, len, at, X.get() + k * c, m);
    for (int j = 0; j < nb; ++j) {
      read_vec_engine(B, b0 + j, len, at, Y.get(), m);
      for (int k = 0; k < na; ++k) {
        double s = 0.0;
        const double* x = X.get() + k * c;
        for (i64 i = 0; i < m; ++i) s += x[i] * Y[i];
        out[k * nb + j] += s;
      }
    }
  }
}

void corr_rec_precondition(const char* dst, const char* src, const char* diag, int di, int si,
                           i64 len, double shift) {
  const i64 c = chunk_for(len, 2);
  const std::unique_ptr<double[]> xb = scratch(c), db = scratch(c);
  double* const x = xb.get();
  const double* const d = db.get();
  for (i64 at = 0; at < len; at += c) {
    const i64 m = std::min(c, len - at);
    read_vec_engine(src, si, len, at, x, m);
    rec_read(diag, 8 * at, db.get(), 8 * m);
    for (i64 k = 0; k < m; ++k) x[k] /= d[k] + shift;
    write_vec(dst, di, len, at, x, m);
  }
}

namespace {

// Master: eigen-decomposition of a copy of the packed K x K matrix.
void diagonalise(const std::vector<double>& H, int K, std::vector<double>& V,
                 std::vector<double>& w) {
  std::vector<double> A(H.begin(), H.begin() + i64(K) * (K + 1) / 2);
  V.assign(static_cast<std::size_t>(i64(K) * K), 0.0);
  w.assign(static_cast<std::size_t>(K), 0.0);
  eig_sym(A.data(), V.data(), w.data(), K);
}

// Master: the n lowest eigenvectors of the packed reference block into the
// first F elements of vectors 0..n-1 of T (zeros elsewhere), energies + E0
// into E.
void reference_start(std::vector<double>& H, i64 F, const char* T, const char* E, double E0, int n,
                     i64 NT, const char* T0 = nullptr) {
  std::vector<double> V(static_cast<std::size_t>(F * F)), w(static_cast<std::size_t>(F));
  eig_sym(H.data(), V.data(), w.data(), static_cast<int>(F));
  std::vector<double> v(static_cast<std::size_t>(NT), 0.0), e(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::copy_n(V.data() + i64(i) * F, F, v.data());
    write_vec(T, i, NT, 0, v.data(), NT);
    if (T0) rec_write(T0, 8 * i64(i) * F, v.data(), 8 * F);
    e[i] = w[i] + E0;
  }
  rec_write(E, 0, e.data(), 8 * i64(n));
}

double norm_of(const char* name, int k, i64 len) {
  double s = 0.0;
  corr_rec_dots(name, name, &s, k, k, 1, 1, len);
  return std::sqrt(s);
}

void scale_vec(const char* name, int k, i64 len, double f) {
  corr_rec_combine(name, name, &f, k, k, 1, 1, len, false);
}

// Orthogonalises vector k of X once against vectors 0..K-1 (overlaps taken
// before any subtraction).
void orthogonalise(const char* X, int k, int K, i64 len) {
  if (K <= 0) return;
  std::vector<double> ov(static_cast<std::size_t>(K));
  corr_rec_dots(X, X, ov.data(), k, 0, 1, K, len);
  for (double& o : ov) o = -o;
  corr_rec_combine(X, X, ov.data(), k, 0, 1, K, len, true);
}

// Master: orthonormalises the count new vectors at slots K .. K+count-1 of
// X against the trial vectors 0 .. K-1 by the shared two-sweep
// orthonormalisation of new vectors, streamed through the record; the kept
// ones move to slots K, K+1, ... in order; returns their number. One sweep
// alone leaves components along the subspace of the size of its rounding
// relative to what it removed, and the subspace matrix stops being a
// projection of the Hamiltonian: the residuals stall near 1e-6.
int orthonormalise_new_vectors_gci(const char* X, int K, int count, i64 len, double smallest) {
  corr_new_vector_ops ops;
  ops.sweep_trial = [&](int first, int c) {
    for (int l = first; l < first + c; ++l) orthogonalise(X, K + l, K, len);
  };
  ops.sweep_kept = [&](int l, int c) {
    std::vector<double> ov(static_cast<std::size_t>(c));
    corr_rec_dots(X, X, ov.data(), K + l, K, 1, c, len);
    for (double& o : ov) o = -o;
    corr_rec_combine(X, X, ov.data(), K + l, K, 1, c, len, true);
  };
  ops.norm = [&](int l) { return norm_of(X, K + l, len); };
  ops.move_scaled = [&](int l, double f, int q) {
    scale_vec(X, K + l, len, f);
    if (q != l) rec_copy(X, X, 8 * (K + q) * len, 8 * (K + l) * len, 8 * len);
  };
  return corr_orthonormalise_new_vectors(count, smallest, ops);
}

// Collective: stops every process when the master's residual norms g are
// not all at most the threshold (a residual that is not a number counts as
// above it); the Davidson iterations end either way.
void stop_unless_converged(const std::vector<double>& g, double eps, bool full, int K) {
  int worst = -1;
  if (run_state.master)
    for (int i = 0; i < static_cast<int>(g.size()); ++i)
      if (!(g[i] <= eps) && (worst < 0 || !(g[i] <= g[worst]))) worst = i;
  message(&worst, 1, MSG_INT, 0, 'b');
  if (worst < 0) return;
  if (run_state.master) {
    std::printf("\n CI: state %d not converged (residual %.1e above the threshold %.1e)",
                worst + 1, g[worst], eps);
    if (full)
      std::printf(": the subspace of %d vectors is full", K);
    else
      std::printf(": every correction lies in the subspace of %d vectors to within rounding", K);
    std::printf("; no result is reported\n");
    std::fflush(stdout);
  }
  run_stop_all();
}

void print_iteration(int it, int K, const std::vector<double>& E, const std::vector<double>& g) {
  std::printf(" it. %2d, N=%3d: E=", it, K);
  for (double e : E) std::printf(" %13.8lf", e);
  std::printf(", g=");
  for (double x : g) std::printf(" %8.6lf", x);
  std::printf("\n");
  std::fflush(stdout);
}

// A request for more states than the reference block holds cannot start
// from its eigenvectors: stop with a message.
void check_states(int n, i64 F) {
  if (n >= 1 && n <= F) return;
  if (run_state.master)
    std::printf("\n CI: %d states asked for, but the reference space has %lld configurations\n", n,
                static_cast<long long>(F));
  run_stop_all();
}

} // namespace

void corr_sigma_davidson(const ci_davidson_ops& ops, const ci_davidson_args& s) {
  const i64 F = s.F, NT = s.NT;
  const int n = s.n;
  check_states(n, F);
  if (run_state.master) rec_alloc(rec::ci_A, 8 * (F * (F + 1) / 2));
  ops.reference_hamiltonian(rec::ci_A);
  if (run_state.master) {
    std::vector<double> H(static_cast<std::size_t>(F * (F + 1) / 2));
    rec_read(rec::ci_A, 0, H.data(), 8 * static_cast<i64>(H.size()));
    rec_free(rec::ci_A);
    reference_start(H, F, s.T, s.E, s.E0, n, NT, s.T0);
  }
  if (F == NT) return;

  const int Mmax = static_cast<int>(std::min<i64>(NT, 32 * i64(n)));
  if (run_state.master) {
    rec_alloc(rec::ci_A, 8 * NT);
    rec_alloc(rec::ci_G, 8 * n * NT);
    rec_alloc(rec::ci_X, 8 * Mmax * NT);
    rec_alloc(rec::ci_Y, 8 * Mmax * NT);
    rec_copy(rec::ci_X, s.T, 0, 0, 8 * n * NT);
  }
  ops.diagonal(rec::ci_A);
  std::vector<double> Hs(static_cast<std::size_t>(i64(Mmax) * (Mmax + 1) / 2), 0.0), V, w;
  std::vector<double> g(static_cast<std::size_t>(n));
  int w0 = 0, m = n, A = 0;
  for (int it = 0;; ++it) {
    for (int k = w0; k < w0 + m; ++k) ops.sigma(rec::ci_Y, rec::ci_X, k);
    A = w0 + m;
    if (run_state.master) {
      std::vector<double> ov(static_cast<std::size_t>(m * A));
      corr_rec_dots(rec::ci_Y, rec::ci_X, ov.data(), w0, 0, m, A, NT);
      for (int k = w0; k < A; ++k)
        for (int j = 0; j <= k; ++j) Hs[i64(k) * (k + 1) / 2 + j] = ov[(k - w0) * A + j];
      diagonalise(Hs, A, V, w);
      // Ritz vectors and their sigma vectors.
      std::vector<double> coef(static_cast<std::size_t>(A * n));
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < A; ++j) coef[j + i * A] = V[i64(i) * A + j];
      corr_rec_combine(s.T, rec::ci_X, coef.data(), 0, 0, n, A, NT, false);
      corr_rec_combine(rec::ci_G, rec::ci_Y, coef.data(), 0, 0, n, A, NT, false);
      std::vector<double> E(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        const double f = -w[i];
        corr_rec_combine(rec::ci_G, s.T, &f, i, i, 1, 1, NT, true);
        g[i] = norm_of(rec::ci_G, i, NT);
        corr_rec_precondition(rec::ci_G, rec::ci_G, rec::ci_A, i, i, NT, 0.01 - w[i]);
      }
      // The dominant direction of the preconditioned residuals.
      std::vector<double> S(static_cast<std::size_t>(n * n)), P(static_cast<std::size_t>(n * (n + 1) / 2));
      corr_rec_dots(rec::ci_G, rec::ci_G, S.data(), 0, 0, n, n, NT);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) P[i64(i) * (i + 1) / 2 + j] = -S[i * n + j];
      std::vector<double> U(static_cast<std::size_t>(n * n)), u(static_cast<std::size_t>(n));
      eig_sym(P.data(), U.data(), u.data(), n);
      m = 0;
      const bool converged = std::all_of(g.begin(), g.end(), [&](double x) { return x <= s.eps; });
      if (!converged && A < Mmax) {
        corr_rec_combine(rec::ci_X, rec::ci_G, U.data(), A, 0, 1, n, NT, false);
        m = orthonormalise_new_vectors_gci(rec::ci_X, A, 1, NT, 0.1 * s.eps);
      }
      for (int i = 0; i < n; ++i) E[i] = w[i] + s.E0;
      rec_write(s.E, 0, E.data(), 8 * i64(n));
      print_iteration(it, A, E, g);
    }
    message(&m, 1, MSG_INT, 0, 'b');
    if (m == 0 || A + m >= Mmax) break;
    w0 = A;
  }
  if (run_state.master) {
    rec_free(rec::ci_Y);
    rec_free(rec::ci_X);
    rec_free(rec::ci_G);
    rec_free(rec::ci_A);
  }
  stop_unless_converged(g, s.eps, m > 0, A);
}

void corr_gci_davidson(const gci_solver_args& s) {
  ci_davidson_ops ops;
  ops.reference_hamiltonian = [&](const char* out) {
    corr_gci_reference_hamiltonian(out, s.e, s.e.t->NT[1]);
  };
  ops.diagonal = [&](const char* out) { corr_gci_diagonal(out, s.e); };
  ops.sigma = [&](const char* out, const char* in, int k) {
    if (s.e.Kf)
      corr_gci_sigma_closed(out, in, s.e, s.e.Kf, s.e.t->Nf, k, k);
    else
      corr_gci_sigma(out, in, s.e, k, k);
  };
  ci_davidson_args d;
  d.F = s.e.t->NT[1];
  d.NT = s.e.t->NT.back();
  d.T = s.T;
  d.E = s.E;
  d.E0 = s.E0;
  d.eps = s.eps;
  d.n = s.n;
  corr_sigma_davidson(ops, d);
}

void mcscf_ci_list_davidson(const char* HI, const char* T, const char* E, double E0, double eps,
                            int M, i64 NT, i64 Nref) {
  check_states(M, Nref);
  std::vector<double> H;
  if (run_state.master) H.assign(static_cast<std::size_t>(Nref * (Nref + 1) / 2), 0.0);
  corr_sparse_leading_block(HI, H.data(), Nref);
  if (run_state.master) reference_start(H, Nref, T, E, E0, M, NT);
  if (Nref == NT) return;

  const int Kmax = static_cast<int>(std::min<i64>(NT, 32 * i64(M)));
  if (run_state.master) {
    rec_alloc(rec::ci_X, 8 * Kmax * NT);
    rec_alloc(rec::ci_Y, 8 * Kmax * NT);
    rec_alloc(rec::ci_A, 8 * NT);
    rec_copy(rec::ci_X, T, 0, 0, 8 * M * NT);
  }
  corr_sparse_diagonal(HI, rec::ci_A, NT);
  std::vector<double> Hs(static_cast<std::size_t>(i64(Kmax) * (Kmax + 1) / 2), 0.0), V, w;
  std::vector<double> g(static_cast<std::size_t>(M));
  int K = 0, n = M;
  for (int it = 0;; ++it) {
    corr_sparse_sigma(HI, rec::ci_X, rec::ci_Y, K, n, NT);
    if (run_state.master) {
      std::vector<double> ov(static_cast<std::size_t>(n * (K + n)));
      corr_rec_dots(rec::ci_Y, rec::ci_X, ov.data(), K, 0, n, K + n, NT);
      for (int j = K; j < K + n; ++j)
        for (int i = 0; i <= j; ++i) Hs[i64(j) * (j + 1) / 2 + i] = ov[(j - K) * (K + n) + i];
      K += n;
      diagonalise(Hs, K, V, w);
      std::vector<double> coef(static_cast<std::size_t>(K * M));
      for (int m = 0; m < M; ++m)
        for (int i = 0; i < K; ++i) coef[i + m * K] = V[i64(m) * K + i];
      corr_rec_combine(T, rec::ci_X, coef.data(), 0, 0, M, K, NT, false);
      // Residuals and corrections in the free slots after the trial vectors
      // of ci.Y (room for M: K + M <= Kmax holds while iterating).
      std::vector<double> En(static_cast<std::size_t>(M));
      const int z0 = K;
      const int room = Kmax - K;
      for (int m = 0; m < M && m < room; ++m) {
        corr_rec_combine(rec::ci_X, rec::ci_Y, coef.data() + m * K, z0 + m, 0, 1, K, NT, false);
        const double f = -w[m];
        corr_rec_combine(rec::ci_X, T, &f, z0 + m, m, 1, 1, NT, true);
        g[m] = norm_of(rec::ci_X, z0 + m, NT);
        corr_rec_precondition(rec::ci_X, rec::ci_X, rec::ci_A, z0 + m, z0 + m, NT, 0.01 - w[m]);
        const double zn = norm_of(rec::ci_X, z0 + m, NT);
        if (zn > 0.0) scale_vec(rec::ci_X, z0 + m, NT, 1.0 / zn);
      }
      // States without a free slot (a space of fewer than 2M determinants):
      // the residual norm from the products, |Y c|^2 - w^2 over the
      // orthonormal trial vectors.
      if (room < M) {
        std::vector<double> YY(static_cast<std::size_t>(K) * K);
        corr_rec_dots(rec::ci_Y, rec::ci_Y, YY.data(), 0, 0, K, K, NT);
        for (int m = std::max(room, 0); m < M; ++m) {
          const double* c = coef.data() + m * K;
          double yy = 0.0;
          for (int i = 0; i < K; ++i)
            for (int j = 0; j < K; ++j) yy += c[i] * YY[i64(i) * K + j] * c[j];
          g[m] = std::sqrt(std::max(yy - w[m] * w[m], 0.0));
        }
      }
      // The corrections of the states not converged, in order, then
      // orthonormalised against the subspace and each other.
      int candidates = 0;
      for (int m = 0; m < M && m < room; ++m) {
        if (g[m] <= eps) continue;
        if (candidates != m)
          rec_copy(rec::ci_X, rec::ci_X, 8 * (z0 + candidates) * NT, 8 * (z0 + m) * NT, 8 * NT);
        ++candidates;
      }
      const int accepted =
          orthonormalise_new_vectors_gci(rec::ci_X, z0, candidates, NT, 0.1 * eps);
      n = accepted;
      for (int m = 0; m < M; ++m) En[m] = w[m] + E0;
      rec_write(E, 0, En.data(), 8 * i64(M));
      print_iteration(it, K, En, g);
    }
    message(&n, 1, MSG_INT, 0, 'b');
    message(&K, 1, MSG_INT, 0, 'b');
    if (n == 0 || K + n + M > Kmax) break;
  }
  if (run_state.master) {
    rec_free(rec::ci_A);
    rec_free(rec::ci_Y);
    rec_free(rec::ci_X);
  }
  stop_unless_converged(g, eps, n > 0, K);
}

void corr_gci_print_vectors(const char* T, const char* E, const gci_engine_args& a,
                            double threshold, int n) {
  if (!run_state.master) return;
  const gci_class_tables_rec& t = *a.t;
  const i64 NT = t.NT.back();
  const int la = t.la(), lb = t.lb();
  std::vector<int> Ko(static_cast<std::size_t>(std::max<i64>(t.NTo.back() * (la + lb), 1)));
  if (t.NTo.back() > 0) rec_read(a.Ko, 0, Ko.data(), 4 * t.NTo.back() * (la + lb));
  std::vector<double> e(static_cast<std::size_t>(n)), c(static_cast<std::size_t>(NT * n));
  rec_read(E, 0, e.data(), 8 * i64(n));
  rec_read(T, 0, c.data(), 8 * NT * n);
  std::printf("\n%*s", a.ncorr + 17, "");
  for (double x : e) std::printf(" %11.5lf", x);
  std::printf("\n");
  std::vector<int> D(static_cast<std::size_t>(la + lb) + 1);
  for (int cl = 0; cl < t.nclass; ++cl) {
    const cci_class_rec& r = t.rows[cl];
    const std::vector<int> vs = corr_gci_virtual_strings(r.va, r.vb, t.Nv);
    const i64 nv = t.virtual_strings(cl);
    for (i64 q = 0; q < t.NTo[cl + 1] - t.NTo[cl]; ++q)
      for (i64 s = 0; s < nv; ++s) {
        const i64 I = t.NT[cl] + q * nv + s;
        double big = 0.0;
        for (int k = 0; k < n; ++k) big = std::max(big, std::fabs(c[k * NT + I]));
        if (big < threshold) continue;
        if (a.Kn) {
          rec_read(a.Kn, 4 * I * (la + lb), D.data(), 4 * i64(la + lb));
        } else {
          std::memcpy(D.data(), Ko.data() + (t.NTo[cl] + q) * (la + lb), sizeof(int) * (la + lb));
          corr_gci_place_virtuals(D.data(), D.data() + la, la, lb, r.va, r.vb,
                                  vs.data() + s * (r.va + r.vb), t.No + t.Nf);
        }
        const std::vector<char> pic =
            corr_gci_picture(D.data(), D.data() + la, la, lb, t.No, t.Nf, t.Nv);
        std::printf(" %2d: %7lld |%s|", cl, static_cast<long long>(I), pic.data());
        for (int k = 0; k < n; ++k) std::printf("  %10.7lf", c[k * NT + I]);
        std::printf("\n");
      }
  }
  std::fflush(stdout);
}

} // namespace talvero

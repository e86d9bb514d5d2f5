// String spaces of the unrestricted CI and its in-core integral transformation.
#include "correlation/uci/uci_space.hpp"

#include "correlation/uci/uci_lists.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace talvero {
namespace {

using i64 = std::int64_t;

// One quarter step: in[x][rest] (x over nbf, rest of size R) -> out[rest][y]
// (y over m), so the four steps leave the indices in their original order.
std::vector<double> quarter(const std::vector<double>& in, const double* C, int nbf, int m, i64 R) {
  std::vector<double> out(R * m, 0.0), Ct(i64{nbf} * m);
  for (int y = 0; y < m; ++y)
    for (int x = 0; x < nbf; ++x) Ct[i64{x} * m + y] = C[i64{y} * nbf + x];
  // Runs of rest indices small enough for their output rows to stay in cache.
  constexpr i64 run = 32;
  for (i64 r0 = 0; r0 < R; r0 += run) {
    const i64 r1 = std::min(R, r0 + run);
    for (int x = 0; x < nbf; ++x) {
      const double* src = in.data() + x * R;
      const double* c = Ct.data() + i64{x} * m;
      for (i64 r = r0; r < r1; ++r) {
        const double v = src[r];
        double* o = out.data() + r * m;
        for (int y = 0; y < m; ++y) o[y] += v * c[y];
      }
    }
  }
  return out;
}

// (pq|rs) with p, q over the columns of A (r, s still over basis functions),
// indices in the order r s p q.
std::vector<double> half_transform(const std::vector<double>& ao, const double* A, int nbf, int m) {
  const i64 n = nbf;
  return quarter(quarter(ao, A, nbf, m, n * n * n), A, nbf, m, n * n * m);
}

// The second half: r, s over the columns of B, indices back in the order p q r s.
std::vector<double> finish_transform(const std::vector<double>& half, const double* B, int nbf,
                                     int m) {
  return quarter(quarter(half, B, nbf, m, i64{nbf} * m * m), B, nbf, m, i64{m} * m * m);
}

// C^T F C over the m columns of C, packed.
std::vector<double> to_active(const std::vector<double>& F, const double* C, int nbf, int m) {
  std::vector<double> FC(i64{nbf} * m, 0.0), out(uci_tri(m), 0.0);
  for (int q = 0; q < m; ++q)
    for (int mu = 0; mu < nbf; ++mu) {
      double s = 0.0;
      for (int nu = 0; nu < nbf; ++nu) s += F[uci_packed(mu, nu)] * C[i64{q} * nbf + nu];
      FC[i64{q} * nbf + mu] = s;
    }
  for (int p = 0; p < m; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0.0;
      for (int mu = 0; mu < nbf; ++mu) s += C[i64{p} * nbf + mu] * FC[i64{q} * nbf + mu];
      out[uci_tri(p) + q] = s;
    }
  return out;
}

} // namespace

i64 uci_binom(int n, int k) {
  if (k < 0 || n < 0 || k > n) return 0;
  // The shorter product in 128 bits; counts beyond the 64-bit range
  // saturate (no such space can be held).
  k = std::min(k, n - k);
  __int128 b = 1;
  for (int t = 1; t <= k; ++t) {
    b = b * (n + 1 - t) / t;
    if (b > std::numeric_limits<i64>::max()) return std::numeric_limits<i64>::max();
  }
  return static_cast<i64>(b);
}

void uci_string_first(int* s, int k, int size) {
  for (int t = 0; t < k; ++t) s[t] = t;
  s[k] = size;
}

bool uci_string_next(int* s, int k, int size) {
  if (k == 0 || s[0] == size - k) return false;
  int t = 0;
  while (s[t] + 1 >= s[t + 1]) ++t;
  ++s[t];
  for (int u = 0; u < t; ++u) s[u] = u;
  return true;
}

i64 uci_string_rank(const int* s, int k) {
  i64 r = 0;
  for (int t = 0; t < k; ++t) r += uci_binom(s[t], t + 1);
  return r;
}

uci_space_rec uci_space(int noa, int nob, int nva, int nvb, int K) {
  uci_space_rec sp;
  sp.noa = noa;
  sp.nob = nob;
  sp.nva = nva;
  sp.nvb = nvb;
  sp.K = K;
  sp.NAA.resize(K + 1);
  sp.NBB.resize(K + 1);
  sp.NT.assign(K + 1, 0);
  for (int k = 0; k <= K; ++k) {
    sp.NAA[k] = uci_binom(noa, k) * uci_binom(nva, k);
    sp.NBB[k] = uci_binom(nob, k) * uci_binom(nvb, k);
  }
  sp.level_start.assign(K + 2, 0);
  sp.block_start.assign(i64{K + 1} * (K + 1), 0);
  for (int L = 0; L <= K; ++L) {
    i64 at = sp.level_start[L];
    for (int m = 0; m <= L; ++m) {
      sp.block_start[i64{L} * (K + 1) + m] = at;
      at += sp.NAA[L - m] * sp.NBB[m];
    }
    sp.NT[L] = at - sp.level_start[L];
    sp.level_start[L + 1] = at;
  }
  sp.NK = sp.level_start[K + 1];
  return sp;
}

uci_operands_rec uci_integral_transform(const uci_transform_args& a) {
  const char* timer = "Integral Transformation";
  timer_op(timer, '0');
  timer_op(timer, '-');
  const int nbf = a.nbf, nc = a.ncore, m = nbf - nc;
  const i64 L = uci_tri(nbf), g = uci_tri(m);
  uci_operands_rec op;
  op.n = m;
  op.noa = a.nocc_a;
  op.nob = a.nocc_b;
  double energy = a.energy_nuc;

  // Frozen core: densities without the factor two, energy and core Fock.
  std::vector<double> Fa(a.H, a.H + L), Fb(a.H, a.H + L);
  if (nc >= 1) {
    std::vector<double> Da(L, 0.0), Db(L, 0.0), J(L), Ka(L), Kb(L);
    for (int c = 0; c < nc; ++c)
      for (int p = 0; p < nbf; ++p)
        for (int q = 0; q <= p; ++q) {
          Da[uci_tri(p) + q] += a.Ca[i64{c} * nbf + p] * a.Ca[i64{c} * nbf + q];
          Db[uci_tri(p) + q] += a.Cb[i64{c} * nbf + p] * a.Cb[i64{c} * nbf + q];
        }
    int2e_incore_jk_uhf(J.data(), Ka.data(), Kb.data(), Da.data(), Db.data(), a.eri, nbf);
    for (int p = 0; p < nbf; ++p)
      for (int q = 0; q <= p; ++q) {
        const i64 x = uci_tri(p) + q;
        const double w = p == q ? 1.0 : 2.0; // packed trace of symmetric products
        const double ga = J[x] + Ka[x], gb = J[x] + Kb[x];
        energy += w * (a.H[x] * (Da[x] + Db[x]) + 0.5 * (ga * Da[x] + gb * Db[x]));
        Fa[x] += ga;
        Fb[x] += gb;
      }
  }
  const double* A = a.Ca + i64{nc} * nbf;
  const double* B = a.Cb + i64{nc} * nbf;
  op.fock_a = to_active(Fa, A, nbf, m);
  op.fock_b = to_active(Fb, B, nbf, m);
  if (a.print) {
    std::printf("H:\n");
    out_print_matrix(op.fock_a.data(), m, 0, 0);
  }
  for (int i = 0; i < op.noa; ++i) energy += 0.5 * op.fock_a[uci_tri(i) + i];
  for (int i = 0; i < op.nob; ++i) energy += 0.5 * op.fock_b[uci_tri(i) + i];

  // Active two-electron integrals of the three spin cases.
  op.eri_aa.assign(g * (g + 1) / 2, 0.0);
  op.eri_bb.assign(g * (g + 1) / 2, 0.0);
  op.eri_ab.assign(g * g, 0.0);
  if (m >= 1) {
    const i64 n = nbf;
    std::vector<double> ao(n * n * n * n);
    for (int p = 0; p < nbf; ++p)
      for (int q = 0; q < nbf; ++q)
        for (int r = 0; r < nbf; ++r)
          for (int s = 0; s < nbf; ++s)
            ao[((p * n + q) * n + r) * n + s] = a.eri[uci_packed(uci_packed(p, q), uci_packed(r, s))];
    std::vector<double> half = half_transform(ao, A, nbf, m);
    const std::vector<double> aa = finish_transform(half, A, nbf, m);
    const std::vector<double> ab = finish_transform(half, B, nbf, m); // alpha pair first
    half = half_transform(ao, B, nbf, m);
    const std::vector<double> bb = finish_transform(half, B, nbf, m);
    const i64 M = m;
    for (int p = 0; p < m; ++p)
      for (int q = 0; q <= p; ++q)
        for (int r = 0; r < m; ++r)
          for (int s = 0; s <= r; ++s) {
            const i64 P = uci_tri(p) + q, Q = uci_tri(r) + s, x = ((p * M + q) * M + r) * M + s;
            if (P >= Q) {
              op.eri_aa[uci_tri(P) + Q] = aa[x];
              op.eri_bb[uci_tri(P) + Q] = bb[x];
            }
            op.eri_ab[Q * g + P] = ab[x];
          }
  }
  if (a.print) {
    std::printf("R:\n");
    out_print_matrix(op.eri_aa.data(), static_cast<int>(g), 0, 0);
  }

  // Fock matrices of the reference determinant.
  auto same = [](const std::vector<double>& w, i64 P, i64 Q) { return w[uci_packed(P, Q)]; };
  for (int j = 0; j < m; ++j)
    for (int k = 0; k <= j; ++k) {
      const i64 JK = uci_tri(j) + k;
      for (int o = 0; o < op.noa; ++o) {
        const i64 OO = uci_tri(o) + o;
        op.fock_a[JK] += same(op.eri_aa, JK, OO) - same(op.eri_aa, uci_packed(j, o), uci_packed(k, o));
        op.fock_b[JK] += op.eri_ab[JK * g + OO];
      }
      for (int o = 0; o < op.nob; ++o) {
        const i64 OO = uci_tri(o) + o;
        op.fock_b[JK] += same(op.eri_bb, JK, OO) - same(op.eri_bb, uci_packed(j, o), uci_packed(k, o));
        op.fock_a[JK] += op.eri_ab[OO * g + JK];
      }
    }
  for (int i = 0; i < op.noa; ++i) energy += 0.5 * op.fock_a[uci_tri(i) + i];
  for (int i = 0; i < op.nob; ++i) energy += 0.5 * op.fock_b[uci_tri(i) + i];
  op.energy = energy;
  if (a.print) {
    std::printf("E[0] = %16.10lf\n", energy);
    std::printf("Foo:\n");
    out_print_matrix(op.fock_a.data(), m, 0, 0);
    out_print_matrix(op.fock_b.data(), m, 0, 0);
  }
  timer_op(timer, '+');
  if (a.print) timer_op(timer, 'r');
  return op;
}

} // namespace talvero

// Operator set of the excitation-level CI: the active orbitals of both spins
// are transformed once into three spatial integral arrays (alpha-alpha,
// alpha-beta and beta-beta), from which every spin-orbital block is filled.
#include "correlation/xci/xci_operator_set.hpp"

#include "integrals/eri/stored_jk.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace talvero {
namespace {

using i64 = std::int64_t;

// Both the offset of row x in a packed triangle and the size of a triangle with x rows: tri(3) =
// 6.
i64 tri_operator_set(i64 x) { return x * (x + 1) / 2; }
i64 packed_operator_set(i64 x, i64 y) { return x >= y ? tri_operator_set(x) + y : tri_operator_set(y) + x; }
// Accepts either order but carries no sign, so an antisymmetric element must be computed for the
// ordered pair. Equal indices alias another pair; the callers below pass p > q.
int pair_index(int p, int q) { return p > q ? p * (p - 1) / 2 + q : q * (q - 1) / 2 + p; }

// (pq|rs) over m orbitals of the column sets A (for p, q) and B (for r, s)
// (column-major n x m): four quarter transformations of the unpacked AO
// array, each a plain contraction over its first index with the result
// index moved last, so the innermost loops run over contiguous memory.
std::vector<double> transform_eri(const std::vector<double>& ao, const double* A, const double* B,
                                  int n, int m) {
  // One step: in[x][rest] (x over n, rest of size R) -> out[rest][y] (y over m).
  auto step = [](const std::vector<double>& in, const double* C, int n, int m, i64 R) {
    std::vector<double> out(R * m, 0.0);
    for (i64 r = 0; r < R; ++r)
      for (int y = 0; y < m; ++y) {
        double s = 0.0;
        const double* c = C + i64{y} * n;
        for (int x = 0; x < n; ++x) s += c[x] * in[x * R + r];
        out[r * m + y] = s;
      }
    return out;
  };
  // The last argument of each step is the product of the remaining dimensions. Each step removes
  // the leading index and appends its transformed one, so four steps restore the order p,q,r,s.
  // For n=10 and m=8 the array shrinks from 10000 to 8000, 6400, 5120 and 4096 values.
  const i64 n3 = i64{n} * n * n;
  std::vector<double> t = step(ao, A, n, m, n3);          // [q'][r'][s'][p]
  t = step(t, A, n, m, i64{n} * n * m);                    // [r'][s'][p][q]
  t = step(t, B, n, m, i64{n} * m * m);                    // [s'][p][q][r]
  return step(t, B, n, m, i64{m} * m * m);                 // [p][q][r][s]
}

// Maps a spin-orbital index to a spin (0 alpha, 1 beta) and a column of that spin's active
// orbitals. The integral arrays are held by pointer and not owned, so they must outlive the
// object.
struct SpinOrbitals {
  int no, nv, na, nva, m;
  std::vector<int> spin, spatial; // index 0..no+nv-1: occupied, then virtual
  const std::vector<double>*aa, *ab, *bb;

  double mulliken(int p, int q, int r, int s) const {
    // Spin integrates to zero unless both orbitals of each charge distribution have the same spin.
    if (spin[p] != spin[q] || spin[r] != spin[s]) return 0.0;
    const i64 M = m;
    if (spin[p] == 0 && spin[r] == 0)
      return (*aa)[((spatial[p] * M + spatial[q]) * M + spatial[r]) * M + spatial[s]];
    if (spin[p] == 1 && spin[r] == 1)
      return (*bb)[((spatial[p] * M + spatial[q]) * M + spatial[r]) * M + spatial[s]];
    if (spin[p] == 0)
      return (*ab)[((spatial[p] * M + spatial[q]) * M + spatial[r]) * M + spatial[s]];
    // Beta-alpha is read from the alpha-beta array through (pq|rs) = (rs|pq), so no fourth array
    // is needed.
    return (*ab)[((spatial[r] * M + spatial[s]) * M + spatial[p]) * M + spatial[q]];
  }
  // <pq||rs> = (pr|qs) - (ps|qr). For p,r alpha and q,s beta only the first term survives; for p,s
  // alpha and q,r beta only the second.
  double anti(int p, int q, int r, int s) const {
    return mulliken(p, r, q, s) - mulliken(p, s, q, r);
  }
};

} // namespace

void xci_operator_set_resize(xci_operator_set_rec& set, int no, int nv) {
  const i64 U = i64{no} * (no - 1) / 2, V = i64{nv} * (nv - 1) / 2, t = i64{no} * nv;
  // Each two-electron block must have fewer elements than the largest int. For the vvvv triangle
  // this allows nv=362 (65341 pairs) but not nv=363 (65703 pairs). The products are formed in 64
  // bits, so the test itself does not wrap.
  const i64 limit = std::numeric_limits<int>::max();
  if (tri_operator_set(U) >= limit || U * V >= limit || tri_operator_set(t) >= limit || tri_operator_set(V) >= limit ||
      t * U >= limit || t * V >= limit) {
    std::printf("\n spin-orbital operator set too large: no=%d nv=%d\n", no, nv);
    run_abort();
  }
  set.no = no;
  set.nv = nv;
  set.foo.assign(tri_operator_set(no), 0.0);
  set.fvv.assign(tri_operator_set(nv), 0.0);
  set.fov.assign(t, 0.0);
  set.woooo.assign(tri_operator_set(U), 0.0);
  set.woovv.assign(U * V, 0.0);
  set.wovov.assign(tri_operator_set(t), 0.0);
  set.wvvvv.assign(tri_operator_set(V), 0.0);
  set.wooov.assign(t * U, 0.0);
  set.wvvov.assign(t * V, 0.0);
}

// Ca and Cb are column-major with n rows, ordered as core, active occupied, virtual; na and nb
// count active electrons only. H is a packed triangle and eri a packed triangle over packed pairs.
void xci_build_operator_set(xci_operator_set_rec& set, double energy_nuc, const double* Ca,
                            const double* Cb, const double* H, const double* eri, int Ncore,
                            int na, int nb, int n) {
  const char* timer = "Integral Transformation";
  timer_op(timer, '0');
  timer_op(timer, '-');
  // The virtual counts differ between the spins when na != nb. For n=5, Ncore=1, na=2, nb=1: m=4,
  // no=3, nva=2, nvb=3 and nv=5.
  const int m = n - Ncore, no = na + nb, nva = m - na, nvb = m - nb, nv = nva + nvb;
  xci_operator_set_resize(set, no, nv);
  const i64 nn = i64{n} * n, U = i64{no} * (no - 1) / 2, V = i64{nv} * (nv - 1) / 2;

  // Core: densities, G = J - K per spin, core energy and core Fock h'.
  const i64 np = tri_operator_set(n);
  std::vector<double> Da(np, 0.0), Db(np, 0.0), J(np), Ka(np), Kb(np);
  for (int c = 0; c < Ncore; ++c)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        // Off-diagonal elements are stored once and not doubled; the energy loop below covers both
        // orders of p and q to make up for it.
        Da[tri_operator_set(p) + q] += Ca[c * i64{n} + p] * Ca[c * i64{n} + q];
        Db[tri_operator_set(p) + q] += Cb[c * i64{n} + p] * Cb[c * i64{n} + q];
      }
  double energy = energy_nuc;
  std::vector<double> ha(nn), hb(nn);
  if (Ncore > 0) {
    int2e_incore_jk_uhf(J.data(), Ka.data(), Kb.data(), Da.data(), Db.data(), eri, n);
  } else {
    std::fill(J.begin(), J.end(), 0.0);
    std::fill(Ka.begin(), Ka.end(), 0.0);
    std::fill(Kb.begin(), Kb.end(), 0.0);
  }
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      const i64 x = packed_operator_set(p, q);
      // The exchange arrays are added, so they must already carry the minus sign of G = J - K.
      // With no core all three are zero and ha and hb reduce to H.
      const double ga = J[x] + Ka[x], gb = J[x] + Kb[x];
      // The factor 0.5 applies to the two-electron part only, as each pair of core electrons is
      // otherwise counted twice.
      energy += (H[x] * (Da[x] + Db[x]) + 0.5 * (ga * Da[x] + gb * Db[x]));
      ha[p * i64{n} + q] = H[x] + ga;
      hb[p * i64{n} + q] = H[x] + gb;
    }

  // Active columns (Ncore..n-1) of both spins and their integrals.
  const double* A = Ca + i64{Ncore} * n;
  const double* B = Cb + i64{Ncore} * n;
  // The full array without permutational symmetry takes n^4 doubles, 800 MB for n=100, and usually
  // sets the memory limit of this routine.
  std::vector<double> ao(nn * nn);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s)
          ao[((p * i64{n} + q) * n + r) * n + s] = eri[packed_operator_set(packed_operator_set(p, q), packed_operator_set(r, s))];
  const std::vector<double> aa = transform_eri(ao, A, A, n, m);
  const std::vector<double> bb = transform_eri(ao, B, B, n, m);
  const std::vector<double> ab = transform_eri(ao, A, B, n, m);
  ao = {};

  // Core Fock in the active orbitals of each spin.
  auto to_mo = [&](const std::vector<double>& h, const double* C) {
    std::vector<double> hc(i64{n} * m, 0.0), out(i64{m} * m, 0.0);
    for (int q = 0; q < m; ++q)
      for (int nu = 0; nu < n; ++nu)
        for (int mu = 0; mu < n; ++mu)
          hc[q * i64{n} + mu] += h[mu * i64{n} + nu] * C[q * i64{n} + nu];
    for (int q = 0; q < m; ++q)
      for (int p = 0; p < m; ++p) {
        double s = 0.0;
        for (int mu = 0; mu < n; ++mu) s += C[p * i64{n} + mu] * hc[q * i64{n} + mu];
        out[q * i64{m} + p] = s;
      }
    return out;
  };
  const std::vector<double> hma = to_mo(ha, A), hmb = to_mo(hb, B);

  SpinOrbitals so{no, nv, na, nva, m, {}, {}, &aa, &ab, &bb};
  so.spin.resize(no + nv);
  so.spatial.resize(no + nv);
  // Both ranges list alpha before beta. With na=2, nb=1, m=4, the occupied 0,1,2 are alpha 0,
  // alpha 1, beta 0, and the virtuals 0..4 are alpha 2, alpha 3, beta 1, beta 2, beta 3.
  for (int i = 0; i < no; ++i) {
    so.spin[i] = i < na ? 0 : 1;
    so.spatial[i] = i < na ? i : i - na;
  }
  for (int a = 0; a < nv; ++a) {
    so.spin[no + a] = a < nva ? 0 : 1;
    so.spatial[no + a] = a < nva ? na + a : nb + (a - nva);
  }
  // These elements already contain the mean field of the core, so sums over occupied orbitals
  // below run over the active ones only.
  auto hcore = [&](int p, int q) {
    if (so.spin[p] != so.spin[q]) return 0.0;
    const std::vector<double>& h = so.spin[p] == 0 ? hma : hmb;
    return h[so.spatial[q] * i64{m} + so.spatial[p]];
  };
  auto fock = [&](int p, int q) {
    if (so.spin[p] != so.spin[q]) return 0.0;
    double f = hcore(p, q);
    // The term k == p needs no test, because its Coulomb and exchange parts cancel in the
    // antisymmetrised integral.
    for (int k = 0; k < no; ++k) f += so.anti(p, k, q, k);
    return f;
  };

  // Two-electron blocks.
  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j) {
      const int ij = pair_index(i, j);
      for (int k = 1; k < no; ++k)
        for (int l = 0; l < k; ++l) {
          const int kl = pair_index(k, l);
          // Keeps the lower triangle over pairs; the kernels read the other half by symmetry.
          if (kl <= ij) set.woooo[tri_operator_set(ij) + kl] = so.anti(i, j, k, l);
        }
      for (int a = 1; a < nv; ++a)
        for (int b = 0; b < a; ++b)
          set.woovv[ij * V + pair_index(a, b)] = so.anti(i, j, no + a, no + b);
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a)
          set.wooov[(k * i64{nv} + a) * U + ij] = so.anti(i, j, k, no + a);
    }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      const i64 X = i * i64{nv} + a;
      for (int j = 0; j <= i; ++j)
        for (int b = 0; b < nv; ++b) {
          const i64 Y = j * i64{nv} + b;
          if (Y > X) continue;
          // This is (ia|jb) - (ij|ab). A spin-conserving pair of excitations of opposite spins
          // keeps only the first part, while two alpha to beta excitations keep only the second.
          set.wovov[tri_operator_set(X) + Y] =
              so.mulliken(i, no + a, j, no + b) - so.mulliken(i, j, no + a, no + b);
        }
      for (int c = 1; c < nv; ++c)
        for (int d = 0; d < c; ++d)
          set.wvvov[X * V + pair_index(c, d)] = so.anti(no + c, no + d, i, no + a);
    }
  for (int a = 1; a < nv; ++a)
    for (int b = 0; b < a; ++b) {
      const int ab_ = pair_index(a, b);
      for (int c = 1; c < nv; ++c)
        for (int d = 0; d < c; ++d) {
          const int cd = pair_index(c, d);
          if (cd <= ab_) set.wvvvv[tri_operator_set(ab_) + cd] = so.anti(no + a, no + b, no + c, no + d);
        }
    }

  // Fock blocks and the reference energy.
  for (int i = 0; i < no; ++i) {
    // The active energy is the sum of (h' + F)/2 over occupied orbitals. This half is added here
    // and the Fock half after the loop, once foo is filled; F holds the electron repulsion in
    // full, so averaging it with h' counts each pair once.
    energy += 0.5 * hcore(i, i);
    for (int j = 0; j <= i; ++j) set.foo[tri_operator_set(i) + j] = fock(i, j);
    for (int a = 0; a < nv; ++a) set.fov[i * i64{nv} + a] = fock(i, no + a);
  }
  for (int i = 0; i < no; ++i) energy += 0.5 * set.foo[tri_operator_set(i) + i];
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b <= a; ++b) set.fvv[tri_operator_set(a) + b] = fock(no + a, no + b);
  // The total reference energy: nuclear repulsion, core and active parts together.
  set.energy = energy;

  std::printf("E[0] = %16.10lf\n", energy);
  std::printf("Foo:\n");
  out_print_matrix(set.foo.data(), no, 0, 0);
  std::printf("Fvv:\n");
  out_print_matrix(set.fvv.data(), nv, 0, 0);
  std::printf("Fov:\n");
  out_print_matrix(set.fov.data(), nv, no, 0);
  std::fflush(stdout);
  timer_op(timer, '+');
  timer_op(timer, 'r');
}

} // namespace talvero

#include "models/nddo_gaussian/gauss_eri.hpp"

#include "integrals/eri/eri_kernels.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "models/nddo_gaussian/shell_pair_list.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;
constexpr double kThresholdEri = 1e-20;

// Block of one half-atom quadruple of the supermatrix walk, centres in the
// order (l, m, j, i).
nddo_gauss_eri_args quadruple_args(const nddo_gauss_layout& g, const double* coords,
                                   const nddo_atom_type_rec* const* atoms, const int h[4], int deriv) {
  nddo_gauss_eri_args a;
  for (int c = 0; c < 4; ++c) {
    a.pos[c] = coords + 3 * g.atom(h[c]);
    a.atom[c] = atoms[g.atom(h[c])];
    a.set[c] = g.set(h[c]);
  }
  a.deriv = deriv;
  return a;
}

void quadruple_block(double* out, const nddo_gauss_layout& g, const double* coords,
                     const nddo_atom_type_rec* const* atoms, const int h[4], int deriv) {
  nddo_gauss_eri_block(out, quadruple_args(g, coords, atoms, h, deriv));
}

// Supermatrix index of every element of a quadruple block, in block order.
template <class F>
void for_block_elements(const nddo_gauss_layout& g, const int h[4], F&& f) {
  const int n0 = g.size(h[0]), n1 = g.size(h[1]), n2 = g.size(h[2]), n3 = g.size(h[3]);
  i64 at = 0;
  for (int d = 0; d < n3; ++d)
    for (int c = 0; c < n2; ++c) {
      const i64 R = nddo_gauss_packed(g.start[h[3]] + d, g.start[h[2]] + c);
      for (int b = 0; b < n1; ++b)
        for (int a = 0; a < n0; ++a, ++at) {
          const i64 P = nddo_gauss_packed(g.start[h[1]] + b, g.start[h[0]] + a);
          f(at, P >= R ? P * (P + 1) / 2 + R : R * (R + 1) / 2 + P);
        }
    }
}

// The bra half-atom pairs (m, l) of the ket pair (i, j) in the canonical
// walk: (i, j) >= (m, l).
template <class F>
void for_bra_pairs(int i, int j, F&& f) {
  for (int m = 0; m <= i; ++m)
    for (int l = 0; l <= (m < i ? m : j); ++l) f(m, l);
}

// Canonical walk of the half-atom quadruples: (i, j) >= (m, l).
template <class F>
void for_quadruples(int H, F&& f) {
  for (int i = 0; i < H; ++i)
    for (int j = 0; j <= i; ++j) for_bra_pairs(i, j, [&](int m, int l) { f(i, j, m, l); });
}

int v_count(const nddo_gauss_layout& g, const int h[4]) {
  return g.set(h[0]) + g.set(h[1]) + g.set(h[2]) + g.set(h[3]);
}

} // namespace

namespace {

constexpr int kL = NDDO_MAX_SET_L + 1;

// The block of nddo_gauss_eri_block; ket, when given, holds the ket pair
// list of every (l_C, l_D) at l_D * kL + l_C, built by the caller for the
// same centres, sets and derivative order; bra likewise the bra lists
// (l_A, l_B) at l_B * kL + l_A (only with neither same_ac nor same_bd).
void eri_block(double* out, const nddo_gauss_eri_args& x,
               const std::optional<nddo_shell_pair_list>* ket,
               const std::optional<nddo_shell_pair_list>* given_bra = nullptr) {
  const nddo_gauss_set A{x.atom[0], x.set[0]}, B{x.atom[1], x.set[1]}, C{x.atom[2], x.set[2]},
      D{x.atom[3], x.set[3]};
  const int nA = A.count(), nB = B.count(), nC = C.count(), nD = D.count();
  const i64 size = static_cast<i64>(nA) * nB * nC * nD;
  const int nslice = x.deriv ? 12 : 1;
  std::fill(out, out + nslice * size, 0.0);
  if (size == 0) return;
  // The bra pair lists do not depend on the ket shells: unless the kept
  // shell combinations tie bra to ket, each is built once, before the ket
  // lists, and released last (the memory stack frees newest first).
  const bool shared_bra = !x.same_ac && !x.same_bd;
  std::array<std::optional<nddo_shell_pair_list>, kL * kL> own_bra;
  const std::optional<nddo_shell_pair_list>* bra = given_bra ? given_bra : own_bra.data();
  if (shared_bra && !given_bra)
    for (int lB = 0; lB <= B.lmax(); ++lB)
      for (int lA = 0; lA <= A.lmax(); ++lA)
        if (!x.same_ab || lA == lB)
          own_bra[lB * kL + lA].emplace(x.pos[0], x.pos[1], nddo_set_shell(A, lA),
                                        nddo_set_shell(B, lB), x.deriv);
  // One kernel buffer for the largest shell quadruple, taken after the bra
  // lists and released before them.
  const int nk = x.deriv ? 13 : 1;
  std::optional<MemDoubles> work_block;
  work_block.emplace(static_cast<i64>(nk) * (2 * A.lmax() + 1) * (2 * B.lmax() + 1) *
                     (2 * C.lmax() + 1) * (2 * D.lmax() + 1));
  double* work = work_block->data();
  for (int lD = 0; lD <= D.lmax(); ++lD)
    for (int lC = 0; lC <= C.lmax(); ++lC) {
      if (x.same_cd && lC != lD) continue;
      std::optional<nddo_shell_pair_list> own_cd;
      if (!ket)
        own_cd.emplace(x.pos[2], x.pos[3], nddo_set_shell(C, lC), nddo_set_shell(D, lD), x.deriv);
      const nddo_shell_pair_list& cd = ket ? *ket[lD * kL + lC] : *own_cd;
      if (cd.count() <= 0) continue;
      const int wc = 2 * lC + 1, wd = 2 * lD + 1;
      for (int lB = 0; lB <= B.lmax(); ++lB) {
        if (x.same_bd && lB != lD) continue;
        for (int lA = 0; lA <= A.lmax(); ++lA) {
          if ((x.same_ac && lA != lC) || (x.same_ab && lA != lB)) continue;
          std::optional<nddo_shell_pair_list> own;
          if (!shared_bra)
            own.emplace(x.pos[0], x.pos[1], nddo_set_shell(A, lA), nddo_set_shell(B, lB), x.deriv);
          const nddo_shell_pair_list& ab = shared_bra ? *bra[lB * kL + lA] : *own;
          if (ab.count() <= 0) continue;
          const int wa = 2 * lA + 1, wb = 2 * lB + 1;
          const int m1 = wa * wb, m2 = wc * wd;
          if (x.deriv)
            int2e_eri_pairlist_grad_kernel(work, ab.head(), cd.head(), ab.count(), cd.count(), m1,
                                           kThresholdEri, m2);
          else
            int2e_eri_pairlist_kernel(work, ab.head(), cd.head(), ab.count(), cd.count(), m1,
                                      kThresholdEri, m2);
          const int k0 = x.deriv ? 1 : 0;
          for (int s = 0; s < nslice; ++s) {
            const double* src = work + static_cast<i64>(s + k0) * m1 * m2;
            double* dst = out + s * size;
            for (int d = 0; d < wd; ++d)
              for (int c = 0; c < wc; ++c)
                for (int b = 0; b < wb; ++b)
                  for (int a = 0; a < wa; ++a)
                    dst[lA * lA + a +
                        static_cast<i64>(nA) *
                            (lB * lB + b + static_cast<i64>(nB) * (lC * lC + c + static_cast<i64>(nC) * (lD * lD + d)))] =
                        src[static_cast<i64>(d * wc + c) * m1 + b * wa + a];
          }
        }
      }
    }
  work_block.reset();
  for (int k = kL * kL - 1; k >= 0; --k) own_bra[k].reset();
}

} // namespace

void nddo_gauss_eri_block(double* out, const nddo_gauss_eri_args& x) { eri_block(out, x, nullptr); }

void nddo_eri_full_packed(double* S, const double* coords, const nddo_atom_type_rec* const* atoms,
                          int n, int k) {
  if (n <= 0) return;
  const nddo_gauss_layout g(atoms, n, k >= 1);
  const i64 M = static_cast<i64>(g.total) * (g.total + 1) / 2;
  std::fill(S, S + M * (M + 1) / 2, 0.0);
  // The pair lists of every half-atom pair (a, b), a <= b, and (l_a, l_b),
  // at kL * kL (b (b + 1) / 2 + a) + l_b kL + l_a: built once, since each
  // serves as the bra of many quadruples and as a ket, and released newest
  // first. The walk is canonical: (i, j) >= (m, l).
  std::vector<std::optional<nddo_shell_pair_list>> lists(static_cast<std::size_t>(kL * kL) *
                                                         g.H * (g.H + 1) / 2);
  auto lists_of = [&](int a, int b) {
    return lists.data() + static_cast<std::size_t>(kL * kL) * (b * (b + 1) / 2 + a);
  };
  for (int b = 0; b < g.H; ++b)
    for (int a = 0; a <= b; ++a) {
      if (g.size(a) == 0 || g.size(b) == 0) continue;
      const nddo_gauss_set A{atoms[g.atom(a)], g.set(a)}, B{atoms[g.atom(b)], g.set(b)};
      std::optional<nddo_shell_pair_list>* ab = lists_of(a, b);
      for (int lB = 0; lB <= B.lmax(); ++lB)
        for (int lA = 0; lA <= A.lmax(); ++lA)
          ab[lB * kL + lA].emplace(coords + 3 * g.atom(a), coords + 3 * g.atom(b),
                                   nddo_set_shell(A, lA), nddo_set_shell(B, lB), 0);
    }
  i64 largest = 0;
  for (int h = 0; h < g.H; ++h) largest = std::max<i64>(largest, g.size(h));
  {
    const MemDoubles block(largest * largest * largest * largest);
    for (int i = 0; i < g.H; ++i)
      for (int j = 0; j <= i; ++j) {
        if (g.size(i) == 0 || g.size(j) == 0) continue;
        for_bra_pairs(i, j, [&](int m, int l) {
          const int h[4] = {l, m, j, i};
          const i64 size = static_cast<i64>(g.size(l)) * g.size(m) * g.size(j) * g.size(i);
          if (size == 0 || v_count(g, h) > k) return;
          eri_block(block.data(), quadruple_args(g, coords, atoms, h, 0), lists_of(j, i),
                    lists_of(l, m));
          for_block_elements(g, h, [&](i64 at, i64 idx) { S[idx] = block[at]; });
        });
      }
  }
  for (std::size_t t = lists.size(); t-- > 0;) lists[t].reset();
}

void nddo_eri_full_packed_grad(const double* G, double* grad, const double* coords,
                               const nddo_atom_type_rec* const* atoms, int n, int k) {
  if (n <= 0) return;
  const nddo_gauss_layout g(atoms, n, k >= 1);
  for_quadruples(g.H, [&](int i, int j, int m, int l) {
    const int h[4] = {l, m, j, i};
    const int at0 = g.atom(l);
    if (g.atom(m) == at0 && g.atom(j) == at0 && g.atom(i) == at0) return;
    if (v_count(g, h) > k) return;
    const i64 size = static_cast<i64>(g.size(l)) * g.size(m) * g.size(j) * g.size(i);
    if (size == 0) return;
    MemDoubles buf(13 * size);
    quadruple_block(buf.data() + size, g, coords, atoms, h, 1);
    double w = 1.0;
    if (l != m) w *= 2.0;
    if (i != j) w *= 2.0;
    if (m != i || l != j) w *= 2.0;
    for_block_elements(g, h, [&](i64 at, i64 idx) { buf[at] = w * G[idx]; });
    for (int c = 0; c < 4; ++c) {
      double* gr = grad + 3 * g.atom(h[c]);
      for (int q = 0; q < 3; ++q) {
        const double* d = buf.data() + (1 + 3 * c + q) * size;
        double s = 0.0;
        for (i64 e = 0; e < size; ++e) s += buf[e] * d[e];
        gr[q] += s;
      }
    }
  });
}

void nddo_eri_onecentre_rows(double*, const double*, const nddo_atom_type_rec* const*, int n) {
  if (n <= 0) return;
  run_not_available_alone("the NDDO atom-block model (vo=0 nr=-3): its two-electron rows over"
                          " the Gaussian functions are not built; the other variants of the"
                          " data file's $nddo group (vo, nr: docs/models.md) run");
}

void nddo_eri_onecentre_rows_grad(const double*, double*, const double*,
                                  const nddo_atom_type_rec* const*, int) {
  run_not_available_alone("the gradient of the NDDO atom-block model (vo=0 nr=-3): the other"
                          " variants of the data file's $nddo group (vo, nr: docs/models.md)"
                          " have gradients");
}

void nddo_eri_pair_onecentre_dist(double*, const double*, const nddo_atom_type_rec* const*,
                                  const int* neighbours, const int* owner, int n) {
  for (int i = 0; i < n; ++i) {
    if (owner[i] != run_state.rank) continue;
    for (int j = 0; j <= i; ++j)
      if (neighbours[static_cast<i64>(i) * n + j] != 0)
        run_not_available_alone("distributed NDDO two-electron integrals of neighbouring pairs"
                                " with one-centre columns: no theory word of this version"
                                " reaches them; theory=nddo1 runs the NDDO models");
  }
}

void nddo_eri_pair_onecentre_dist_grad(double*, double*, const double*,
                                       const nddo_atom_type_rec* const*, const int*, const int*,
                                       int) {
  run_not_available_alone("the gradient of the distributed NDDO two-electron integrals: no"
                          " theory word of this version reaches it; theory=nddo1 has the"
                          " gradients of the NDDO models");
}

} // namespace talvero

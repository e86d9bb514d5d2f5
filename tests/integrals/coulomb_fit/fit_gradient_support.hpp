// Helpers of the fitted-Coulomb derivative tests: finite differences over
// the coordinates of a test system, and single-process assemblies of the
// gradient terms from the kernels and block routines (the oracles of the
// multi-process runs).
#pragma once

#include "fit_projection_support.hpp"
#include "finite_difference.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/centre_blocks/twocentre_blocks.hpp"

#include <functional>
#include <vector>

namespace talvero::test {

// Five-point central differences of energy() with respect to every entry of
// coords (changed in place and restored), step h.
inline std::vector<double> fd_gradient(std::vector<double>& coords,
                                       const std::function<double()>& energy, double h) {
  std::vector<double> g(coords.size());
  for (std::size_t q = 0; q < coords.size(); ++q) {
    const double x0 = coords[q];
    g[q] = central_difference(
        [&](double x) {
          coords[q] = x;
          return energy();
        },
        x0, h);
    coords[q] = x0;
  }
  return g;
}

// The packed fit metric of the operator (kind, parameter) as a dense matrix.
inline std::vector<double> dense_metric(const basis_rec* fit, int kind, double parameter) {
  const int n = fit->nf;
  std::vector<double> V(static_cast<std::size_t>(n) * (n + 1) / 2), full(static_cast<std::size_t>(n) * n);
  int2e_aux_coulomb_metric(V.data(), fit, kind, parameter);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) full[static_cast<std::size_t>(p) * n + q] = packed_at(V.data(), p, q);
  return full;
}

// Single-process three-centre gradient term from the kernels: every atom
// pair j <= i (factor 2 off the diagonal), all fit atoms.
inline std::vector<double> kernel_gradient(const FitSystem& sys, const double* D, const double* c,
                                           int sets, double w, double thr) {
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int natom = ob->natom, nfit = fb->nf;
  const std::size_t U = sys.packed();
  std::vector<double> g(3 * static_cast<std::size_t>(natom), 0.0);
  void* mark = mem(nullptr, 8, 1);
  std::vector<prim_centre_rec*> fits(natom), tails(natom);
  std::vector<int> counts(natom);
  for (int k = 0; k < natom; ++k) {
    const int f0 = fb->atom_first[k], nk = fb->atom_first[k + 1] - f0;
    std::vector<double> part(static_cast<std::size_t>(std::max(nk, 1)) * sets);
    for (int s = 0; s < sets; ++s)
      for (int a = 0; a < nk; ++a)
        part[static_cast<std::size_t>(s) * nk + a] = c[static_cast<std::size_t>(s) * nfit + f0 + a];
    gint_shell_blocks(&fits[k], &tails[k], &counts[k], ob->coords + 3 * k, fb->sets[k],
                      part.data(), sets);
  }
  for (int i = 0; i < natom; ++i)
    for (int j = 0; j <= i; ++j) {
      const int gi = ob->atom_first[i], ni = ob->atom_first[i + 1] - gi;
      const int gj = ob->atom_first[j], nj = ob->atom_first[j + 1] - gj;
      if (ni == 0 || nj == 0) continue;
      std::vector<double> block(static_cast<std::size_t>(nj) * ni * sets);
      for (int s = 0; s < sets; ++s)
        for (int b = 0; b < ni; ++b)
          for (int a = 0; a < nj; ++a)
            block[(static_cast<std::size_t>(s) * ni + b) * nj + a] =
                (j != i ? 2.0 : 1.0) * packed_at(D + s * U, gj + a, gi + b);
      prim_pair_rec* pairs = nullptr;
      int np = 0;
      gint_pairs_by_exponent(&pairs, &np, ob->coords + 3 * j, ob->coords + 3 * i, ob->sets[j],
                             ob->sets[i], thr, 1, 6 * sets, 0, j - i);
      if (np == 0) continue;
      gint_prim_2c_grad(pairs, nullptr, ob->coords + 3 * j, ob->coords + 3 * i, ob->sets[j],
                        ob->sets[i], block.data(), np, sets, 0);
      for (int k = 0; k < natom; ++k) {
        double out[6];
        int2e_coulomb3c_grad_kernel(fits[k], tails[k], pairs, out, counts[k], np, w, thr, sets, 6);
        for (int x = 0; x < 3; ++x) {
          g[3 * j + x] += out[x];
          g[3 * i + x] += out[3 + x];
          g[3 * k + x] -= out[x] + out[3 + x];
        }
      }
      mem(pairs, 0, -1);
    }
  mem(mark, 0, -1);
  return g;
}

// d/dX of sum_PQ Wt(P, Q) (P|Q) for a dense weight matrix Wt (nfit x nfit,
// row P) from the first-centre derivative blocks of the atom pairs j < i.
inline std::vector<double> block_metric_gradient(const basis_rec* fb, const std::vector<double>& Wt,
                                                 int kind, double parameter) {
  const int natom = fb->natom, nfit = fb->nf;
  std::vector<double> g(3 * static_cast<std::size_t>(natom), 0.0);
  void* mark = mem(nullptr, 8, 1);
  const int slots = fb->lmax + 2;
  std::vector<prim_centre_rec*> lj(slots), li(slots);
  std::vector<int> cj(slots), ci(slots);
  for (int i = 1; i < natom; ++i) {
    const shell_set_rec* si = fb->sets[i];
    if (si->nf == 0) continue;
    gint_onecentre_by_l(li.data(), ci.data(), si, fb->coords + 3 * i, 1);
    gint_onecentre_sph_by_l(li.data(), ci.data(), si);
    for (int j = 0; j < i; ++j) {
      const shell_set_rec* sj = fb->sets[j];
      if (sj->nf == 0) continue;
      const int nj = sj->nf, ni = si->nf;
      std::vector<double> W(3 * static_cast<std::size_t>(nj) * ni);
      gint_onecentre_by_l(lj.data(), cj.data(), sj, fb->coords + 3 * j, 1);
      gint_onecentre_sph_by_l(lj.data(), cj.data(), sj);
      gint_2c_atoms_grad(W.data(), sj, si, lj.data(), li.data(), cj.data(), parameter, ci.data(),
                         kind);
      mem(lj[0], 0, -1);
      for (int x = 0; x < 3; ++x) {
        double t = 0.0;
        for (int b = 0; b < ni; ++b)
          for (int a = 0; a < nj; ++a) {
            const int P = fb->atom_first[j] + a, Q = fb->atom_first[i] + b;
            t += W[(static_cast<std::size_t>(x) * ni + b) * nj + a] *
                 (Wt[static_cast<std::size_t>(P) * nfit + Q] + Wt[static_cast<std::size_t>(Q) * nfit + P]);
          }
        g[3 * j + x] += t;
        g[3 * i + x] -= t;
      }
    }
    mem(li[0], 0, -1);
  }
  mem(mark, 0, -1);
  return g;
}

} // namespace talvero::test

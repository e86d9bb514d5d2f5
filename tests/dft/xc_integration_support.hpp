// Small molecular systems for the fitted XC loops: a molecule, a fit basis
// with s, p and d shells, a grid record with a few radial shells per atom,
// final point weights (quadrature weight times a cell-step partition) and
// fit coefficients that keep the density positive. Everything lives on the
// memory stack and is released by the destructor, newest first.
#pragma once

#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvero::xc_test {

struct Shell {
  int L;
  std::vector<std::pair<double, double>> prims;  // (exponent, coefficient)
};

inline shell_set_rec* make_set(const std::vector<Shell>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].L;
    in[k].n = static_cast<int>(shells[k].prims.size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = shells[k].prims[p].first;
      in[k].coef[0][p] = shells[k].prims[p].second;
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

inline functional_rec make_functional(const char* name, bool smooth_cutoffs = true) {
  functional_rec f;
  xc_functional_record_init(&f);
  EXPECT_EQ(xc_functional_parse(&f, name), 0) << name;
  if (smooth_cutoffs) {
    xc_functional_resolve_cutoffs(&f, 1);
  } else {
    f.zero[0] = 0.0;  // no smoothing: positive densities pass unchanged
    f.zero[1] = 0.0;
  }
  return f;
}

// A system of atoms with one shell set each, nshell radial shells per atom
// with `count` Lebedev points in both point sets (count1 for point set 1).
struct System {
  std::vector<double> coords;
  molecule_rec mol{};
  basis_rec* fit = nullptr;
  grid_rec* grid = nullptr;
  std::vector<double> W[2];  // weights of both point sets (every process)
  void* mark = nullptr;
  int nfit = 0;

  System(std::vector<double> xyz, const std::vector<std::vector<Shell>>& sets, int nshell,
         int count, int count1, double scale)
      : coords(std::move(xyz)) {
    const int natom = static_cast<int>(coords.size() / 3);
    mol.natom = natom;
    mol.coords = coords.data();
    std::vector<shell_set_rec*> built;
    for (const auto& s : sets) {
      built.push_back(make_set(s));
      if (!mark) mark = built.back();
    }
    std::vector<int> index(natom);
    for (int a = 0; a < natom; ++a) index[a] = a % static_cast<int>(built.size());
    fit = bas_build(natom, index.data(), built.data(), coords.data());
    nfit = fit->nf;

    grid = mol_grid_alloc(natom, natom * nshell);
    grid->accuracy[0] = 1e-8;
    grid->accuracy[1] = 1e-6;
    grid->cutoff[0] = 1e-14;
    grid->cutoff[1] = 1e-10;
    grid->type = GRID_PARTITION_NEW;
    for (int a = 0; a < natom; ++a) {
      grid->nradial[a] = nshell;
      grid->radial_scale[a] = scale;
      double* e = grid->orientation + 9 * a;
      for (int q = 0; q < 9; ++q) e[q] = q % 4 == 0 ? 1.0 : 0.0;
    }
    // A turned frame on atom 0 (rows orthonormal).
    const double c = 0.8, s = 0.6;
    const double frame[9] = {c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0};
    for (int q = 0; q < 9; ++q) grid->orientation[q] = frame[q];
    mol_grid_set_shell_pointers(grid);
    for (int a = 0; a < natom; ++a)
      for (int j = 0; j < nshell; ++j) {
        grid->shell_sizes[a][2 * j] = count;
        grid->shell_sizes[a][2 * j + 1] = count1;
      }
    grid->npoints[0] = natom * nshell * count;
    grid->npoints[1] = natom * nshell * count1;
    for (int s = 0; s < 2; ++s) W[s] = weights(s);
  }
  ~System() { mem(mark, 0, -1); }
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Final weights of point set s on every process: the whole walk, every
  // point, quadrature weight times the cell-step partition over all atoms.
  std::vector<double> weights(int s) {
    bfg_shell_cutoff_radii(fit, grid->cutoff[s]);
    std::vector<double> w(grid->npoints[s], 0.0);
    grid_walk_rec walk;
    grid_walk_start(&walk, grid, coords.data(), fit->atom_radius2, s);
    while (grid_walk_next(&walk))
      for (int k = 0; k < walk.npoints; ++k)
        w[walk.offset + k] = walk.w[k] * grid_partition_weight_k3(coords.data(), walk.xyz + 3 * k,
                                                                  walk.atom, mol.natom);
    grid_walk_end(&walk);
    return w;
  }
};

// Two atoms: s, p and d shells on the first, s and p on the second.
inline std::vector<std::vector<Shell>> two_atom_sets() {
  return {{{0, {{4.0, 1.0}}}, {0, {{0.9, 1.0}}}, {0, {{0.28, 1.0}}}, {1, {{1.1, 1.0}}},
           {2, {{0.7, 1.0}}}},
          {{0, {{1.6, 1.0}}}, {0, {{0.4, 1.0}}}, {1, {{0.6, 1.0}}}}};
}
inline std::vector<double> two_atom_coords() { return {0.1, -0.2, 0.0, 0.4, 0.9, 1.7}; }

// Coefficients of a positive density: the s functions carry weights of
// order one, the others small signed ones; `seed` varies the pattern.
inline std::vector<double> coefficients(const basis_rec* fit, int seed, double s_scale = 1.0) {
  std::vector<double> c(fit->nf);
  for (int a = 0; a < fit->natom; ++a) {
    const shell_set_rec* set = fit->sets[a];
    for (int sh = 0; sh < set->ns; ++sh) {
      const int L = set->shell_l[sh];
      for (int i = 0; i <= 2 * L; ++i) {
        const int k = fit->atom_first[a] + set->shell_first[sh] + i;
        const double t = 0.37 * (k + 1) + 0.91 * seed;
        c[k] = L == 0 ? s_scale * (0.4 + 0.25 * (1.0 + std::sin(t)))
                      : 0.04 * std::cos(1.7 * t + 0.3 * i);
      }
    }
  }
  return c;
}

// Small signed perturbation over all fit functions.
inline std::vector<double> perturbation(int nfit, int seed) {
  std::vector<double> p(nfit);
  for (int k = 0; k < nfit; ++k) p[k] = 0.05 * std::sin(1.3 * k + 2.1 * seed + 0.5);
  return p;
}

} // namespace talvero::xc_test

// Small molecules for the molecular-grid tests: a fit basis of one s
// primitive per shell (value exp(-a r^2)), a model density made of
// normalised s Gaussians on the atoms (its fit coefficients are the
// Gaussians' electrons times (a/pi)^(3/2)), and a Grid record with the
// ladder of 22 rules and uniform shell counts. Everything lives on the
// memory stack and is released by the destructor.
#pragma once

#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/grids/lebedev.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace talvero::test {

inline constexpr int kLadderOrder[22] = {7,  11, 17, 23, 29, 35, 41,  47,  53,  59,  65,
                                         71, 77, 83, 89, 95, 101, 107, 113, 119, 125, 131};
inline constexpr int kLadderCount[22] = {26,   50,   110,  194,  302,  434,  590,  770,
                                         974,  1202, 1454, 1730, 2030, 2354, 2702, 3074,
                                         3470, 3890, 4334, 4802, 5294, 5810};

// One normalised s Gaussian (a/pi)^(3/2) exp(-a r^2) carrying `electrons`.
struct Gauss {
  double exponent, electrons;
};

struct AtomModel {
  double x, y, z;
  int nradial;
  std::vector<Gauss> density;
};

// Water with one O-H bond stretched (no symmetry) and hydrogen-like model
// densities: 8 + 1 + 1 electrons.
inline std::vector<AtomModel> water_atoms(int nradial_o = 24, int nradial_h = 16) {
  return {{0.0, 0.0, 0.2217, nradial_o, {{18.0, 2.0}, {1.6, 3.5}, {0.45, 2.5}}},
          {0.0, 1.4309, -0.8867, nradial_h, {{1.1, 0.6}, {0.35, 0.4}}},
          {0.1, -1.5309, -0.9367, nradial_h, {{1.1, 0.6}, {0.35, 0.4}}}};
}

struct GridFixture {
  std::vector<AtomModel> atoms;
  std::vector<double> coords;   // 3 per atom, bohr
  std::vector<double> coef;     // fitted model density over the fit basis
  molecule_rec molecule{};
  basis_rec* basis = nullptr;   // fit basis
  grid_rec* grid = nullptr;
  void* mark = nullptr;         // first memory-stack block

  GridFixture(std::vector<AtomModel> a, int type = -1, double accuracy0 = 1e-6,
              double accuracy1 = 1e-4, double cutoff = 1e-10)
      : atoms(std::move(a)) {
    const int n = static_cast<int>(atoms.size());
    for (const AtomModel& s : atoms) coords.insert(coords.end(), {s.x, s.y, s.z});
    molecule.natom = n;
    molecule.coords = coords.data();

    std::vector<shell_set_rec*> sets(n);
    for (int i = 0; i < n; ++i) {
      std::vector<shell_input_rec> in(atoms[i].density.size());
      for (std::size_t k = 0; k < in.size(); ++k) {
        std::memset(&in[k], 0, sizeof in[k]);
        in[k].L = 0;
        in[k].n = 1;
        in[k].exponent[0] = atoms[i].density[k].exponent;
        in[k].coef[0][0] = 1.0;
      }
      sets[i] = bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
      if (i == 0) mark = sets[i];
    }
    std::vector<int> index(n);
    for (int i = 0; i < n; ++i) index[i] = i;
    std::vector<const shell_set_rec*> csets(sets.begin(), sets.end());
    basis = bas_build(n, index.data(), csets.data(), coords.data());
    bfg_shell_cutoff_radii(basis, cutoff);
    // Fit coefficients: functions come atom by atom, s shells in input order
    // (exponents are sorted within a set, shells keep their input order).
    coef.assign(basis->nf, 0.0);
    for (int i = 0; i < n; ++i)
      for (std::size_t k = 0; k < atoms[i].density.size(); ++k) {
        const Gauss& g = atoms[i].density[k];
        coef[basis->atom_first[i] + k] = g.electrons * std::pow(g.exponent / std::numbers::pi, 1.5);
      }

    int shells = 0;
    for (const AtomModel& s : atoms) shells += s.nradial;
    grid = mol_grid_alloc(n, shells);
    grid->accuracy[0] = accuracy0;
    grid->accuracy[1] = accuracy1;
    grid->cutoff[0] = grid->cutoff[1] = cutoff;
    grid->type = type;
    grid->use43 = 1;
    grid->nlebedev = 22;
    for (int k = 0; k < 22; ++k) {
      grid->lebedev_order[k] = kLadderOrder[k];
      grid->lebedev_points[k] = kLadderCount[k];
    }
    for (int i = 0; i < n; ++i) {
      grid->nradial[i] = atoms[i].nradial;
      grid->radial_scale[i] = 5.0;
    }
    mol_grid_set_shell_pointers(grid);
    set_counts(1202, 302);
    for (int i = 0; i < n; ++i)
      grid_atom_orientation(grid->orientation + 9 * i, coords.data(), i, n, 0.0);
  }
  ~GridFixture() { mem(mark, 0, -1); }
  GridFixture(const GridFixture&) = delete;
  GridFixture& operator=(const GridFixture&) = delete;

  // Every shell gets n0 points in point set 0 and n1 in point set 1; the
  // totals follow.
  void set_counts(int n0, int n1) {
    grid->npoints[0] = grid->npoints[1] = 0;
    for (int i = 0; i < grid->natom; ++i) {
      for (int j = 0; j < grid->nradial[i]; ++j) {
        grid->shell_sizes[i][2 * j] = n0;
        grid->shell_sizes[i][2 * j + 1] = n1;
      }
      grid->max_points[2 * i] = n0 * grid->nradial[i];
      grid->max_points[2 * i + 1] = n1 * grid->nradial[i];
      grid->npoints[0] += n0 * grid->nradial[i];
      grid->npoints[1] += n1 * grid->nradial[i];
    }
  }

  // Model density at a point (the sum of the normalised Gaussians).
  double density(const double* p) const {
    double rho = 0.0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      const double* A = coords.data() + 3 * i;
      const double r2 = (p[0] - A[0]) * (p[0] - A[0]) + (p[1] - A[1]) * (p[1] - A[1]) +
                        (p[2] - A[2]) * (p[2] - A[2]);
      for (const Gauss& g : atoms[i].density)
        rho += g.electrons * std::pow(g.exponent / std::numbers::pi, 1.5) * std::exp(-g.exponent * r2);
    }
    return rho;
  }

  double electrons() const {
    double n = 0.0;
    for (const AtomModel& s : atoms)
      for (const Gauss& g : s.density) n += g.electrons;
    return n;
  }
};

// A functional record without density screening (so that the Slater
// energies below are exact), named by `name`.
inline functional_rec unscreened_functional(const char* name) {
  functional_rec f;
  xc_functional_record_init(&f);
  xc_functional_parse(&f, name);
  f.zero[0] = f.zero[1] = 0.0;
  return f;
}

// Independent construction of the shell counts of grid_construct for the
// closed-shell model density with use43 (Slater exchange of both spin
// densities equal to the model density) and the NEW partition over all
// atoms (the fixtures' cut-offs put every atom near every shell).
struct ReferenceConstruction {
  std::vector<int> slot0, slot1;   // per shell in walk order
  int marker[2] = {0, 0};
  std::vector<char> borderline;    // shells whose test came within 1e-6 of a threshold
};

inline double reference_shell_energy(const GridFixture& F, int atom, int j, int n, int s) {
  const int natom = F.grid->natom;
  const int K = F.grid->nradial[atom];
  const double q = (j + 1.0) / (K + 1.0), a = F.grid->radial_scale[atom];
  const double r = -a * std::log1p(-q * q * q);
  const double dr = a / (K + 1.0) * 3.0 * q * q / (1.0 - q * q * q);
  double frame[9];
  grid_atom_orientation(frame, F.coords.data(), atom, natom, 0.0);
  std::vector<double> u(3 * n), v(n);
  grid_lebedev_points(u.data(), v.data(), n);
  const double t = std::log2(1.0 / F.grid->accuracy[s]);
  const double x = 0.748 * std::pow(t + 12.0, 0.71);
  const double cut = -std::log(F.grid->cutoff[s]);
  const double cx = -3.0 * std::cbrt(3.0 / (4.0 * std::numbers::pi));
  const double* A = F.coords.data() + 3 * atom;
  double e = 0.0;
  for (int k = 0; k < n; ++k) {
    double p[3];
    for (int c = 0; c < 3; ++c)
      p[c] = A[c] + r * (u[3 * k] * frame[c] + u[3 * k + 1] * frame[3 + c] + u[3 * k + 2] * frame[6 + c]);
    double rho = 0.0, umin = 1e300;
    std::vector<double> d2(natom), uu(natom);
    for (int b = 0; b < natom; ++b) {
      const double* B = F.coords.data() + 3 * b;
      d2[b] = (p[0] - B[0]) * (p[0] - B[0]) + (p[1] - B[1]) * (p[1] - B[1]) +
              (p[2] - B[2]) * (p[2] - B[2]);
      double amin = 1e300;
      for (std::size_t g = 0; g < F.atoms[b].density.size(); ++g) {
        const Gauss& G = F.atoms[b].density[g];
        amin = std::min(amin, G.exponent);
        if (G.exponent * d2[b] <= cut)
          rho += F.coef[F.basis->atom_first[b] + g] * std::exp(-G.exponent * d2[b]);
      }
      uu[b] = amin / (0.38 * t + 1.32) * d2[b];
      umin = std::min(umin, uu[b]);
    }
    double sum = 0.0, own = 0.0;
    for (int b = 0; b < natom; ++b) {
      const double w = std::exp(umin * umin - uu[b] * uu[b]) * std::pow(d2[b], -0.5 * x);
      sum += w;
      if (b == atom) own = w;
    }
    e += 4.0 * std::numbers::pi * v[k] * r * r * dr * (own / sum) * cx * std::pow(rho, 4.0 / 3.0);
  }
  return e;
}

// The level test of grid_construct restated over per-shell energies: a
// change within the accuracy settles slot 0 on the previous rule once the
// next level's change is within it too (at the last level at once).
inline ReferenceConstruction reference_construct(const GridFixture& F, int entry0, int entry1,
                                                 int fine) {
  const int s = fine ? 0 : 1;
  const grid_rec* g = F.grid;
  ReferenceConstruction R;
  std::vector<int> atom_of, shell_of;
  for (int a = 0; a < g->natom; ++a)
    for (int j = 0; j < g->nradial[a]; ++j) {
      atom_of.push_back(a);
      shell_of.push_back(j);
    }
  const std::size_t n = atom_of.size();
  R.slot0.assign(n, entry0);
  R.slot1.assign(n, entry1);
  R.borderline.assign(n, 0);
  std::vector<double> cur(n, 0.0);
  std::vector<char> pending(n, 0);
  for (int L = 0; L < 22; ++L) {
    bool kept = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (R.slot0[i] < 0) continue;
      const double prev = cur[i];
      cur[i] = reference_shell_energy(F, atom_of[i], shell_of[i], kLadderCount[L], s);
      const double dE = std::fabs(cur[i] - prev);
      for (double acc : {g->accuracy[1], g->accuracy[s]})
        if (std::fabs(dE - acc) < 1e-6 * acc) R.borderline[i] = 1;
      if (dE > g->accuracy[1]) {
        R.slot1[i] = kLadderCount[L];
        R.marker[1] = L;
      }
      if (dE > g->accuracy[s]) {
        R.slot0[i] = kLadderCount[L];
        R.marker[0] = L;
        pending[i] = 0;
        kept = true;
      } else if (pending[i] || L == 21) {
        R.slot0[i] = -kLadderCount[std::max(L - (pending[i] ? 2 : 1), 0)];
      } else {
        R.slot0[i] = kLadderCount[L];
        pending[i] = 1;
        kept = true;
      }
    }
    if (!kept) break;
  }
  for (int& c : R.slot0) c = std::abs(c);
  return R;
}

// Shell counts of slot s of a grid in walk order.
inline std::vector<int> shell_counts(const grid_rec* g, int s) {
  std::vector<int> out;
  for (int a = 0; a < g->natom; ++a)
    for (int j = 0; j < g->nradial[a]; ++j) out.push_back(g->shell_sizes[a][2 * j + s]);
  return out;
}

} // namespace talvero::test

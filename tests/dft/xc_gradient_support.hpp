// Systems of the XC nuclear-gradient tests: water (closed shell) and the
// hydroxyl radical (open shell, 5 alpha and 4 beta electrons) with the
// shipped cc-pVDZ orbital basis and its cc-pVDZ-JKFIT fit basis, density
// matrices of the core-Hamiltonian orbitals, their Coulomb-fitted
// coefficients, a reference density for the OLD and B4 partitions, free-atom
// orbitals for the orbital-basis OLD partition, and a small grid whose atom
// frames are held fixed while the atoms move. Energies are recomputed with
// the program's own energy routines; central differences of them are the
// references of the analytic derivatives.
#pragma once

#include "../scf/dft_iterations_test_support.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "finite_difference.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "xc_integration_support.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace talvero::xc_grad_test {

using Vec = std::vector<double>;
using test::StageAtom;

// Bohr; no symmetry element, so that no gradient component vanishes by
// symmetry.
inline const std::vector<StageAtom> kWater = {
    {8, 0.02, -0.03, 0.2217}, {1, 0.11, 1.4309, -0.8867}, {1, -0.07, -1.5109, -0.9167}};
inline const std::vector<StageAtom> kHydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.21, -0.13, 1.8325}};

inline std::int64_t packed(int n) { return static_cast<std::int64_t>(n) * (n + 1) / 2; }

// x = V^-1 d for packed symmetric positive definite V (Cholesky in long
// double).
inline Vec solve_packed(const Vec& V, const Vec& d) {
  const int m = static_cast<int>(d.size());
  std::vector<long double> L(static_cast<std::size_t>(m) * m, 0.0L);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      long double s = V[packed(i) + j];
      for (int k = 0; k < j; ++k) s -= L[i * m + k] * L[j * m + k];
      L[i * m + j] = i == j ? std::sqrt(s) : s / L[j * m + j];
    }
  std::vector<long double> y(m);
  for (int i = 0; i < m; ++i) {
    long double s = d[i];
    for (int k = 0; k < i; ++k) s -= L[i * m + k] * y[k];
    y[i] = s / L[i * m + i];
  }
  Vec x(m);
  for (int i = m - 1; i >= 0; --i) {
    long double s = y[i];
    for (int k = i + 1; k < m; ++k) s -= L[k * m + i] * x[k];
    x[i] = static_cast<double>(s / L[i * m + i]);
  }
  return x;
}

inline void broadcast(Vec& v) {
  int n = static_cast<int>(v.size());
  message(&n, 1, MSG_INT, 0, 'b');
  v.resize(n);
  grid_bcast_doubles(v.data(), n);
}

// Grid of nshell radial shells per atom (heavy atoms 4 more) of `count`
// points in both point sets, partition `type`, frames of the reference
// geometry.
inline grid_rec* make_grid(const molecule_rec* mol, int type, int nshell, int count) {
  const int natom = mol->natom;
  int total = 0;
  std::vector<int> nr(natom);
  for (int a = 0; a < natom; ++a) total += nr[a] = mol->z[a] > 2 ? nshell + 4 : nshell;
  grid_rec* g = mol_grid_alloc(natom, total);
  g->accuracy[0] = 1e-8;
  g->accuracy[1] = 1e-6;
  g->cutoff[0] = 1e-14;  // primitives dropped well below the differences' resolution
  g->cutoff[1] = 1e-10;
  g->type = type;
  for (int a = 0; a < natom; ++a) {
    g->nradial[a] = nr[a];
    g->radial_scale[a] = 5.0;
  }
  mol_grid_set_shell_pointers(g);
  g->npoints[0] = g->npoints[1] = 0;
  for (int a = 0; a < natom; ++a) {
    for (int j = 0; j < nr[a]; ++j) g->shell_sizes[a][2 * j] = g->shell_sizes[a][2 * j + 1] = count;
    g->max_points[2 * a] = g->max_points[2 * a + 1] = nr[a] * count;
    g->npoints[0] += nr[a] * count;
    g->npoints[1] += nr[a] * count;
    grid_atom_orientation(g->orientation + 9 * a, mol->coords, a, natom, 0.0);
  }
  return g;
}

// A molecule with its records and densities on every process.
struct System {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  basis_rec* fit = nullptr;
  grid_rec* grid = nullptr;
  int natom = 0, nbf = 0, nfit = 0, na = 0, nb = 0;
  Vec Da, Db;   // packed spin densities
  Vec ca, cb;   // their fitted coefficients
  Vec ref;      // reference density of the OLD and B4 partitions

  // Collective.
  System(const std::vector<StageAtom>& atoms, int alpha, int beta, int type, int nshell = 14,
         int count = 110)
      : na(alpha), nb(beta) {
    test::dft::prepare(atoms, "cc-pVDZ");
    mol = mol_load(1, rec::Molecule);
    basis = bas_load(1, rec::Basis, mol);
    fit = bas_load(1, rec::Basis2, mol);
    natom = mol->natom;
    nbf = basis->nf;
    nfit = fit->nf;
    grid = make_grid(mol, type, nshell, count);
    densities();
    fit_densities();
    ref = xc_test::coefficients(fit, 3);
    for (int k = 0; k < nfit; ++k)
      if (ref[k] < 0.0) ref[k] = 0.0;
    free_atom_orbitals();
  }
  ~System() { mem(mol, 0, -1); }
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  void densities() {
    Da.assign(packed(nbf), 0.0);
    Db.assign(packed(nbf), 0.0);
    if (run_state.master) {
      const Vec C = test::read_doubles(rec::Ca, static_cast<std::int64_t>(nbf) * nbf);
      for (int i = 0; i < nbf; ++i)
        for (int j = 0; j <= i; ++j) {
          double a = 0.0, b = 0.0;
          for (int k = 0; k < na; ++k) {
            const double t = C[i + nbf * k] * C[j + nbf * k];
            a += t;
            if (k < nb) b += t;
          }
          Da[packed(i) + j] = a;
          Db[packed(i) + j] = b;
        }
    }
    broadcast(Da);
    broadcast(Db);
  }

  void fit_densities() {
    const bool master = run_state.master != 0;
    Vec D(2 * Da.size()), d(2 * static_cast<std::size_t>(nfit)), V(packed(nfit));
    std::copy(Da.begin(), Da.end(), D.begin());
    std::copy(Db.begin(), Db.end(), D.begin() + Da.size());
    int2e_coulomb_fit_rhs(master ? D.data() : nullptr, master ? d.data() : nullptr, basis, fit, 2,
                          0.0, 1e-14);
    int2e_aux_coulomb_metric(master ? V.data() : nullptr, fit, 0, 0.0);
    if (master) {
      ca = solve_packed(V, Vec(d.begin(), d.begin() + nfit));
      cb = solve_packed(V, Vec(d.begin() + nfit, d.end()));
    }
    broadcast(ca);
    broadcast(cb);
  }

  // Orbital k of an atom is its basis function k; occupations on the first
  // functions of each atom's set (1s, 2s and the first p shell of oxygen;
  // 1s of hydrogen).
  void free_atom_orbitals() {
    for (int a = 0; a < natom; ++a) {
      shell_set_rec* set = basis->sets[a];
      const int d = set->nf;
      for (int i = 0; i < d * d; ++i) set->work[i] = 0.0;
      for (int i = 0; i < d; ++i) {
        set->work[i * d + i] = 1.0;
        set->work_v2[i] = 0.0;
      }
      if (mol->z[a] > 2) {
        set->work_v2[0] = 2.0;
        set->work_v2[1] = 2.0;
        for (int i = 3; i < 6 && i < d; ++i) set->work_v2[i] = 4.0 / 3.0;
      } else {
        set->work_v2[0] = 1.0;
      }
    }
  }
};

// Exchange-correlation energy of the fitted densities (program routines:
// grid_xc_weights and grid_xc_energy_potential over point set 0).
inline double fitted_energy(System& S, const functional_rec& f, const Vec& ca, const Vec& cb,
                            int closed) {
  const bool master = run_state.master != 0;
  Vec W(master ? S.grid->npoints[0] : 1), va(S.nfit), vb(S.nfit);
  grid_xc_weights(S.mol, S.fit, S.grid, master ? W.data() : nullptr, nullptr, S.ref.data(), 1);
  double ex = 0.0, ec = 0.0;
  grid_xc_energy_potential(S.mol, S.fit, S.grid, master ? W.data() : nullptr, ca.data(),
                           cb.data(), va.data(), vb.data(), &ex, &ec, f, 1, closed, 1);
  double e = ex + ec;
  message(&e, 1, MSG_DOUBLE, 0, 'b');
  return e;
}

// The same for density matrices (grid_build_points and
// grid_xc_energy_matrices).
inline double orbital_energy(System& S, const functional_rec& f, int closed) {
  const bool master = run_state.master != 0;
  Vec W(master ? S.grid->npoints[0] : 1), Fa(S.Da.size()), Fb(S.Da.size());
  grid_build_points(master ? W.data() : nullptr, nullptr, nullptr, S.basis, S.grid, 1);
  double ex = 0.0, ec = 0.0;
  grid_xc_energy_matrices(&ex, &ec, Fa.data(), Fb.data(), S.Da.data(), S.Db.data(), S.basis,
                          S.grid, master ? W.data() : nullptr, &f, closed, 1);
  double e = ex + ec;
  message(&e, 1, MSG_DOUBLE, 0, 'b');
  return e;
}

// Derivative of value() with respect to coordinate x of the molecule (the
// basis functions, grid points and weights move with the atom; the grid
// frames do not): central differences with steps h, h/2 and h/4, Richardson
// extrapolated twice (error of order h^6). The tight fit functions
// (exponents above 1000) vary on a scale of 0.03 bohr, which points of other
// atoms' shells pass through, and the energies carry rounding of about
// 1e-13: steps of 8e-5 to 2e-5 bohr keep both errors near 1e-9.
template <class F>
auto coordinate_derivative(System& S, int x, F&& value, double h = 8e-5) {
  double& R = S.mol->coords[x];
  const double keep = R;
  auto at = [&](double t) {
    R = keep + t;
    return value();
  };
  auto d1 = at(h), d2 = at(0.5 * h), d3 = at(0.25 * h);
  auto m1 = at(-h), m2 = at(-0.5 * h), m3 = at(-0.25 * h);
  R = keep;
  auto rich = [&](double p1, double q1, double p2, double q2, double p3, double q3) {
    const double a = (p1 - q1) / (2 * h), b = (p2 - q2) / h, c = (p3 - q3) / (0.5 * h);
    return (64.0 * c - 20.0 * b + a) / 45.0;
  };
  using T = decltype(d1);
  T d = d1;
  if constexpr (std::is_same_v<T, double>) {
    d = rich(d1, m1, d2, m2, d3, m3);
  } else {
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = rich(d1[k], m1[k], d2[k], m2[k], d3[k], m3[k]);
  }
  return d;
}

// The grid's atom frames of the given coordinates (those of the molecule
// when null).
inline void orient_frames(System& S, const double* coords = nullptr) {
  for (int a = 0; a < S.natom; ++a)
    grid_atom_orientation(S.grid->orientation + 9 * a, coords ? coords : S.mol->coords, a,
                          S.natom, 0.0);
}

// The gradient of energy() over all 3 natom coordinates.
inline Vec numeric_gradient(System& S, const std::function<double()>& energy, double h = 8e-5) {
  Vec g(3 * S.natom);
  for (int x = 0; x < 3 * S.natom; ++x) g[x] = coordinate_derivative(S, x, energy, h);
  return g;
}

} // namespace talvero::xc_grad_test

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_gradient_points.hpp"
#include "dft/grids/atomic_partition.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

namespace talvero::xc_grad_test {

// The fitted gradient point by point as the step list of the loop states
// it, on this process alone over every point: per-point basis values,
// partition weight and derivatives, grid_fitted_density_d1 per spin,
// the functional, grid_chain_rule_d1_spin, the fills and the scatter.
inline Vec fitted_gradient_by_points(System& S, const functional_rec& f, const Vec& ca,
                                     const Vec& cb, int closed) {
  const int natom = S.natom, grad = f.xc_type > 0 ? 1 : 0, m = grad ? 10 : 4;
  const grid_rec* g = S.grid;
  Vec G(3 * natom, 0.0), chi(static_cast<std::size_t>(m) * S.nfit), exps(natom);
  std::vector<int> idx(S.nfit), off(natom + 1);
  Vec W(3 * natom), Q(3 * natom), Ra(24 * natom), Rb(24 * natom);
  bfg_shell_cutoff_radii(S.fit, g->cutoff[0]);
  double power = 0.0;
  bfg_shell_min_exponents(exps.data(), S.fit);
  grid_partition_exponents(g->accuracy[0], exps.data(), exps.data(), &power, natom);
  grid_walk_rec walk;
  grid_walk_start(&walk, g, S.mol->coords, S.fit->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k) {
      const double* p = walk.xyz + 3 * k;
      const int K = walk.nnear, o = walk.own;
      const int n = grad ? bfg_basis_values_d2(S.fit, p, walk.near, chi.data(), idx.data(),
                                               off.data())
                         : bfg_basis_values_d1(S.fit, p, walk.near, chi.data(), idx.data(),
                                               off.data());
      (void)n;
      double w = walk.w[k];
      if (g->type < 0)
        bfg_partition_weight_grad(&w, W.data(), nullptr, exps.data(), p, walk.coords, power,
                                  walk.near, o, K, 1);
      else
        bfg_partition_weight_hess(&w, W.data(), nullptr, S.ref.data(), chi.data(), idx.data(),
                                  off.data(), o, m, K, 1);
      grid_grad_translational_fill(W.data(), 1, o, K);
      double ra[4], rb[4], ex, ec, va[4], vb[4];
      grid_fitted_density_d1(ra, Ra.data(), ca.data(), chi.data(), idx.data(), off.data(), m, K,
                             grad);
      const double* B = Ra.data();
      if (closed) {
        for (int q = 0; q < 4; ++q) rb[q] = ra[q];
      } else {
        grid_fitted_density_d1(rb, Rb.data(), cb.data(), chi.data(), idx.data(), off.data(), m,
                               K, grad);
        B = Rb.data();
      }
      xc_functional_eval(&ex, &ec, va, vb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, ra, rb, &f, 1);
      grid_chain_rule_d1_spin(Q.data(), Ra.data(), B, va, vb, 3 * K, grad);
      grid_grad_translational_fill(Q.data(), 1, o, K);
      grid_grad_product_scatter(G.data(), walk.near, W.data(), Q.data(), K, w, ex + ec);
    }
  grid_walk_end(&walk);
  return G;
}

} // namespace talvero::xc_grad_test

namespace talvero::xc_grad_test {

// Fixed numbers per point of point set 0 (global walk index): a smooth
// stand-in for the energy density that does not move with the atoms.
inline Vec point_values(const System& S) {
  Vec e(S.grid->npoints[0]);
  for (std::size_t g = 0; g < e.size(); ++g) e[g] = -0.3 + 0.2 * std::sin(0.37 * g);
  return e;
}

// sum over the points of e[g] times the fitted-loop weights of
// grid_xc_weights at the current geometry.
inline double weighted_sum(System& S, const Vec& e) {
  const bool master = run_state.master != 0;
  Vec W(master ? S.grid->npoints[0] : 1);
  grid_xc_weights(S.mol, S.fit, S.grid, master ? W.data() : nullptr, nullptr, S.ref.data(), 1);
  double s = 0.0;
  if (master)
    for (std::size_t g = 0; g < e.size(); ++g) s += e[g] * W[g];
  message(&s, 1, MSG_DOUBLE, 0, 'b');
  return s;
}

// The weight term of the fitted gradient alone: sum over the points of
// e[g] times the derivative of the point's weight, the point moving with
// its owner (partition derivatives over the near atoms, the owner's entries
// by translational invariance).
inline Vec weight_term(System& S, const Vec& e) {
  const int natom = S.natom;
  const grid_rec* g = S.grid;
  Vec G(3 * natom, 0.0), chi(4 * static_cast<std::size_t>(S.nfit)), exps(natom), W(3 * natom),
      none(3 * natom, 0.0);
  std::vector<int> idx(S.nfit), off(natom + 1);
  bfg_shell_cutoff_radii(S.fit, g->cutoff[0]);
  double power = 0.0;
  bfg_shell_min_exponents(exps.data(), S.fit);
  grid_partition_exponents(g->accuracy[0], exps.data(), exps.data(), &power, natom);
  grid_walk_rec walk;
  grid_walk_start(&walk, g, S.mol->coords, S.fit->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k) {
      const double* p = walk.xyz + 3 * k;
      double w = walk.w[k];
      if (g->type < 0) {
        bfg_partition_weight_grad(&w, W.data(), nullptr, exps.data(), p, walk.coords, power,
                                  walk.near, walk.own, walk.nnear, 1);
      } else {
        bfg_basis_values_d1(S.fit, p, walk.near, chi.data(), idx.data(), off.data());
        bfg_partition_weight_hess(&w, W.data(), nullptr, S.ref.data(), chi.data(), idx.data(),
                                  off.data(), walk.own, 4, walk.nnear, 1);
      }
      grid_grad_translational_fill(W.data(), 1, walk.own, walk.nnear);
      grid_grad_product_scatter(G.data(), walk.near, W.data(), none.data(), walk.nnear, 0.0,
                                e[walk.offset + k]);
    }
  grid_walk_end(&walk);
  return G;
}

} // namespace talvero::xc_grad_test

namespace talvero::xc_grad_test {

// sum over the points of W e(rho_0, ..., rho_n-1): W the weights of
// grid_xc_weights over point set 0, rho_v the density blocks (rho and
// gradient) of the coefficient vectors at the point. One process.
inline double point_energy(System& S, const std::vector<const double*>& vectors,
                           const std::function<double(const double* const*)>& e) {
  Vec W(S.grid->npoints[0]);
  grid_xc_weights(S.mol, S.fit, S.grid, W.data(), nullptr, S.ref.data(), 1);
  bfg_shell_cutoff_radii(S.fit, S.grid->cutoff[0]);
  const int nv = static_cast<int>(vectors.size());
  Vec chi(4 * static_cast<std::size_t>(S.nfit)), rho(4 * nv);
  std::vector<int> idx(S.nfit), off(S.natom + 1);
  std::vector<const double*> r(nv);
  for (int v = 0; v < nv; ++v) r[v] = rho.data() + 4 * v;
  long double sum = 0.0L;
  grid_walk_rec walk;
  grid_walk_start(&walk, S.grid, S.mol->coords, S.fit->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k) {
      const int n = bfg_basis_values_d1(S.fit, walk.xyz + 3 * k, walk.near, chi.data(),
                                        idx.data(), off.data());
      for (int v = 0; v < nv; ++v)
        grid_fit_density_point(rho.data() + 4 * v, vectors[v], chi.data(), idx.data(), 4, n, 1);
      sum += W[walk.offset + k] * e(r.data());
    }
  grid_walk_end(&walk);
  return static_cast<double>(sum);
}

} // namespace talvero::xc_grad_test

namespace talvero::xc_grad_test {

// The XC potential matrices of the density matrices, alpha then beta
// (grid_build_points and grid_xc_energy_matrices; closed: alpha only).
inline Vec potential_matrices(System& S, const functional_rec& f, int closed) {
  const bool master = run_state.master != 0;
  const std::size_t np = S.Da.size();
  Vec W(master ? S.grid->npoints[0] : 1), F(closed ? np : 2 * np, 0.0);
  grid_build_points(master ? W.data() : nullptr, nullptr, nullptr, S.basis, S.grid, 1);
  double ex = 0.0, ec = 0.0;
  grid_xc_energy_matrices(&ex, &ec, F.data(), closed ? nullptr : F.data() + np, S.Da.data(),
                          S.Db.data(), S.basis, S.grid, master ? W.data() : nullptr, &f, closed,
                          1);
  grid_bcast_doubles(F.data(), static_cast<std::int64_t>(F.size()));
  return F;
}

} // namespace talvero::xc_grad_test

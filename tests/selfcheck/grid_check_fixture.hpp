// Records of the grid developer checks: "Molecule", "Basis" (one
// normalised s shell per atom), "Grid" with its partition weights in
// "grid_W", the fit basis "Basis2" (s, s, p per atom), and slow references:
// the double quadrature sum_k sum_l w_k w_l K(r_kl) chi_P(r_k) chi_Q(r_l)
// from plain basis values, and closed forms over s fit functions of the
// two-centre matrices of 1/(r^2 + h)^n by its Laplace transform.
#pragma once

#include "../scf/xc_for_densities_support.hpp"
#include "basis_values_reference.hpp"
#include "dft/grids/grid_weights.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace talvero::test::grid_checks {

using i64 = std::int64_t;
using Vec = std::vector<double>;
using xc_test::Shell;

inline i64 tri(i64 n) { return n * (n + 1) / 2; }

// Two atoms 1.4 bohr apart (off the axes), nshell radial shells of count
// points each; fit sets per atom (the orbital shell exponent alpha).
inline void store_pair(int nshell, int count, const std::vector<Shell>& fit_set,
                       double alpha = 0.8) {
  const Vec xyz = {0.1, -0.2, 0.65, -0.05, 0.1, -0.72};
  xc_density_test::store_system(xyz, {{{0, {{alpha, 1.0}}}}}, nshell, count, 1.0);
  void* mark = mem(nullptr, 8, 1);
  molecule_rec* mol = mol_load(1, rec::Molecule);
  shell_set_rec* set = xc_test::make_set(fit_set);
  const shell_set_rec* sets[1] = {set};
  const int index[2] = {0, 0};
  basis_rec* fit = bas_build(2, index, sets, mol->coords);
  if (run_state.master) bas_store(rec::Basis2, fit);
  basis_rec* orb = bas_load(1, rec::Basis, mol);
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  const int G = grid->npoints[0];
  Vec W(static_cast<std::size_t>(G));
  grid_build_points(W.data(), nullptr, nullptr, orb, grid, 1);
  if (run_state.master) rec_write_as(rec::grid_W, W.data(), G);
  mem(mark, 0, -1);
}

// The fit set of the grid tests: two s shells and a p shell.
inline std::vector<Shell> fit_set() {
  return {{0, {{2.4, 0.7}, {1.2, 0.5}}}, {0, {{0.8, 1.0}}}, {1, {{1.1, 1.0}}}};
}

// sum over all point pairs of w_k w_l K(|r_k - r_l|^2) chi_P(r_k)
// chi_Q(r_l), packed.
inline Vec quadrature_reference(const basis_rec* fit, const Vec& xyz, const Vec& w,
                                const std::function<double(double)>& K) {
  const int N = fit->nf, G = static_cast<int>(w.size());
  std::vector<Vec> chi(static_cast<std::size_t>(G));
  for (int k = 0; k < G; ++k) chi[k] = plain_basis_values(fit, xyz.data() + 3 * k);
  Vec M(tri(N), 0.0);
  for (int k = 0; k < G; ++k)
    for (int l = 0; l < G; ++l) {
      double s = 0.0;
      for (int c = 0; c < 3; ++c) s += (xyz[3 * k + c] - xyz[3 * l + c]) * (xyz[3 * k + c] - xyz[3 * l + c]);
      const double B = w[k] * w[l] * K(s);
      for (int P = 0; P < N; ++P)
        for (int Q = 0; Q <= P; ++Q) M[tri(P) + Q] += B * chi[k][P] * chi[l][Q];
    }
  return M;
}

// An s fit function as primitives: exponents and coefficients times the
// constant angular factor, and its centre.
struct SFunction {
  std::vector<double> a, c;
  const double* R = nullptr;
};

// The s functions of the basis (function number, primitives).
inline std::vector<std::pair<int, SFunction>> s_functions(const basis_rec* fit) {
  std::vector<std::pair<int, SFunction>> out;
  for (int at = 0; at < fit->natom; ++at) {
    const shell_set_rec* set = fit->sets[at];
    const double* A = fit->coords + 3 * at;
    // The angular factor of an s function: its value at its centre over
    // the sum of its radial coefficients.
    const Vec v = plain_atom_values(fit, at, A);
    int f = 0;
    for (int s = 0; s < set->ns; ++s) {
      const int L = set->shell_l[s];
      if (L == 0) {
        SFunction g;
        g.R = A;
        double sum = 0.0;
        for (int j = 0; j < set->ne; ++j) sum += set->c1[j * set->ns + s];
        const double y = v[f] / sum;
        for (int j = 0; j < set->ne; ++j)
          if (set->c1[j * set->ns + s] != 0.0) {
            g.a.push_back(set->exponent[j]);
            g.c.push_back(y * set->c1[j * set->ns + s]);
          }
        out.emplace_back(fit->atom_first[at] + f, g);
      }
      f += 2 * L + 1;
    }
  }
  return out;
}

// (f | (r^2 + h)^-n | g) over s functions: with (r^2 + h)^-n = 1/(n-1)!
// int_0^inf u^(n-1) e^(-u h) e^(-u r^2) du, each primitive pair gives
// (pi^2/(a b))^(3/2) (rho/(rho + u))^(3/2) exp(-rho u R^2/(rho + u)),
// rho = a b/(a + b); composite Simpson over u in [0, 60/h].
inline double s_inverse_power(const SFunction& f, const SFunction& g, int n, double h) {
  const double pi = std::numbers::pi;
  double R2 = 0.0;
  for (int c = 0; c < 3; ++c) R2 += (f.R[c] - g.R[c]) * (f.R[c] - g.R[c]);
  const int steps = 4000;
  const double top = 60.0 / h, du = top / steps;
  double fact = 1.0;
  for (int k = 2; k < n; ++k) fact *= k;
  long double sum = 0.0L;
  for (std::size_t p = 0; p < f.a.size(); ++p)
    for (std::size_t q = 0; q < g.a.size(); ++q) {
      const double a = f.a[p], b = g.a[q], rho = a * b / (a + b);
      const double pre = f.c[p] * g.c[q] * std::pow(pi * pi / (a * b), 1.5);
      long double part = 0.0L;
      for (int i = 0; i <= steps; ++i) {
        const double u = i * du;
        const double wgt = (i == 0 || i == steps) ? 1.0 : (i % 2 ? 4.0 : 2.0);
        const double t = rho / (rho + u);
        part += wgt * std::pow(u, n - 1) * std::exp(-u * h) * t * std::sqrt(t) *
                std::exp(-u * t * R2);
      }
      sum += pre * part * du / 3.0;
    }
  return static_cast<double>(sum) / fact;
}

} // namespace talvero::test::grid_checks

// One-electron model solution.
#include "models/qm_model/qm_one_electron.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace talvero {

namespace {

// G += s * sum over columns k in [k0, k1) of c_k c_k^T (packed).
void add_outer(double* g, const double* c, int nb, int k0, int k1, double s) {
  // Row i of the packed triangle starts at i(i+1)/2. An empty range, k0 = k1, adds nothing.
  for (int k = k0; k < k1; ++k) {
    const double* v = c + static_cast<std::size_t>(k) * nb;
    for (int i = 0; i < nb; ++i) {
      const double si = s * v[i];
      double* row = g + static_cast<std::size_t>(i) * (i + 1) / 2;
      for (int j = 0; j <= i; ++j) row[j] += si * v[j];
    }
  }
}

// Diagonalises G (destroyed) into columns of c and ascending energies e.
void solve(double* g, double* c, double* e, int nb) { eig_jacobi(g, c, e, nb, 0); }

} // namespace

// The energy is added to, so the caller sets its initial value; both densities are cleared here.
// Start orbitals are read before the solve writes the orbitals of that spin, an order that matters
// if both name one buffer.
void qm_one_electron_solution(const qm_one_electron_args& a) {
  const int nb = a.nb;
  const std::size_t np = static_cast<std::size_t>(nb) * (nb + 1) / 2;
  const std::size_t nn = static_cast<std::size_t>(nb) * nb;
  MemDoubles work(static_cast<std::int64_t>(np));
  double* g = work.data();
  std::fill(a.density, a.density + np, 0.0);
  std::fill(a.spin_density, a.spin_density + np, 0.0);
  if (a.closed) {
    // With na = 5 and nb_electrons = 4, m is 4 and d is 1: orbitals 0 to 3 enter the density with
    // weight 2 and orbital 4 with weight 1, and the two energy sums below count orbital 4 once.
    const int m = std::min(a.na, a.nb_electrons), d = std::abs(a.na - a.nb_electrons);
    std::memcpy(g, a.core, np * sizeof(double));
    if (a.start) {
      // Empty start orbitals are raised by two shifts and singly occupied ones by one, so that
      // equal levels of the core matrix come out in the start's order of filling.
      add_outer(g, a.start, nb, m + d, nb, 2 * a.shift);
      add_outer(g, a.start, nb, m, m + d, a.shift);
    }
    solve(g, a.orbitals, a.orbital_energies, nb);
    for (int k = 0; k < a.na; ++k) *a.energy += a.orbital_energies[k];
    for (int k = 0; k < a.nb_electrons; ++k) *a.energy += a.orbital_energies[k];
    add_outer(a.density, a.orbitals, nb, 0, m, 2.0);
    add_outer(a.density, a.orbitals, nb, m, m + d, 1.0);
    add_outer(a.spin_density, a.orbitals, nb, m, m + d, 1.0);
    return;
  }
  const int occ[2] = {a.na, a.nb_electrons};
  // The core is copied again for the second spin because the solve destroys g.
  for (int s = 0; s < 2; ++s) {
    double* c = a.orbitals + s * nn;
    double* e = a.orbital_energies + static_cast<std::size_t>(s) * nb;
    std::memcpy(g, a.core, np * sizeof(double));
    if (a.start) add_outer(g, a.start + s * nn, nb, occ[s], nb, a.shift);
    solve(g, c, e, nb);
    for (int k = 0; k < occ[s]; ++k) *a.energy += e[k];
    add_outer(a.density, c, nb, 0, occ[s], 1.0);
    add_outer(a.spin_density, c, nb, 0, occ[s], s == 0 ? 1.0 : -1.0);
  }
}

} // namespace talvero

// Slow reference for basis functions at a point: for every shell of an
// atom the plain contraction of its primitives times the solid harmonics,
// with no screening.
#pragma once

#include "dft/basis_values/solid_harmonics.hpp"
#include "molecule/basis_record.hpp"

#include <cmath>
#include <vector>

namespace talvero::test {

// Values at p of the functions of atom a, in the basis's function order.
inline std::vector<double> plain_atom_values(const basis_rec* basis, int a, const double* p) {
  const shell_set_rec* set = basis->sets[a];
  const double* A = basis->coords + 3 * a;
  std::vector<double> harm(100), work(220), out;
  for (int k = 0; k < 3; ++k) work[1 + k] = p[k] - A[k];
  const double r2 = work[1] * work[1] + work[2] * work[2] + work[3] * work[3];
  bfg_solid_harmonics(harm.data(), work.data(), 9);
  for (int s = 0; s < set->ns; ++s) {
    double R = 0.0;
    for (int j = 0; j < set->ne; ++j) R += set->c1[j * set->ns + s] * std::exp(-set->exponent[j] * r2);
    const int L = set->shell_l[s];
    for (int i = 0; i <= 2 * L; ++i) out.push_back(R * harm[L * L + i]);
  }
  return out;
}

// The same for every function of the basis.
inline std::vector<double> plain_basis_values(const basis_rec* basis, const double* p) {
  std::vector<double> chi(basis->nf, 0.0);
  for (int a = 0; a < basis->natom; ++a) {
    const std::vector<double> v = plain_atom_values(basis, a, p);
    for (std::size_t i = 0; i < v.size(); ++i) chi[basis->atom_first[a] + i] = v[i];
  }
  return chi;
}

} // namespace talvero::test

/*
 * Builds a packed one-electron matrix set pair by set pair, and contracts the derivatives of the
 * same blocks with a fixed density to give a gradient on the atoms. Both routines visit set pairs
 * i <= j and share one rule for which atoms' potentials enter a block, so the gradient belongs to
 * the matrix only when the flags and x agree. Blocks are dense with the function of set i fastest,
 * while H and D are packed triangles.
 */
#include "models/nddo_gaussian/core_hamiltonian.hpp"

#include "models/nddo_gaussian/gauss_one_electron.hpp"
#include "models/nddo_gaussian/gauss_potential.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {
namespace {

using i64 = std::int64_t;

// The atoms whose potentials enter the block of atoms a and b.
bool takes_potential(int k, int a, int b, int all_centres) {
  // With all_centres 0 and three atoms, the block of atoms 0 and 1 takes potentials 0 and 1 and
  // skips 2.
  return all_centres != 0 || a == b || k == a || k == b;
}

} // namespace

void nddo_core_hamiltonian(double* H, const double* coords, const nddo_atom_type_rec* const* atoms,
                           int all_centres, int n, int with_v, double x) {
  const nddo_gauss_layout g(atoms, n, with_v != 0);
  std::fill(H, H + i64{g.total} * (g.total + 1) / 2, 0.0);
  for (int j = 0; j < g.H; ++j)
    for (int i = 0; i <= j; ++i) {
      const int ni = g.size(i), nj = g.size(j);
      if (ni == 0 || nj == 0) continue;
      const i64 size = static_cast<i64>(ni) * nj;
      const int a = g.atom(i), b = g.atom(j);
      const double *Ra = coords + 3 * a, *Rb = coords + 3 * b;
      MemDoubles block(size), part(size);
      nddo_gauss_kinetic_pair_block(block.data(), Ra, Rb, atoms[a], atoms[b], g.set(i), g.set(j),
                                    0);
      for (int k = 0; k < n; ++k) {
        if (!takes_potential(k, a, b, all_centres)) continue;
        nddo_threecentre_potential_block(part.data(), Ra, Rb, coords + 3 * k, atoms[a], atoms[b], x,
                                         atoms[k], g.set(i), g.set(j), 0);
        for (i64 q = 0; q < size; ++q) block[q] += part[q];
      }
      for (int c = 0; c < nj; ++c)
        for (int r = 0; r < ni; ++r) {
          const int p = g.start[j] + c, q = g.start[i] + r;
          // A set paired with itself gives a full square block; the upper half is skipped because
          // the packed triangle holds q <= p.
          if (q > p) continue;
          H[nddo_gauss_packed(p, q)] = block[static_cast<i64>(c) * ni + r];
        }
    }
}

void nddo_core_hamiltonian_gradient(double x, const double* D, double* grad, const double* coords,
                                    const nddo_atom_type_rec* const* atoms, int all_centres,
                                    int n, int with_v) {
  const nddo_gauss_layout g(atoms, n, with_v != 0);
  for (int j = 0; j < g.H; ++j)
    for (int i = 0; i <= j; ++i) {
      const int ni = g.size(i), nj = g.size(j);
      if (ni == 0 || nj == 0) continue;
      const i64 size = static_cast<i64>(ni) * nj;
      const int a = g.atom(i), b = g.atom(j);
      const double *Ra = coords + 3 * a, *Rb = coords + 3 * b;
      MemDoubles Dab(size), terms(6 * size);
      // Pairs i < j stand for both D_pq and D_qp, hence the factor 2. For i == j the loops below
      // run over the full square, which already contains both.
      const double f = i != j ? 2.0 : 1.0;
      for (int c = 0; c < nj; ++c)
        for (int r = 0; r < ni; ++r)
          Dab[static_cast<i64>(c) * ni + r] = f * D[nddo_gauss_packed(g.start[j] + c, g.start[i] + r)];
      auto dot = [&](const double* t) {
        double v = 0.0;
        for (i64 q = 0; q < size; ++q) v += Dab[q] * t[q];
        return v;
      };
      // Kinetic integrals depend on Ra - Rb alone, so b gets minus the derivative of a. On one
      // centre, including the o and v sets of one atom, there is no contribution.
      if (a != b) {
        nddo_gauss_kinetic_pair_block(terms.data(), Ra, Rb, atoms[a], atoms[b], g.set(i), g.set(j),
                                      1);
        for (int c = 0; c < 3; ++c) {
          const double v = dot(terms.data() + c * size);
          grad[3 * a + c] += v;
          grad[3 * b + c] -= v;
        }
      }
      for (int k = 0; k < n; ++k) {
        if (!takes_potential(k, a, b, all_centres) || (k == a && k == b)) continue;
        nddo_threecentre_potential_block(terms.data(), Ra, Rb, coords + 3 * k, atoms[a], atoms[b],
                                         x, atoms[k], g.set(i), g.set(j), 1);
        for (int c = 0; c < 3; ++c) {
          const double gA = dot(terms.data() + c * size), gB = dot(terms.data() + (3 + c) * size);
          grad[3 * a + c] += gA;
          grad[3 * b + c] += gB;
          // Moving all three centres together changes nothing, so k takes minus the sum. If k ==
          // a, atom a nets gA - (gA + gB) = -gB.
          grad[3 * k + c] -= gA + gB;
        }
      }
    }
}

} // namespace talvero

/*
 * Computes energies and nuclear gradients of a set of atoms from two parts: point charges nval at
 * the nuclei, and spherical atomic densities interacting through two-electron integrals. The
 * charge routines overwrite their outputs, while the density routines subtract from what the
 * output already holds, so the charge part must run first when both share an output. Both
 * gradients visit a pair once, lower index first, and give the second atom the opposite of the
 * first one's derivative.
 */
#include "models/nddo_gaussian/core_energy.hpp"

#include "models/nddo/atom_setup.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

// A null field leaves out the field term. Atoms must not coincide, since each pair divides by its
// distance.
void nddo_core_repulsion_energy(double* E, const double* coords, const double* field,
                                const nddo_atom_type_rec* const* atoms, int n) {
  double e = 0.0;
  for (int i = 0; i < n; ++i) e += atoms[i]->E0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double* a = coords + 3 * i;
      const double* b = coords + 3 * j;
      const double r2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                        (a[2] - b[2]) * (a[2] - b[2]);
      e += static_cast<double>(atoms[i]->nval * atoms[j]->nval) / std::sqrt(r2);
    }
  if (field)
    for (int i = 0; i < n; ++i) {
      const double* r = coords + 3 * i;
      e += (field[0] * r[0] + field[1] * r[1] + field[2] * r[2]) * atoms[i]->nval;
    }
  *E = e;
}

// Writes one value to out for gradient 0, otherwise three: the derivative by posA. For charges 4
// and 1 with d = (2, 0, 0) the energy is 4/2 = 2, f is -4/8 = -0.5 and out becomes (-1, 0, 0).
double nddo_point_charge_coulomb(double* out, const double* posA, const double* posB,
                                 const nddo_atom_type_rec* atomA, const nddo_atom_type_rec* atomB,
                                 int gradient) {
  const double d[3] = {posA[0] - posB[0], posA[1] - posB[1], posA[2] - posB[2]};
  const double R = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double zz = static_cast<double>(atomA->nval * atomB->nval);
  if (gradient == 0) {
    out[0] = zz / R;
  } else {
    const double f = -zz / (R * R * R);
    for (int c = 0; c < 3; ++c) out[c] = f * d[c];
  }
  return R;
}

// The moments hold x, y, z, then xx, yy, zz, then xy, xz, yz, weighted by nval; the first three
// dotted with a field give the energy's field term. They are filled even for n = 0, when gradient
// is left untouched.
void nddo_core_repulsion_gradient(double* gradient, double* moments, const double* coords,
                                  const nddo_atom_type_rec* const* atoms, int n) {
  if (moments) {
    std::fill(moments, moments + 9, 0.0);
    for (int i = 0; i < n; ++i) {
      const double z = atoms[i]->nval;
      const double* r = coords + 3 * i;
      for (int c = 0; c < 3; ++c) {
        moments[c] += z * r[c];
        moments[3 + c] += z * r[c] * r[c];
      }
      moments[6] += z * r[0] * r[1];
      moments[7] += z * r[0] * r[2];
      moments[8] += z * r[1] * r[2];
    }
  }
  if (n <= 0) return;
  std::fill(gradient, gradient + 3 * static_cast<std::size_t>(n), 0.0);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double G[3];
      nddo_point_charge_coulomb(G, coords + 3 * j, coords + 3 * i, atoms[j], atoms[i], 1);
      for (int c = 0; c < 3; ++c) {
        gradient[3 * j + c] += G[c];
        gradient[3 * i + c] -= G[c];
      }
    }
}

void nddo_atom_pair_density_energy(double* out, const double* posA, const double* posB,
                                   const nddo_atom_type_rec* atomA,
                                   const nddo_atom_type_rec* atomB, int gradient, double x) {
  const int nA = atomA->no, nB = atomB->no;
  std::vector<double> occA(static_cast<std::size_t>(nA), 0.0), occB(static_cast<std::size_t>(nB), 0.0);
  nddo_spherical_occupations(occA.data(), &atomA, 1);
  nddo_spherical_occupations(occB.data(), &atomB, 1);
  const std::int64_t size = static_cast<std::int64_t>(nA) * nA * nB * nB;
  // The derivative call needs room for 12 slices, though only the first three are summed below.
  const int nslice = gradient ? 12 : 1;
  MemDoubles J(nslice * size);
  nddo_gauss_eri_args a;
  a.pos[0] = posA;
  a.pos[1] = posA;
  a.pos[2] = posB;
  a.pos[3] = posB;
  a.atom[0] = atomA;
  a.atom[1] = atomA;
  a.atom[2] = atomB;
  a.atom[3] = atomB;
  a.deriv = gradient;
  a.same_ab = 1;
  a.same_cd = 1;
  nddo_gauss_eri_block(J.data(), a);
  const bool exchange = x != 0.0;
  MemDoubles K(exchange ? nslice * size : 1);
  if (exchange) {
    nddo_gauss_eri_args b;
    b.pos[0] = posA;
    b.pos[1] = posB;
    b.pos[2] = posA;
    b.pos[3] = posB;
    b.atom[0] = atomA;
    b.atom[1] = atomB;
    b.atom[2] = atomA;
    b.atom[3] = atomB;
    b.deriv = gradient;
    b.same_ac = 1;
    b.same_bd = 1;
    nddo_gauss_eri_block(K.data(), b);
  }
  // (mu mu|kk) at mu + nA (mu + nA (k + nB k)); (mu k|mu k) at mu + nA (k +
  // nB (mu + nA k)).
  auto sum = [&](int slice) {
    double e = 0.0;
    for (int k = 0; k < nB; ++k)
      for (int m = 0; m < nA; ++m) {
        const double w = occA[m] * occB[k];
        if (w == 0.0) continue;
        // With nA = nB = 4, m = 1 and k = 2, the Coulomb element is at 165 and the exchange
        // element at 153 within the slice.
        double t = J[slice * size + m + static_cast<std::int64_t>(nA) * (m + nA * (k + static_cast<std::int64_t>(nB) * k))];
        if (exchange)
          t -= 0.5 * x * K[slice * size + m + static_cast<std::int64_t>(nA) * (k + nB * (m + static_cast<std::int64_t>(nA) * k))];
        e += w * t;
      }
    return e;
  };
  if (gradient == 0) {
    out[0] = sum(0);
    // Pointer identity, not equal coordinates, marks an atom paired with itself, whose
    // self-interaction counts half.
    if (posA == posB) out[0] *= 0.5;
    return;
  }
  // A's functions sit on two equivalent centres of these diagonal integrals, so the derivative by
  // one centre is doubled.
  for (int c = 0; c < 3; ++c) out[c] = 2.0 * sum(c);
}

void nddo_atomic_density_energy(double* E, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int n, double x) {
  // Includes j = i, passing the same pointer twice so that the self term is halved.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double e = 0.0;
      nddo_atom_pair_density_energy(&e, coords + 3 * j, coords + 3 * i, atoms[j], atoms[i], 0, x);
      *E -= e;
    }
}

void nddo_atomic_density_gradient(double* gradient, const double* coords,
                                  const nddo_atom_type_rec* const* atoms, int n, double x) {
  // Self pairs are left out because their energy does not change when the atom moves.
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double G[3];
      nddo_atom_pair_density_energy(G, coords + 3 * j, coords + 3 * i, atoms[j], atoms[i], 1, x);
      for (int c = 0; c < 3; ++c) {
        gradient[3 * j + c] -= G[c];
        gradient[3 * i + c] += G[c];
      }
    }
}

} // namespace talvero

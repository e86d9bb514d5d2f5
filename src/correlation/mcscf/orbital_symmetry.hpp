// The symmetry of molecular orbitals under the two-fold operations of the
// molecule's point group (rotations by pi, mirror planes, the inversion),
// read from the orbitals' values at sample points and at their images: an
// orbital of an irreducible representation of the group has, under each such
// operation R, psi(R x) = +-psi(x) at every point. Rotations between two
// orbitals whose signs differ under some R change the symmetry of the wave
// function; while every orbital has a definite sign under every R, the
// gradient along such a rotation is zero in exact arithmetic.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

struct mcscf_orbital_symmetry {
  int N = 0;    // basis functions (and orbitals)
  int P = 0;    // sample points
  int ops = 0;  // two-fold operations found (at most 32)
  // P x N basis values at the points (row-major), then per operation the
  // values at the images of the points.
  std::vector<double> at_points;
  std::vector<double> at_images;
};

// Master: the sample tables of "Molecule" and "Basis" (N functions) for the
// two-fold operations of the molecule's point group, its geometry symmetric
// to within 1e-5 bohr; ops = 0 for a molecule without any.
mcscf_orbital_symmetry mcscf_orbital_symmetry_setup(int N);

// Master: signs[k] (bit r set: the orbital changes sign under operation r)
// for the N orbitals (columns of the N x N column-major C), true when every
// orbital has a definite sign under every operation, to 1e-5 of its largest
// sampled value (the orbitals of a symmetric SCF are symmetric to about
// 1e-6, those left along a symmetry-breaking rotation far less).
bool mcscf_orbital_symmetry_signs(const mcscf_orbital_symmetry& sym, const double* C,
                                  std::vector<std::uint32_t>& signs);

} // namespace talvero

// SCF of the sparse distributed NDDO path: closed shells and high-spin open
// shells in the Loewdin orthonormal basis of the metric, with the
// two-electron part built from the density difference to the spherical-atom
// reference density. Each iteration takes a preconditioned conjugate
// direction and the exact Newton step along it (from a second Fock build),
// limited to 0.25 in the largest angle. Dense Nf x Nf work runs on the
// master; the two-electron work runs over the distributed slabs.
#pragma once

#include "models/nddo_sparse/sparse_kernels.hpp"

#include <span>
#include <vector>

namespace talvero {

struct nddo_sparse_scf_args {
  // One-electron slabs: S and H on entry; on return the energy-weighted
  // metric term W and the AO total density, for the gradient builders.
  std::span<double> metric, core;
  // Two-electron slabs: integrals on entry, two-particle density of the
  // density difference on return.
  std::span<double> near, far;
  std::span<const double> occupations; // master: electrons per function of the spherical atoms
  std::span<double> C;                 // master: Nf x Nf orbitals (column k), in and out
  std::span<double> orbital_energies;  // master: Nf, out
  double* energy = nullptr;            // master: E0 in, total energy out
  double threshold = 1e-7;             // on the largest gradient element
  int Na = 0, Nb = 0;
  int limit = 64;
};

// exp(A) of an antisymmetric n x n matrix (dense column-major) by scaling,
// Taylor series and squaring; empty when an element of A is not finite.
std::vector<double> nddo_sparse_expm_antisymmetric(const std::vector<double>& A, int n);

// Collective; returns the number of iterations printed.
int nddo_scf_sparse(const nddo_sparse_scf_args& args, const nddo_sparse_layout& layout);

} // namespace talvero

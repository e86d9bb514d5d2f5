// Closed-shell Kohn-Sham energy parts and orbital gradient of d occupied
// orbitals that need not be orthonormal: the density is the projector
// P = C (C^T S C)^-1 C^T, Coulomb and exchange-correlation come from the
// fitted density.
#pragma once

#include <vector>

#include "dft/functionals/functional_names.hpp"

namespace talvero {

// Energy parts (total density 2P): EH = 2 Tr(H P), EJ = fitted Coulomb
// energy, Ex and Ec; the gradient Gno = F C Doo - S C Woo (n x d,
// column-major; dE/dC = 4 Gno), Doo = (C^T S C)^-1, Woo = Doo (C^T F C) Doo.
struct scf_nonorthogonal_result {
  double eh = 0.0, ej = 0.0, ex = 0.0, ec = 0.0;
  std::vector<double> gradient;
};

// Names of the records the step reads (the weight record is written).
struct scf_nonorthogonal_records {
  const char* molecule = nullptr;
  const char* basis = nullptr;
  const char* fit_basis = nullptr;
  const char* grid = nullptr;
  const char* weights = nullptr;
  const char* atomic_density = nullptr;
  const char* orbitals = nullptr; // n x d, column-major
};

// Collective. Rebuilds the grid for the fitted density (stored under its
// name) and prints the intermediate matrices and energies on the master.
// The result is complete on the master (energies broadcast to all).
scf_nonorthogonal_result scf_nonorthogonal_orbital_energy(const scf_nonorthogonal_records& r,
                                                          double threshold,
                                                          const functional_rec& functional,
                                                          int d);

} // namespace talvero

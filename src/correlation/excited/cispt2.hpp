// CISPT2: CI singles in the orbitals above the frozen core, each state
// corrected to second order by the doubly and triply excited determinants
// the Hamiltonian reaches from it, with the CIS excitation energy in the
// denominators.
#pragma once

#include "runtime/record_name.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// A determinant of at most 64 orbitals: occupied alpha and beta orbitals as
// bit masks; it stands for its alpha creation operators in ascending orbital
// order followed by its beta ones. (The energy below takes up to
// mcscf_cispt2_max_orbitals orbitals in wider occupation words.)
struct dci_bit_determinant {
  std::uint64_t a = 0, b = 0;
};

// <I|H|J> by the Slater-Condon rules for I != J (0 beyond two spin-orbital
// differences; the diagonal is not formed here). h: m x m, g: (pq|rs) at
// ((p m + q) m + r) m + s.
double dci_bit_matrix_element(const dci_bit_determinant& I, const dci_bit_determinant& J,
                              const double* h, const double* g, int m);

// <I|H|I>.
double dci_bit_diagonal(const dci_bit_determinant& I, const double* h, const double* g, int m);

// Per state: excitation energy w, the class energies Eaa, Ebb, Eab, Eaaa,
// Ebbb, Eaab, Eabb and the total E = E0 + w + E2.
struct mcscf_cispt2_state {
  double w = 0.0;
  double classes[7] = {};
  double e2 = 0.0, e = 0.0;
};

inline constexpr int mcscf_cispt2_max_orbitals = 256;

// Master only (prints): CIS of the reference with na, nb occupied alpha and
// beta orbitals among m (h the frozen-core operator, g the integrals) and
// the second-order corrections of the lowest nstates states; base is the
// constant energy (nuclear repulsion plus core). m <= mcscf_cispt2_max_orbitals.
std::vector<mcscf_cispt2_state> mcscf_cispt2_energy(const double* h, const double* g,
                                                    double base, int na, int nb, int m,
                                                    int nstates);

// Collective. The frozen-core Hamiltonian of the orbitals above nc of "Ca"
// from the stored integrals, then mcscf_cispt2_energy on the master.
// Returns the state results (master).
std::vector<mcscf_cispt2_state> mcscf_cispt2_driver(record_name<mixed_layout> eri, double e_nuc, int nc,
                                                    int na, int nb, int N, int nstates);

} // namespace talvero

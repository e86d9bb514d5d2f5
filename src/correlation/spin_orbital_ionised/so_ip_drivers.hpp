// The ionised-state drivers of the spin-orbital family: configuration
// interaction over the 1h, 2h1p (CISD(I)), 3h2p (CISDT(I)) and 4h3p
// (CISDTQ(I)) sectors of one electron fewer than the reference, and the
// second-order effective Hamiltonian of the 1h states (CIS2(I)). Energies
// are ionisation energies relative to the reference energy.
#pragma once

#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_dispatch.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// An ionised-state vector [1h | 2h1p | 3h2p | 4h3p] of its first `sectors`
// sectors (1 to 4).
struct so_ip_layout {
  so_dims d;
  int sectors = 2;
  std::int64_t n[4] = {0, 0, 0, 0}, at[4] = {0, 0, 0, 0}, N = 0;
  so_ip_layout(so_dims dims, int s);
  double* part(double* x, int k) const { return x + at[k]; }
  const double* part(const double* x, int k) const { return x + at[k]; }
};

// <x|y> = x1.y1 + x2.y2/2 + x3.y3/12 + x4.y4/144 over the layout's sectors.
double so_ip_dot(const double* x, const double* y, const so_ip_layout& p);

// g = (H - E_ref) t over the layout's sectors (g overwritten).
void so_ip_ci_sigma(double* g, const double* t, const so_blocks_view& b, const so_ip_layout& p);

// The NE lowest ionised states of the CI over the layout's sectors, by the
// subspace iteration of the family over the records "ci_TN" and "ci_GN",
// started from the NE lowest eigenvectors of -Foo. Prints the header, the
// " E:" and " g:" rows and one " St." line per state; returns the energies.
// A state that misses the threshold is named.
std::vector<double> so_ip_ci_states(const so_call& c, int sectors);

// The drivers of "CISDI", "CISDTI", "CISDTQI"; they store no energy.
void so_run_cisdi(const so_call& c);
void so_run_cisdti(const so_call& c);
void so_run_cisdtqi(const so_call& c);

// "CCSDSDI" and "CCSDSDI_N7", after the family's CCSD driver (second
// arrangement) has left its amplitudes in "ci_Tvo" and "ci_Tvvoo": the
// NE - 1 lowest ionised states on them, each from its Koopmans vector
// (" State", " iter=" lines, " St." line). CCSDSDI contracts the dressed
// 3h2p and 4h3p parts through the amplitude terms, CCSDSDI_N7 forms them.
// They store nothing (the energy slot keeps the CCSD energy).
void so_run_ccsdsdi(const so_call& c);
void so_run_ccsdsdi_n7(const so_call& c);

// "CIS2I": the first-order ionisation energies (eigenvalues of -Foo, "E0:"),
// the second-order operator applied to each Koopmans vector, its asymmetry
// ("a="), its matrix ("H:") and spectrum ("E:", "C:"). Stores nothing.
void so_run_cis2i(const so_call& c);

// Stops the run with a message when the state key of an ionised-state word
// is out of range (1 <= NE <= No for the CI words; 2 <= NE <= No + 1 for
// the CCSD words, whose NE counts the ground state).
void so_ip_check_states(so_method m, int NE, so_dims d);

// Doubles of work space of an ionised-state driver.
std::int64_t so_ip_work_doubles(so_method m, so_dims d);

} // namespace talvero

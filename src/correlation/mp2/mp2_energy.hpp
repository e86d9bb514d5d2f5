// MP2 energies of closed-shell and unrestricted references from the
// first-index-transformed integrals (i lambda|mu nu) of the correlated
// occupied orbitals, dealt over the processes by orbital (slot i div P on
// process i mod P, see first_index_transform.hpp).
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Energy parts: E2 and its same-spin (aa, bb) and opposite-spin (ab) sums.
struct mp2_energy_parts {
  double e2 = 0.0, aa = 0.0, bb = 0.0, ab = 0.0;
};

// Collective. Closed shell: slabs of the o active occupied orbitals
// nc .. nc+o-1 in the record, coefficients (N x N column-major) and orbital
// energies (N) read on the master; virtual orbitals nc+o .. N-1. The parts
// are complete on the master: E2(aa) = E2(bb) = E_ss, E2(ab) = 2 E_os.
mp2_energy_parts mcscf_mp2_energy_density(const char* integrals, const char* coef,
                                          const char* energies, int nc, int o, int N);

// The same with the gradient intermediates: the master writes the MO density
// correction (packed) to density_out and Y to y_out; every slab of the
// integral record is replaced by twice its two-particle density block.
mp2_energy_parts mcscf_mp2_energy_density(record_name<double> integrals, record_name<double> coef,
                                          record_name<double> energies, record_name<double> density_out,
                                          record_name<double> y_out, int nc, int o, int N);

// Adds the pair sums of occupied orbital i (0-based within the active ones)
// from its slab: E_ss += 1/4 sum_jab [(ai|bj) - (aj|bi)]^2 / d and
// E_os += 1/2 sum_jab (ai|bj)^2 / d. work: o N^2 + N o + N v + v^2 doubles.
void mcscf_mp2_occupied_block(double* e_ss, double* e_os, const double* slab, const double* C,
                              const double* e, int i, int nc, int o, int N, double* work);

// Doubles of work of the density kernel below.
long long mcscf_mp2_density_work(int nc, int o, int N);

// The energy sums as above and, for the gradient, the contributions of i
// to the alpha MO density correction P (packed N x N, active occupied and
// virtual blocks) and the Lagrangian intermediate Y (N x N, (mu, p) at
// mu + N p); the slab is replaced by its two-particle density block
// 1/2 sum_j [X_j(mu, lambda) C(nu, j) + C(mu, j) X_j(nu, lambda)],
// X_j = C_v (Tt_j + T_j) C_v^T.
void mcscf_mp2_occupied_block_density(double* e_ss, double* e_os, double* P, double* Y,
                                      double* slab, const double* C, const double* e, int i,
                                      int nc, int o, int N, double* work);

// Collective. Unrestricted: alpha slabs (o_a orbitals) and beta slabs (o_b)
// with their own coefficients and energies; nc frozen core orbitals of each
// spin. E2(aa), E2(bb) the same-spin sums, E2(ab) the opposite-spin sum.
mp2_energy_parts mcscf_ump2_energy_density(record_name<double> integrals_a, record_name<double> integrals_b,
                                           record_name<double> coef_a, record_name<double> coef_b,
                                           record_name<double> energies_a, record_name<double> energies_b,
                                           int nc, int o_a, int o_b, int N);

// Orbital sets of the spin s of the slab and of the other spin s'.
struct ump2_spin_sets {
  const double* C;  // N x N coefficients of s
  const double* e;  // N energies of s
  int o;            // active occupied orbitals of s
  const double* C2; // the same for s'
  const double* e2;
  int o2;
};

// Adds the contributions of occupied orbital i of spin s: its same-spin sum
// 1/2 sum_{j, a<b} Kt^2/d and half the opposite-spin sum,
// 1/2 sum_{j' a' b} (a'j'|bi)^2 / d. work: (o + o') N^2 + N max(o, o') +
// N v_max + v_max^2 doubles.
void mcscf_ump2_occupied_block(double* e_ss, double* e_os_half, const double* slab,
                               const ump2_spin_sets& s, int i, int nc, int N, double* work);

// Doubles of work of the unrestricted density kernel below.
long long mcscf_ump2_density_work(int nc, int o, int o2, int N);

// Accumulators of the unrestricted gradient intermediates: the MO density
// corrections (packed) and the Lagrangian intermediates (N x N) of the spin
// s of the slab and of the other spin s'.
struct ump2_density_acc {
  double* P = nullptr;
  double* P2 = nullptr;
  double* Y = nullptr;
  double* Y2 = nullptr;
};

// The unrestricted kernel with the gradient intermediates; the slab is
// replaced by its two-particle density block (same-spin and opposite-spin
// back-transformed amplitudes).
void mcscf_ump2_occupied_block_density(double* e_ss, double* e_os_half, const ump2_density_acc& acc,
                                       double* slab, const ump2_spin_sets& s, int i, int nc, int N,
                                       double* work);

// Collective. mcscf_ump2_energy_density with the gradient intermediates:
// the master writes the MO density corrections and the Y matrices of both
// spins; every slab is replaced by its two-particle density block.
mp2_energy_parts mcscf_ump2_energy_density(record_name<double> integrals_a, record_name<double> integrals_b,
                                           record_name<double> coef_a, record_name<double> coef_b,
                                           record_name<double> energies_a, record_name<double> energies_b,
                                           record_name<double> density_a, record_name<double> density_b,
                                           record_name<double> y_a, record_name<double> y_b, int nc, int o_a,
                                           int o_b, int N);

} // namespace talvero

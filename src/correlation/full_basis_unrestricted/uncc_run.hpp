// The entry and the orbital and amplitude iteration of the full-MO-basis
// unrestricted family ("UN_<anything>"; every word runs the same method).
#pragma once

#include "correlation/full_basis_unrestricted/uncc_model.hpp"
#include "runtime/record_name.hpp"

#include <string_view>

namespace talvero {

struct uncc_run_args {
  record_name<double> S, H;   // packed AO overlap and core Hamiltonian ("S", "H")
  record_name<mixed_layout> eri; // the stored AO two-electron integrals ("VNNNN")
  record_name<double> Ca, Cb; // orbitals; Cb equal to Ca for a restricted reference
  double e_nuc = 0.0;         // nuclear repulsion, added to the electronic energy
  std::string_view word;      // the word behind "UN_" (not looked at)
  uncc_counts n;
};

// Bytes of the memory stack and of the record store that uncc_run needs.
struct uncc_room {
  double work_bytes = 0.0, record_bytes = 0.0;
};
uncc_room uncc_room_needed(const uncc_counts& n);

// The work area of the iteration: h, V, both orbital sets, the Fock
// blocks, the amplitudes, gradient, residual and step sets, the response
// right-hand side and amplitudes, and the densities D and P.
struct uncc_solver {
  uncc_counts n;
  double *h, *V, *C[2], *D, *P;
  uncc_fock_set F;
  uncc_doubles_set T, R, dT;
  uncc_rotation_set G, dX;
  uncc_vector B, Z;
  static std::int64_t doubles(const uncc_counts& n);
  uncc_solver(double* area, const uncc_counts& counts); // area: doubles(n) doubles
  uncc_step_inputs inputs() const;
};

// The main loop on h, V and the orbitals of the solver: at most 64 passes of
// energy, gradient and residual, Jacobi rotation and amplitude steps, from
// zero amplitudes, until the sum of the four norms is below 1e-9 (a sum that
// is not a number never passes). Prints "E0=", "E2=", "E =" and "it=" lines
// per pass; *energy is E0 + E2 + e_nuc of the last pass. Returns whether it
// converged.
bool uncc_optimise(uncc_solver& x, double e_nuc, double* energy);

// The response phase after a converged main loop: the right-hand side, at
// most 64 passes of the response residual with Jacobi steps on the response
// amplitudes Z (from zero), "it=%2d: g=" lines, and on convergence the
// densities D and P. Returns whether it converged (D and P are then set).
bool uncc_solve_response(uncc_solver& x);

// The whole iteration over the records: reads h, V and the orbitals, runs
// the main loop and, after it converged, writes the alpha orbitals to Ca and,
// when Cb names another record, the beta orbitals to Cb; then the response
// phase, which prints "Dnn:" and half of D and writes D and P to the density
// records. Without convergence of the main loop it stops the run with a
// message and leaves the orbital records as they were; without convergence
// of the response phase it says so and builds no densities. Returns
// E0 + E2 + e_nuc of the last pass.
struct uncc_iterate_args {
  record_name<double> H, V; // full "ci_Hnn" and "ci_Vnnnn"
  record_name<double> Ca, Cb;
  double e_nuc = 0.0;
  record_name<double> D, P; // "ci_Dnn" and "ci_Pnnnn"
  uncc_counts n;
};
double uncc_iterate(const uncc_iterate_args& a);

// The entry's call of the iteration: the same arguments, unchanged, to
// uncc_iterate; returns its energy.
double uncc_solve(const uncc_iterate_args& a);

// One process only (else a message and the fatal stop). Prints
// " Nc=%d No=%d,%d Nv=%d,%d N=%d", checks that the counts are sound and that
// the records and work space fit (else a message naming the sizes), creates
// "ci_Snn", "ci_Hnn", "ci_Vnnnn", "ci_Dnn" and "ci_Pnnnn", loads the full
// integrals with the model family's loader (mcm_load_model_integrals: all
// eight copies of each (pq|rs), so its array is also the one with p
// fastest, (pq|rs) at p + N(q + N(r + N s))), iterates and frees the records
// again (the densities are seen only in their printed form). Returns the
// total energy E0 + E2 + e_nuc of the optimised orbitals.
double uncc_run(const uncc_run_args& a);

} // namespace talvero

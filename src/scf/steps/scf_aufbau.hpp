// Ground-state occupation of converged SCF orbitals (aufbau): no virtual
// orbital may lie below an occupied orbital of the same spin. The SCF loops
// call these at convergence: a converged determinant with a hole below an
// occupied level is a stationary point above the ground state (an excited
// or saddle-point state), and the orbital-rotation loops can never leave
// the occupation they started from. Where the check fails the loop
// re-occupies the orbitals and iterates on, and gives up with a message
// naming both orbital energies after SCF_AUFBAU_MAX_REOCCUPATIONS rounds.
//
// Orbital energies compared, per spin:
// - closed shell and unrestricted: the eigenvalues of the Fock matrix in the
//   occupied and in the virtual orbitals of the spin (canonical or not);
// - restricted open shell: the diagonal of each spin's Fock matrix in the
//   one orbital set, alpha occupied (closed and open) against alpha virtual,
//   beta occupied (closed) against beta unoccupied (open and virtual).
//
// A run asks for a state other than the ground state by reordering the
// guess orbitals (input group `guess`, keys `n`, `na`, `nb`); such a run is
// not checked.
#pragma once

#include "scf/record_names.hpp"

namespace talvero {

// A virtual orbital counts as lying below an occupied one when it is lower
// by more than this (hartree): exactly degenerate levels at the boundary
// are left alone.
inline constexpr double SCF_AUFBAU_TOLERANCE = 1e-5;

// Re-occupations one SCF loop call makes before it gives up.
inline constexpr int SCF_AUFBAU_MAX_REOCCUPATIONS = 3;

// The boundary of one spin where it is worst: the occupied orbital of
// highest and the virtual orbital of lowest energy (0-based columns; after a
// re-occupation they refer to the canonical order before the exchange).
struct scf_aufbau_gap {
  int violated = 0;   // nonzero: e_virtual < e_occupied - SCF_AUFBAU_TOLERANCE
  int spin = 0;       // 0 alpha, 1 beta
  int occupied = -1;  // column of the occupied orbital
  int virtual_orbital = -1;
  double e_occupied = 0.0;
  double e_virtual = 0.0;
};

// Record names and occupations of one check. Cb is read for unrestricted
// orbitals; a restricted open-shell re-occupation writes the one orbital set
// to Ca and, when Cb names another record, to Cb as well.
struct scf_aufbau_orbitals {
  const char* Fa = rec::Fa;
  const char* Fb = rec::Fb;
  const char* Ca = rec::Ca;
  const char* Cb = rec::Cb;
  int n = 0;
  int Na = 0;
  int Nb = 0;
  int restricted = 0;
};

// Collective: 1 when the run asks for the ground state, i.e. the guess
// orderings "guess_na" and "guess_nb" (where they exist) keep the first n
// orbitals in place; 0 otherwise. The same value on every process.
int scf_aufbau_wanted(int n);

// Collective: tests the orbitals against aufbau and returns the worst
// boundary over both spins (the same on every process). With reoccupy != 0
// and a violation the orbitals are re-occupied in their records: closed
// shell and unrestricted, each spin's occupied and virtual blocks are
// canonicalised and the occupied orbitals above a lower virtual exchanged
// with those virtuals, so that the lowest levels are occupied; restricted
// open shell, the worst pair of columns is exchanged. Orbital-energy
// records are not written.
scf_aufbau_gap scf_aufbau_check(const scf_aufbau_orbitals& orb, int reoccupy);

// Energy change (hartree) below which a re-occupied state counts as no
// lower than the state it came from.
inline constexpr double SCF_AUFBAU_ENERGY_TOLERANCE = 1e-6;

// Outcomes of scf_aufbau_at_convergence.
inline constexpr int SCF_AUFBAU_KEEP = 0;        // report the converged state
inline constexpr int SCF_AUFBAU_REOCCUPIED = 1;  // iterate on from re-occupied orbitals
inline constexpr int SCF_AUFBAU_FAILED = 2;      // not the ground state: do not report

// What one loop call has done so far: whether the check is wanted, the
// re-occupations made and the energy of the state the last one came from.
struct scf_aufbau_progress {
  int wanted = 1;
  int rounds = 0;
  double e_before = 0.0;
};

// Collective: the decision for converged orbitals of the given total energy
// (the master's value counts). Orbitals that obey aufbau, or a run that is
// not checked, are kept. Otherwise they are re-occupied while rounds are
// left, `room` is nonzero (iterations left) and every re-occupation so far
// lowered the energy by more than SCF_AUFBAU_ENERGY_TOLERANCE. A
// re-occupation that led back to the same energy shows that no occupation
// of these levels obeys aufbau (degenerate levels at the boundary, a
// partly filled shell): the state is kept, with a note. Anything else is not
// the ground state. Every outcome but keeping orbitals that obey aufbau is
// printed (scf_aufbau_print).
int scf_aufbau_at_convergence(scf_aufbau_progress& p, const scf_aufbau_orbitals& orb,
                              double energy, int room);

// Master: prints the boundary, 1-based, with what happens next:
// " aufbau: virtual orbital %d (%.6f) lies below occupied orbital %d
// (%.6f), <spin> spin: <action>\n".
void scf_aufbau_print(const scf_aufbau_gap& gap, const char* action);

} // namespace talvero

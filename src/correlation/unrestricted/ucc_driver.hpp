// The entry of the unrestricted spin-orbital family: theory words
// "U_<method>" after the SCF reference, on one process, over the stored AO
// integrals.
#pragma once

#include "correlation/unrestricted/ucc_integrals.hpp"

#include <string_view>

namespace talvero {

struct ucc_run_args {
  // "Ca", "Cb" ("Ca" for restricted orbitals), "Fa", "Fb" ("Fa" for a
  // restricted closed shell), "VNNNN" (null: integral-direct reference).
  ucc_reference_records sources;
  std::string_view word; // the method word, without "U_"
  int n = 0;             // basis functions = molecular orbitals of each spin
  int nc = 0;            // frozen-core orbitals
  int oa = 0, ob = 0;    // active occupied alpha and beta orbitals
  int N = 1, s = 0;      // number of states, selected state (0 the lowest)
  bool restricted_open_shell = false; // restricted orbitals with unequal spin counts
};

// Prints " No=%2d,%2d, Nv=%2d,%2d", builds the Fock and integral blocks,
// prints the MP2 energy and the N lowest CIS excitation energies of the
// reference, runs the method of the word (the MP2 pair analysis for
// "MP2_DIAG") and returns its energy above the reference (E2 for
// "MP2_DIAG"). The records are freed before it returns. Stops with a
// message on more than one process, without stored integrals, for a word
// that names no method of the family, and when the records or the work
// space do not fit.
double ucc_run(const ucc_run_args& a);

} // namespace talvero

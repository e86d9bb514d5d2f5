// The entry of the spin-orbital family: theory words "S_<method>" after the
// SCF reference, on one process, over the stored AO integrals.
#pragma once

#include "correlation/spin_orbital/so_blocks.hpp"

#include <string_view>

namespace talvero {

struct so_testbed_args {
  so_block_sources sources; // "Ca", "Cb" ("Ca" for restricted orbitals), "Fa", "Fb", "VNNNN"
  std::string_view word;    // the method word, without "S_"
  int N = 0, ncore = 0, na = 0, nb = 0;
  int NE = 1, IE = 0; // second and first values of the `state` key
};

// Stops the run, with a message, when the method word names no method of
// the family ("theory S_<word>: ..."). Every method has its driver.
void so_check_method_word(std::string_view word, int NE, int IE);

// Prints " No=%2d, Nv=%2d" and " NE=%2d, IE=%2d", creates the record set,
// fills the Fock and integral blocks, runs the method and returns its
// correlation energy. The records are freed before it returns. Stops with a
// message on more than one process, without stored integrals, for a word
// that names no method, and when the records or the work space do not fit;
// after the method's output, for a word that gives no energy of its own.
double run_spin_orbital_testbed(const so_testbed_args& a);

} // namespace talvero

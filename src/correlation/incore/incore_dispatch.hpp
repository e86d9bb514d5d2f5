// The method dispatcher of the in-core family: the method word picks one
// solver or a fixed sequence of them; the two-electron blocks and the ov
// Fock block may first be replaced by copies scaled with a factor.
#pragma once

#include "correlation/incore/incore_records.hpp"

#include <string_view>

namespace talvero {

struct icc_method_call {
  icc_record_set records;     // the unscaled names
  double scale = 1.0;         // integral scale (1: the records themselves)
  std::string_view word;      // the method word (the theory word less "R_")
  double* energy = nullptr;   // energy array, at least max(state, 1) + 1 long
  int natoms = 0;
  int state = 0, nstate = 0;  // the two values of the control key `state`
  int mode = 0;
};

// Runs the solvers of the word; false (nothing run) for a word of no row.
// A state that the word's solver cannot take stops the run with a message.
bool icc_run_method(const icc_method_call& call);

// True when the word is one of the dispatcher's rows.
bool icc_method_known(std::string_view word);

} // namespace talvero

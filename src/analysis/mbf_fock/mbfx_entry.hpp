// Entry of the minimal-basis Fock analysis suite: one Fock matrix of one
// spin over atom blocks of a minimal basis, handed to the analysis that the
// type code (the `print` value of the `scf` group) selects. Two callers:
// the task FMTEST and the open-shell SCF of the QM model.
#pragma once

#include <string>

namespace talvero {

// The values of the QM model's control record that the suite reads: the
// radius and width of its distance switches, the weights, shifts and
// thresholds of its solvers, and the type code.
struct mbfx_controls {
  double distance[2] = {25.0, 1.0};
  double penalty[5] = {1.0, 1.0, 1.0, 0.0, 0.0};
  int print = 1;
};

// The analysis a type code selects: the routine that owns the code's range
// (null when the code selects none), what it computes, and the sub-code
// (the type code minus the base of the range; 2400 for 2100 - 2499, so
// those sub-codes run from -300 to 99).
struct mbfx_route {
  const char* routine = nullptr;
  const char* analysis = nullptr;
  int sub_code = 0;
};
mbfx_route mbfx_route_of(int type_code);

// Empty when the suite can work on the input; else the reason, one line:
// block offsets that do not start at 0 or decrease, an occupied count
// outside 0 < No < n (no occupied or no virtual orbital), switch radius or
// width negative or not finite, weights not finite.
std::string mbfx_input_fault(const mbfx_controls& ctrl, const int* offs, int No, int nblk);

// Runs the analysis of ctrl.print on the packed Fock matrix F (n(n+1)/2
// values, n = offs[nblk], read on the master only). xyz (3 per atom, bohr),
// Z, offs, ctrl, No and nblk are the same on every process, and every
// process calls it: the analyses are collective. A code that selects no
// analysis returns at once; bad input stops the run with its reason.
void mbfx_analysis(const double* F, const double* xyz, const int* Z, const int* offs,
                   const mbfx_controls& ctrl, int No, int nblk);

} // namespace talvero

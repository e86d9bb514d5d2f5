// The functionals of the variational singles-and-doubles solvers (VQCISD,
// VCCSD) and of the CCSD energy functional (SCCSD): the value and the
// gradient at the amplitudes held in an sd_arrays, which the solvers drive
// to zero with the denominator update.
#pragma once

#include "correlation/incore/incore_doubles_arrays.hpp"

namespace talvero::icc {

enum class functional_kind { vqcisd, vccsd, sccsd };

// Scratch of the functionals (one doubles and two singles arrays) beside the
// arrays of s; evaluate reads s.T1, s.T2 and leaves the gradient in s.R1,
// s.R2 (pair-symmetrised), returning the functional's value (VQCISD and
// VCCSD: the energy expression of the right residual; SCCSD: the functional
// itself). X2 is overwritten.
class functional_terms {
public:
  explicit functional_terms(sd_arrays& s);
  double evaluate(functional_kind kind);

private:
  double vqcisd();
  double vccsd();
  double sccsd();
  sd_arrays& s_;
  work_block w_;
  double *W2_, *W1_, *V1_;
};

} // namespace talvero::icc

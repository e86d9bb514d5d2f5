// Small element blocks with Gaussian atom functions for the tests of the
// NDDO model over Gaussian functions: coefficients over normalised
// primitives, as the NDDO data-file reader stores them.
//   H: o set 1s (the STO-3G contraction), v set one diffuse s;
//   C: o set s, p; v set s, p; valence 2 + 2; one explicit 1s core function
//      (energy -11.3, 2 core electrons);
//   O: o set s, p, d; no v set; valence 2 + 4; no core.
// E0 is 0 everywhere; the ecp switch is -1 (no pseudopotential).
#pragma once

#include "models/nddo/nddo_data_record.hpp"

#include <memory>
#include <vector>

namespace talvero::test {

struct NddoGaussElements {
  std::unique_ptr<nddo_atom_type_rec> H, C, O;
};
NddoGaussElements nddo_gauss_elements();

// Sets one contracted function of shell l (o set 0, v set 1, core function
// 2 + k) over the given primitive exponents, coefficients over normalised
// primitives (scaled by their normalisation as the reader does).
void nddo_gauss_set_shell(nddo_atom_type_rec& e, int l, int set, const std::vector<double>& exps,
                          const std::vector<double>& coefs);

} // namespace talvero::test

// One hydrogen atom with s orbitals of exponents 1.0 and 0.25 and a fit
// set of the three product Gaussians (exponents 2.0, 1.25, 0.5): every
// density fit of it is exact. Stores the atom and reads both basis sets.
#pragma once

#include "../../integrals/stage_test_support.hpp"
#include "input/basis_input.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <string>

namespace talvero::test {

inline void read_one_hydrogen_exact_fit() {
  const std::string file = write_temp_file(
      "$basis\n default = T\n\n 1 2\n 0 1\n 1.0 1.0\n 0 1\n 0.25 1.0\n$end\n"
      "$basis2\n default = T\n\n 1 3\n 0 1\n 2.0 1.0\n 0 1\n 1.25 1.0\n 0 1\n 0.5 1.0\n$end\n");
  store_stage_inputs({{1, 0.0, 0.0, 0.0}}, "STO-3G");
  capture_stdout([&] {
    inp_read_basis(file.c_str(), "basis", rec::Basis, rec::Molecule, rec::Nbasis, nullptr, 137.035999173,
                   nullptr, 0, 0, 0, -1);
    inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0, nullptr, 0,
                   1, 1, -1);
  });
}

} // namespace talvero::test

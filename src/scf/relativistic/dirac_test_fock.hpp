// Fock build of the four-component test SCF over a basis of large- and
// small-component functions: the overlap-type blocks, the large-small
// kinetic coupling block and the five-component potential (nuclear
// attraction plus the fitted Coulomb and exchange-correlation potential of
// the five-component density). Five-component matrices are five packed
// blocks: large-large, small-small spin-free, and the three small-small
// spin-orbit blocks (packed antisymmetric, code 2).
#pragma once

namespace talvero {

struct scf_test_dirac_fock_names {
  const char* potential;  // written: 5 packed blocks
  const char* kinetic;    // written: n x n large-small coupling block
  const char* overlap;    // written: S_L and S_S packed
  const char* density;    // 5 packed blocks, or null: potential from coefficients
  const char* metric;     // packed LDL^T factor of the fit metric (with a density)
  const char* coefficients;  // fitted potential coefficients (without a density)
  const char* molecule;
  const char* basis;
  const char* fit;
  const char* grid;     // with a density
  const char* weights;  // with a density
};

// Collective; the master reads and writes the records.
void scf_test_dirac_fock(const scf_test_dirac_fock_names& names, double threshold);

} // namespace talvero

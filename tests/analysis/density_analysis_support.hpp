// Inputs of the density-analysis tests: molecule and basis records from the
// shipped library, the loaded records, a converged Hartree-Fock density "D",
// and a random symmetric density matrix.
#pragma once

#include "../scf/hf_loops_test_support.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <cstdint>
#include <random>
#include <vector>

namespace talvero::test::dens {

// Loaded "Molecule" and "Basis" (cut-off radii for threshold), released
// in reverse order by the destructor.
struct Loaded {
  molecule_rec* mol = nullptr;
  basis_rec* bas = nullptr;
  explicit Loaded(double threshold = 1e-20) {
    mol = mol_load(1, rec::Molecule);
    bas = bas_load(1, rec::Basis, mol);
    bfg_shell_cutoff_radii(bas, threshold);
  }
  ~Loaded() { mem(mol, 0, -1); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  std::int64_t packed() const { return std::int64_t(bas->nf) * (bas->nf + 1) / 2; }
};

// Converged closed-shell Hartree-Fock for the atoms (angstrom) in `set`:
// leaves "Molecule", "Basis" and "D" (and the loop's records) behind and
// returns the packed total density.
inline std::vector<double> hf_density(const std::vector<hf::AngstromAtom>& atoms, const char* set,
                                      int electrons) {
  const hf::HfSystem s = hf::hf_prepare(hf::to_bohr(atoms), set);
  hf::hf_core_guess(s.n);
  hf::hf_run(s.n, s.enuc, electrons / 2, electrons / 2, 1, 100, 1e-8);
  return read_doubles(rec::D, std::int64_t(s.n) * (s.n + 1) / 2);
}

// Packed symmetric matrix with entries uniform in [-0.5, 0.5) plus a
// positive diagonal.
inline std::vector<double> random_density(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> D(std::size_t(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) D[std::size_t(i) * (i + 1) / 2 + j] = u(gen) + (i == j ? 1.0 : 0.0);
  return D;
}

} // namespace talvero::test::dens

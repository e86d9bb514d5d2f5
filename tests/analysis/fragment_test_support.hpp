// Closed-shell Hartree-Fock densities of small molecules for the fragment
// analyses: "Molecule", "Basis", "S", "Ca" and the packed total density "D"
// built from the occupied orbitals, and the molecular dipole from the
// dipole integrals.
#pragma once

#include "../scf/hf_loops_test_support.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace talvero::test::frag {

// Collective: converged closed-shell HF with nocc doubly occupied orbitals;
// the master writes "D" = 2 C_occ C_occ^T (packed). Returns the basis size.
inline int closed_shell_density(const std::vector<StageAtom>& atoms, const char* set, int nocc) {
  const hf::HfSystem sys = hf::hf_prepare(atoms, set);
  hf::hf_core_guess(sys.n);
  const hf::HfResult res = hf::hf_run(sys.n, sys.enuc, nocc, nocc, 1, 100, 1e-9);
  EXPECT_EQ(res.status, SCF_HF_CONVERGED) << res.out;
  if (run_state.master) {
    const int n = sys.n;
    const std::vector<double> C = read_doubles("Ca", std::int64_t(n) * n);
    std::vector<double> D(std::size_t(n) * (n + 1) / 2, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < nocc; ++k)
          D[std::size_t(i) * (i + 1) / 2 + j] +=
              2.0 * C[std::size_t(k) * n + i] * C[std::size_t(k) * n + j];
    write_doubles("D", D);
  }
  return sys.n;
}

// Master: the molecular dipole sum Z R - tr(D r) about the origin.
inline std::array<double, 3> molecular_dipole(int n) {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const std::size_t pk = std::size_t(n) * (n + 1) / 2;
  std::vector<double> M(3 * pk, 0.0);
  int1e_dipole(M.data(), basis, 1e-15);
  const std::vector<double> D = read_doubles("D", std::int64_t(pk));
  std::array<double, 3> d{};
  for (int a = 0; a < mol->natom; ++a)
    for (int x = 0; x < 3; ++x) d[x] += mol->charge[a] * mol->coords[3 * a + x];
  for (int x = 0; x < 3; ++x)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const std::size_t ij = std::size_t(i) * (i + 1) / 2 + j;
        d[x] -= (i == j ? 1.0 : 2.0) * D[ij] * M[x * pk + ij];
      }
  mem(mol, 0, -1);
  return d;
}

} // namespace talvero::test::frag

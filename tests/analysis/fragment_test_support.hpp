// Closed-shell Hartree-Fock densities of small molecules for the fragment
// analyses: "Molecule", "Basis", "S", "Ca" and the packed total density "D"
// built from the occupied orbitals, and the molecular dipole from the
// dipole integrals.
#pragma once

#include "../scf/hf_loops_test_support.hpp"
#include "input/basis_input.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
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
    const std::vector<double> C = read_doubles(rec::Ca, std::int64_t(n) * n);
    std::vector<double> D(std::size_t(n) * (n + 1) / 2, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < nocc; ++k)
          D[std::size_t(i) * (i + 1) / 2 + j] +=
              2.0 * C[std::size_t(k) * n + i] * C[std::size_t(k) * n + j];
    write_doubles(rec::D, D);
  }
  return sys.n;
}

// Collective: closed_shell_density in STO-3G, then the fit basis
// def2-universal-JKFIT of the library as "Basis2". Returns the orbital
// basis size.
inline int closed_shell_density_and_fit_basis(const std::vector<StageAtom>& atoms, int nocc) {
  const int n = closed_shell_density(atoms, "STO-3G", nocc);
  if (run_state.master) {
    molecule_rec* m = mol_load(0, rec::Molecule);
    for (int i = 0; i < m->natom; ++i)
      std::snprintf(m->basis_name + static_cast<std::size_t>(i) * MOL_NAME_WIDTH, MOL_NAME_WIDTH,
                    "%s", "STO-3G&def2-universal-JKFIT");
    mol_store(rec::Molecule, m);
    mem(m, 0, -1);
    const std::string file = source_dir() + "/data/basis/STO-3G";
    capture_stdout([&] {
      inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0, nullptr,
                     0, 1, 1, -1);
    });
  }
  return n;
}

// Collective: the molecular dipole sum Z R - tr(D r) about the origin,
// valid on the master.
inline std::array<double, 3> molecular_dipole(int n) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  const std::size_t pk = std::size_t(n) * (n + 1) / 2;
  std::vector<double> M(3 * pk, 0.0);
  int1e_dipole(M.data(), basis, 1e-15);
  std::array<double, 3> d{};
  if (!run_state.master) {
    mem(mol, 0, -1);
    return d;
  }
  const std::vector<double> D = read_doubles(rec::D, std::int64_t(pk));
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

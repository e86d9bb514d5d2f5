// Stored cases of the Coulomb-fit derivative checks.
#pragma once

#include "../integrals/local_fit/local_fit_support.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"
#include "selfcheck/integral_coordinate_checks.hpp"
#include "selfcheck/integral_kernel_checks.hpp"
#include "test_record_names.hpp"

#include <cstddef>
#include <vector>

namespace talvero::test {

// The water STO-3G case of the fitted-Coulomb gradient check (seven orbital
// and eighteen fit functions): the bases, made relativistic on request, a
// random packed density and random fit coefficients, stored by the master.
inline coulomb_fit_check_records store_coulomb_fit_gradient_case(int relativistic) {
  store_water_sto3g_basis();
  if (relativistic) make_stored_basis_relativistic();
  if (run_state.master) {
    write_doubles(rec::test::dense, random_vec(28, 11));
    write_doubles(rec::test::c, random_vec(18, 12));
  }
  coulomb_fit_check_records r;
  r.density = rec::test::dense;
  r.coefficients = rec::test::c;
  r.molecule = rec::Molecule;
  r.basis = rec::Basis;
  r.fit_basis = rec::Basis2;
  r.relativistic = relativistic;
  return r;
}

// A case of the local-fit Coulomb Hessian check: the orbital and fit bases
// of the fit fixture on given atoms, random three-index values in the stored
// index / values records (every process writes the rows of the atoms it
// owns), and on the master the molecule, the two bases and the atom and
// partner lists (every atom a partner of every atom).
struct CoulombFitHessianCase {
  std::vector<double> xyz;   // 3 per atom
  std::vector<int> elements; // fit-fixture element of each atom
  std::vector<int> z;        // nuclear charge of each atom
  std::vector<int> owner;    // process owning each atom's rows
  unsigned seed = 0;         // of the random three-index values
};

// The stored case and the records the check reads (threshold 1e-12); the
// bases stay on the memory stack while the object lives.
struct StoredCoulombFitHessian {
  FitSystem sys;
  coulomb_fit_hessian_records records;

  explicit StoredCoulombFitHessian(const CoulombFitHessianCase& c)
      : sys(c.xyz, c.elements, orbital_elements(), fit_elements()) {
    const int natom = static_cast<int>(c.elements.size());
    const LocalFitLists lists = make_lists(natom, c.owner, [](int, int) { return true; });
    const auto D = random_vec(static_cast<std::size_t>(sys.nbf()) * sys.nbf() * sys.nfit(), c.seed);
    write_local_fit_records(sys, lists, D, [](int, int) { return true; },
                            [](int, int) { return true; }, rec::VMNN, rec::IMNN);
    if (run_state.master) {
      store_model_molecule(c.z, c.xyz);
      bas_store(rec::Basis, sys.orbital);
      bas_store(rec::Basis2, sys.fit);
      write_ints(rec::test::Ka_i, lists.Kpr);
      write_ints(rec::test::Kd, lists.Krr);
    }
    records.molecule = rec::Molecule;
    records.basis = rec::Basis;
    records.fit_basis = rec::Basis2;
    records.index = rec::IMNN;
    records.values = rec::VMNN;
    records.atom_list = rec::test::Ka_i;
    records.pair_table = rec::test::Kd;
    records.threshold = 1e-12;
  }
};

} // namespace talvero::test

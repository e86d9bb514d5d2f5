// The four-component SCF with the program's two-spinor integrals in the
// non-relativistic limit: water (STO-3G, PBE, plain fit metric) with small
// contractions 1/c times the large ones and c = 1e6 must give the energy and
// gradient of the non-relativistic Kohn-Sham run to within O(1/c^2) (about
// -8e-10 hartree here, -8e-8 at c = 1e5).
#include "dirac4_spin_free.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace talvero {
namespace dirac4_large_c_test {
namespace {

constexpr double kLargeC = 1e6;

TEST(Dirac4LargeC, NonRelativisticLimitOfTheProgramIntegrals) {
  const test::ChildResult r = test::run_in_child([] {
    test::dc4::SpinFreeWater w;
    // Small contractions c1/c for both j, speed of light c.
    molecule_rec* mol = mol_load(1, rec::Molecule);
    basis_rec* basis = bas_load(1, rec::Basis, mol);
    for (int a = 0; a < basis->natom; ++a) {
      shell_set_rec* set = basis->sets[a];
      for (std::int64_t k = 0; k < static_cast<std::int64_t>(set->ne) * set->ns; ++k) {
        set->c3[k] = set->c1[k];
        set->c2[k] = set->c4[k] = set->c1[k] / kLargeC;
      }
    }
    basis->c137 = kLargeC;
    bas_store(rec::Basis, basis);
    // Starting spinors of the program's integrals: the core Hamiltonian.
    const scf_dc4_spinor_integrals& ints = scf_dc4_default_integrals();
    const int ns = w.ns;
    std::vector<double> S(static_cast<std::size_t>(ns) * (ns + 1)), H(S.size(), 0.0);
    ints.overlap(basis, S.data(), 1e-14);
    ints.kinetic(basis, H.data(), 1e-14);
    ints.potential(H.data(), basis, mol, 1e-14);
    mem(mol, 0, -1);
    test::write_doubles(rec::test::t_S, S);
    test::write_doubles(rec::test::t_H, H);
    scf_dc4_diagonalize_orth(rec::test::t_H, rec::test::t_S, "C4", rec::test::e4, ns);
    scf_dc4_iterate(test::dc4::kRecords, w.scf.cutij[0], 1e-8, w.functional, w.scf.na + w.scf.nb,
                    ns, 40);
    const scf_dc4_gradient_records g{rec::Molecule, rec::Basis,   rec::Basis2, rec::Grid,
                                     rec::df4_D,    rec::df4_W,   rec::d,      rec::fa,
                                     rec::atomic_d, rec::test::G4};
    scf_dc4_gradient(g, w.scf.cutij[0], w.functional);
    const std::vector<double> G = test::read_doubles(rec::test::G4, 9);
    double worst = 0.0;
    for (int k = 0; k < 9; ++k) worst = std::max(worst, std::fabs(G[k] - w.gradient[k]));
    std::printf("dE=%.3e dG=%.3e\n", test::value<double>(rec::Energy) - w.energy, worst);
  });
  ASSERT_EQ(r.status, 0) << r.out;
  double dE = 1.0, dG = 1.0;
  ASSERT_EQ(std::sscanf(r.out.substr(r.out.find("dE=")).c_str(), "dE=%lf dG=%lf", &dE, &dG), 2)
      << r.out;
  EXPECT_LT(std::fabs(dE), 1e-8);
  EXPECT_LT(dG, 1e-7);
}

} // namespace
}  // namespace dirac4_large_c_test
} // namespace talvero

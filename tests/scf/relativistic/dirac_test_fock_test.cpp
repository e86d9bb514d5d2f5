// Fock build of the four-component test SCF over the basis of a converged
// non-relativistic Kohn-Sham run on water (STO-3G, PBE, plain fit metric),
// whose functions have large components only: the five-component potential
// is the non-relativistic nuclear attraction plus the Coulomb matrix of the
// run's own fitted potential "fa" in the large-large block and zero
// elsewhere, both from the stored coefficients and from the run's density
// (as the large-large block of a five-component density).
#include "scf/relativistic/dirac_test_fock.hpp"

#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "jobs/task_dispatch.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/scf_data.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace talvero {
namespace dirac_test_fock_test {
namespace {

using Vec = std::vector<double>;

TEST(DiracTestFock, LargeComponentBasisGivesTheKohnShamPotential) {
  test::init_runtime(64, 64);
  setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
  test::set_input(
      "$control task=energy theory=dft basis=STO-3G $end\n"
      "$dft functional=pbe $end\n$scf convergence=1e-10 $end\n$grid accuracy=1e-6 $end\n"
      "$integral invert=0 $end\n"
      "$molecule units=b\n cartesian\n 8 0 0 0.2217\n 1 0 1.4309 -0.8867\n"
      " 1 0 -1.4309 -0.8867\n$end\n");
  test::capture_stdout([] { job_run_task(); });
  const scf_data_rec scf = test::values<scf_data_rec>(rec::scf_data, 1)[0];
  const int n = scf.nbasis, nfit = scf.nfit;
  const std::size_t P = static_cast<std::size_t>(n) * (n + 1) / 2;

  // Independent assembly: V_nuc + J[fa] and S over the orbital basis.
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  Vec V(P, 0.0), S(P);
  const Vec fa = test::read_doubles(rec::fa, nfit);
  int1e_nuclear_attraction(V.data(), basis, mol, 1e-20);
  int2e_coulomb_fit_jmat(V.data(), fa.data(), basis, fit, 1, 0.0, 1e-20);
  int1e_overlap(S.data(), basis, 1e-20);
  mem(mol, 0, -1);

  Vec D5(5 * P, 0.0);
  const Vec D = test::read_doubles(rec::D, static_cast<std::int64_t>(P));
  std::copy(D.begin(), D.end(), D5.begin());
  test::write_doubles(rec::test::t_D, D5);
  for (const bool with_density : {false, true}) {
    SCOPED_TRACE(with_density);
    const scf_test_dirac_fock_names names{
        rec::test::t_V, rec::test::t_T, rec::test::t_S, with_density ? rec::test::t_D.text : nullptr,
        rec::invA,      rec::fa,        rec::Molecule,  rec::Basis,
        rec::Basis2,    rec::Grid,      rec::grid_W};
    test::capture_stdout([&] { scf_test_dirac_fock(names, 1e-20); });
    const Vec V5 = test::read_doubles(rec::test::t_V, 5 * static_cast<std::int64_t>(P));
    const Vec S2 = test::read_doubles(rec::test::t_S, 2 * static_cast<std::int64_t>(P));
    const Vec T = test::read_doubles(rec::test::t_T, static_cast<std::int64_t>(n) * n);
    for (std::size_t q = 0; q < P; ++q) {
      EXPECT_NEAR(V5[q], V[q], 1e-8) << q;
      EXPECT_NEAR(S2[q], S[q], 1e-12) << q;
      EXPECT_EQ(S2[P + q], 0.0);
      for (int b = 1; b < 5; ++b) EXPECT_EQ(V5[b * P + q], 0.0) << b;
    }
    for (const double t : T) EXPECT_EQ(t, 0.0);
  }
}

} // namespace
}  // namespace dirac_test_fock_test
} // namespace talvero

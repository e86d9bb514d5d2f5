// The ionised-state CI drivers over random model systems written to the
// family's records: where their sectors span every determinant of one
// electron fewer, the NE lowest states are the lowest eigenvalues of H_N
// over those determinants (determinant oracle), also with Fock elements
// that couple occupied and virtual orbitals; without virtual orbitals they
// are the eigenvalues of -Foo. CIS2(I) of one electron is -F00, symmetric.
#include "correlation/spin_orbital_ionised/so_ip_drivers.hpp"

#include "runtime/scratch_store.hpp"
#include "so_triples_oracle.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero::so_ip_driver_tests {
namespace {

std::vector<double> run_states(const test::so::System& s, int sectors, int NE,
                               std::string* out = nullptr) {
  const so_record_set r = so_default_records();
  if (!rec_exists(r.Foo)) so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  double energy = 0.0;
  so_call c;
  c.records = r;
  c.energy = &energy;
  c.dims = s.d;
  c.NE = NE;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  std::vector<double> e = so_ip_ci_states(c, sectors);
  const std::string text = testing::internal::GetCapturedStdout();
  if (out) *out = text;
  so_free_records(r);
  return e;
}

TEST(SpinOrbitalIonisedDrivers, StatesOfACompleteSpaceAreTheIonisedFullCi) {
  test::init_runtime(32, 32);
  const struct {
    const char* name;
    int no, nv, sectors, NE;
  } cases[] = {{"CISD(I)", 2, 4, 2, 2},
               {"CISDT(I)", 3, 3, 3, 3},
               {"CISDTQ(I)", 4, 2, 4, 3},
               {"CISD(I) without virtuals", 3, 0, 2, 3}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    const test::so::Model m = test::so::random_model(cs.no, cs.nv, 40u + unsigned(cs.no), 0.1);
    std::string out;
    const std::vector<double> e = run_states(m.blocks(), cs.sectors, cs.NE, &out);
    const std::vector<double> fci = test::so::ionised_full_ci_energies(m);
    ASSERT_EQ(e.size(), std::size_t(cs.NE)) << out;
    for (int k = 0; k < cs.NE; ++k) EXPECT_NEAR(e[std::size_t(k)], fci[std::size_t(k)], 1e-10) << out;
    EXPECT_EQ(out.find("not converged"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("\n ") + (cs.sectors == 2   ? "CISD(I)"
                                             : cs.sectors == 3 ? "CISDT(I)"
                                                               : "CISDTQ(I)") +
                       ":\n"),
              std::string::npos)
        << out;
    if (cs.nv == 0) {
      // One iteration: the start eigenvalues, and every correction vanishes.
      std::size_t count = 0;
      for (std::size_t at = out.find(" g:"); at != std::string::npos; at = out.find(" g:", at + 1))
        ++count;
      EXPECT_EQ(count, 1u) << out;
    }
  }
}

TEST(SpinOrbitalIonisedDrivers, Cis2iOfOneElectronIsMinusTheFockElement) {
  test::init_runtime(32, 32);
  const test::so::Model m = test::so::random_model(1, 3, 7u, 0.1);
  const test::so::System s = m.blocks();
  const so_record_set r = so_default_records();
  so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  double energy = 0.0;
  so_call c;
  c.records = r;
  c.energy = &energy;
  c.dims = s.d;
  testing::internal::CaptureStdout();
  so_run_cis2i(c);
  const std::string out = testing::internal::GetCapturedStdout();
  so_free_records(r);
  char e0[64];
  std::snprintf(e0, sizeof e0, "E0:\n %11.8lf\n", -m.f(0, 0));
  EXPECT_NE(out.find(e0), std::string::npos) << out;
  EXPECT_NE(out.find("a=0.000000000000000\n"), std::string::npos) << out;
}

} // namespace
} // namespace talvero::so_ip_driver_tests

// The ionised-state CI drivers over random model systems written to the
// family's records: where their sectors span every determinant of one
// electron fewer, the NE lowest states are the lowest eigenvalues of H_N
// over those determinants (determinant oracle), also with Fock elements
// that couple occupied and virtual orbitals; without virtual orbitals they
// are the eigenvalues of -Foo. CCSDSD(I) of two electrons is exact whatever
// the amplitudes (the dressed vector spans the cation's determinants), and
// its two routes (dressed sectors formed or contracted) solve the same
// equations, those of CISD(I) without amplitudes. CIS2(I) of one electron
// is -F00, symmetric; its spectrum is that of the second-order operator
// built from the oracle's determinants:
// <k|H_N|l> + sum over 2h1p determinants X of <k|H_N|X><X|H_N|l> / D_X
// (D_X the Fock diagonals of the holes less that of the particle) + the
// symmetrised <k|H_N T0|l>, T0 the first-order doubles.
#include "correlation/spin_orbital_ionised/so_ip_drivers.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/scratch_store.hpp"
#include "so_triples_oracle.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::so_ip_driver_tests {
namespace so_ip_drivers_test {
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
    for (int k = 0; k < cs.NE; ++k)
      EXPECT_NEAR(e[std::size_t(k)], fci[std::size_t(k)], 1e-10) << out;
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

// The E of every " St. k: E=" line, in order.
std::vector<double> state_energies(const std::string& out) {
  std::vector<double> e;
  const std::regex line(R"(\n St\. +\d+: E= *(-?[0-9.]+),)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it)
    e.push_back(std::stod((*it)[1].str()));
  return e;
}

// Runs a CCSDSD(I) driver on the blocks of m with the amplitudes T1, T2 in
// the records; its output.
std::string run_ccsdsdi(void (*driver)(const so_call&), const test::so::Model& m,
                        const std::vector<double>& T1, const std::vector<double>& T2, int NE) {
  const test::so::System s = m.blocks();
  const so_record_set r = so_default_records();
  so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  rec_write_as(r.Tvo, T1.data(), std::int64_t(T1.size()));
  rec_write_as(r.Tvvoo, T2.data(), std::int64_t(T2.size()));
  double energy = 0.0;
  so_call c;
  c.records = r;
  c.energy = &energy;
  c.dims = s.d;
  c.NE = NE;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  driver(c);
  const std::string out = testing::internal::GetCapturedStdout();
  so_free_records(r);
  return out;
}

TEST(SpinOrbitalIonisedDrivers, CcsdsdiRoutesAgreeAndTwoElectronsAreExact) {
  test::init_runtime(64, 64);
  {
    const test::so::Model m = test::so::random_model(2, 3, 11u, 0.1);
    const std::vector<double> T1 = test::so::random_amplitudes(m, 1, 12u),
                              T2 = test::so::random_amplitudes(m, 2, 13u);
    const std::vector<double> fci = test::so::ionised_full_ci_energies(m);
    for (auto driver : {so_run_ccsdsdi, so_run_ccsdsdi_n7}) {
      const std::string out = run_ccsdsdi(driver, m, T1, T2, 3);
      const std::vector<double> e = state_energies(out);
      ASSERT_EQ(e.size(), 2u) << out;
      for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(e[k], fci[k], 2e-8) << out;
      EXPECT_EQ(out.find("not converged"), std::string::npos) << out;
    }
  }
  {
    const test::so::Model m = test::so::random_model(4, 3, 21u, 0.1);
    const std::vector<double> T1 = test::so::random_amplitudes(m, 1, 22u, 0.05),
                              T2 = test::so::random_amplitudes(m, 2, 23u, 0.05);
    const std::string a = run_ccsdsdi(so_run_ccsdsdi, m, T1, T2, 3);
    const std::string b = run_ccsdsdi(so_run_ccsdsdi_n7, m, T1, T2, 3);
    const std::vector<double> ea = state_energies(a), eb = state_energies(b);
    ASSERT_EQ(ea.size(), 2u) << a;
    ASSERT_EQ(eb.size(), 2u) << b;
    for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(ea[k], eb[k], 2e-8) << a << b;
    EXPECT_NE(b.find(" M1= 4, M2=  48, M3=   576, M4=    6912\n"), std::string::npos) << b;
  }
  {
    // Without amplitudes both routes solve the CISD(I) equations.
    const test::so::Model m = test::so::random_model(3, 3, 25u, 0.1);
    const std::vector<double> T1 = test::so::zero_amplitudes(m, 1),
                              T2 = test::so::zero_amplitudes(m, 2);
    const std::vector<double> ci = run_states(m.blocks(), 2, 2);
    for (auto driver : {so_run_ccsdsdi, so_run_ccsdsdi_n7}) {
      const std::string out = run_ccsdsdi(driver, m, T1, T2, 3);
      const std::vector<double> e = state_energies(out);
      ASSERT_EQ(e.size(), 2u) << out;
      for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(e[k], ci[k], 2e-8) << out;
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

// The values of the row printed after the label.
std::vector<double> row_after(const std::string& out, const std::string& label, int n) {
  std::vector<double> v;
  const std::size_t at = out.find(label);
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + label.size()));
  double x = 0.0;
  for (int k = 0; k < n && in >> x; ++k) v.push_back(x);
  return v;
}

TEST(SpinOrbitalIonisedDrivers, Cis2iIsTheSecondOrderOperatorOfTheOracle) {
  test::init_runtime(32, 32);
  const test::so::Model m = test::so::random_model(3, 3, 31u, 0.1);
  const int no = m.no, nv = m.nv, n = m.n();
  const test::so::System s = m.blocks();
  // First-order doubles.
  std::vector<double> T0 = test::so::zero_amplitudes(m, 2);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          if (a != b && i != j)
            T0[std::size_t(a + nv * (b + nv * (i + no * j)))] =
                m.a(no + a, no + b, i, j) /
                (m.f(i, i) + m.f(j, j) - m.f(no + a, no + a) - m.f(no + b, no + b));
  const std::uint64_t ref = test::so::reference_bits(m);
  std::vector<std::uint64_t> holes, x2;
  for (int k = 0; k < no; ++k) holes.push_back(ref & ~(std::uint64_t{1} << k));
  for (std::uint64_t det = 0; det < (std::uint64_t{1} << n); ++det)
    if (__builtin_popcountll(det) == no - 1 && __builtin_popcountll(ref & ~det) == 2)
      x2.push_back(det);
  auto at = [](const test::so::State& psi, std::uint64_t det) {
    const auto it = psi.find(det);
    return it == psi.end() ? 0.0 : it->second;
  };
  std::vector<test::so::State> h1, ht;
  for (std::uint64_t det : holes) {
    h1.push_back(test::so::apply_hamiltonian(m, {{det, 1.0}}));
    ht.push_back(test::so::apply_hamiltonian(
        m, test::so::apply_amplitudes(m, 2, T0.data(), {{det, 1.0}})));
  }
  std::vector<double> packed;
  for (int k = 0; k < no; ++k)
    for (int l = 0; l <= k; ++l) {
      double h = at(h1[std::size_t(l)], holes[std::size_t(k)]);
      for (std::uint64_t X : x2) {
        double D = 0.0;
        for (int p = 0; p < n; ++p) {
          const bool in_ref = p < no, in_x = (X >> p) & 1u;
          if (in_ref && !in_x) D += m.f(p, p);
          if (!in_ref && in_x) D -= m.f(p, p);
        }
        h += at(h1[std::size_t(k)], X) * at(h1[std::size_t(l)], X) / D;
      }
      h += 0.5 * (at(ht[std::size_t(l)], holes[std::size_t(k)]) +
                  at(ht[std::size_t(k)], holes[std::size_t(l)]));
      packed.push_back(h);
    }
  std::vector<double> V(static_cast<std::size_t>(no * no)), w(static_cast<std::size_t>(no));
  eig_sym(packed.data(), V.data(), w.data(), no);

  const so_record_set r = so_default_records();
  so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  double energy = 0.0;
  so_call c;
  c.records = r;
  c.energy = &energy;
  c.dims = s.d;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  so_run_cis2i(c);
  const std::string out = testing::internal::GetCapturedStdout();
  so_free_records(r);
  const std::vector<double> e = row_after(out, "\nE:\n", no);
  ASSERT_EQ(e.size(), std::size_t(no)) << out;
  for (int k = 0; k < no; ++k) EXPECT_NEAR(e[std::size_t(k)], w[std::size_t(k)], 1e-8) << out;
}

} // namespace
}  // namespace so_ip_drivers_test
} // namespace talvero::so_ip_driver_tests

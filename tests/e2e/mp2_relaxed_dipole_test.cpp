// End-to-end relaxed MP2 dipole: after an MP2 or RI-MP2 gradient run the
// dipole of the "eng>" section comes from the relaxed density and equals the
// finite-field dipole, the central difference of the MP2 energies at a small
// uniform field +F and -F along each axis. The "field" setting adds +F.mu to
// the energy, so the dipole is +dE/dF. The Hartree-Fock dipole printed after
// the reference differs by far more than the tolerance. Closed-shell water
// (stored MP2 and RI-MP2, two processes) and an unrestricted hydroxyl (RI-MP2).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace mp2_relaxed_dipole_e2e {
namespace mp2_relaxed_dipole_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kHydroxylTilted = {{8, 0.0, 0.0, 0.0}, {1, 0.3, 0.4, 0.85}};

struct Method {
  const char* theory;
  const char* basis;
  const char* sets; // atom set names (orbital&fit)
  const char* integral;
  int np; // processes of the gradient run
  const Geometry* g;
  int mult;
  const char* scf;
};

std::string input(const Method& m, const std::string& task, const std::string& field) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << m.theory << " basis=" << m.basis;
  if (!field.empty()) s << " field=" << field;
  s << " $end\n$scf " << m.scf << " $end\n"
    << "$integral cutij=1e-14 " << m.integral << " $end\n"
    << molecule_group(*m.g, m.mult, m.sets);
  return write_temp_file(s.str());
}

TEST(Mp2RelaxedDipole, EqualsTheFiniteFieldDipole) {
  const Method methods[] = {
      {"mp2", "6-31G", "", "", 2, &kWaterDistorted, 1, "convergence=1e-10 core=1"},
      {"rimp2", "cc-pVDZ", "cc-pVDZ&cc-pVDZ-RI", "invert=0", 2, &kWaterDistorted, 1,
       "convergence=1e-10 core=1"},
      {"rimp2", "cc-pVDZ", "cc-pVDZ&cc-pVDZ-RI", "invert=0", 1, &kHydroxylTilted, 2,
       "convergence=1e-9 core=1 restrict=0"}};
  const double F = 1e-4;
  for (const Method& m : methods) {
    const ChildResult r = run(input(m, "gradient", ""), m.np);
    ASSERT_EQ(r.status, 0) << m.theory << "\n" << r.out;
    const std::vector<double> d = section_values(r.out, "eng>", "D=");
    ASSERT_EQ(d.size(), 3u) << r.out;
    const std::regex hf_line(" Dipole  Moment = \\{ *(\\S+), *(\\S+), *(\\S+)\\}");
    std::smatch hm;
    ASSERT_TRUE(std::regex_search(r.out, hm, hf_line)) << r.out;
    const double hf[3] = {std::stod(hm[1]), std::stod(hm[2]), std::stod(hm[3])};
    for (int k = 0; k < 3; ++k) {
      auto e = [&](double f) {
        const ChildResult s = run(input(m, "energy", field_along(k, f)));
        EXPECT_EQ(s.status, 0) << s.out;
        return energy(s.out);
      };
      const double fd = (e(F) - e(-F)) / (2.0 * F);
      EXPECT_NEAR(d[k], fd, 1e-6) << m.theory << " " << m.scf << " " << k;
      EXPECT_GT(std::abs(d[k] - hf[k]), 1e-3) << m.theory << " " << m.scf << " " << k;
    }
  }
}

}  // namespace mp2_relaxed_dipole_test
} // namespace

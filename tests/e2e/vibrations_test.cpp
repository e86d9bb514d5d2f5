// Harmonic frequencies and thermochemistry after a finite-difference
// Hessian: the 6-12 dimer against its closed form, water RHF/6-31G* against
// the peer program's frequencies and zero-point energy, on one and two
// processes.
//
// The analysis converts amu to electron masses with the CODATA 2018 ratio
// 1822.888486209; the peer used the CODATA 2014 ratio 1822.888486192, and
// the frequencies scale as the inverse square root of that factor (a
// rescaling of 5e-12, kept for exactness).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace {

const double kProgramAmu = 1822.888486209;
const double kPeerScale = std::sqrt(1822.888486192 / kProgramAmu);
constexpr double kWavenumber = 219474.6;

// Frequencies (cm^-1) of the summary table rows.
std::vector<double> table_frequencies(const std::string& out) {
  std::vector<double> f;
  const std::regex row(R"( \| +\d+ \| +([0-9.]+)[ i]\| )");
  for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it)
    f.push_back(std::stod((*it)[1]));
  return f;
}

TEST(Vibrations, DimerOfTheSixTwelvePotential) {
  // E = r^-12 - 2 r^-6 has its minimum at 1 bohr with curvature 72.
  struct Case {
    const char* thermo;
    double mass; // amu of each atom
  } cases[] = {{"", 39.948}, {"$thermo mass=0 $end\n", 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thermo);
    const std::string input = write_temp_file(
        std::string("$system memory=16 disk=-8 $end\n$control task=hessian theory=6-12 "
                    "print=molden $end\n") +
        c.thermo + "$molecule units=b cartesian\n 18 0 0 0\n 18 0 0 1\n$end\n");
    const ChildResult r = run(input);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" Linear molecule.\n"), std::string::npos);
    const double omega = std::sqrt(72.0 / (0.5 * c.mass * kProgramAmu));
    const std::vector<double> f = table_frequencies(r.out);
    ASSERT_EQ(f.size(), 1u) << r.out;
    // The finite-difference Hessian is accurate to O(d^2).
    EXPECT_NEAR(f[0], omega * kWavenumber, 1e-4 * omega * kWavenumber);
    EXPECT_NEAR(number_after(r.out, "ZPVE = +(\\S+) a.u."), 0.5 * omega, 5e-5 * omega + 1e-6);
    EXPECT_EQ(count_of(r.out, "freq>vibration"), 1);
    // The stretch moves the atoms apart along z (either overall sign).
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m,
        std::regex(R"(freq> +-?0\.0000000 +-?0\.0000000 +(-?)0\.7071068\nfreq> +-?0\.0000000 +)"
                   R"(-?0\.0000000 +(-?)0\.7071068\n)")))
        << r.out;
    EXPECT_NE(m[1].str(), m[2].str());
  }
}

TEST(Vibrations, UnknownThermoKeyStops) {
  const std::string input = write_temp_file(
      "$system memory=16 disk=-8 $end\n$control task=hessian theory=6-12 $end\n"
      "$thermo temprature=300 $end\n$molecule units=b cartesian\n 18 0 0 0\n 18 0 0 1\n$end\n");
  const ChildResult r = run(input);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find(" T = "), std::string::npos) << r.out;
}

TEST(Vibrations, WaterRhf631gsAgainstPeer) {
  // The peer's optimised geometry (angstrom, degrees).
  const double r = 0.9475631004870952, half = 105.58468341056387 * M_PI / 360.0;
  const Geometry water = {{8, 0.0, 0.0, 0.0},
                          {1, 0.0, r * std::sin(half), -r * std::cos(half)},
                          {1, 0.0, -r * std::sin(half), -r * std::cos(half)}};
  const std::string input = write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=hessian theory=hf basis=6-31G* derivative=numeric $end\n"
      "$scf convergence=1e-10 $end\n$thermo sigma=2 $end\n" +
      molecule_group(water, 1));
  const double peer[3] = {1826.5069165306331, 4056.399333556904, 4174.513007331485};
  std::vector<double> first;
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult out = run(input, np);
    ASSERT_EQ(out.status, 0) << out.out;
    const std::vector<double> f = table_frequencies(out.out);
    ASSERT_EQ(f.size(), 3u) << out.out;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(f[j], peer[j] * kPeerScale, 0.5) << j;
    EXPECT_NEAR(number_after(out.out, "ZPVE = +(\\S+) a.u."), 0.022912486787720523 * kPeerScale,
                2e-6);
    if (np == 1)
      first = f;
    else
      EXPECT_EQ(f, first);
  }
}

} // namespace
} // namespace talvero::test::e2e

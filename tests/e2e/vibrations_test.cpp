// Harmonic frequencies and thermochemistry after a finite-difference
// Hessian: the 6-12 dimer against its closed form, water RHF/6-31G* against
// the peer program's frequencies and zero-point energy, on one and two
// processes; formaldehyde RHF/STO-3G thermochemistry with the symmetry
// number of its point group against the peer; the mark on frequencies away
// from a stationary point; the group `thermo` checked with the input.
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
namespace vibrations_test {
namespace vibrations_e2e {

const double kProgramAmu = 1822.888486209;
const double kPeerScale = std::sqrt(1822.888486192 / kProgramAmu);
constexpr double kWavenumber = 219474.6313632;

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

// A fault in the group that the analysis reads after the Hessian stops the
// run before the first integral; a correct group draws no warning.
TEST(Vibrations, ThermoGroupIsCheckedWithTheInput) {
  const std::string head =
      "$system memory=32 disk=-32 $end\n$control task=hessian theory=hf basis=STO-3G $end\n";
  const std::string water = "$molecule cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n"
                            " 1 0 -0.7572 -0.4692\n$end\n";
  const ChildResult bad = run(write_temp_file(head + "$thermo temprature=300 $end\n" + water));
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("*** error in '$thermo' : unknown name temprature\n"), std::string::npos)
      << bad.out;
  EXPECT_EQ(bad.out.find("Integrals"), std::string::npos) << bad.out;
  // A temperature of 0 K, first or later in the list (a negative one ends
  // the list).
  const struct {
    const char* list;
    const char* message;
  } cold[] = {{"0", " temperature 1 is 0 K: "}, {"300,0", " temperature 2 is 0 K: "}};
  for (const auto& c : cold) {
    SCOPED_TRACE(c.list);
    const ChildResult r =
        run(write_temp_file(head + "$thermo temperature=" + c.list + " $end\n" + water));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(std::string("*** error in '$thermo' reading variable 'temperature'\n") +
                         c.message + "the thermochemistry needs temperatures above 0 K\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Integrals"), std::string::npos) << r.out;
  }
  const ChildResult good = run(write_temp_file(head + "$thermo sigma=2 $end\n" + water));
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_EQ(good.out.find("warning"), std::string::npos) << good.out;
  EXPECT_NE(good.out.find(" rotational symmetry number sigma = 2 (from $thermo sigma)\n"),
            std::string::npos)
      << good.out;
}

// The temperature list ends at its first negative entry: the entries after
// it are not used (a note names them), so 300,-1,400 prints the one table
// of 300 K, the same as the list 300; a list that starts with a negative
// entry asks for no table and is refused before the Hessian is computed.
TEST(Vibrations, TemperatureListEndsAtItsFirstNegativeEntry) {
  auto run_list = [](const std::string& list) {
    return write_temp_file("$system memory=16 disk=-8 $end\n$control task=hessian theory=6-12"
                           " $end\n$thermo temperature=" + list + " $end\n"
                           "$molecule units=b cartesian\n 18 0 0 0\n 18 0 0 1\n$end\n");
  };
  auto tables = [](const std::string& out) {
    const std::regex row(
        R"(\n (T = +\d|(translational|rotational|vibrational|total) +-?\d)[^\n]*)");
    std::string kept;
    for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it)
      kept += it->str();
    return kept;
  };
  const std::vector<ChildResult> r =
      run_together({run_list("300,-1,400"), run_list("300"), run_list("-1,300,400")});
  ASSERT_EQ(r[0].status, 0) << r[0].out;
  ASSERT_EQ(r[1].status, 0) << r[1].out;
  EXPECT_EQ(count_of(tables(r[0].out), " T = "), 1) << r[0].out;
  EXPECT_NE(tables(r[0].out).find("\n T =  300.000 K "), std::string::npos) << r[0].out;
  EXPECT_EQ(tables(r[0].out), tables(r[1].out));
  EXPECT_NE(r[0].out.find("\n note: $thermo temperature: the list ends at its negative entry 2"
                          " (-1 K); the 1 entry after it is not used\n"),
            std::string::npos)
      << r[0].out;
  EXPECT_EQ(r[1].out.find("note: $thermo"), std::string::npos) << r[1].out;
  EXPECT_EQ(r[2].status, 1) << r[2].out;
  EXPECT_NE(r[2].out.find("*** error in '$thermo' reading variable 'temperature'\n 'temperature'"
                          " takes a list of temperatures above 0 K with at least one entry before"
                          " its first negative one, not -1\n"),
            std::string::npos)
      << r[2].out;
  EXPECT_EQ(r[2].out.find("Normal Modes"), std::string::npos) << r[2].out;
  EXPECT_EQ(tables(r[2].out), "") << r[2].out;
}

// Away from the minimum of E = r^-12 - 2 r^-6 the gradient is large and the
// analysis says that the frequencies are not those of a minimum.
TEST(Vibrations, GeometryAwayFromStationaryPointIsMarked) {
  for (const char* r : {"1", "1.1"}) {
    SCOPED_TRACE(r);
    const ChildResult out = run(write_temp_file(
        std::string("$system memory=16 disk=-8 $end\n$control task=hessian theory=6-12 $end\n"
                    "$molecule units=b cartesian\n 18 0 0 0\n 18 0 0 ") +
        r + "\n$end\n"));
    ASSERT_EQ(out.status, 0) << out.out;
    // dE/dr = 12 (r^-7 - r^-13): 2.68 at 1.1 bohr.
    const std::string line = " not a stationary point: largest gradient component 2.7e+00 "
                             "hartree/bohr (norm 3.8e+00) is above the optimiser's 1e-04;";
    EXPECT_EQ(out.out.find(line) != std::string::npos, std::string(r) == "1.1") << out.out;
    // The dimer is D*h: sigma 2.
    EXPECT_NE(out.out.find(" rotational symmetry number sigma = 2 (point group D*h;"),
              std::string::npos)
        << out.out;
  }
}

// Formaldehyde RHF/STO-3G at the peer program's optimised geometry (bohr;
// psi4 1.3.2 run by hand as a black box, optimize('scf') with gau_verytight
// and frequency('scf') with rotational_symmetry_number 2): the detected C2v
// gives its entropy, enthalpy and Gibbs energy; `$thermo sigma=1` lowers
// S by R ln 2 and raises G by R T ln 2.
TEST(Vibrations, FormaldehydeThermochemistryWithDetectedSymmetryNumber) {
  const std::string molecule =
      "$molecule units=b cartesian\n"
      " 6 0 -1.9421848050651731e-13 -1.1498574679664175\n"
      " 8 0 1.5963558048698764e-13 1.1494101465416384\n"
      " 1 0 1.7507120043194313 -2.2754086247764955\n"
      " 1 0 -1.7507120043196522 -2.275408624776849\n$end\n";
  const std::string head = "$system memory=32 disk=-32 $end\n"
                           "$control task=hessian theory=hf basis=STO-3G $end\n"
                           "$scf convergence=1e-10 $end\n";
  const double peer_freq[6] = {1278.8453559335542, 1397.6169297015172, 1767.3023522907047,
                               2099.8574599064318, 3498.7642195679641, 3645.7032012120335};
  // psi4's corrections (hartree) in kcal/mol with its 627.509474; S = (H - G)/T.
  const double kcal = 627.509474, H = 0.034982175866692257 * kcal,
               G = 0.010176208713338995 * kcal, S = 1000 * (H - G) / 298.15;
  const double R_ln2 = 1.9872042586 * std::log(2.0);
  struct Case {
    const char* thermo;
    const char* line;
    double dS;
  } cases[] = {
      {"", " rotational symmetry number sigma = 2 (point group C2v;", 0.0},
      {"$thermo sigma=1 $end\n", " rotational symmetry number sigma = 1 (from $thermo sigma)", R_ln2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ChildResult r = run(write_temp_file(head + c.thermo + molecule));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not a stationary point"), std::string::npos) << r.out;
    const std::vector<double> f = table_frequencies(r.out);
    ASSERT_EQ(f.size(), 6u) << r.out;
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(f[j], peer_freq[j], 0.01) << j;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m, std::regex(R"( total +\S+ +(\S+) +\S+ +(\S+) +(\S+)\n)")))
        << r.out;
    EXPECT_NEAR(std::stod(m[1]), S + c.dS, 0.01);
    EXPECT_NEAR(std::stod(m[2]), H, 1e-3);
    EXPECT_NEAR(std::stod(m[3]), G - 0.29815 * c.dS, 1e-3);
  }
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
}  // namespace vibrations_test
} // namespace talvero::test::e2e

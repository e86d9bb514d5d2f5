// Parameter recovery of the parametrisation tasks: reference data made by
// the model itself at known parameters, a fit that starts from perturbed
// ones must bring the objective to zero and the parameters back; the same
// on two processes, and the written parameter group read back.
#include "bond_model_data.hpp"
#include "fit_run_output.hpp"
#include "dm_model_data.hpp"
#include "im_model_data.hpp"
#include "mm_driver_fixtures.hpp"
#include "models/mm/mm_params.hpp"
#include "qm_sections.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "mm0_n2_fixtures.hpp"
#include "models/mm0/mm0_params.hpp"
#include "models/model_fit/fit_evaluate.hpp"
#include "models/model_fit/fit_reference.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "models/dm/dm_params.hpp"
#include "models/im_model/im_model.hpp"
#include "models/model_parameters.hpp"
#include "models/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace talvero {
namespace fit_recovery_test {

using test::ChildResult;

std::string fmt17(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// A rotation about the axis (0, 0, 1) by a, then about (1, 0, 0) by b.
std::array<double, 9> rotation(double a, double b) {
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  const std::array<double, 9> Rz{ca, -sa, 0, sa, ca, 0, 0, 0, 1};
  const std::array<double, 9> Rx{1, 0, 0, 0, cb, -sb, 0, sb, cb};
  std::array<double, 9> R{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) R[3 * i + j] += Rx[3 * i + k] * Rz[3 * k + j];
  return R;
}

// A molecule of IM instances: coordinates as printed (and read back), atomic
// numbers and type labels "T:L#n".
struct ImMolecule {
  std::vector<double> xyz;
  std::vector<int> z;
  std::vector<char> labels;
  std::string text = "$molecule units=b\n cartesian\n";
  void add(const imdata_rec& r, int t, int instance, const std::array<double, 9>& R,
           const std::array<double, 3>& shift) {
    const im_template_rec& tp = r.templ[t];
    for (int a = 0; a < tp.natom; ++a) {
      std::string line = " " + std::to_string(tp.z[a]);
      for (int i = 0; i < 3; ++i) {
        double v = shift[static_cast<std::size_t>(i)];
        for (int j = 0; j < 3; ++j) v += R[static_cast<std::size_t>(3 * i + j)] * tp.atom_xyz[a][j];
        const std::string s = fmt17(v);
        xyz.push_back(std::strtod(s.c_str(), nullptr));
        line += " " + s;
      }
      char label[MOL_NAME_WIDTH] = {};
      std::snprintf(label, sizeof label, "%s:%s#%d", tp.name, tp.atom_label[a], instance);
      labels.insert(labels.end(), label, label + MOL_NAME_WIDTH);
      z.push_back(tp.z[a]);
      text += line + " type=" + label + "\n";
    }
  }
  int natom() const { return static_cast<int>(z.size()); }
};

// The IM group with the W-W block's first and last elements and W's
// second class dispersion coefficient set to the given values.
std::string im_text(double b1, double b6, double d2) {
  std::string w = test::im_template_w;
  const std::string row2 = "  0.3 0.4 1.5 0.3\n";
  const auto at = w.find(row2);
  w.replace(at, row2.size(), "  0.3 " + fmt17(d2) + " 1.5 0.3\n");
  return test::im_group(w + "& W W\n  " + fmt17(b1) + "\n  0.02 0.03\n  0.04 0.05 " + fmt17(b6) + "\n");
}

struct Values {
  std::map<std::string, double> params;  // last "new parameters" block
  double F_first = NAN, F_final = NAN;
  bool converged = false;
};

Values parse(const std::string& out) {
  Values v;
  const auto f = out.find("\n   F=");
  if (f != std::string::npos) v.F_first = std::strtod(out.c_str() + f + 6, nullptr);
  const auto c = out.rfind(" fit converged: ");
  v.converged = c != std::string::npos;
  const auto e = out.rfind(", F=");
  if (e != std::string::npos) v.F_final = std::strtod(out.c_str() + e + 4, nullptr);
  auto block = out.rfind("\n new parameters:");
  if (block == std::string::npos) {
    // No iteration took a step: the start values.
    block = out.find(" parameters\n", out.find(" d = ") == std::string::npos ? 0 : 0);
  }
  std::size_t pos = out.find('\n', block + 1);
  for (int i = 0; i < 8 && pos != std::string::npos; ++i) {
    const std::size_t end = out.find('\n', pos + 1);
    const std::string line = out.substr(pos + 1, end - pos - 1);
    char name[64] = {};
    int number = 0;
    double p = 0.0;
    if (std::sscanf(line.c_str(), " %d %63s p=%lf", &number, name, &p) == 3) v.params[name] = p;
    pos = end;
  }
  return v;
}

// The run's input around the molecules' names: the fit of three IM
// parameters with energy, dipole and C6 references.
std::string im_input(const std::string& dir, const std::string& data, const std::string& iter,
                     int nmol, const std::string& settings = "") {
  std::string text = "$control task=IM basis=" + data + " $end\n$file\n& path = " + dir +
                     "/*.inp\n& w = 1000000*e, 1*r, 1*c6\n";
  for (int k = 0; k < nmol; ++k) text += " d" + std::to_string(k + 1) + "\n";
  return text + "$end\n$optimize tol=1e-9 iter=" + iter + " print=-1" + settings + " $end\n"
                "$parameter b[W:W]1 b[W:W]6 d[W]2 $end\n";
}

struct ImCase {
  std::string dir;
  int nmol = 4;
  double truth[3] = {0.01, 0.06, 0.4};
};

// Reference files of four water dimers made by the model at the true values.
ImCase make_im_references() {
  ImCase c;
  c.dir = test::make_temp_dir();
  auto rec = test::im_read_text(im_text(c.truth[0], c.truth[1], c.truth[2]));
  qm_im_normalise(rec.get());
  const double dist[4] = {5.2, 5.8, 6.3, 7.1};
  const double turn[4] = {0.4, 1.3, 2.2, 2.9};
  for (int k = 0; k < c.nmol; ++k) {
    ImMolecule m;
    m.add(*rec, 0, 1, rotation(0.0, 0.0), {0.0, 0.0, 0.0});
    m.add(*rec, 0, 2, rotation(turn[k], 0.7 * turn[k]), {0.3 * k, 0.5, dist[k]});
    double E = 0.0, mu[3] = {}, c6 = 0.0;
    qm_im_energy(&E, mu, &c6, nullptr, nullptr, 0, m.xyz.data(), m.z.data(), m.labels.data(),
                 rec.get(), m.natom());
    std::string text = m.text + "$end\n$energy e=" + fmt17(E) + " d=" + fmt17(mu[0]) + " " +
                       fmt17(mu[1]) + " " + fmt17(mu[2]) + " $end\n$e2r6 e=" + fmt17(c6 * c6) +
                       " $end\n";
    std::FILE* f = std::fopen((c.dir + "/d" + std::to_string(k + 1) + ".inp").c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  return c;
}

ChildResult run_input(const std::string& dir, const std::string& name, const std::string& text,
                      int processes) {
  const std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return test::e2e::run_fit_input(path, processes);
}

void expect_recovered(const Values& v, const ImCase& c, double F0, const std::string& out) {
  EXPECT_TRUE(v.converged) << out;
  EXPECT_GT(F0, 1e-4) << out;
  EXPECT_LT(v.F_final, 1e-12 * F0) << out;
  const char* names[3] = {"b[W:W]1", "b[W:W]6", "d[W]2"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(v.params.count(names[i])) << names[i] << "\n" << out;
    EXPECT_NEAR(v.params.at(names[i]), c.truth[i], 1e-6) << names[i];
  }
}

using test::e2e::final_group;

TEST(FitRecovery, ImParametersComeBackAndTheWrittenGroupReproducesTheFit) {
  const ImCase c = make_im_references();
  const std::string start = test::write_temp_file(im_text(0.016, 0.045, 0.47), "im_start.dat");
  const ChildResult r = run_input(c.dir, "fit.inp", im_input(c.dir, start, "20,8", c.nmol), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  const Values v = parse(r.out);
  expect_recovered(v, c, v.F_first, r.out);
  EXPECT_NE(r.out.find(" d = 0.00010000\n"), std::string::npos) << r.out;  // 1e-4 without d1
  // The written group as the next run's parameter file: the objective at
  // its start is the fitted one (to the printed precision of the group).
  const std::string group = final_group(r.out, "$imdata");
  ASSERT_FALSE(group.empty()) << r.out;
  const std::string again = test::write_temp_file(group, "im_fitted.dat");
  const ChildResult r2 = run_input(c.dir, "again.inp", im_input(c.dir, again, "1,0", c.nmol), 1);
  ASSERT_EQ(r2.status, 0) << r2.out;
  const Values v2 = parse(r2.out);
  EXPECT_LT(v2.F_first, 1e-9 * v.F_first + 1e-10) << r2.out;
}

TEST(FitRecovery, ImOnTwoProcessesGivesTheSameParameters) {
  const ImCase c = make_im_references();
  const std::string start = test::write_temp_file(im_text(0.016, 0.045, 0.47), "im_start.dat");
  const std::string input = im_input(c.dir, start, "20,8", c.nmol);
  const ChildResult one = run_input(c.dir, "one.inp", input, 1);
  const ChildResult two = run_input(c.dir, "two.inp", input, 2);
  // The same with the Hessian by differences, the parallel eigensolver and
  // the molecules redistributed by their measured times.
  const ChildResult other = run_input(
      c.dir, "other.inp", im_input(c.dir, start, "20,8", c.nmol, " nd=1 diag=1 timer=1"), 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  ASSERT_EQ(other.status, 0) << other.out;
  const Values v1 = parse(one.out), v2 = parse(two.out), v3 = parse(other.out);
  expect_recovered(v2, c, v2.F_first, two.out);
  expect_recovered(v3, c, v3.F_first, other.out);
  EXPECT_NE(other.out.find(" tt="), std::string::npos) << other.out;
  for (const auto& [name, p] : v1.params) {
    EXPECT_NEAR(v2.params.at(name), p, 1e-8) << name;
    EXPECT_NEAR(v3.params.at(name), p, 1e-6) << name;
  }
}

// The input of make_im_references' molecules with the given task word,
// file settings and groups after the file group.
std::string task_input(const ImCase& c, const std::string& task, const std::string& data,
                       const std::string& file_settings, const std::string& rest) {
  std::string text = "$control task=" + task + " basis=" + data + " $end\n$file\n& path = " + c.dir +
                     "/*.inp\n& w = 1000000*e, 1*r, 1*c6\n" + file_settings;
  for (int k = 0; k < c.nmol; ++k) text += " d" + std::to_string(k + 1) + "\n";
  return text + "$end\n" + rest;
}

// The energy of a reference file as written.
double reference_energy(const ImCase& c, int k) {
  const std::string text = test::read_file(c.dir + "/d" + std::to_string(k + 1) + ".inp");
  return std::strtod(text.c_str() + text.find("$energy e=") + 10, nullptr);
}

TEST(FitTask, EnergyWindowScalesTheWeights) {
  const ImCase c = make_im_references();
  const std::string data = test::write_temp_file(im_text(0.01, 0.06, 0.4), "im.dat");
  const double ew = 0.5;
  const ChildResult r = run_input(
      c.dir, "window.inp",
      task_input(c, "IM", data, "& ew = 0.5\n", "$optimize iter=0 $end\n$parameter b[W:W]1 $end\n"), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  for (int k = 0; k < c.nmol; ++k) {
    const std::string name = " d" + std::to_string(k + 1) + " ";
    const auto line = r.out.find(name, r.out.find(" E="));
    ASSERT_NE(line, std::string::npos) << r.out;
    const auto we = r.out.find(" we=", line);
    ASSERT_NE(we, std::string::npos) << r.out;
    const double E = reference_energy(c, k);  // eo = 0: no "& e =" line
    EXPECT_NEAR(std::strtod(r.out.c_str() + we + 4, nullptr), std::exp(-E / ew), 1e-10 * std::exp(-E / ew) + 1e-10);
  }
  EXPECT_NE(r.out.find("$imdata"), std::string::npos);
  EXPECT_NE(r.out.find("no iterations"), std::string::npos) << r.out;
}

TEST(FitTask, BadInputStopsWithAMessage) {
  const ImCase c = make_im_references();
  const std::string data = test::write_temp_file(im_text(0.01, 0.06, 0.4), "im.dat");
  struct Case {
    const char* task;
    std::string settings, rest, message;
  } cases[] = {
      {"NQ", "", "$parameter b[W:W]1 $end\n", "NQ fits no parameters"},
      {"ABT", "", "$parameter b[W:W]1 $end\n", "ABT fits no parameters"},
      {"IM", "", "$parameter b[W:W]9 $end\n", " 'b[W:W]9'?"},
      {"IM", "& ew = 0.001\n", "$parameter b[W:W]1 $end\n", "is not a finite number"},
      {"IM", "", "$parameter b[W:W]1 $end\n$function b[W:W]1 @ 1 2 $end\n", "'@'!"},
      // Weights and optimiser settings outside what they can mean.
      {"IM", "& w = -1*e\n", "$parameter b[W:W]1 $end\n", " weight '-1 * e' not valid (a weight is 0 or more)"},
      {"IM", "", "$optimize iter=-3 $end\n$parameter b[W:W]1 $end\n", " 'iter' takes 0 or more, not -3\n"},
      {"IM", "", "$optimize iter=4,-1 $end\n$parameter b[W:W]1 $end\n", " 'iter' takes 0 or more, not -1\n"},
      {"IM", "", "$optimize tol=-1 $end\n$parameter b[W:W]1 $end\n", " 'tol' takes 0 or more, not -1\n"},
      {"IM", "", "$optimize d1=0 $end\n$parameter b[W:W]1 $end\n",
       " 'd1' takes a step of the parameter differences above 0, not 0\n"},
      {"IM", "", "$optimize max=0 $end\n$parameter b[W:W]1 $end\n", " 'max' takes a trust radius above 0, not 0\n"},
  };
  for (const Case& k : cases) {
    const ChildResult r = run_input(c.dir, "bad.inp", task_input(c, k.task, data, k.settings, k.rest), 1);
    EXPECT_EQ(r.status, 1) << k.message << "\n" << r.out;
    EXPECT_NE(r.out.find(k.message), std::string::npos) << k.message << "\n" << r.out;
  }
  // No free parameter: the first iteration ends the fit.
  const ChildResult r = run_input(c.dir, "none.inp", task_input(c, "IM", data, "", ""), 1);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(test::count_of(r.out, " iteration "), 1) << r.out;
  EXPECT_NE(r.out.find(" fit converged"), std::string::npos) << r.out;
  // A reference gradient of one of the six atoms: refused, not zero-filled.
  const std::string d1 = c.dir + "/d1.inp", whole = test::read_file(d1);
  {
    std::string part = whole;
    part.replace(part.find("$energy e="), 10, "$energy g=0.1 0.2 0.3 e=");
    std::FILE* f = std::fopen(d1.c_str(), "w");
    std::fputs(part.c_str(), f);
    std::fclose(f);
  }
  const ChildResult g = run_input(c.dir, "part.inp", task_input(c, "IM", data, "", ""), 1);
  EXPECT_EQ(g.status, 1) << g.out;
  EXPECT_NE(g.out.find(" data file '" + d1 + "', group '$energy', record 'g': 3 of 18 values given,"
                       " expected all 18 (3 per atom)\n"),
            std::string::npos)
      << g.out;
  // A reference value beyond what a number of the model can mean.
  {
    std::string huge = whole;
    huge.replace(huge.find("$energy e="), 10, "$energy g=1e308 e=");
    std::FILE* f = std::fopen(d1.c_str(), "w");
    std::fputs(huge.c_str(), f);
    std::fclose(f);
  }
  const ChildResult h = run_input(c.dir, "huge.inp", task_input(c, "IM", data, "", ""), 1);
  EXPECT_EQ(h.status, 1) << h.out;
  EXPECT_NE(h.out.find(" 'g' takes -1e15 to 1e15, not 1e308\n data file '" + d1 + "': group '$energy' refused\n"),
            std::string::npos)
      << h.out;
  std::FILE* back = std::fopen(d1.c_str(), "w");
  std::fputs(whole.c_str(), back);
  std::fclose(back);
  // A molecule file that is not there: its path is named.
  std::remove((c.dir + "/d2.inp").c_str());
  const ChildResult m = run_input(c.dir, "missing.inp", task_input(c, "IM", data, "", ""), 1);
  EXPECT_EQ(m.status, 1) << m.out;
  EXPECT_NE(m.out.find("'" + c.dir + "/d2.inp'"), std::string::npos) << m.out;
  // A molecule file without its molecule group: the entry is named.
  std::FILE* bare = std::fopen((c.dir + "/d2.inp").c_str(), "w");
  std::fputs("$energy e=-1 $end\n", bare);
  std::fclose(bare);
  const ChildResult b = run_input(c.dir, "bare.inp", task_input(c, "IM", data, "", ""), 1);
  EXPECT_EQ(b.status, 1) << b.out;
  EXPECT_NE(b.out.find("\n molecule 'd2' of group 'file': its file '" + c.dir +
                       "/d2.inp' holds no readable $molecule group\n"),
            std::string::npos)
      << b.out;
}

TEST(FitTask, ChargeReportRunsNoIteration) {
  const ImCase c = make_im_references();
  const std::string data = test::write_temp_file(im_text(0.01, 0.06, 0.4), "im.dat");
  const ChildResult r = run_input(c.dir, "nq.inp", task_input(c, "NQ", data, "", "$rb\n m 1\n a 1 0.6\n a 8 1.3\n$end\n"), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find(" iteration "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("$imdata"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 4 molecules"), std::string::npos) << r.out;
}

// The bond model's constant atom energies of H, C and O set to e[0..2].
std::string bm_text(const double e[3]) {
  std::string body = test::kBmPairTerms + test::kBmAngleTerms;
  const char* lines[3] = {"ea  1 -0.5 ", "ea  6 -37.8 ", "ea  8 -75.0 "};
  const char* heads[3] = {"ea  1 ", "ea  6 ", "ea  8 "};
  for (int t = 0; t < 3; ++t) {
    const auto at = body.find(lines[t]);
    body.replace(at, std::string(lines[t]).size(), std::string(heads[t]) + fmt17(e[t]) + " ");
  }
  return test::bm_group(body);
}

// The molecule group of atoms z at coordinates xyz (bohr).
std::string molecule_text(const std::vector<int>& z, const double* xyz) {
  std::string text = "$molecule units=b\n cartesian\n";
  for (std::size_t i = 0; i < z.size(); ++i)
    text += " " + std::to_string(z[i]) + " " + fmt17(xyz[3 * i]) + " " + fmt17(xyz[3 * i + 1]) + " " +
            fmt17(xyz[3 * i + 2]) + "\n";
  return text + "$end\n";
}

// Three distorted waters (O, H, H; bohr).
constexpr double kWaterGeometries[3][9] = {{0.0, 0.0, 0.1, 1.45, 0.0, -1.0, -1.38, 0.1, -0.95},
                                           {0.02, -0.05, 0.0, 1.30, 0.2, -1.1, -1.50, 0.0, -0.85},
                                           {0.0, 0.1, -0.1, 1.60, -0.1, -0.8, -1.25, 0.15, -1.05}};

// Evaluates the model (a.model, a.model_code, a.deriv and any weights set
// by the caller) on a molecule group through the fit's own evaluation and
// writes dir/name: the group and its "$energy" reference with the energy
// and, at derivative level 1, the gradient.
void make_reference(const std::string& dir, const std::string& name, const std::string& text,
                    fit_eval_args a, fit_ref_rec ref, bool quiet) {
  molecule_rec* mol = test::read_molecule(text);
  ASSERT_NE(mol, nullptr) << text;
  if (ref.N == 0) ref.N = mol->natom;
  ref.deriv_level = a.deriv;
  a.molecule = mol;
  a.ref = &ref;
  std::vector<double> values(static_cast<std::size_t>(qm_fit_eval_molecule(a)));
  int status = 0;
  a.values = values.data();
  a.status = &status;
  if (quiet)
    test::capture_stdout([&] { qm_fit_eval_molecule(a); });
  else
    qm_fit_eval_molecule(a);
  EXPECT_EQ(status, 0) << text;
  std::string group = "$energy e=" + fmt17(values[0]) + (a.deriv == 1 ? " g=" : "");
  for (int i = 0; a.deriv == 1 && i < 3 * ref.N; ++i) group += " " + fmt17(values[static_cast<std::size_t>(1 + i)]);
  std::FILE* out = std::fopen((dir + "/" + name).c_str(), "w");
  std::fputs((text + group + " $end\n").c_str(), out);
  std::fclose(out);
  mem(mol, 0, -1);
}

// Runs the fit of input in dir into *r and checks that it converged, that
// the objective started above F_start_min and fell below 1e-12 of its
// start, and that the named parameters came back to want.
void expect_fit_recovers(const std::string& dir, const std::string& name, const std::string& input,
                         double F_start_min, const std::vector<std::string>& names,
                         const std::vector<double>& want, ChildResult* r) {
  *r = run_input(dir, name, input, 1);
  ASSERT_EQ(r->status, 0) << r->out;
  const Values v = parse(r->out);
  EXPECT_TRUE(v.converged) << r->out;
  EXPECT_GT(v.F_first, F_start_min) << r->out;
  EXPECT_LT(v.F_final, 1e-12 * v.F_first) << r->out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(v.params.count(names[i])) << names[i] << "\n" << r->out;
    EXPECT_NEAR(v.params.at(names[i]), want[i], 1e-6) << names[i];
  }
}

// The input of a fit of the reference files prefix1..3.inp in dir with
// energy (and gradient) weights w, optimiser settings and parameters.
std::string fit_input(const std::string& task, const std::string& data, const std::string& dir,
                      const std::string& w, const std::string& prefix, const std::string& optimize,
                      const std::string& parameters) {
  std::string text = "$control task=" + task + " basis=" + data + " $end\n$file\n& path = " + dir +
                     "/*.inp\n& w = " + w + "\n";
  for (int k = 1; k <= 3; ++k) text += " " + prefix + std::to_string(k) + "\n";
  return text + "$end\n$optimize " + optimize + " print=-1 $end\n$parameter " + parameters + " $end\n";
}

// Reference files of water, ethene and butane: energy and gradient of the
// bond model at the true atom energies, through the fit's own evaluation.
void make_bm_references(const std::string& dir, const double truth[3]) {
  test::init_runtime(64, 64);
  std::FILE* f = test::text_file(bm_text(truth));
  bmdata_rec* rec = nullptr;
  test::capture_stdout([&] { rec = bm_read_params(f, rec::bmdata.text, 0); });
  std::fclose(f);
  ASSERT_NE(rec, nullptr);
  const test::BmMolecule* mols[3] = {&test::kBmWater, &test::kBmEthene, &test::kBmButane};
  fit_eval_args a;
  a.model = rec;
  a.model_code = fit_model_bm;
  a.deriv = 1;
  for (int k = 0; k < 3; ++k)
    make_reference(dir, "m" + std::to_string(k + 1) + ".inp", molecule_text(mols[k]->z, mols[k]->xyz.data()),
                   a, fit_ref_rec{}, false);
  mem(rec, 0, -1);
}

TEST(FitRecovery, BondModelAtomEnergiesComeBack) {
  const std::string dir = test::make_temp_dir();
  const double truth[3] = {-0.5, -37.8, -75.0}, start[3] = {-0.47, -37.86, -74.93};
  make_bm_references(dir, truth);
  const std::string data = test::write_temp_file(bm_text(start), "bm_start.dat");
  ChildResult r;
  expect_fit_recovers(dir, "bm.inp",
                      fit_input("BM", data, dir, "1*e, 1*g", "m", "tol=1e-9 iter=20,8 max=1", "ea:e:1 ea:e:6 ea:e:8"),
                      1e-3, {"ea:e:1", "ea:e:6", "ea:e:8"}, {truth[0], truth[1], truth[2]}, &r);
}

// The molecule group of an MM0 test molecule with its bond lists
// ("k=" partners and orders).
std::string mm0_molecule_text(const test::mm0_n2_molecule& m) {
  std::string text = "$molecule units=b\n cartesian\n";
  for (int a = 0; a < m.n(); ++a) {
    text += " " + std::to_string(m.z[std::size_t(a)]);
    for (int i = 0; i < 3; ++i) text += " " + fmt17(m.x[std::size_t(3 * a + i)]);
    std::string k;
    for (int j = 0; j < m.K; ++j) {
      const int other = m.klist[std::size_t(m.K * a + j)];
      if (other < 0) break;
      k += (k.empty() ? " k=" : ",") + std::to_string(other + 1) + "(" +
           std::to_string(m.kmult[std::size_t(m.K * a + j)]) + ")";
    }
    text += k + "\n";
  }
  return text + "$end\n";
}

// The MM0 set with the atom energies of O and H and the O 1 H bond radius
// set to p[0..2].
std::string mm0_text(const double p[3]) {
  std::string body = test::kMm0N2Params;
  const std::string atom = "atom { e cq q0 uq vq a0 r0 } O -0.3 ", atom_h = "  H -0.1 0.3 0.2";
  body.replace(body.find(atom), atom.size(), "atom { e cq q0 uq vq a0 r0 } O " + fmt17(p[0]) + " ");
  body.replace(body.find(atom_h), atom_h.size(), "  H " + fmt17(p[1]) + " 0.3 0.2");
  const std::string bond = "} O 1 H -1 0 1.8 ";
  body.replace(body.find(bond), bond.size(), "} O 1 H -1 0 " + fmt17(p[2]) + " ");
  return "$mm0data\n" + body + "$end\n";
}

void make_mm0_references(const std::string& dir, const double truth[3], int* count) {
  test::init_runtime(64, 64);
  auto rec = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file(mm0_text(truth));
  test::capture_stdout([&] { mm0_read_params(f, rec::mm0data.text, rec.get()); });
  std::fclose(f);
  std::vector<test::mm0_n2_molecule> mols(3);
  mols[0].water(0.0, 0.0, 0.0, 0.0);
  mols[1].water(0.0, 0.0, 0.0, 0.4);
  mols[1].water(0.3, 0.4, 5.4, 1.2);
  // A water beside a peroxide.
  mols[2].water(0.2, -0.3, 0.1, 0.8);
  const int o1 = mols[2].add(8, 4.6, 0.2, 1.0), o2 = mols[2].add(8, 5.9, 1.4, 2.5);
  const int h1 = mols[2].add(1, 4.1, -1.4, 1.5), h2 = mols[2].add(1, 7.4, 1.0, 1.8);
  mols[2].bond(o1, o2, 1);
  mols[2].bond(o1, h1, 1);
  mols[2].bond(o2, h2, 1);
  *count = 3;
  fit_eval_args a;
  a.model = rec.get();
  a.model_code = fit_model_mm0;
  a.deriv = 1;
  for (int k = 0; k < 3; ++k)
    make_reference(dir, "m" + std::to_string(k + 1) + ".inp", mm0_molecule_text(mols[std::size_t(k)]), a,
                   fit_ref_rec{}, false);
}

TEST(FitRecovery, Mm0AtomEnergiesAndBondRadiusComeBack) {
  const std::string dir = test::make_temp_dir();
  const double truth[3] = {-0.3, -0.1, 1.8}, start[3] = {-0.27, -0.12, 1.75};
  int nmol = 0;
  make_mm0_references(dir, truth, &nmol);
  const std::string data = test::write_temp_file(mm0_text(start), "mm0_start.dat");
  ChildResult r;
  expect_fit_recovers(dir, "mm0.inp",
                      fit_input("MM0", data, dir, "1*e, 1*g", "m", "tol=1e-9 iter=30,8 max=0.2", "e(O) e(H) ro(O,1,H)"),
                      1e-4, {"e(O)", "e(H)", "ro(O,1,H)"}, {truth[0], truth[1], truth[2]}, &r);
}

// The MM0 model-Hessian set (model -2) with the stretch factor h11 and the
// bend factor h22 of O set to p[0..1].
std::string mm0_hessian_text(const double p[2]) {
  return "$mm0data\nmodel eq -2 nv 3 vmm 0\nr0 0.5 0.6 0.7\ntype\n O = @8\n H = @1\n"
         "atom { a0 h11 h22 cq h33 ra r0 } O 0.9 " + fmt17(p[0]) + " " + fmt17(p[1]) +
         " 0.02 0.005 1.8 2.6  H 0.8 0.35 0.12 0.01 0.004 1.6 2.3\n$end\n";
}

TEST(FitRecovery, Mm0ModelHessianFactorsComeBackFromHessianRuns) {
  // The references are the "$Energy" sections (energy and Hessian) of
  // ordinary MM0 HESSIAN runs of three waters at the true factors; the fit
  // of the model -2 Hessians starts from other factors and finds them again.
  const std::string dir = test::make_temp_dir();
  const double truth[2] = {0.4, 0.15}, start[2] = {0.46, 0.12};
  const std::string lib = test::write_temp_file(mm0_hessian_text(truth), "mm0h_truth.dat");
  for (int k = 0; k < 3; ++k) {
    std::string mol = "$molecule units=b\n cartesian\n";
    for (int a = 0; a < 3; ++a) {
      mol += a == 0 ? " 8" : " 1";
      for (int i = 0; i < 3; ++i) mol += " " + fmt17(kWaterGeometries[k][3 * a + i]);
      mol += "\n";
    }
    mol += "$end\n";
    const ChildResult h = test::run_command(
        test::talvero_exe() + " " +
        test::write_temp_file("$system memory=64 disk=-64 $end\n$control task=hessian theory=mm0 "
                              "print=energy basis=" + lib + " $end\n" + mol,
                              "mm0h_run.inp"));
    ASSERT_EQ(h.status, 0) << h.out;
    const std::size_t from = h.out.find("eng>$Energy"), to = h.out.find("eng>$end", from);
    ASSERT_NE(to, std::string::npos) << h.out;
    std::string section;
    for (std::size_t at = from; at <= to; at = h.out.find('\n', at) + 1)
      section += h.out.substr(at + 4, h.out.find('\n', at) - at - 3);
    ASSERT_NE(section.find(" H="), std::string::npos) << section;
    std::FILE* f = std::fopen((dir + "/h" + std::to_string(k + 1) + ".inp").c_str(), "w");
    std::fputs((mol + section).c_str(), f);
    std::fclose(f);
  }
  const std::string data = test::write_temp_file(mm0_hessian_text(start), "mm0h_start.dat");
  ChildResult r;
  expect_fit_recovers(dir, "mm0h.inp",
                      fit_input("MM0", data, dir, "1*h", "h", "tol=1e-9 iter=30,8 max=0.2", "h11(O) h22(O)"),
                      1e-5, {"h11(O)", "h22(O)"}, {truth[0], truth[1]}, &r);
}

// The DM water set with the O and H "ua" u values and the O atom energy set
// to p[0..2].
std::string dm_text(const double p[3]) {
  std::string t = test::kDmWaterRecord;
  const struct {
    const char* old;
    std::string now;
  } edits[3] = {{"ua 8 0.3 ", "ua 8 " + fmt17(p[0]) + " "},
                {"ua 1 -0.2 ", "ua 1 " + fmt17(p[1]) + " "},
                {"ea 8 6 -75.0 ", "ea 8 6 " + fmt17(p[2]) + " "}};
  for (const auto& e : edits) t.replace(t.find(e.old), std::string(e.old).size(), e.now);
  return t;
}

// A "$dmdata" record read from the text onto the memory stack (null when
// the reader refuses it).
dmdata_rec* read_dm_record(const std::string& text) {
  std::FILE* f = test::text_file(text);
  dmdata_rec* rec = nullptr;
  test::capture_stdout([&] { rec = dm_read_dmdata(f, rec::dmdata.text, 0); });
  std::fclose(f);
  return rec;
}

// The references of the DM fits: three distorted waters, each written with
// its energy and gradient by the record.
void make_dm_water_references(const std::string& dir, dmdata_rec* rec, bool quiet) {
  fit_eval_args a;
  a.model = rec;
  a.model_code = fit_model_dm;
  a.deriv = 1;
  a.d1 = std::ldexp(1.0, -12);
  fit_ref_rec ref;
  ref.N = 3;
  ref.n_alpha = ref.n_beta = 4;
  for (int k = 0; k < 3; ++k)
    make_reference(dir, "w" + std::to_string(k + 1) + ".inp", molecule_text({8, 1, 1}, kWaterGeometries[k]), a,
                   ref, quiet);
}

TEST(FitRecovery, DmElectronegativityAndAtomEnergyComeBack) {
  const std::string dir = test::make_temp_dir();
  // A common shift of the two electronegativities changes the energies by
  // the same amount as the O atom energy: the H value stays fixed.
  const double truth[3] = {0.3, -0.2, -75.0}, start[3] = {0.33, -0.2, -74.95};
  test::init_runtime(64, 64);
  dmdata_rec* rec = read_dm_record(dm_text(truth));
  ASSERT_NE(rec, nullptr);
  make_dm_water_references(dir, rec, false);
  mem(rec, 0, -1);
  const std::string data = test::write_temp_file(dm_text(start), "dm_start.dat");
  ChildResult r;
  expect_fit_recovers(dir, "dm.inp",
                      fit_input("DM", data, dir, "1*e, 1*g", "w", "tol=1e-9 iter=30,8 max=0.2", "ua:u:8 ea:e:8"),
                      1e-4, {"ua:u:8", "ea:e:8"}, {truth[0], truth[2]}, &r);
  EXPECT_NE(r.out.find(" d = 0.00024414\n"), std::string::npos) << r.out;  // 2^-12 without d1
}

// References of the DM water set made with the O Coulomb width ua:a:8 at
// -0.3, a value the "$dmdata" reader refuses (widths take no negative
// value): the fit from the set's 1.0 heads for it, and every trial that
// would cross 0 is left unevaluated, so that every group it writes reads
// back. A tie of opposite sign that starts a width negative is refused
// before any evaluation.
TEST(FitRecovery, DmFitKeepsWidthsWhereTheReaderTakesThem) {
  const std::string dir = test::make_temp_dir();
  test::init_runtime(64, 64);
  dmdata_rec* rec = read_dm_record(test::kDmWaterRecord);
  ASSERT_NE(rec, nullptr);
  rec->ua[dm_type_index(rec, 8)][2] = -0.3;
  make_dm_water_references(dir, rec, true);
  mem(rec, 0, -1);
  const std::string data = test::write_temp_file(test::kDmWaterRecord, "dm_width.dat");
  const ChildResult r = run_input(
      dir, "dmw.inp", fit_input("DM", data, dir, "1*e, 1*g", "w", "tol=1e-9 iter=12,8 max=2", "ua:a:8"), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" trial radius "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": 'ua:a:8' would be -"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("which its data reader refuses (it takes a finite number of 0 or more (at most"
                       " 1e+15)): not evaluated\n"),
            std::string::npos)
      << r.out;
  // Every written set, the intermediate ones and the final one, reads back.
  int groups = 0;
  for (std::size_t at = r.out.find("dmdata\n"); at != std::string::npos;
       at = r.out.find("dmdata\n", at + 1)) {
    if (at == 0 || (r.out[at - 1] != '*' && r.out[at - 1] != '$')) continue;
    const std::size_t end = r.out.find("$end\n", at);
    ASSERT_NE(end, std::string::npos) << r.out;
    std::FILE* g = test::text_file("$" + r.out.substr(at, end + 5 - at));
    dmdata_rec* back = nullptr;
    test::capture_stdout([&] { back = dm_read_dmdata(g, rec::dmdata.text, 0); });
    std::fclose(g);
    ASSERT_NE(back, nullptr) << r.out.substr(at, end + 5 - at);
    EXPECT_GE(back->ua[dm_type_index(back, 8)][2], 0.0);
    mem(back, 0, -1);
    ++groups;
  }
  EXPECT_GE(groups, 2) << r.out;
  const ChildResult tie = run_input(
      dir, "dmt.inp", fit_input("DM", data, dir, "1*e, 1*g", "w", "iter=2", "ua:a:8 =- ua:a:1"), 1);
  EXPECT_EQ(tie.status, 1) << tie.out;
  EXPECT_NE(tie.out.find("\n parameter 'ua:a:1' starts at -1, which its data reader refuses (it takes"
                         " a finite number of 0 or more (at most 1e+15)): a tie of opposite sign"),
            std::string::npos)
      << tie.out;
  EXPECT_EQ(tie.out.find("   F="), std::string::npos) << tie.out;
  // The difference Hessian of a width 1e-4 steps it by d1 = 2^-12 below 0.
  std::string near_zero = test::kDmWaterRecord;
  near_zero.replace(near_zero.find("ua 8 0.3 1.2 1.0 "), 17, "ua 8 0.3 1.2 0.0001 ");
  const ChildResult nd = run_input(
      dir, "dmd.inp",
      fit_input("DM", test::write_temp_file(near_zero, "dm_small_width.dat"), dir, "1*e, 1*g", "w",
                "iter=2 nd=1", "ua:a:8"),
      1);
  EXPECT_EQ(nd.status, 1) << nd.out;
  EXPECT_NE(nd.out.find("\n the difference Hessian (nd) moves parameter 1 by d1=0.000244141, which"
                        " puts 'ua:a:8' at -0.000144141; its data reader takes a finite number of 0"
                        " or more (at most 1e+15): give a smaller d1, or nd=0 for the Hessian of the"
                        " objective\n"),
            std::string::npos)
      << nd.out;
}

TEST(FitRecovery, QmAtomEnergyAndCoreExponentComeBack) {
  const std::string dir = test::make_temp_dir();
  const double truth[2] = {-14.2, 1.3}, start[2] = {-14.15, 1.24};
  auto section = [](const double p[2]) {
    std::string s2 = test::QM_HO_SCF_SECTION;
    s2.replace(s2.find("ea 8 -14.2"), 10, "ea 8 " + fmt17(p[0]));
    s2.replace(s2.find("aeb 8 1.3"), 9, "aeb 8 " + fmt17(p[1]));
    return s2;
  };
  test::init_runtime(64, 64);
  qmdata_rec* q = test::qm_section_set(section(truth));
  ASSERT_NE(q, nullptr);
  const int z[3] = {8, 1, 1};
  int nel[3], cap[3];
  qm_atom_electron_counts(nel, cap, z, q, 3);
  fit_ref_rec ref;
  ref.N = 3;
  ref.n_alpha = ref.n_beta = (nel[0] + nel[1] + nel[2]) / 2;
  fit_weight_rec w = fit_weight_defaults();
  fit_eval_args a;
  a.weights = &w;
  a.model = q;
  a.model_code = fit_model_qm;
  a.deriv = 0;
  for (int k = 0; k < 3; ++k)
    make_reference(dir, "w" + std::to_string(k + 1) + ".inp", molecule_text({8, 1, 1}, kWaterGeometries[k]), a,
                   ref, true);
  const std::string data = test::write_temp_file(section(start), "qm_start.dat");
  ChildResult r;
  expect_fit_recovers(dir, "qm.inp",
                      fit_input("QM", data, dir, "1*e", "w", "tol=1e-8 iter=30,8 max=0.2", "ea:8 aeb:8"), 1e-4,
                      {"ea:8", "aeb:8"}, {truth[0], truth[1]}, &r);
}

// The MM set with the O and C atom energies and the O charge parameter set
// to p[0..2].
std::string mm_text(const double p[3]) {
  std::string t = test::mm_driver_params();
  const struct {
    const char* old;
    std::string now;
  } edits[3] = {{"C -37.7 O -75.0", "C -37.7 O " + fmt17(p[0])},
                {"H -0.5 C -37.7", "H -0.5 C " + fmt17(p[1])},
                {" O 2.5 -0.2 1.3", " O 2.5 " + fmt17(p[2]) + " 1.3"}};
  for (const auto& e : edits) t.replace(t.find(e.old), std::string(e.old).size(), e.now);
  return t;
}

TEST(FitRecovery, MmAtomEnergiesAndChargeComeBack) {
  const std::string dir = test::make_temp_dir();
  const double truth[3] = {-75.0, -37.7, -0.2}, start[3] = {-74.96, -37.75, -0.17};
  test::init_runtime(64, 64);
  std::FILE* f = test::text_file(mm_text(truth));
  mmdata_rec* rec = nullptr;
  test::capture_stdout([&] { rec = mm_read_params(f, rec::mmdata.text); });
  std::fclose(f);
  ASSERT_NE(rec, nullptr);
  rec = mm_params_index(rec);
  test::mm_driver_molecule mols[3] = {test::mm_driver_methanol_water(), test::mm_driver_water_trimer(),
                                      test::mm_driver_methanol_water()};
  for (std::size_t i = 0; i < mols[2].x.size(); ++i) mols[2].x[i] += 0.03 * std::sin(1.7 * double(i));
  fit_eval_args a;
  a.model = rec;
  a.model_code = fit_model_mm;
  a.deriv = 1;
  for (int k = 0; k < 3; ++k)
    make_reference(dir, "x" + std::to_string(k + 1) + ".inp", mols[k].group(), a, fit_ref_rec{}, true);
  mem(rec, 0, -1);
  const std::string data = test::write_temp_file(mm_text(start), "mm_start.dat");
  ChildResult r;
  expect_fit_recovers(dir, "mm.inp",
                      fit_input("MM", data, dir, "1*e, 1*g", "x", "tol=1e-9 iter=30,8 max=0.2", "ea[O]e ea[C]e qa[O]q"),
                      1e-4, {"ea[O]e", "ea[C]e", "qa[O]q"}, {truth[0], truth[1], truth[2]}, &r);
}

} // namespace fit_recovery_test
} // namespace talvero

// The DM model theory DM_1 end to end on water with a made-up "$dmdata"
// file named by basis=: the energy task prints the model's energy and atom
// table; the numeric-Hessian task's central steps check the analytic
// gradient of the reference geometry against differences of the step
// energies, and its Hessian and dipole derivatives check the analytic ones.
// The model codes without an energy print their reports and refuse.
#include "dm_model_data.hpp"
#include "energy_job_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <span>
#include <string>
#include <vector>

namespace dm_model_job_e2e {
namespace dm_model_job_test {

using talvero::test::ChildResult;

// An input of a molecule of atoms z at xyz (bohr).
std::string dm_molecule_input(const std::string& task, const std::string& extra,
                              const std::string& control, const std::string& record,
                              std::span<const int> z, const double* xyz) {
  const std::string data = talvero::test::write_temp_file(record, "dm.lib");
  std::string text = "$system memory=16 disk=-8 $end\n$control task=" + task +
                     " theory=dm_1 basis=" + data + " " + control + " $end\n" + extra +
                     "$molecule units=b\n cartesian\n";
  for (std::size_t i = 0; i < z.size(); ++i) {
    char line[96];
    std::snprintf(line, sizeof line, " %d %.10f %.10f %.10f\n", z[i], xyz[3 * i],
                  xyz[3 * i + 1], xyz[3 * i + 2]);
    text += line;
  }
  return talvero::test::write_temp_file(text + "$end\n");
}

std::string dm_input(const std::string& task, const std::string& extra = "",
                     const std::string& control = "",
                     const std::string& record = talvero::test::kDmWaterRecord,
                     const double* xyz = talvero::test::kDmWaterXyz) {
  return dm_molecule_input(task, extra, control, record, talvero::test::kDmWaterZ, xyz);
}

// The numeric-Hessian task with central steps of 1e-3 bohr prints the
// energy of every step and the gradient of the reference geometry: that
// gradient of the n atoms against central differences of the step energies.
void expect_gradient_matches_step_energies(const std::string& out, int n = 3) {
  const double h = 1e-3;
  std::map<int, double> E;
  const std::regex re("\nnum>\\$Energy(\\d+)\nnum> E=(\\S+)\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it)
    E[std::stoi((*it)[1])] = std::stod((*it)[2]);
  const std::size_t head = out.find("num>$Energy000\n");
  ASSERT_NE(head, std::string::npos) << out;
  const std::string first = out.substr(head, out.find("num>$end", head) + 8 - head);
  std::vector<double> G;
  const std::regex number("[-+]?\\d\\.\\d+e[-+]\\d+");
  const std::string body = first.substr(first.find("num> G="));
  for (auto it = std::sregex_iterator(body.begin(), body.end(), number);
       it != std::sregex_iterator(); ++it)
    G.push_back(std::stod(it->str()));
  const int m = 3 * n;
  ASSERT_EQ(G.size(), static_cast<std::size_t>(m)) << first;
  for (int i = 1; i <= m; ++i) {
    ASSERT_TRUE(E.count(i) && E.count(m + i)) << i << "\n" << out;
    EXPECT_NEAR(G[i - 1], (E[i] - E[m + i]) / (2 * h), 2e-6) << "component " << i - 1;
  }
}

TEST(DmModelJob, EnergyGradientAndHessianRunWithDM_1) {
  const ChildResult e = talvero::test::e2e::run(dm_input("energy"));
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_NE(e.out.find("\nE = "), std::string::npos) << e.out;
  // One table line per atom with its environment name.
  EXPECT_NE(e.out.find("   8 ow "), std::string::npos) << e.out;
  EXPECT_EQ(talvero::test::count_of(e.out, "   1 hw "), 2) << e.out;

  const ChildResult r = talvero::test::e2e::run(
      dm_input("hessian", "$d2edr2 length=0.001 displace=2 $end\n", "derivative=numeric print=energy"));
  ASSERT_EQ(r.status, 0) << r.out;
  expect_gradient_matches_step_energies(r.out);
  // The analytic Hessian and dipole derivatives against the numeric ones
  // (central differences of analytic gradients and dipoles).
  const ChildResult a = talvero::test::e2e::run(dm_input("hessian", "", "print=energy"));
  talvero::test::e2e::expect_second_derivatives_match(a, r, 3, 0, "DM_1");
}

// The data's O-H switch distance is 2.2 bohr: water with one bond
// stretched to 2.4 bohr leaves both of its atoms untyped. The run stops and
// names them (an optimisation whose step crosses the switch stops so).
TEST(DmModelJob, BondPastTheSwitchDistanceNamesTheUntypedAtoms) {
  const std::string data = talvero::test::write_temp_file(talvero::test::kDmWaterRecord, "dm.lib");
  const ChildResult e = talvero::test::e2e::run(talvero::test::write_temp_file(
      "$system memory=16 disk=-8 $end\n$control task=energy theory=dm_1 basis=" + data +
      " $end\n$molecule units=b\n cartesian\n 8 0 0 0\n 1 0 2.4 0\n 1 0 -0.45 1.7\n$end\n"));
  EXPECT_EQ(e.status, 1) << e.out;
  EXPECT_NE(e.out.find("DM model: atom 2 (element 1) with 0 bond(s) within the switch distances"
                       " matches no environment pattern"),
            std::string::npos)
      << e.out;
  EXPECT_NE(e.out.find("DM model: atom 1 (element 8) with 1 bond(s)"), std::string::npos) << e.out;
  EXPECT_EQ(e.out.find("DM model: atom 3"), std::string::npos) << e.out;
  EXPECT_NE(e.out.find("DM model: 2 atom(s) without an environment type!"), std::string::npos)
      << e.out;
  EXPECT_EQ(e.out.find("\nE = "), std::string::npos) << e.out;
}

// The converged geometry (bohr) of an optimisation: the coordinates of the
// "MOL>" atom lines.
std::vector<double> converged_coordinates(const std::string& out) {
  std::vector<double> x;
  const std::regex atom("\nMOL> +\\d+ +(\\S+) +(\\S+) +(\\S+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), atom); it != std::sregex_iterator();
       ++it)
    for (int k = 1; k <= 3; ++k) x.push_back(std::stod((*it)[k]));
  return x;
}

// With the set that binds water inside its O-H switch, both optimisers
// converge from the asymmetric start: the energy falls, both bonds stay
// inside the switch, and at the converged geometry the gradient is below
// the default tolerance and equals central differences of the energy (so
// the point is stationary on the energy itself, not only on its gradient).
TEST(DmModelJob, OptimizationOfWaterConvergesInsideTheSwitchDistance) {
  const std::string record = talvero::test::dm_bound_water_record();
  for (const char* optimizer : {"", "cartesian=1"}) {
    SCOPED_TRACE(optimizer[0] ? optimizer : "internal coordinates");
    const ChildResult o = talvero::test::e2e::run(
        dm_input("optimize", std::string("$optimize ") + optimizer + " $end\n", "", record));
    ASSERT_EQ(o.status, 0) << o.out;
    ASSERT_NE(o.out.find("OPTIMIZATION CONVERGED"), std::string::npos) << o.out;
    const double start = talvero::test::e2e::number_after(o.out, "Step +1: E = +(\\S+)");
    const double final_energy = talvero::test::e2e::number_after(o.out, "MOL> Energy = +(\\S+)");
    EXPECT_LT(final_energy, start - 1e-3) << o.out;
    const std::vector<double> x = converged_coordinates(o.out);
    ASSERT_EQ(x.size(), 9u) << o.out;
    for (int h = 1; h <= 2; ++h) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) d2 += (x[3 * h + k] - x[k]) * (x[3 * h + k] - x[k]);
      EXPECT_GT(std::sqrt(d2), 1.0) << h;
      EXPECT_LT(std::sqrt(d2), 2.2) << h;
    }

    const ChildResult g = talvero::test::e2e::run(
        dm_input("gradient", "", "print=energy", record, x.data()));
    ASSERT_EQ(g.status, 0) << g.out;
    EXPECT_NEAR(talvero::test::e2e::energy(g.out), final_energy, 1e-9);
    const std::vector<double> G = talvero::test::e2e::gradient_of(g.out);
    ASSERT_EQ(G.size(), 9u) << g.out;
    for (int a = 0; a < 3; ++a)
      EXPECT_LT(std::hypot(G[3 * a], G[3 * a + 1], G[3 * a + 2]), 1e-4) << "atom " << a;
    const ChildResult r = talvero::test::e2e::run(
        dm_input("hessian", "$d2edr2 length=0.001 displace=2 $end\n",
                 "derivative=numeric print=energy", record, x.data()));
    ASSERT_EQ(r.status, 0) << r.out;
    expect_gradient_matches_step_energies(r.out);
  }
}

// With the cluster set, the water dimer (one hydrogen bond, O...O 5.5 bohr)
// and the cyclic trimer (O...O 5.3 bohr) optimise in both coordinate kinds
// from waters of r(OH) 1.73 bohr and 85 degrees: every atom keeps its type
// (bonds inside the O-H switch of 2.2 bohr, hydrogen bonds outside it), the
// energy falls, the gradient at the end is small and equals central
// differences of the energy, so the end is a stationary point of the
// energy. The dimer's Cartesian steps are held to 0.0625 bohr: on the way
// its donor hydrogen comes to 2.33 bohr of the other oxygen, and steps of
// the default 0.125 bohr carry it past the switch (2.19 bohr at the 14th
// geometry), where the typing ends.
TEST(DmModelJob, OptimizationsOfWaterClustersConvergeInsideTheTyping) {
  struct Cluster {
    const char* name;
    const char* cartesian;  // the `optimize` keys of the Cartesian run
    std::vector<int> z;
    std::vector<double> xyz; // bohr
  };
  const Cluster clusters[] = {
      {"dimer",
       "cartesian=1 trust=0.0625",
       {8, 1, 1, 8, 1, 1},
       {0.000000, 0.000000, 0.000000, 1.730000, 0.000000, 0.000000, 0.150779, 1.689949, 0.337990,
        5.500000, 0.000000, 0.000000, 6.402488, 1.389710, 0.497112, 7.048986, -0.725404,
        -0.259483}},
      {"trimer",
       "cartesian=1",
       {8, 1, 1, 8, 1, 1, 8, 1, 1},
       {3.059956, 0.000000, 0.000000, 1.561732, 0.865000, 0.000000, 3.057204, 0.296791,
        1.704350, -1.529978, 2.650000, 0.000000, -1.529978, 0.920000, 0.000000, -1.785631,
        2.499221, -1.704350, -1.529978, -2.650000, 0.000000, -0.031754, -1.785000, 0.000000,
        -1.271573, -2.796012, 1.704350}}};
  const std::string record = talvero::test::dm_bound_cluster_record();
  for (const Cluster& c : clusters)
    for (const char* optimizer : {"", c.cartesian}) {
      SCOPED_TRACE(std::string(c.name) + (optimizer[0] ? " cartesian" : " internal"));
      const int n = static_cast<int>(c.z.size());
      const ChildResult o = talvero::test::e2e::run(dm_molecule_input(
          "optimize", std::string("$optimize ") + optimizer + " $end\n", "", record, c.z,
          c.xyz.data()));
      ASSERT_EQ(o.status, 0) << o.out;
      ASSERT_NE(o.out.find("OPTIMIZATION CONVERGED"), std::string::npos) << o.out;
      const double start = talvero::test::e2e::number_after(o.out, "Step +1: E = +(\\S+)");
      const double final_energy =
          talvero::test::e2e::number_after(o.out, "MOL> Energy = +(\\S+)");
      EXPECT_LT(final_energy, start - 1e-2) << o.out;
      const std::vector<double> x = converged_coordinates(o.out);
      ASSERT_EQ(x.size(), c.xyz.size()) << o.out;
      // Oxygen 3w with hydrogens 3w+1, 3w+2.
      for (int a = 0; a < n; a += 3)
        for (int h = 1; h < n; ++h) {
          if (c.z[h] != 1) continue;
          const double r = std::hypot(x[3 * h] - x[3 * a], x[3 * h + 1] - x[3 * a + 1],
                                      x[3 * h + 2] - x[3 * a + 2]);
          if (h / 3 == a / 3)
            EXPECT_LT(r, 2.2) << "O" << a << " H" << h;
          else
            EXPECT_GT(r, 2.2) << "O" << a << " H" << h;
        }

      const ChildResult g = talvero::test::e2e::run(
          dm_molecule_input("gradient", "", "print=energy", record, c.z, x.data()));
      ASSERT_EQ(g.status, 0) << g.out;
      EXPECT_NEAR(talvero::test::e2e::energy(g.out), final_energy, 1e-9);
      const std::vector<double> G = talvero::test::e2e::gradient_of(g.out);
      ASSERT_EQ(G.size(), c.xyz.size()) << g.out;
      // The optimiser's tolerance of 1e-4 holds for the internal gradient;
      // the Cartesian one of an atom is a little larger.
      for (int a = 0; a < n; ++a)
        EXPECT_LT(std::hypot(G[3 * a], G[3 * a + 1], G[3 * a + 2]), 3e-4) << "atom " << a;
      const ChildResult r = talvero::test::e2e::run(
          dm_molecule_input("hessian", "$d2edr2 length=0.001 displace=2 $end\n",
                            "derivative=numeric print=energy", record, c.z, x.data()));
      ASSERT_EQ(r.status, 0) << r.out;
      expect_gradient_matches_step_energies(r.out, n);
    }
}

TEST(DmModelJob, CheckingTaskComparesDerivativesWithDifferences) {
  // The checking evaluation runs the model's derivative check over the
  // coordinates and the field: central differences of step 2^-10 of the
  // energy and the gradient against the analytic gradient, dipole,
  // Hessian, dipole derivatives and field response.
  const ChildResult e = talvero::test::e2e::run(dm_input("etest"));
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_NE(e.out.find("\nE="), std::string::npos) << e.out;
  std::smatch g, h;
  ASSERT_TRUE(std::regex_search(e.out, g, std::regex("gmax=(\\S+)\n"))) << e.out;
  ASSERT_TRUE(std::regex_search(e.out, h, std::regex("hmax=(\\S+)\n"))) << e.out;
  EXPECT_LT(std::stod(g[1]), 1e-6) << e.out;
  EXPECT_LT(std::stod(h[1]), 1e-6) << e.out;
  EXPECT_GT(std::stod(h[1]), 0.0) << e.out;
}

TEST(DmModelJob, ModelsWithoutAnEnergyPrintTheirReportAndRefuse) {
  // The charge-relaxation codes print the atom table (start and relaxed
  // excesses); the pair-value code prints nothing; the pair-coordinate
  // codes print their minimiser logs and density report (code -9 after its
  // charge stage's table). No energy, dipole or gradient exists to store,
  // so the job stops with a message.
  struct Case {
    const char* code;
    int table_lines;
    const char* report; // a line the evaluator prints, or ""
  };
  const Case cases[] = {{"-16", 3, ""}, {"-17", 3, ""}, {"-32", 0, ""},
                        {"-2", 0, "DD:"}, {"-3", 0, "DD:"}, {"-9", 3, "DD:"}};
  for (const Case& c : cases) {
    std::string record = talvero::test::kDmWaterRecord;
    record.replace(record.find("\nm 0 "), 5, std::string("\nm ") + c.code + " ");
    // Block and hybrid-angle weights for the pair objective.
    record.replace(record.find("oa 1 0 0 "), 9, "oa 1 0.8 0 ");
    record.replace(record.find("oa 8 0 0 "), 9, "oa 8 1.1 0.4 ");
    const ChildResult e = talvero::test::e2e::run(dm_input("energy", "", "", record));
    EXPECT_EQ(e.status, 1) << c.code << "\n" << e.out;
    EXPECT_NE(e.out.find(std::string("model code ") + c.code + " computes no energy"),
              std::string::npos)
        << e.out;
    EXPECT_EQ(talvero::test::count_of(e.out, "   8 ow ") +
                  talvero::test::count_of(e.out, "   1 hw "),
              c.table_lines)
        << c.code << "\n" << e.out;
    EXPECT_EQ(e.out.find("\nE = "), std::string::npos) << e.out;
    if (*c.report) {
      EXPECT_NE(e.out.find("it="), std::string::npos) << c.code << "\n" << e.out;
      EXPECT_NE(e.out.find(c.report), std::string::npos) << c.code << "\n" << e.out;
    }
  }
}

TEST(DmModelJob, PairCoordinateEnergyCodeRunsEnergyGradientAndHessian) {
  // Code -8 reports its energy terms, and the job stores its relaxed
  // gradient, Hessian and dipole derivatives; weights of the Eha and Eda
  // terms make every term of the model take part.
  std::string record = talvero::test::kDmWaterRecord;
  record.replace(record.find("\nm 0 "), 5, "\nm -8 ");
  record.replace(record.find("oa 1 0 0 "), 9, "oa 1 0.8 0 ");
  record.replace(record.find("oa 8 0 0 "), 9, "oa 8 1.1 0.4 ");
  const std::string ea_h = "ea 1 1 -0.5 0 0 0 0\n", ea_o = "ea 8 6 -75.0 0 0 0 0 0\n";
  record.replace(record.find(ea_h), ea_h.size(), "ea 1 1 -0.5 0.1 0.3 -0.4 0.2\n");
  record.replace(record.find(ea_o), ea_o.size(), "ea 8 6 -75.0 -0.2 0.5 -1.2 0.15 0.3\n");
  const ChildResult e = talvero::test::e2e::run(dm_input("energy", "", "", record));
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_NE(e.out.find("\n E   = "), std::string::npos) << e.out;
  EXPECT_NE(e.out.find("\n Eda = "), std::string::npos) << e.out;
  // The stored gradient against the job's own step energies, and the
  // analytic Hessian and dipole derivatives against the differences of the
  // step gradients and dipoles.
  const ChildResult r = talvero::test::e2e::run(dm_input(
      "hessian", "$d2edr2 length=0.001 displace=2 $end\n", "derivative=numeric print=energy",
      record));
  ASSERT_EQ(r.status, 0) << r.out;
  expect_gradient_matches_step_energies(r.out);
  const ChildResult a = talvero::test::e2e::run(dm_input("hessian", "", "print=energy", record));
  talvero::test::e2e::expect_second_derivatives_match(a, r, 3, 0, "DM_1 code -8");
  // The checking evaluation over the coordinates and the field. Its
  // differences of step 2^-10 carry an error of the step squared times the
  // third derivatives, about 1e-6 for this model's oxygen (the unit tests
  // check the same Hessian to 1e-8 with a step of 1e-4).
  const ChildResult c = talvero::test::e2e::run(dm_input("etest", "", "", record));
  ASSERT_EQ(c.status, 0) << c.out;
  std::smatch g, h;
  ASSERT_TRUE(std::regex_search(c.out, g, std::regex("gmax=(\\S+)\n"))) << c.out;
  ASSERT_TRUE(std::regex_search(c.out, h, std::regex("hmax=(\\S+)\n"))) << c.out;
  EXPECT_LT(std::stod(g[1]), 1e-6) << c.out;
  EXPECT_LT(std::stod(h[1]), 3e-6) << c.out;
  EXPECT_GT(std::stod(h[1]), 0.0) << c.out;
}

// Code -8 stops when its pair-coordinate minimisation fails. Two waters
// pressed together (O-O 1.41 bohr) with heavy hybrid-angle and hydrogen
// block weights make the fixed-point search converge too slowly for its 128
// iterations (the change per step is still about 6e-9 at the last one,
// against a tolerance of 1.5e-11); 0.09 bohr further apart the same data
// converge in 26 iterations. The failed point ends with status 1 and the
// message, and the job writes no result (no result section) for any task.
TEST(DmModelJob, PairCoordinateMinimisationThatFailsStopsWithoutAResult) {
  std::string record = talvero::test::kDmWaterRecord;
  const char* edits[][2] = {{"\nm 0 ", "\nm -8 "},
                            {"oa 1 0 0 ", "oa 1 20 0 "},
                            {"oa 8 0 0 ", "oa 8 1.1 50 "},
                            {"ob 1 1 2.0 1.4 1.0", "ob 1 1 2.0 1.4 0.9635"},
                            {"ob 8 8 2.0 2.6 1.0", "ob 8 8 2.0 2.6 0.9557"},
                            {"ea 1 1 -0.5 0 0 0 0\n", "ea 1 1 -0.5 0.1 0.3 -0.4 0.2\n"},
                            {"ea 8 6 -75.0 0 0 0 0 0\n", "ea 8 6 -75.0 -0.2 0.5 -1.2 0.15 0.3\n"}};
  for (const auto& e : edits) record.replace(record.find(e[0]), std::string(e[0]).size(), e[1]);
  const std::string data = talvero::test::write_temp_file(record, "dm.lib");
  auto dimer = [&](const std::string& task, double oo) {
    char mol[512];
    std::snprintf(mol, sizeof mol,
                  "$molecule units=b\n cartesian\n 8 0 0 0\n 1 0 1.423241 -1.101991\n"
                  " 1 0 -1.423241 -1.101991\n 8 0 0 %.2f\n 1 0 -1.423241 %.6f\n"
                  " 1 0 1.423241 %.6f\n$end\n",
                  oo, oo + 1.101991, oo + 1.101991);
    return talvero::test::e2e::run(talvero::test::write_temp_file(
        "$system memory=16 disk=-8 $end\n$control task=" + task + " theory=dm_1 basis=" + data +
        " print=energy $end\n" + mol));
  };
  const ChildResult converged = dimer("gradient", 1.5);
  ASSERT_EQ(converged.status, 0) << converged.out;
  EXPECT_EQ(talvero::test::e2e::gradient_of(converged.out).size(), 18u) << converged.out;
  for (const char* task : {"energy", "gradient", "hessian"}) {
    const ChildResult r = dimer(task, 1.41);
    EXPECT_EQ(r.status, 1) << task << "\n" << r.out;
    // The energy task prints the search: it ran to its last iteration.
    if (std::string(task) == "energy") {
      EXPECT_NE(r.out.find("it=127: f="), std::string::npos);
    }
    EXPECT_NE(r.out.find("DM model: the pair-coordinate minimisation did not converge in 128"
                         " iterations; no energy is stored!"),
              std::string::npos)
        << task << "\n" << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << task;
  }
}

// Ten waters with every term of the record on: one, two and three
// processes give the same energy and gradient (the record and the molecule
// reach every process; one evaluates and stores).
TEST(DmModelJob, TenWatersGiveTheSameResultOnOneTwoAndThreeProcesses) {
  const talvero::test::DmCluster m = talvero::test::dm_water_cluster(10);
  std::string mol = "$molecule units=b\n cartesian\n";
  for (std::size_t a = 0; a < m.z.size(); ++a) {
    char line[96];
    std::snprintf(line, sizeof line, " %d %.10f %.10f %.10f\n", m.z[a], m.xyz[3 * a],
                  m.xyz[3 * a + 1], m.xyz[3 * a + 2]);
    mol += line;
  }
  const std::string data = talvero::test::write_temp_file(talvero::test::kDmWaterRecord, "dm.lib");
  const std::string input = talvero::test::write_temp_file(
      "$system memory=16 disk=-8 $end\n$control task=gradient theory=dm_1 basis=" + data +
      " print=energy $end\n" + mol + "$end\n");
  const ChildResult one = talvero::test::e2e::run(input);
  ASSERT_EQ(one.status, 0) << one.out;
  for (int np : {2, 3}) {
    SCOPED_TRACE(np);
    talvero::test::e2e::expect_same_energy_and_gradient(one, talvero::test::e2e::run(input, np),
                                                        1e-12, 1e-12, 90);
  }
}

}  // namespace dm_model_job_test
} // namespace dm_model_job_e2e

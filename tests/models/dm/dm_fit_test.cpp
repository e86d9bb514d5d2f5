// The DM model's evaluation for the parametrisation: the values are the
// model's own, the derivative rows match central differences taken here
// with another step, the step
// is relative above magnitude 1, and the parameters come back exactly.
#include "models/dm/dm_fit.hpp"

#include "models/dm/dm_evaluator.hpp"
#include "models/model_parameters.hpp"
#include "models/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include "dm_model_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace talvero::dm_fit_test {
namespace {

// Reads the water record afresh for each test and wraps it, with writable copies of the geometry,
// in a neutral three-atom molecule. The tests pass both to dm_param_eval and compare its blocks
// with direct(), which calls dm_energy on the same record. Parameters are changed in place inside
// r, so a test must put them back before its next reference evaluation. The molecule holds
// pointers into the fixture's own arrays, so these must outlive every use of mol.
class DmFit : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 4); }
  void SetUp() override {
    std::FILE* f = test::text_file(test::kDmWaterRecord);
    test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
    std::fclose(f);
    ASSERT_NE(r, nullptr);
    mol.natom = 3;
    std::copy(test::kDmWaterXyz, test::kDmWaterXyz + 9, xyz);
    std::copy(test::kDmWaterZ, test::kDmWaterZ + 3, z);
    mol.coords = xyz;
    mol.z = z;
    mol.frag_charge = charge;
  }
  void TearDown() override {
    // A failed read leaves r null after the assertion in SetUp, so the release is guarded.
    if (r) mem(r, 0, -1);
  }
  dmdata_rec* r = nullptr;
  molecule_rec mol{};
  double xyz[9] = {};
  int z[3] = {};
  int charge[2] = {0, 0};
};

// Fills in the name only; the value pointer must first be set by dm_parse_designators, or by hand
// as in the step test, before it is dereferenced.
fit_param_rec designator(const char* text) {
  fit_param_rec p{};
  std::strncpy(p.name, text, 31);
  return p;
}

constexpr int kRanks[3] = {1, 1, 1};
constexpr int kExport = 12;                          // sum of (rank + 1)^2
constexpr int kResponse = kExport * (kExport + 1) / 2;
constexpr double kPoints[6] = {3.0, 1.0, -2.0, -2.5, 0.5, 3.0};

// energy, gradient (9), Hessian (45), dipole derivatives (27), dipole (3),
// field response (6), populations (3), potentials (2), multipoles, response.
constexpr int kValues = 1 + 9 + 45 + 27 + 3 + 6 + 3 + 2 + kExport + kResponse;

// Lays every block end to end in one vector: energy at 0, gradient from 1, Hessian from 10, dipole
// derivatives from 55, dipole from 82, field response from 85, populations from 91, potentials
// from 94, multipoles from 96 and response from 108, 186 values in all. The offsets are written
// out by hand, so a change in one block's length moves all those after it, here and in gathered().
std::vector<double> direct(const dmdata_rec* r, const molecule_rec& mol) {
  std::vector<double> v(kValues, 0.0);
  double* p = v.data();
  dm_energy({.energy = p,
             .gradient = p + 1,
             .dipole = p + 82,
             .hessian = p + 10,
             .dipole_deriv = p + 55,
             .field_response = p + 85,
             .point_potentials = p + 94,
             .points = kPoints,
             .populations = p + 91,
             .multipoles = p + 96,
             .response = p + 96 + kExport,
             .coordinates = mol.coords,
             .atomic_numbers = mol.z,
             .export_ranks = kRanks,
             .params = r,
             .charge = 0,
             .n_atoms = 3,
             .n_points = 2});
  return v;
}

// The hook's blocks gathered into the order of direct().
struct Blocks {
  double E = 0;
  std::vector<double> g = std::vector<double>(9), H = std::vector<double>(45),
                      dx = std::vector<double>(27), b10 = std::vector<double>(10),
                      pop = std::vector<double>(3), pot = std::vector<double>(2),
                      mp = std::vector<double>(kExport), resp = std::vector<double>(kResponse);
  // The returned pointers refer to this object's members, so the Blocks must stay alive and its
  // vectors keep their size while they are in use.
  dm_fit_outputs outputs() {
    dm_fit_outputs o;
    o.energy = &E;
    o.gradient = g.data();
    o.hessian = H.data();
    o.dipole_x = dx.data();
    o.block10 = b10.data();
    o.potentials = pot.data();
    o.populations = pop.data();
    o.multipoles = mp.data();
    o.response = resp.data();
    return o;
  }
};

TEST_F(DmFit, StepIsRelativeAboveMagnitudeOne) {
  double v[3] = {0.5, -75.0, 2.0};
  fit_param_rec e[3] = {};
  for (int k = 0; k < 3; ++k) e[k].value = &v[k];
  const int members[3] = {0, 1, 2}, signs[3] = {1, 1, 1};
  struct Case {
    int lo, hi;
    double step;
  };
  const double x = 1e-3;
  // The largest magnitude among the entries of a parameter sets the factor, with 1 as the floor:
  // 0.5 keeps 1e-3, -75 gives 75 * 1e-3 = 0.075, and the three together also give 0.075. An empty
  // range, 1 to 1, falls back to the plain step.
  for (const Case c : {Case{0, 1, 1e-3}, Case{1, 2, 0.075}, Case{0, 3, 0.075}, Case{2, 3, 2e-3},
                       Case{1, 1, 1e-3}}) {
    const int bounds[2] = {c.lo, c.hi};
    EXPECT_DOUBLE_EQ(dm_param_step(x, {e, members, signs, bounds, nullptr, 0}, 0), c.step)
        << c.lo << ":" << c.hi;
  }
}

TEST_F(DmFit, ValuesAreTheModelsAndDerivativeRowsMatchDifferences) {
  fit_param_rec d[5] = {designator("ua:u:8"), designator("ua:u:1"), designator("ea:e:8"),
                        designator("ua:v:1"), designator("ub:u:1:8")};
  ASSERT_EQ(dm_parse_designators(d, r, 5), 5);
  // Designators: the O electronegativity against the H one; the O
  // reference energy (-75: a relative step); the H hardness; none at all;
  // an environment coefficient. Derivatives are taken in the listed order.
  const int members[5] = {0, 1, 2, 3, 4}, signs[5] = {1, 0, 1, 1, 1};
  // Parameter p owns entries bounds[p] up to but excluding bounds[p + 1]; parameter 3 has 4 and 4,
  // hence none.
  const int bounds[6] = {0, 2, 3, 4, 4, 5};
  // Output row j belongs to parameter wanted[j], so row 0 holds parameter 2 and row 3 holds
  // parameter 1. The shuffled order would expose rows stored by parameter number.
  const int wanted[5] = {2, 0, 3, 1, 4};
  const int Q = 5;
  double before[5];
  for (int k = 0; k < 5; ++k) before[k] = *d[k].value;

  Blocks b;
  std::vector<double> dE(Q), dg(9 * Q), dH(45 * Q), ddx(27 * Q), db10(10 * Q), dpop(3 * Q),
      dpot(2 * Q), dmp(kExport * Q), dresp(kResponse * Q);
  dm_fit_derivatives der;
  der.energy = dE.data();
  der.gradient = dg.data();
  der.hessian = dH.data();
  der.dipole_x = ddx.data();
  der.block10 = db10.data();
  der.potentials = dpot.data();
  der.populations = dpop.data();
  der.multipoles = dmp.data();
  der.response = dresp.data();
  int status = -1;
  dm_fit_inputs in;
  in.export_ranks = kRanks;
  in.status = &status;
  in.points = kPoints;
  in.n_points = 2;
  const double x = 1e-4;
  dm_param_eval(b.outputs(), der, &mol, r, {d, members, signs, bounds, wanted, Q}, x, in);
  // Exact equality, since a value restored by adding and subtracting the step could be off by a
  // rounding error and would shift every later evaluation.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(*d[k].value, before[k]) << k;
  EXPECT_EQ(status, 0);

  const std::vector<double> base = direct(r, mol);
  // Row j of every block (value blocks: j = 0), in the order of direct();
  // the block of ten contributes its first nine values.
  auto gathered = [](const double* E, const double* g, const double* H, const double* dx,
                     const double* b10, const double* pop, const double* pot, const double* mp,
                     const double* resp, int j) {
    std::vector<double> v;
    // The stride may exceed the number of values taken: for the block of ten, row 3 starts at 30
    // and gives 30 to 38, while element 39 is checked apart.
    auto put = [&](const double* p, int n, int stride) {
      for (int i = 0; i < n; ++i) v.push_back(p[static_cast<long long>(stride) * j + i]);
    };
    put(E, 1, 1);
    put(g, 9, 9);
    put(H, 45, 45);
    put(dx, 27, 27);
    put(b10, 9, 10);
    put(pop, 3, 3);
    put(pot, 2, 2);
    put(mp, kExport, kExport);
    put(resp, kResponse, kResponse);
    return v;
  };
  const std::vector<double> values = gathered(&b.E, b.g.data(), b.H.data(), b.dx.data(),
                                              b.b10.data(), b.pop.data(), b.pot.data(),
                                              b.mp.data(), b.resp.data(), 0);
  ASSERT_EQ(values.size(), base.size());
  // Compared without tolerance: the values must come from the unshifted parameters, not from an
  // average of the shifted evaluations.
  for (std::size_t i = 0; i < base.size(); ++i) EXPECT_EQ(values[i], base[i]) << i;
  EXPECT_EQ(b.b10[9], 0.0);

  for (int j = 0; j < Q; ++j) {
    const int p = wanted[j];
    const std::vector<double> rows =
        gathered(dE.data(), dg.data(), dH.data(), ddx.data(), db10.data(), dpop.data(),
                 dpot.data(), dmp.data(), dresp.data(), j);
    EXPECT_EQ(db10[10 * j + 9], 0.0);
    if (bounds[p] == bounds[p + 1]) {
      for (double v : rows) EXPECT_EQ(v, 0.0) << "no entries";
      continue;
    }
    // Absolute step 3e-4 here, whatever the magnitude.
    const double t = 3e-4;
    // Each call starts from the saved values rather than the current ones, so shifts do not
    // accumulate and set(0) restores the record exactly.
    auto set = [&](double s) {
      for (int k = bounds[p]; k < bounds[p + 1]; ++k)
        *d[members[k]].value = before[members[k]] + (signs[k] > 0 ? s : -s);
    };
    set(t);
    const std::vector<double> plus = direct(r, mol);
    set(-t);
    const std::vector<double> minus = direct(r, mol);
    set(0);
    // The tolerance follows the largest derivative in the row, because small elements carry the
    // rounding error of the large ones. The floor of 1e-3 keeps it at 2e-9 or more when the whole
    // row is tiny.
    double scale = 1e-3;
    for (std::size_t i = 0; i < plus.size(); ++i)
      scale = std::max(scale, std::fabs(plus[i] - minus[i]) / (2 * t));
    for (std::size_t i = 0; i < plus.size(); ++i)
      EXPECT_NEAR(rows[i], (plus[i] - minus[i]) / (2 * t), 2e-6 * scale) << p << " " << i;
  }
  // The oxygen's "ea" value is large: its row was taken with the relative
  // step, and still matches the absolute one here.
  EXPECT_GT(std::fabs(before[2]), 10.0);
  EXPECT_GT(std::fabs(dE[0]), 1e-3);
}

TEST_F(DmFit, WithoutTheEnergyRowOnlyTheValuesAreComputed) {
  fit_param_rec d = designator("ua:u:8");
  ASSERT_EQ(dm_parse_designators(&d, r, 1), 1);
  const int members[1] = {0}, signs[1] = {1}, bounds[2] = {0, 1}, wanted[1] = {0};
  Blocks b;
  // Nonzero start values show that the gradient is overwritten, not added to.
  std::fill(b.g.begin(), b.g.end(), 3.0);
  const double mark = -777.0;
  std::vector<double> dg(9, mark);
  dm_fit_derivatives der;
  // The gradient rows are requested but der.energy is left unset, which is the case under test;
  // the mark must survive in all nine elements.
  der.gradient = dg.data();
  dm_fit_inputs in;
  in.export_ranks = kRanks;
  in.points = kPoints;
  in.n_points = 2;
  dm_param_eval(b.outputs(), der, &mol, r, {&d, members, signs, bounds, wanted, 1}, 1e-4, in);
  const std::vector<double> base = direct(r, mol);
  EXPECT_EQ(b.E, base[0]);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(b.g[i], base[1 + i]);
  for (double v : dg) EXPECT_EQ(v, mark);
}

} // namespace
} // namespace talvero::dm_fit_test

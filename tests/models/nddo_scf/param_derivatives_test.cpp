// Parameter derivatives of the serial NDDO driver over the fitted test
// record: the derivatives against central differences taken here with a
// different step (parameters of a group displaced together), the constant
// energies in closed form (the energy is linear in them), core-only groups,
// groups of absent elements, exact restoration of the parameters, the owner
// elements of record addresses and the work estimate.
#include "models/nddo_scf/param_derivatives.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_scf/serial_driver.hpp"

#include "finite_difference.hpp"
#include "nddo_records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unistd.h>
#include <vector>

namespace talvero {
namespace param_derivatives_test {
namespace {

using Vec = std::vector<double>;

const std::vector<int> kWaterZ = {8, 1, 1};
const Vec kWater = {0.0, 0.0, 0.1, 1.45, 0.0, -0.9, -1.5, 0.2, -0.8};

struct Fixture {
  std::unique_ptr<nddo_data_rec> data = test::nddo_test_record();
  int tH = 0, tO = 0, tC = 0;
  Fixture() {
    test::init_runtime(64, 16);
    test::nddo_add_test_hamiltonian(*data);
    tH = data->type_of_Z[1];
    tO = data->type_of_Z[8];
    tC = data->type_of_Z[6];
  }
  nddo_pair_rec& pair(int a, int b) { return data->pair[nddo_pair_index(a, b)]; }
};

// Energy and result vector (gradient, dipole) of one driver run.
struct Plain {
  double E;
  Vec R;
};
Plain plain_run(const nddo_data_rec* data, int level) {
  nddo_serial_input in;
  in.natom = 3;
  in.coords = kWater.data();
  in.Z = kWaterZ.data();
  in.data = data;
  in.level = level;
  in.print = 0;
  const nddo_serial_result r = nddo_serial_driver(in);
  Plain p{r.energy, r.gradient};
  p.R.insert(p.R.end(), r.moments, r.moments + 3);
  return p;
}

nddo_param_deriv_input water_input(nddo_data_rec* data, const std::vector<double*>& params,
                                   const std::vector<int>& groups, int ngroups) {
  nddo_param_deriv_input in;
  in.natom = 3;
  in.coords = kWater.data();
  in.Z = kWaterZ.data();
  in.data = data;
  in.params = params;
  in.groups = groups;
  in.ngroups = ngroups;
  return in;
}

TEST(NddoParamDerivatives, AgainstDifferencesAndClosedForms) {
  struct Case {
    int vo, nr0, s;       // one-shot, SCF over all functions
    bool check_gradient;  // the gradient derivatives too (deterministic one-shot)
  };
  for (const Case c : {Case{3, 9, 0, true}, Case{0, 2, 2, false}}) {
    Fixture fx;
    test::nddo_set_test_switches(*fx.data, 0, 0, c.vo, 0, c.nr0, c.s);
    nddo_pair_rec& ho = fx.pair(fx.tH, fx.tO);
    double* fooH = &fx.data->onecentre[fx.tH].foo[0];
    double* resonance = &nddo_pair_terms(ho, NDDO_FOOIJ)[0].c[0];
    const std::vector<double*> params = {&fx.data->atom_type[fx.tO].E0,
                                         &fx.data->atom_type[fx.tH].E0,
                                         fooH,
                                         resonance,
                                         &ho.eij.a,
                                         &fx.data->onecentre[fx.tC].foo[0]};
    const std::vector<int> groups = {0, 0, 1, 1, 2, 3};
    std::vector<double> start;
    for (double* p : params) start.push_back(*p);
    const nddo_param_deriv_output out =
        nddo_param_derivatives(water_input(fx.data.get(), params, groups, 4));
    const int nr = 3 * 3 + 3;
    ASSERT_EQ(out.result.size(), static_cast<std::size_t>(nr));
    ASSERT_EQ(out.dR.size(), static_cast<std::size_t>(4 * nr));
    for (std::size_t i = 0; i < params.size(); ++i) EXPECT_EQ(*params[i], start[i]) << i;
    EXPECT_EQ(out.unconverged + out.unconverged_displaced, 0);
    const Plain base = plain_run(fx.data.get(), 2);
    EXPECT_NEAR(out.energy, base.E, 1e-12 * std::fabs(base.E));
    auto dR = [&](int g, int k) { return out.dR[static_cast<std::size_t>(g + 4 * k)]; };

    // The constant energies: dE = number of atoms of the elements, nothing
    // else moves.
    EXPECT_NEAR(out.dE[0], 3.0, 1e-8);
    for (int k = 0; k < nr; ++k) EXPECT_NEAR(dR(0, k), 0.0, 1e-8);
    // Carbon is absent from water.
    EXPECT_EQ(out.dE[3], 0.0);
    for (int k = 0; k < nr; ++k) EXPECT_EQ(dR(3, k), 0.0);

    // Groups 1 (two parameters displaced together) and 2 (a core-core
    // parameter, run with the core terms alone) against five-point
    // differences of the full model (displacement 5e-4).
    struct Group {
      int g;
      std::vector<double*> members;
    };
    for (const Group& grp : {Group{1, {fooH, resonance}}, Group{2, {&ho.eij.a}}}) {
      std::vector<double> at;
      for (double* p : grp.members) at.push_back(*p);
      auto shifted = [&](double h, int k) {
        for (std::size_t i = 0; i < at.size(); ++i) *grp.members[i] = at[i] + h;
        const Plain p = plain_run(fx.data.get(), 2);
        for (std::size_t i = 0; i < at.size(); ++i) *grp.members[i] = at[i];
        return k < 0 ? p.E : p.R[static_cast<std::size_t>(k)];
      };
      const double dE = test::central_difference([&](double h) { return shifted(h, -1); }, 0.0, 5e-4);
      EXPECT_GT(std::fabs(dE), 1e-4) << grp.g;
      EXPECT_NEAR(out.dE[static_cast<std::size_t>(grp.g)], dE, 1e-7 * (1.0 + std::fabs(dE)))
          << grp.g;
      if (!c.check_gradient) continue;
      for (int k : {0, 4, 8, 9, 11}) {
        const double d = test::central_difference([&](double h) { return shifted(h, k); }, 0.0, 5e-4);
        EXPECT_NEAR(dR(grp.g, k), d, 1e-6 * (1.0 + std::fabs(d))) << grp.g << " " << k;
      }
    }
  }
}

TEST(NddoParamDerivatives, OwnerElementsOfRecordAddresses) {
  Fixture fx;
  nddo_data_rec& d = *fx.data;
  nddo_pair_rec& ho = fx.pair(fx.tH, fx.tO);
  struct Row {
    const double* address;
    int Za, Zb, kind;
  };
  const Row rows[] = {
      {&d.atom_type[fx.tO].E0, 8, 8, 0},
      {&d.atom_type[fx.tO].alpha[1][0], 8, 8, 1},
      {&d.atom_type[fx.tC].r0, 6, 6, 1},
      {&d.onecentre[fx.tH].foo[0], 1, 1, 1},
      {&ho.eij.a, 1, 8, 0},
      {&ho.eij.c[0], 1, 8, 0},
      {&ho.eij.c[1], 1, 8, 1},
      {&nddo_pair_terms(ho, NDDO_FOOIJ)[0].c[0], 1, 8, 1},
      {&fx.pair(fx.tC, fx.tC).term[NDDO_PAIR_TERMS - 1].c[14], 6, 6, 1},
      {&d.triple[nddo_triple_index(fx.tH, fx.tO, fx.tC, d.ntypes)].fooij[0].a[0], 1, 8, 1},
  };
  for (const Row& r : rows) {
    int Z1 = -1, Z2 = -1;
    EXPECT_EQ(nddo_param_elements(&Z1, &Z2, d, r.address), r.kind);
    EXPECT_EQ(std::min(Z1, Z2), std::min(r.Za, r.Zb));
    EXPECT_EQ(std::max(Z1, Z2), std::max(r.Za, r.Zb));
  }
  int Z1 = -1, Z2 = -1;
  const double outside = 1.0;
  EXPECT_EQ(nddo_param_elements(&Z1, &Z2, d, &outside), -1);
  EXPECT_EQ(Z1, 0);
  EXPECT_EQ(Z2, 0);
  // A parameter outside the record or a group out of range stops the run.
  double stray = 0.0;
  const std::vector<double*> bad = {&d.atom_type[fx.tO].E0, &stray};
  const std::vector<int> groups = {0, 0}, out_of_range = {0, 1};
  const std::vector<double*> good = {&d.atom_type[fx.tO].E0, &d.atom_type[fx.tH].E0};
  EXPECT_EXIT(
      {
        dup2(2, 1);
        nddo_param_derivatives(water_input(&d, bad, groups, 1));
      },
      ::testing::ExitedWithCode(1), "parameter 2 is not a value");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        nddo_param_derivatives(water_input(&d, good, out_of_range, 1));
      },
      ::testing::ExitedWithCode(1), "parameter 2 has group 1 outside 0..0");
}

TEST(NddoParamDerivatives, WorkEstimate) {
  Fixture fx;
  // Water over the test record: n_o = 9 + 1 + 1, n_v = 1 (oxygen's s),
  // NHa = 45 + 1 + 1.
  const double no = 11, nf = 12, nha = 47;
  const std::vector<double*> params = {&fx.data->atom_type[fx.tO].E0,
                                       &fx.data->onecentre[fx.tH].foo[0],
                                       &fx.data->onecentre[fx.tC].foo[0]};
  const std::vector<int> groups = {0, 1, 2};
  const nddo_param_deriv_input in = water_input(fx.data.get(), params, groups, 3);
  struct Row {
    int nr0, vo, s;
    double w;
  };
  const Row rows[] = {
      {4, 0, 0, std::trunc(no * no * no * no / 8)}, {4, 4, 0, std::trunc(nf * nf * nf * nf / 8)},
      {4, 2, 0, 0.5 * nf * nf * no * no},           {4, 3, 0, 0.5 * nf * nf * no * no},
      {4, 1, 0, 0.5 * nf * no * no * no},           {4, 5, 0, nha * nha},
      {-3, 0, 0, std::trunc(0.5 * no * no * nha)},  {2, 0, 1, std::trunc(0.5 * no * no * nha)},
      {2, 0, 0, nha * nha},
  };
  // Only the one-centre group of hydrogen counts: oxygen's E0 is a core
  // term, carbon is absent.
  const double c = 1;
  for (const Row& r : rows) {
    test::nddo_set_test_switches(*fx.data, 0, 0, r.vo, 0, r.nr0, r.s);
    EXPECT_EQ(nddo_param_cost(in, 0), (1 + 2 * c) * r.w) << r.nr0 << " " << r.vo;
    EXPECT_EQ(nddo_param_cost(in, 1), (7 + 2 * c) * r.w);
    EXPECT_EQ(nddo_param_cost(in, 2), (7 + 14 * c) * r.w);
  }
}

} // namespace
}  // namespace param_derivatives_test
} // namespace talvero

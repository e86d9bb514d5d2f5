// The finite-difference check of the per-triple energy routine: on a
// correct routine both differences are at the level of the step's error and
// the caller's accumulators receive one plain pass; a routine with a flipped
// sign in its W derivative, or a wrong virtual accumulator, is caught.
#include "correlation/coupled_cluster/triples.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero::triples_tests {
namespace triples_check_test {
namespace {

void flipped_w(const double* W, const double* eo, const double* ev,
               const dcc_triples_point_out& out, int P, int Q, int S, int Nv) {
  dcc_triples_point(W, eo, ev, out, P, Q, S, Nv);
  out.Wb[2] = -out.Wb[2];
}

void doubled_virtual(const double* W, const double* eo, const double* ev,
                     const dcc_triples_point_out& out, int P, int Q, int S, int Nv) {
  std::vector<double> dv(static_cast<std::size_t>(Nv), 0.0);
  dcc_triples_point(W, eo, ev, {out.Wb, nullptr, out.d_occ, dv.data(), out.sums}, P, Q, S, Nv);
  for (int a = 0; a < Nv; ++a) out.d_vir[a] += (a == 1 ? 2.0 : 1.0) * dv[std::size_t(a)];
}

TEST(TriplesPointCheck, AgreesOnTheRoutineAndCatchesPlantedFaults) {
  test::init_runtime(16, 16);
  const int No = 3, Nv = 3;
  const std::vector<double> W = test::random_values(Nv * Nv * Nv, 5, -0.3, 0.3);
  const std::vector<double> eo = {-1.2, -0.8, -0.5}, ev = {0.3, 0.6, 1.0};
  struct Case {
    dcc_triples_point_routine point;
    bool w_fault, v_fault;
  } cases[] = {{dcc_triples_point, false, false},
               {flipped_w, true, false},
               {doubled_virtual, false, true}};
  for (const Case& c : cases) {
    std::vector<double> wb(W.size()), d_occ(No, 0.5), d_vir(Nv, 0.25);
    double sums[2] = {1.0, 2.0};
    dcc_triples_point_check_result r;
    const std::string out = test::capture_stdout([&] {
      r = dcc_triples_point_check(W.data(), eo.data(), ev.data(),
                                  {wb.data(), nullptr, d_occ.data(), d_vir.data(), sums}, 2, 1,
                                  0, Nv, No, c.point);
    });
    EXPECT_EQ(c.w_fault, r.w_diff > 1e-4) << out;
    EXPECT_EQ(c.v_fault, r.vir_diff > 1e-4) << out;
    if (!c.w_fault) {
      EXPECT_LT(r.w_diff, 1e-7) << out;
    }
    if (!c.v_fault) {
      EXPECT_LT(r.vir_diff, 1e-7) << out;
    }
    for (const char* s : {"dv:", "diff=", "P:", "P(diff): max="})
      EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    if (c.point != dcc_triples_point) continue;
    // One plain pass into the caller's accumulators.
    std::vector<double> wb1(W.size()), o1(No, 0.5), v1(Nv, 0.25);
    double s1[2] = {1.0, 2.0};
    dcc_triples_point(W.data(), eo.data(), ev.data(), {wb1.data(), nullptr, o1.data(), v1.data(), s1},
                      2, 1, 0, Nv);
    EXPECT_EQ(wb, wb1);
    EXPECT_EQ(d_occ, o1);
    EXPECT_EQ(d_vir, v1);
    EXPECT_EQ(sums[0], s1[0]);
    EXPECT_EQ(sums[1], s1[1]);
  }
}

} // namespace
} // namespace triples_check_test
} // namespace talvero::triples_tests

// Refusals of the closed-shell dispatcher, each in a child process before
// any record exists: a word of no method block, a block of a later version
// (naming the routine that will run it), derivatives (naming the density
// routine), state selectors that pick no excited state, `ci` settings the
// solvers cannot take, and a timer table
// without room for the family's timers; the triples and the orbital
// response stop at a vanishing orbital-energy difference, naming the
// orbitals.
#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"
#include "correlation/coupled_cluster/hf_response.hpp"
#include "correlation/coupled_cluster/triples.hpp"

#include "dense_cc_reference.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace talvero::closed_shell_dispatch_tests {
namespace closed_shell_dispatch_test {
namespace {

using M = dcc_method;

class ClosedShellDispatch : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

dcc_dispatch_args water_like(M m, const char* word) {
  dcc_dispatch_args a;
  a.method = m;
  a.word = word;
  a.n_core = 1;
  a.n_occ = 4;
  a.n_virt = 8;
  a.n_orb = 13;
  a.max_iter = 20;
  return a;
}

TEST_F(ClosedShellDispatch, StopsBeforeAnyRecordNamingWhatIsMissing) {
  struct case_t {
    std::function<void(dcc_dispatch_args&)> change;
    std::string message;
  };
  const case_t cases[] = {
      {[](dcc_dispatch_args& a) { a = water_like(M::none, "XYZ"); },
       "no method block takes the theory word 'XYZ'"},
      // Ionised states: the selector counts from 1, and one state starts
      // from each occupied orbital.
      {[](dcc_dispatch_args& a) {
         a = water_like(M::cisdi, "CISDI"), a.n_states = 2, a.state_a = 0;
       },
       "theory CISDI: ionised state 0 of 1 selected; 4 occupied orbitals give at most 4 ionised"
       " states"},
      {[](dcc_dispatch_args& a) {
         a = water_like(M::cisdi, "CISDI"), a.n_states = 6, a.state_a = 2;
       },
       "theory CISDI: 5 ionised states asked for (state=2,6 takes the K - 1 lowest; K is 6 when"
       " not given); 4 occupied orbitals give at most 4 (one started from each): state=2,5 runs"},
      // One ionised state of CCSD per occupied orbital, counted from 1.
      {[](dcc_dispatch_args& a) { a = water_like(M::ccsdi, "CCSDI"), a.state_a = 0; },
       "theory CCSDI: key state selects ionised state 0; it must lie in 1..4"},
      {[](dcc_dispatch_args& a) { a = water_like(M::ccsdi, "CCSDI"), a.state_a = 5; },
       "theory CCSDI: key state selects ionised state 5; it must lie in 1..4"},
      // An excited state of CCSD: the first selector picks it (never the
      // ground state).
      {[](dcc_dispatch_args& a) {
         a = water_like(M::ccsdsd, "CCSDSD"), a.n_states = 3, a.state_a = 0, a.state_b = 2;
       },
       "theory CCSDSD: states 0 and 2 selected of 3; the first selects the excited state, 1..2"
       " (0 is the CCSD ground state), and each must lie in 0..2"},
      {[](dcc_dispatch_args& a) {
         a = water_like(M::ccsdsd, "CCSDSD"), a.n_states = 3, a.state_a = 3;
       },
       "theory CCSDSD: states 3 and 0 selected of 3"},
      {[](dcc_dispatch_args& a) {
         a = water_like(M::ccsdsd, "CCSDSD"), a.n_states = 2, a.state_a = 1;
         a.diis_size_states = 65;
       },
       "the excited-state DIIS history length (second value of key ndiis of the ci group) is 65;"
       " it must lie in 1..64"},
      {[](dcc_dispatch_args& a) {
         a = water_like(M::ccsdi, "CCSDI"), a.state_a = 1, a.derivatives = 1;
       },
       "not available in this version: analytic derivatives for CCSDI: CCSDI gives the energy of"
       " the ionised state (task=energy); theory=cisdi has gradients of ionised states"},
      {[](dcc_dispatch_args& a) { a = water_like(M::ccsd, "CCSD"), a.max_iter = 0; },
       "the iteration limit (key iterations of the ci group) is 0; it must be at least 1"},
      {[](dcc_dispatch_args& a) { a = water_like(M::cid, "CID"), a.diis_size = 9; },
       "the DIIS history length (first value of key ndiis of the ci group) is 9; it must lie"
       " in 1..8"},
      {[](dcc_dispatch_args& a) { a.n_virt = 0, a.n_orb = 5; },
       "the reference has no virtual orbital (1 core, 4 correlated occupied and 0 virtual"
       " orbitals): there is nothing to correlate"},
      {[](dcc_dispatch_args& a) { a.n_virt = 0, a.n_orb = 6; },
       "do not make 6 orbitals with at least one occupied and one virtual orbital"},
      {[](dcc_dispatch_args&) {
         for (int t = 0; t < 60; ++t) timer_op(("t" + std::to_string(t)).c_str(), '0');
       },
       "timers exist and the method may start 72 more; the timer table holds at most 127"},
      // The timers an earlier call of the family created are found again by
      // name: only the rest of its reservation counts as new.
      {[](dcc_dispatch_args&) {
         timer_forget_all();
         for (int t = 0; t < 100; ++t) timer_op(("t" + std::to_string(t)).c_str(), '0');
         const timer_booking earlier(dcc_timer_stage);
         for (int t = 0; t < 20; ++t) timer_op(("f" + std::to_string(t)).c_str(), '0');
       },
       "theory MP4SDTQ: 120 named timers exist and the method may start 52 more; the timer"
       " table holds at most 127"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.message);
    const test::ChildResult r = test::run_in_child([&] {
      dcc_dispatch_args a = water_like(M::mp4sdtq, "MP4SDTQ");
      c.change(a);
      const std::int64_t space = rec_free_space();
      dcc_closed_shell_dispatch(a);
      std::printf("\n returned, store %s\n", rec_free_space() == space ? "kept" : "changed");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("returned"), std::string::npos) << r.out;
  }
}

TEST_F(ClosedShellDispatch, TriplesStopAtAVanishingDenominatorNamingTheOrbitals) {
  // e_1 + e_2 + e_1 = e_a + e_b + e_c for the virtual orbitals 1, 2, 3, in
  // binary fractions so that the sum is exact.
  const int o = 2, v = 3;
  const test::ChildResult r = test::run_in_child([&] {
    using test::cc::put_dist;
    using test::cc::put_rep;
    using test::cc::Tensor;
    put_dist(rec::test::t_T, test::cc::random_tensor({v, v, o, o}, 1));
    put_dist(rec::test::t_R, test::cc::random_tensor({v, v, v, o}, 2));
    put_dist(rec::test::t_Q, test::cc::random_tensor({v, o, o, o}, 3));
    Tensor eo({o}), ev({v});
    eo.v = {-1.0, -0.5};
    ev.v = {-1.5, -0.75, -0.25};
    put_rep(rec::test::t_eo, eo);
    put_rep(rec::test::t_ev, ev);
    put_dist(rec::test::t_G, Tensor({v, v, o, o}));
    put_dist(rec::test::t_X, Tensor({v, v, v, o}));
    put_dist(rec::test::t_Y, Tensor({v, o, o, o}));
    put_rep(rec::test::t_D, Tensor({o}));
    put_rep(rec::test::t_P, Tensor({v}));
    dcc_triples_records t;
    t.vvvo = rec::test::t_R;
    t.vooo = rec::test::t_Q;
    t.T = rec::test::t_T;
    t.eo = rec::test::t_eo;
    t.ev = rec::test::t_ev;
    t.G = rec::test::t_G;
    t.Gvvvo = rec::test::t_X;
    t.Gvooo = rec::test::t_Y;
    t.do_ = rec::test::t_D;
    t.dv = rec::test::t_P;
    dcc_triples_energy(t, o, v);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.out.find("triples: orbital-energy denominator 0.000e+00 of occupied orbitals 1, 2, 1"),
      std::string::npos)
      << r.out;
}

// The occupied-core rotation of the orbital response divides by e_o - e_c:
// a core orbital as high as an occupied one stops the run naming both.
TEST_F(ClosedShellDispatch, OrbitalResponseStopsAtACoreAsHighAsAnOccupiedOrbital) {
  const test::ChildResult r = test::run_in_child([] {
    test::cc::Tensor C({3, 3}), e({3});
    C.v = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    e.v = {-0.5, -0.5, 0.25};
    test::cc::put_rep(rec::test::t_C, C);
    test::cc::put_rep(rec::test::t_eo, e);
    dcc_hf_response_records h;
    h.coef = rec::test::t_C;
    h.energies = rec::test::t_eo;
    dcc_hf_response(h, 1e-8, 3, 1, 1, 1, 1, 10);
    std::printf("\n returned\n");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("orbitals 2 and 1 have the same energy"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("returned"), std::string::npos) << r.out;
}

} // namespace
}  // namespace closed_shell_dispatch_test
} // namespace talvero::closed_shell_dispatch_tests

// The perturbation members and the dispatcher's record bookkeeping on any
// process count, over a random AO integral tensor with the eight-fold
// symmetry, unit orbitals and a diagonal Fock matrix (canonical orbital
// energies). E(2) equals the dense closed-shell second-order sum; the
// members agree on their shared components, their pieces add up, MP4SDTQ
// less its triples is MP4SDQ and MP4DQ is MP4SDQ without E(4)1. The record
// set of each method has the counts the family fixes; the dispatcher frees
// every record in reverse order (the store releases only its newest) and
// leaves the store as it found it. CIS0 through the dispatcher gives the
// lowest eigenvalues of the dense singlet singles matrix of the same
// integrals, and refuses selectors outside its states.
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/integral_transformation.hpp"
#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"
#include "correlation/coupled_cluster/method_blocks.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "dense_cc_reference.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace talvero::closed_shell_family_tests {
namespace closed_shell_family_mpi_test {
namespace {

using M = dcc_method;
using test::cc::Tensor;

constexpr int Nc = 1, No = 3, Nv = 5;
constexpr const char* kEri = rec::test::t_eri;
constexpr const char* kFock = rec::test::t_F;
constexpr const char* kCoef = rec::test::t_C;
constexpr double kReference = -10.0;

struct system_data {
  test::SymTensor t = test::make_sym_tensor({1, 3, 1, 3, 1}, 7);
  int N = t.N;
  std::vector<double> e = {-20.0, -1.2, -0.9, -0.7, 0.3, 0.5, 0.8, 1.1, 1.5};
};

void write_inputs(const system_data& d) {
  const int P = run_state.nproc, me = run_state.rank;
  test::write_sym_record(kEri, d.t, [&](int number) { return number % P == me; });
  Tensor C({d.N, d.N}), F({d.N * (d.N + 1) / 2});
  for (int p = 0; p < d.N; ++p) {
    C(p, p) = 1.0;
    F(p * (p + 1) / 2 + p) = d.e[std::size_t(p)];
  }
  test::cc::put_rep(kCoef, C);
  test::cc::put_rep(kFock, F);
}
void free_inputs() {
  rec_free(kFock);
  rec_free(kCoef);
  rec_free(kEri);
}

// The dense closed-shell second-order energy of the same integrals.
double dense_e2(const system_data& d) {
  double e2 = 0.0;
  for (int i = Nc; i < Nc + No; ++i)
    for (int j = Nc; j < Nc + No; ++j)
      for (int a = Nc + No; a < d.N; ++a)
        for (int b = Nc + No; b < d.N; ++b) {
          const double iajb = d.t(i, a, j, b), ibja = d.t(i, b, j, a);
          e2 += iajb * (2.0 * iajb - ibja) / (d.e[i] + d.e[j] - d.e[a] - d.e[b]);
        }
  return e2;
}

std::vector<const char*> distinct_names(const std::vector<dcc_record_plan>& plan) {
  std::vector<const char*> names;
  for (const dcc_record_plan& x : plan)
    if (std::none_of(names.begin(), names.end(), [&](const char* s) { return x.name == s; }))
      names.push_back(x.name.c_str());
  return names;
}

// One member over its own record set, transformed afresh (the member
// overwrites integral records with densities). Energies on every process.
dcc_mp_energies run_member(const system_data& d, M m) {
  const dcc_method_properties p = dcc_properties(m, 1);
  const dcc_roles roles = dcc_bind_roles(m, p);
  const std::vector<dcc_record_plan> plan = dcc_dispatch_records(m, 1, d.N, Nc, No, Nv, 1);
  for (const dcc_record_plan& x : plan)
    drec_create(x.name.c_str(), x.dim_a, x.dim_b, x.dim_c, x.dealt, x.slots);
  dcc_integral_transformation(dcc_standard_transformation_records(kEri, kFock, kCoef), d.N, Nc,
                              No, Nv, p.full_set, p.level, 0);
  double total = 0.0;
  dcc_mp_energies e = dcc_solve_mp(dcc_mp_order_of(m),
                                   dcc_mp_block_records(m, roles, kEri, kCoef),
                                   {d.N, Nc, No, Nv, 0}, &kReference, &total);
  const std::vector<const char*> names = distinct_names(plan);
  for (auto it = names.rbegin(); it != names.rend(); ++it) rec_free(*it);
  double v[9] = {e.e2, e.e3, e.e41, e.e42, e.e43, e.e44, e.e4, e.ec, total};
  message(v, 9, MSG_DOUBLE, 0, 'b');
  EXPECT_NEAR(v[8], kReference + v[7], 1e-12);
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

TEST(ClosedShellFamilyMpi, PerturbationMembersAgree) {
  const system_data d;
  write_inputs(d);
  const dcc_mp_energies mp3 = run_member(d, M::mp3), d4 = run_member(d, M::mp4d),
                        dq = run_member(d, M::mp4dq), sdq = run_member(d, M::mp4sdq),
                        sdtq = run_member(d, M::mp4sdtq);
  free_inputs();
  const double e2 = dense_e2(d);
  constexpr double tol = 1e-12;
  for (const dcc_mp_energies* e : {&mp3, &d4, &dq, &sdq, &sdtq}) {
    EXPECT_NEAR(e->e2, e2, tol * (1.0 + std::fabs(e2)));
    EXPECT_NEAR(e->e3, mp3.e3, tol);
    EXPECT_NEAR(e->e4, e->e41 + e->e42 + e->e43 + e->e44, tol);
    EXPECT_NEAR(e->ec, e->e2 + e->e3 + e->e4, tol);
  }
  EXPECT_NEAR(mp3.ec, mp3.e2 + mp3.e3, tol);
  for (const dcc_mp_energies* e : {&dq, &sdq, &sdtq}) {
    EXPECT_NEAR(e->e42, d4.e42, tol);
    EXPECT_NEAR(e->e44, dq.e44, tol);
  }
  EXPECT_NEAR(sdtq.e41, sdq.e41, tol);
  EXPECT_NE(sdq.e41, 0.0);
  EXPECT_NE(sdtq.e43, 0.0);
  EXPECT_NEAR(sdtq.ec - sdtq.e43, sdq.ec, tol);
  EXPECT_NEAR(dq.ec, sdq.ec - sdq.e41, tol);
  EXPECT_NEAR(d4.ec, d4.e2 + d4.e3 + d4.e42, tol);
}

struct count_case {
  M method;
  int store_vvvv;
  std::size_t calls, distinct, ao_pairs;
  bool vvvv;
};

TEST(ClosedShellFamilyMpi, RecordSetsOfTheMethods) {
  const count_case cases[] = {
      {M::mp3, 0, 38, 36, 2, false},   {M::mp3, 1, 38, 38, 0, true},
      {M::ccsd, 0, 53, 53, 4, false},  {M::ccsd, 1, 53, 53, 0, true},
      {M::ccsdsd, 0, 57, 57, 8, false}, {M::none, 0, 53, 53, 0, true},
      {M::mp4sdtq, 0, 56, 56, 4, false},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(int(c.method) * 10 + c.store_vvvv);
    const auto plan = dcc_dispatch_records(c.method, c.store_vvvv, 9, Nc, No, Nv, 2);
    const auto names = distinct_names(plan);
    EXPECT_EQ(plan.size(), c.calls);
    EXPECT_EQ(names.size(), c.distinct);
    const auto pairs = std::count_if(names.begin(), names.end(), [](const char* s) {
      return std::string(s).find("nnoo") != std::string::npos && std::string(s) != rec::dcc_Rnnoo.text;
    });
    EXPECT_EQ(std::size_t(pairs), c.ao_pairs);
    const bool vvvv = std::any_of(names.begin(), names.end(),
                                  [](const char* s) { return std::string(s) == rec::dcc_Rvvvv.text; });
    EXPECT_EQ(vvvv, c.vvvv);
  }
}

TEST(ClosedShellFamilyMpi, DispatcherLeavesTheStoreAsItFoundIt) {
  const system_data d;
  write_inputs(d);
  const std::int64_t free_before = rec_free_space();
  for (M m : {M::mp3, M::mp4sdtq}) {
    SCOPED_TRACE(int(m));
    std::vector<double> E(2, 0.0);
    if (run_state.master) E[0] = kReference;
    dcc_dispatch_args a;
    a.ao_eri = kEri;
    a.fock = kFock;
    a.coef = kCoef;
    a.ref_energy = &kReference;
    a.energies = E.data();
    a.method = m;
    a.word = "MP";
    a.n_core = Nc;
    a.n_occ = No;
    a.n_virt = Nv;
    a.n_orb = d.N;
    a.store_vvvv = 1;
    dcc_closed_shell_dispatch(a);
    EXPECT_EQ(rec_free_space(), free_before);
    for (const auto& x : dcc_dispatch_records(m, 1, d.N, Nc, No, Nv, 1))
      EXPECT_EQ(rec_exists(x.name.c_str()), 0) << x.name;
    message(E.data(), 1, MSG_DOUBLE, 0, 'b');
    const dcc_mp_energies e = run_member(d, m);
    EXPECT_NEAR(E[0], kReference + e.ec, 1e-12);
  }
  free_inputs();
}

// The ascending eigenvalues of the singlet singles matrix
// A(ai, bj) = (e_a - e_i) d_ab d_ij + 2 (ai|bj) - (ab|ij), correlated
// occupied orbitals only.
std::vector<double> dense_cis(const system_data& d) {
  const int n = No * Nv;
  const std::size_t m = static_cast<std::size_t>(n);
  std::vector<double> A(m * (m + 1) / 2), V(m * m), w(m);
  auto at = [](int i, int a) { return (i - Nc) * Nv + (a - Nc - No); };
  for (int i = Nc; i < Nc + No; ++i)
    for (int a = Nc + No; a < d.N; ++a)
      for (int j = Nc; j < Nc + No; ++j)
        for (int b = Nc + No; b < d.N; ++b) {
          const int p = at(i, a), q = at(j, b);
          if (q > p) continue;
          double x = 2.0 * d.t(a, i, b, j) - d.t(a, b, i, j);
          if (p == q) x += d.e[std::size_t(a)] - d.e[std::size_t(i)];
          A[std::size_t(p) * (p + 1) / 2 + q] = x;
        }
  eig_sym(A.data(), V.data(), w.data(), n);
  return w;
}

dcc_dispatch_args cis0_args(const system_data& d, std::vector<double>& E, int K, int s) {
  dcc_dispatch_args a;
  a.ao_eri = kEri;
  a.fock = kFock;
  a.coef = kCoef;
  a.ref_energy = &kReference;
  a.energies = E.data();
  a.method = M::cis0;
  a.word = "CIS0";
  a.n_core = Nc;
  a.n_occ = No;
  a.n_virt = Nv;
  a.n_orb = d.N;
  a.n_states = K;
  a.state_a = a.state_b = s;
  a.max_iter = 20;
  a.thresholds[0] = a.thresholds[1] = 1e-10;
  return a;
}

TEST(ClosedShellFamilyMpi, Cis0StatesAreTheDenseSinglesEigenvalues) {
  const system_data d;
  write_inputs(d);
  const std::int64_t free_before = rec_free_space();
  const std::vector<double> w = dense_cis(d);
  // Four excited states, and every singly excited state (Kmax = o v).
  for (const int K : {5, No * Nv + 1}) {
    SCOPED_TRACE(K);
    std::vector<double> E(std::size_t(K) + 1, 0.0);
    dcc_closed_shell_dispatch(cis0_args(d, E, K, 1));
    EXPECT_EQ(rec_free_space(), free_before);
    message(E.data(), K, MSG_DOUBLE, 0, 'b');
    EXPECT_EQ(E[0], kReference);
    for (int k = 1; k < K; ++k)
      EXPECT_NEAR(E[std::size_t(k)] - kReference, w[std::size_t(k - 1)], 1e-9) << k;
  }
  free_inputs();
}

TEST(ClosedShellFamilyMpi, Cis0SelectorsMustNameItsStates) {
  const system_data d;
  std::vector<double> E(8, 0.0);
  struct Case {
    int K, s, t, derivatives;
    bool fits;
  } cases[] = {
      {4, 3, 3, 0, true},  {4, 4, 4, 0, false}, {4, -1, -1, 0, false},
      {No * Nv + 1, 1, 1, 0, true}, {No * Nv + 2, 1, 1, 0, false},
      // A pair of different states has densities but no gradient, also a
      // transition from the reference.
      {4, 1, 2, 0, true},  {4, 1, 2, 1, false}, {4, 0, 2, 0, true},  {4, 0, 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.K * 1000 + c.s * 100 + c.t * 10 + c.derivatives);
    dcc_dispatch_args a = cis0_args(d, E, c.K, c.s);
    a.state_b = c.t;
    a.derivatives = c.derivatives;
    EXPECT_EQ(dcc_states_fit(a), c.fits);
  }
}

} // namespace
}  // namespace closed_shell_family_mpi_test
} // namespace talvero::closed_shell_family_tests

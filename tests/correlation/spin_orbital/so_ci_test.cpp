// The CID and CISD drivers over random model systems written to the
// family's records: the energy is the lowest eigenvalue of H_N over the
// reference and the doubles (CID) or the reference, singles and doubles
// (CISD) of the determinant oracle, also with a Fock matrix that couples
// occupied and virtual orbitals; and the densities written give the energy
// back, E = sum D F + sum P R over the stored blocks. CIS gives the
// eigenvalues of H_N over the singles determinants; the second-order
// correction of a CIS state is sum_K <K|H_N|x>^2 / (w - D_K) over the
// doubles and triples determinants K of the oracle, D_K their Fock
// differences.
#include "correlation/spin_orbital/so_ci_products.hpp"
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/scratch_store.hpp"
#include "ci_reference.hpp"
#include "so_triples_oracle.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::so_ci_tests {
namespace so_ci_test {
namespace {

using test::cc::Tensor;

struct DriverRun {
  double energy = 0.0;
  std::string out;
};

// Runs the driver on the system; the records stay for the caller to read
// and free.
DriverRun run_driver(void (*driver)(const so_call&), const test::so::System& s, int NE = 1,
                     int IE = 0) {
  const so_record_set r = so_default_records();
  if (!rec_exists(r.Foo)) so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  DriverRun run;
  so_call c;
  c.records = r;
  c.energy = &run.energy;
  c.dims = s.d;
  c.NE = NE;
  c.IE = IE;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  driver(c);
  run.out = testing::internal::GetCapturedStdout();
  return run;
}

double block_dot(record_name<double> name, const Tensor& t) {
  std::vector<double> v(t.size());
  if (!v.empty()) rec_read_as(name, v.data(), std::int64_t(v.size()));
  double sum = 0.0;
  for (std::size_t k = 0; k < v.size(); ++k) sum += v[k] * t.v[k];
  return sum;
}

constexpr unsigned kCid = 0b101, kCisd = 0b111;

TEST(SpinOrbitalCiDrivers, LowestRootOfTheTruncatedSpace) {
  test::init_runtime(32, 32);
  struct Case {
    const char* name;
    void (*driver)(const so_call&);
    unsigned levels;
    int no, nv;
    double offdiag;
  } cases[] = {
      {"CID 2,4", so_run_cid, kCid, 2, 4, 0.0},
      {"CID 4,3", so_run_cid, kCid, 4, 3, 0.1},
      {"CISD 2,4", so_run_cisd, kCisd, 2, 4, 0.0},
      {"CISD 2,4 Fvo", so_run_cisd, kCisd, 2, 4, 0.1},
      {"CISD 4,3 Fvo", so_run_cisd, kCisd, 4, 3, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::so::Model m = test::so::random_model(c.no, c.nv, 7 + unsigned(c.no), c.offdiag);
    const DriverRun run = run_driver(c.driver, m.blocks());
    so_free_records(so_default_records());
    EXPECT_NEAR(run.energy, test::so::truncated_ci_energies(m, c.levels)[0], 1e-9) << run.out;
    EXPECT_EQ(run.out.find("not converged"), std::string::npos) << run.out;
  }
}

TEST(SpinOrbitalCiDrivers, DensitiesGiveTheEnergy) {
  test::init_runtime(32, 32);
  const test::so::System s = test::so::random_system(4, 4, 23, 0.1);
  for (auto driver : {so_run_cid, so_run_cisd}) {
    const DriverRun run = run_driver(driver, s);
    const so_record_set r = so_default_records();
    double e = block_dot(r.Doo, s.Foo) + block_dot(r.Dvv, s.Fvv) + block_dot(r.Poooo, s.Roooo) +
               block_dot(r.Pvvoo, s.Rvvoo) + block_dot(r.Pvovo, s.Rvovo) +
               block_dot(r.Pvvvv, s.Rvvvv);
    if (driver == so_run_cisd)
      e += block_dot(r.Dvo, s.Fvo) + block_dot(r.Pvooo, s.Rvooo) + block_dot(r.Pvvvo, s.Rvvvo);
    so_free_records(r);
    EXPECT_LT(run.energy, 0.0);
    EXPECT_NEAR(e, run.energy, 1e-12) << run.out;
  }
}

// The numbers of the lines that start with the label, each as the value
// after the given field.
std::vector<double> numbers_after(const std::string& out, const std::string& label, int count) {
  std::vector<double> v;
  const std::size_t at = out.find(label);
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + label.size()));
  for (double x; int(v.size()) < count && in >> x;) v.push_back(x);
  return v;
}

TEST(SpinOrbitalCiDrivers, CisStatesAndTheirSecondOrderCorrections) {
  test::init_runtime(32, 32);
  const test::so::Model m = test::so::random_model(3, 4, 31, 0.0);
  const test::so::TruncatedCi singles = test::so::truncated_ci(m, 0b010);
  const int n = int(singles.w.size());
  ASSERT_EQ(n, 12);
  const DriverRun cis = run_driver(so_run_cis, m.blocks(), 1, 2);
  so_free_records(so_default_records());
  const std::vector<double> w = numbers_after(cis.out, " E(CIS):\n", n);
  ASSERT_EQ(int(w.size()), n) << cis.out;
  for (int k = 0; k < n; ++k) EXPECT_NEAR(w[std::size_t(k)], singles.w[std::size_t(k)], 1e-7);
  EXPECT_NEAR(cis.energy, singles.w[2], 1e-12);

  const int states = 3;
  const DriverRun dt = run_driver(so_run_cis2dt, m.blocks(), states + 1);
  so_free_records(so_default_records());
  std::istringstream lines(dt.out.substr(dt.out.find(" E1=")));
  const std::uint64_t ref = test::so::reference_bits(m);
  for (int k = 0; k < states; ++k) {
    SCOPED_TRACE(k);
    double e1 = 0.0, e2 = 0.0;
    std::string line;
    std::getline(lines, line);
    ASSERT_EQ(std::sscanf(line.c_str(), " E1=%lf, E2=%lf", &e1, &e2), 2) << dt.out;
    const double wk = singles.w[std::size_t(k)];
    double expected = 0.0;
    for (const auto& [det, c] : test::so::apply_hamiltonian(m, singles.state(k))) {
      const int level = __builtin_popcountll(ref & ~det);
      if (level < 2) continue;
      double delta = 0.0;
      for (int p = 0; p < m.n(); ++p) {
        const bool in_det = det >> p & 1u, in_ref = ref >> p & 1u;
        if (in_det && !in_ref) delta += m.f(p, p);
        if (in_ref && !in_det) delta -= m.f(p, p);
      }
      expected += c * c / (wk - delta);
    }
    EXPECT_NEAR(e1, wk, 1e-8);
    EXPECT_NEAR(e2, expected, 1e-8);
    EXPECT_NE(expected, 0.0);
  }
}

// Several CISD states: the state lines hold the lowest eigenvalues of H_N
// over the reference, singles and doubles (full CI for two electrons), and
// the weights of each normalised state add up to one; the lowest is stored.
TEST(SpinOrbitalCiDrivers, CisdStatesAreTheLowestRoots) {
  test::init_runtime(32, 32);
  const so_dims dims[] = {{2, 4}, {3, 3}};
  for (const so_dims d : dims) {
    SCOPED_TRACE(std::to_string(d.no) + "," + std::to_string(d.nv));
    const test::so::Model m = test::so::random_model(d.no, d.nv, 41 + unsigned(d.no), 0.1, 0.1);
    const std::vector<double> exact = test::so::truncated_ci_energies(m, kCisd);
    const int NE = 3;
    const DriverRun run = run_driver(so_run_cisd_states, m.blocks(), NE);
    so_free_records(so_default_records());
    std::istringstream in(run.out);
    int found = 0;
    for (std::string line; std::getline(in, line);) {
      int k = -1;
      double e = 0.0, t0 = 0.0, t1 = 0.0, t2 = 0.0;
      if (std::sscanf(line.c_str(), " St. %d: E=%lf, T0=%lf, T1=%lf, T2=%lf", &k, &e, &t0, &t1,
                      &t2) != 5)
        continue;
      ASSERT_EQ(k, found) << run.out;
      EXPECT_NEAR(e, exact[std::size_t(k)], 1e-8) << line;
      EXPECT_NEAR(t0 * t0 + t1 * t1 + t2 * t2, 1.0, 1e-7) << line;
      ++found;
    }
    EXPECT_EQ(found, NE) << run.out;
    EXPECT_NEAR(run.energy, exact[0], 1e-10) << run.out;
  }
}

// The CIS2 matrix against the explicit second-order effective Hamiltonian of
// the determinant oracle over the reference and the singles P: H_N(P, P') +
// 1/2 sum_K H_N(P, K) H_N(K, P') [1/d(P, K) + 1/d(P', K)] over the doubles
// and triples K, with d = -D_K for a double (its Fock difference from the
// reference) and d = D_P - D_K for a triple; the Fock matrix couples
// occupied and virtual orbitals.
TEST(SpinOrbitalCiDrivers, Cis2MatrixIsTheSecondOrderEffectiveHamiltonian) {
  test::init_runtime(32, 32);
  const test::so::Model m = test::so::random_model(3, 3, 61, 0.1);
  const test::so::System s = m.blocks();
  const so_dims d = s.d;
  const int N = int(d.vo()) + 1;
  std::vector<double> H(std::size_t(N) * (N + 1) / 2, 7.0);
  so_cis2_effective_hamiltonian(H.data(), s.Foo.v.data(), s.Fvo.v.data(), s.Fvv.v.data(),
                                s.Rvooo.v.data(), s.Rvovo.v.data(), s.Rvvoo.v.data(),
                                s.Rvvvo.v.data(), d);
  const std::uint64_t ref = test::so::reference_bits(m);
  auto fock_difference = [&](std::uint64_t det) {
    double D = 0.0;
    for (int p = 0; p < m.n(); ++p) {
      const bool in_det = det >> p & 1u, in_ref = ref >> p & 1u;
      if (in_det && !in_ref) D += m.f(p, p);
      if (in_ref && !in_det) D -= m.f(p, p);
    }
    return D;
  };
  const std::size_t count = std::size_t(N);
  std::vector<test::so::State> P(count), HP(count);
  std::vector<double> DP(std::size_t(N), 0.0);
  P[0] = test::so::reference_state(m);
  for (int i = 0; i < d.no; ++i)
    for (int a = 0; a < d.nv; ++a) {
      std::vector<double> T1(std::size_t(d.vo()), 0.0);
      T1[std::size_t(a + d.nv * i)] = 1.0;
      const std::size_t r = std::size_t(1 + a + d.nv * i);
      P[r] = test::so::apply_amplitudes(m, 1, T1.data(), P[0]);
      DP[r] = fock_difference(P[r].begin()->first);
    }
  for (int r = 0; r < N; ++r)
    HP[std::size_t(r)] = test::so::apply_hamiltonian(m, P[std::size_t(r)]);
  double largest = 0.0;
  for (int r = 0; r < N; ++r)
    for (int q = 0; q <= r; ++q) {
      double h = 0.0;
      for (const auto& [det, c] : P[std::size_t(r)])
        if (const auto it = HP[std::size_t(q)].find(det); it != HP[std::size_t(q)].end())
          h += c * it->second;
      for (const auto& [det, c] : HP[std::size_t(r)]) {
        const int level = __builtin_popcountll(ref & ~det);
        if (level < 2) continue;
        const auto it = HP[std::size_t(q)].find(det);
        if (it == HP[std::size_t(q)].end()) continue;
        const double DK = fock_difference(det);
        const double dr = level == 2 ? -DK : DP[std::size_t(r)] - DK;
        const double dq = level == 2 ? -DK : DP[std::size_t(q)] - DK;
        h += 0.5 * c * it->second * (1.0 / dr + 1.0 / dq);
      }
      const double got = H[std::size_t(r) * (r + 1) / 2 + std::size_t(q)];
      EXPECT_NEAR(got, h, 1e-12) << r << "," << q;
      largest = std::max(largest, std::abs(got));
    }
  EXPECT_GT(largest, 0.1);
  // H(0, 0) is the second-order energy.
  EXPECT_LT(H[0], 0.0);
}

// CIS3 applies the second-order operator vector by vector, with the
// reference-singles coupling of weight 1 on both sides: its "E2:" spectrum
// is that of the CIS2 matrix (checked against the oracle above), also when
// the Fock matrix couples occupied and virtual orbitals; the stored energy
// is the selected third-order eigenvalue.
TEST(SpinOrbitalCiDrivers, Cis3SecondOrderIsTheCis2Matrix) {
  test::init_runtime(32, 32);
  const test::so::Model m = test::so::random_model(3, 3, 67, 0.1);
  const test::so::System s = m.blocks();
  const so_dims d = s.d;
  const int N = int(d.vo()) + 1;
  const std::size_t count = std::size_t(N);
  std::vector<double> H(count * (count + 1) / 2), V(count * count), w(count);
  so_cis2_effective_hamiltonian(H.data(), s.Foo.v.data(), s.Fvo.v.data(), s.Fvv.v.data(),
                                s.Rvooo.v.data(), s.Rvovo.v.data(), s.Rvvoo.v.data(),
                                s.Rvvvo.v.data(), d);
  eig_sym(H.data(), V.data(), w.data(), N);
  const DriverRun run = run_driver(so_run_cis3, s, 1, 2);
  so_free_records(so_default_records());
  const std::vector<double> e2 = numbers_after(run.out, "\nE2:\n", N);
  const std::vector<double> e3 = numbers_after(run.out, "\nE:\n", N);
  ASSERT_EQ(int(e2.size()), N) << run.out;
  ASSERT_EQ(int(e3.size()), N) << run.out;
  for (int k = 0; k < N; ++k) EXPECT_NEAR(e2[std::size_t(k)], w[std::size_t(k)], 1e-8) << k;
  EXPECT_NEAR(run.energy, e3[2], 1e-8);
  EXPECT_NE(e3[2], e2[2]);
}

// The eigenvalues of H_N over the span of the states (generalised problem;
// overlap eigenvalues below 1e-10 dropped), ascending.
std::vector<double> span_energies(const test::so::Model& m,
                                  const std::vector<test::so::State>& phi) {
  const int k = int(phi.size());
  auto dot = [](const test::so::State& a, const test::so::State& b) {
    double s = 0.0;
    for (const auto& [det, c] : a)
      if (const auto it = b.find(det); it != b.end()) s += c * it->second;
    return s;
  };
  std::vector<test::so::State> hphi;
  for (const auto& p : phi) hphi.push_back(test::so::apply_hamiltonian(m, p));
  const std::size_t kk = std::size_t(k);
  std::vector<double> S, U(kk * kk), sw(kk);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j <= i; ++j) S.push_back(dot(phi[std::size_t(i)], phi[std::size_t(j)]));
  eig_sym(S.data(), U.data(), sw.data(), k);
  std::vector<std::vector<double>> X; // kept overlap eigenvectors scaled by s^-1/2
  for (int q = 0; q < k; ++q)
    if (sw[std::size_t(q)] > 1e-10) {
      std::vector<double> v(U.begin() + q * k, U.begin() + (q + 1) * k);
      for (double& x : v) x /= std::sqrt(sw[std::size_t(q)]);
      X.push_back(v);
    }
  const int r = int(X.size());
  const std::size_t rr = std::size_t(r);
  std::vector<double> H, V(rr * rr), w(rr);
  for (int p = 0; p < r; ++p)
    for (int q = 0; q <= p; ++q) {
      double h = 0.0;
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
          h += X[std::size_t(p)][std::size_t(i)] * X[std::size_t(q)][std::size_t(j)] *
               dot(phi[std::size_t(i)], hphi[std::size_t(j)]);
      H.push_back(h);
    }
  eig_sym(H.data(), V.data(), w.data(), r);
  return w;
}

// CISS: the energy of each corrected state is the lowest eigenvalue of H_N
// over the CIS state x and its products with every single excitation (the
// space of x + x ^ Y, from the determinant oracle), below the CIS energy;
// the passes, accelerated over the history of Y, reach the threshold in
// their 32 (plain Jacobi steps did not).
TEST(SpinOrbitalCiDrivers, CissIsTheLowestRootOverTheProductSpace) {
  test::init_runtime(32, 32);
  const test::so::Model m = test::so::random_model(2, 3, 71, 0.1, 0.2);
  const test::so::TruncatedCi singles = test::so::truncated_ci(m, 0b010);
  const int states = 2;
  const DriverRun run = run_driver(so_run_ciss, m.blocks(), states + 1);
  so_free_records(so_default_records());
  EXPECT_EQ(run.out.find("not converged"), std::string::npos) << run.out;
  for (int k = 0; k < states; ++k) {
    SCOPED_TRACE(k);
    // The E of the last pass of the state.
    const std::size_t from =
        run.out.find(" State " + std::string(k < 9 ? " " : "") + std::to_string(k + 1) + ":");
    ASSERT_NE(from, std::string::npos) << run.out;
    const std::size_t to = run.out.find(" State ", from + 1);
    const std::string part = run.out.substr(from, to == std::string::npos ? to : to - from);
    const std::size_t at = part.rfind(", E=");
    ASSERT_NE(at, std::string::npos) << run.out;
    const double E = std::stod(part.substr(at + 4));
    const test::so::State x = singles.state(k);
    std::vector<test::so::State> phi{x};
    for (int i = 0; i < m.no; ++i)
      for (int a = 0; a < m.nv; ++a) {
        std::vector<double> T1(std::size_t(m.no * m.nv), 0.0);
        T1[std::size_t(a + m.nv * i)] = 1.0;
        phi.push_back(test::so::apply_amplitudes(m, 1, T1.data(), x));
      }
    const double exact = span_energies(m, phi)[0];
    // A Rayleigh quotient over that space, at its minimum (to the eight
    // printed decimals).
    EXPECT_GE(E, exact - 1e-12) << run.out;
    EXPECT_NEAR(E, exact, 1e-8) << run.out;
    EXPECT_LT(E, singles.w[std::size_t(k)]);
  }
}

// CIDS: the NE lowest states over the reference and the singles dressed by
// the CID operator 1 + T2 are those of the oracle's span of (1 + T2)|0> and
// (1 + T2)|S> over the singles S, T2 the CID amplitudes of the oracle's CID
// ground state in intermediate normalisation (three electrons, so that the
// dressed singles reach triples).
TEST(SpinOrbitalCiDrivers, CidsStatesAreThoseOfTheDressedSpan) {
  test::init_runtime(32, 32);
  const test::so::Model m = test::so::random_model(3, 3, 73, 0.1, 0.2);
  const int NE = 3;
  const DriverRun run = run_driver(so_run_cids, m.blocks(), NE);
  so_free_records(so_default_records());
  EXPECT_EQ(run.out.find("not converged"), std::string::npos) << run.out;
  const std::size_t at = run.out.rfind(" E:\n");
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::vector<double> e = numbers_after(run.out.substr(at), " E:\n", NE);
  ASSERT_EQ(int(e.size()), NE) << run.out;

  const test::so::TruncatedCi cid = test::so::truncated_ci(m, kCid);
  const test::so::State ground = cid.state(0);
  const double c0 = ground.at(test::so::reference_bits(m));
  std::vector<double> T2 = test::so::amplitudes_of(m, 2, ground);
  for (double& t : T2) t /= c0;
  auto dressed = [&](const test::so::State& v) {
    test::so::State out = test::so::apply_amplitudes(m, 2, T2.data(), v);
    for (const auto& [det, c] : v) out[det] += c;
    return out;
  };
  std::vector<test::so::State> phi{dressed(test::so::reference_state(m))};
  for (int i = 0; i < m.no; ++i)
    for (int a = 0; a < m.nv; ++a) {
      std::vector<double> T1(std::size_t(m.no * m.nv), 0.0);
      T1[std::size_t(a + m.nv * i)] = 1.0;
      phi.push_back(
          dressed(test::so::apply_amplitudes(m, 1, T1.data(), test::so::reference_state(m))));
    }
  const std::vector<double> exact = span_energies(m, phi);
  for (int k = 0; k < NE; ++k) EXPECT_NEAR(e[std::size_t(k)], exact[std::size_t(k)], 1e-7) << k;
}

// State keys outside the CIS states stop the run (the message is checked
// end to end).
TEST(SpinOrbitalCiDrivers, StateKeysOutOfRangeStop) {
  test::init_runtime(32, 32);
  const test::so::System s = test::so::random_system(2, 2, 5);
  const so_record_set r = so_default_records();
  so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  struct Case {
    void (*driver)(const so_call&);
    int NE, IE;
  } cases[] = {{so_run_cis, 1, 4},    {so_run_cis, 1, -1},        {so_run_cis2dt, 6, 0},
               {so_run_cis2dt, 0, 0}, {so_run_cisd_states, 6, 0}, {so_run_cisd_states, -1, 0},
               {so_run_ciss, 6, 0},   {so_run_cis3, 1, 5},        {so_run_cis3, 1, -1},
               {so_run_cids, 0, 0},   {so_run_cids, 6, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.NE) + "," + std::to_string(c.IE));
    so_call call;
    call.records = r;
    double e = 0.0;
    call.energy = &e;
    call.dims = s.d;
    call.NE = c.NE;
    call.IE = c.IE;
    EXPECT_EXIT(c.driver(call), testing::ExitedWithCode(1), "");
  }
  so_free_records(r);
}

// The de-excitation contractions against their sums written out over every
// index (antisymmetric random arrays of the oracle).
TEST(SpinOrbitalCiDrivers, DeexcitationContractionsAreTheirSums) {
  const test::so::Model m = test::so::random_model(3, 3, 91);
  const so_dims d{3, 3};
  const int no = d.no, nv = d.nv;
  const std::vector<double> T1 = test::so::random_amplitudes(m, 1, 92),
                            T2 = test::so::random_amplitudes(m, 2, 93),
                            T3 = test::so::random_amplitudes(m, 3, 94),
                            T4 = test::so::random_amplitudes(m, 4, 95);
  auto at = [&](const std::vector<int>& v, const std::vector<int>& o) {
    return std::size_t(test::so::amplitude_offset(m, v, o));
  };
  std::vector<double> y1(std::size_t(d.vo()), 0.5), y2 = T2, w2 = T2;
  so_doubles_singles_contract(y1.data(), T2.data(), T3.data(), 2.0, d);
  so_vvoo_add_vvvooo_times_vo(y2.data(), T1.data(), T3.data(), 2.0, d);
  so_doubles_pair_contract(w2.data(), T2.data(), T4.data(), 2.0, d);
  double e1 = 0.0, e2 = 0.0, e4 = 0.0;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.5;
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          for (int c = 0; c < nv; ++c)
            for (int e = 0; e < nv; ++e)
              s += 0.5 * T2[at({c, e}, {k, l})] * T3[at({a, c, e}, {i, k, l})];
      e1 = std::max(e1, std::abs(s - y1[at({a}, {i})]));
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < nv; ++b) {
          double s2 = T2[at({a, b}, {i, j})], s4 = s2;
          for (int k = 0; k < no; ++k)
            for (int c = 0; c < nv; ++c) {
              s2 += 2.0 * T1[at({c}, {k})] * T3[at({a, b, c}, {i, j, k})];
              for (int l = 0; l < no; ++l)
                for (int e = 0; e < nv; ++e)
                  s4 += 0.5 * T2[at({c, e}, {k, l})] * T4[at({a, b, c, e}, {i, j, k, l})];
            }
          e2 = std::max(e2, std::abs(s2 - y2[at({a, b}, {i, j})]));
          e4 = std::max(e4, std::abs(s4 - w2[at({a, b}, {i, j})]));
        }
    }
  EXPECT_LT(e1, 1e-14);
  EXPECT_LT(e2, 1e-14);
  EXPECT_LT(e4, 1e-14);
}

// The quadratic doubles kernel in both orders of its factors is the
// contraction of the third array with their quadruples product.
TEST(SpinOrbitalCiDrivers, QuadraticKernelPairIsTheProductContraction) {
  test::init_runtime(16, 16);
  const test::so::Model m = test::so::random_model(4, 4, 131);
  const so_dims d{4, 4};
  const std::vector<double> A = test::so::random_amplitudes(m, 2, 132),
                            B = test::so::random_amplitudes(m, 2, 133),
                            U = test::so::random_amplitudes(m, 2, 134);
  std::vector<double> Q = test::so::zero_amplitudes(m, 4), y(A.size(), 0.0), z(A.size(), 0.0);
  so_t4_add_t2_t2_product(Q.data(), A.data(), B.data(), d);
  so_doubles_pair_contract(y.data(), U.data(), Q.data(), 1.0, d);
  so_t2_residual_quadratic(z.data(), A.data(), B.data(), U.data(), 1.0, d);
  so_t2_residual_quadratic(z.data(), B.data(), A.data(), U.data(), 1.0, d);
  double err = 0.0, size = 0.0;
  for (std::size_t k = 0; k < y.size(); ++k) {
    err = std::max(err, std::abs(y[k] - z[k]));
    size = std::max(size, std::abs(y[k]));
  }
  EXPECT_LT(err, 1e-14) << size;
  EXPECT_GT(size, 1e-3);
}

// The doubles projection of the quadruples Hamiltonian on a pair product,
// formed from intermediates, against the stored quadruples: the product of
// so_t4_add_t2_t2_product, the linear quadruples block on it, and the
// contraction with D1 (one call with equal factors, and the two exchanged
// calls with different ones).
TEST(SpinOrbitalCiDrivers, PairProductHamiltonianIsTheStoredQuadruplesRoute) {
  test::init_runtime(32, 32);
  const test::so::Model m = test::so::random_model(4, 4, 137, 0.1);
  const test::so::System s = m.blocks();
  const so_dims d{4, 4};
  const std::vector<double> D1 = test::so::random_amplitudes(m, 2, 138),
                            D2 = test::so::random_amplitudes(m, 2, 139),
                            D3 = test::so::random_amplitudes(m, 2, 140);
  auto explicit_route = [&](const std::vector<double>& A, const std::vector<double>& B,
                            double x) {
    std::vector<double> Q = test::so::zero_amplitudes(m, 4), S = Q, y(D1.size(), 0.0);
    so_t4_add_t2_t2_product(Q.data(), A.data(), B.data(), d);
    so_t4_residual_t4_linear(S.data(), Q.data(), s.Foo.v.data(), s.Fvv.v.data(),
                             s.Roooo.v.data(), s.Rvovo.v.data(), s.Rvvvv.v.data(), d);
    so_doubles_pair_contract(y.data(), D1.data(), S.data(), x, d);
    return y;
  };
  auto kernel = [&](const std::vector<double>& A, const std::vector<double>& B, double x,
                    std::vector<double>& y) {
    so_doubles_pair_product_hamiltonian(y.data(), D1.data(), A.data(), B.data(), s.Foo.v.data(),
                                        s.Fvv.v.data(), s.Roooo.v.data(), s.Rvovo.v.data(),
                                        s.Rvvvv.v.data(), x, d);
  };
  std::vector<double> equal(D1.size(), 0.0), pair(D1.size(), 0.0);
  kernel(D2, D2, 1.0, equal);
  kernel(D2, D3, 1.0, pair);
  kernel(D3, D2, 1.0, pair);
  const std::vector<double> want_equal = explicit_route(D2, D2, 1.0),
                            want_pair = explicit_route(D2, D3, 2.0);
  double e1 = 0.0, e2 = 0.0, size = 0.0;
  for (std::size_t k = 0; k < D1.size(); ++k) {
    e1 = std::max(e1, std::abs(equal[k] - want_equal[k]));
    e2 = std::max(e2, std::abs(pair[k] - want_pair[k]));
    size = std::max(size, std::abs(want_pair[k]));
  }
  EXPECT_LT(e1, 1e-13) << size;
  EXPECT_LT(e2, 1e-13) << size;
  EXPECT_GT(size, 1e-4);
  // The triples route: the quadruples of a triples array through Fvo,
  // Rvooo and Rvvvo, projected through D1.
  const std::vector<double> T3 = test::so::random_amplitudes(m, 3, 141);
  std::vector<double> Q = test::so::zero_amplitudes(m, 4), want(D1.size(), 0.0),
                      got(D1.size(), 0.0);
  so_t4_residual_from_t3(Q.data(), T3.data(), s.Fvo.v.data(), s.Rvooo.v.data(),
                         s.Rvvvo.v.data(), d);
  so_doubles_pair_contract(want.data(), D1.data(), Q.data(), 1.5, d);
  so_doubles_triples_hamiltonian(got.data(), D1.data(), T3.data(), s.Fvo.v.data(),
                                 s.Rvooo.v.data(), s.Rvvvo.v.data(), 1.5, d);
  double e3 = 0.0, size3 = 0.0;
  for (std::size_t k = 0; k < D1.size(); ++k) {
    e3 = std::max(e3, std::abs(got[k] - want[k]));
    size3 = std::max(size3, std::abs(want[k]));
  }
  EXPECT_LT(e3, 1e-13) << size3;
  EXPECT_GT(size3, 1e-4);
}

// CIDD_N10 (and CIDD, which forms no quadruples array, to 1e-11): its
// doubles stage is CID, and its energy is the stationary
// Rayleigh quotient of (1 + X + X^2/2)|0> over the doubles X, found here on
// the determinant oracle: the gradient on each distinct amplitude is
// <tau (1 + X) 0| H_N - E |Psi>, followed by Jacobi steps to 1e-12.
TEST(SpinOrbitalCiDrivers, SquaredDoublesCiIsTheStationaryProductState) {
  test::init_runtime(64, 64);
  const test::so::Model m = test::so::random_model(4, 4, 97, 0.0, 1.0);
  const DriverRun run = run_driver(so_run_cidd_n10, m.blocks());
  so_free_records(so_default_records());
  const DriverRun factorised = run_driver(so_run_cidd, m.blocks());
  so_free_records(so_default_records());
  EXPECT_NEAR(factorised.energy, run.energy, 1e-11) << factorised.out;
  using test::so::State;
  const State ref = test::so::reference_state(m);
  auto add = [](State& x, const State& y, double f) {
    for (const auto& [det, c] : y) x[det] += f * c;
  };
  auto dot = [](const State& x, const State& y) {
    double s = 0.0;
    for (const auto& [det, c] : x)
      if (const auto it = y.find(det); it != y.end()) s += c * it->second;
    return s;
  };
  const auto os = test::so::ordered_tuples(m.no, 2), vs = test::so::ordered_tuples(m.nv, 2);
  std::vector<double> X = test::so::zero_amplitudes(m, 2);
  auto denominator = [&](const std::vector<int>& v, const std::vector<int>& o) {
    return m.f(o[0], o[0]) + m.f(o[1], o[1]) - m.f(m.no + v[0], m.no + v[0]) -
           m.f(m.no + v[1], m.no + v[1]);
  };
  for (const auto& o : os)
    for (const auto& v : vs)
      test::so::store_all_orderings(m, X, v, o, m.a(o[0], o[1], m.no + v[0], m.no + v[1]) /
                                                    denominator(v, o));
  double E = 0.0, largest = 1.0;
  for (int it = 0; it < 200 && largest > 1e-12; ++it) {
    const State xs = test::so::apply_amplitudes(m, 2, X.data(), ref);
    State one = ref;
    add(one, xs, 1.0);
    State psi = one;
    add(psi, test::so::apply_amplitudes(m, 2, X.data(), xs), 0.5);
    const State hpsi = test::so::apply_hamiltonian(m, psi);
    E = dot(psi, hpsi) / dot(psi, psi);
    State r = hpsi;
    add(r, psi, -E);
    largest = 0.0;
    std::vector<double> step = test::so::zero_amplitudes(m, 2), unit = step;
    for (const auto& o : os)
      for (const auto& v : vs) {
        std::fill(unit.begin(), unit.end(), 0.0);
        test::so::store_all_orderings(m, unit, v, o, 1.0);
        const double g = dot(test::so::apply_amplitudes(m, 2, unit.data(), one), r);
        largest = std::max(largest, std::abs(g));
        test::so::store_all_orderings(m, step, v, o, g / denominator(v, o));
      }
    for (std::size_t k = 0; k < X.size(); ++k) X[k] += step[k];
  }
  ASSERT_LT(largest, 1e-12);
  EXPECT_NEAR(run.energy, E, 1e-10) << run.out;
  // The last line of the doubles stage is the CID root.
  const double cid = test::so::truncated_ci_energies(m, kCid)[0];
  bool seen = false;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(" E=", 0) == 0 && std::abs(std::stod(line.substr(3)) - cid) < 2e-10) seen = true;
  EXPECT_TRUE(seen) << run.out;
  EXPECT_GT(std::abs(run.energy - cid), 1e-5) << run.out;
  EXPECT_NE(run.out.find("\n CIDD: N2=256 N4=65536\n"), std::string::npos) << run.out;
}

// The singles and doubles determinants tau_q |0>, q = (v; o) ascending,
// singles first.
std::vector<test::so::State> unit_states(const test::so::Model& m) {
  std::vector<test::so::State> out;
  for (int r = 1; r <= 2; ++r)
    for (const auto& o : test::so::ordered_tuples(m.no, r))
      for (const auto& v : test::so::ordered_tuples(m.nv, r)) {
        std::vector<double> unit = test::so::zero_amplitudes(m, r);
        test::so::store_all_orderings(m, unit, v, o, 1.0);
        out.push_back(test::so::apply_amplitudes(m, r, unit.data(), test::so::reference_state(m)));
      }
  return out;
}

// The product space of CISDSD on the determinant oracle: the basis states
// (1 + T1 + T2) tau_q |0> over the reference, singles and doubles q, with T
// the CISD amplitudes of the oracle (intermediate normalisation) and, with
// the quadruples switch off, the four-fold determinants left out. Returns
// one state per q.
std::vector<test::so::State> product_basis(const test::so::Model& m, bool quadruples,
                                           bool with_reference) {
  using test::so::State;
  const test::so::TruncatedCi ci = test::so::truncated_ci(m, kCisd);
  const State psi = ci.state(0);
  const State ref = test::so::reference_state(m);
  const double c0 = test::so::coefficient(m, psi, {}, {});
  std::vector<double> T1 = test::so::amplitudes_of(m, 1, psi),
                      T2 = test::so::amplitudes_of(m, 2, psi);
  for (double& x : T1) x /= c0;
  for (double& x : T2) x /= c0;
  std::vector<State> basis;
  auto add_state = [&](const State& tau) {
    State b = tau;
    for (const State& part : {test::so::apply_amplitudes(m, 1, T1.data(), tau),
                              test::so::apply_amplitudes(m, 2, T2.data(), tau)})
      for (const auto& [det, x] : part)
        if (quadruples || __builtin_popcountll(test::so::reference_bits(m) & ~det) < 4)
          b[det] += x;
    basis.push_back(b);
  };
  if (with_reference) add_state(ref);
  for (const State& tau : unit_states(m)) add_state(tau);
  return basis;
}

double state_dot(const test::so::State& x, const test::so::State& y) {
  double s = 0.0;
  for (const auto& [det, c] : x)
    if (const auto it = y.find(det); it != y.end()) s += c * it->second;
  return s;
}

std::vector<double> printed_after(const std::string& out, const std::string& label) {
  std::vector<double> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(label, 0) == 0)
      v.push_back(std::stod(line.substr(line.find('=', label.size() - 1) + 1)));
  return v;
}

// CISDSD_N10 and CISDSD (and without quadruples CISDSD_T_N10 and CISDSD_T,
// the factorised forms without any quadruples array): the printed states are
// the lowest roots of the generalised eigenproblem H c = E S c over the
// oracle's product basis, solved here by canonical orthogonalisation; the
// norm and the expectation value of every expanded basis vector agree
// between the expanded vector and its projections (xx = TA, XY = TG).
// CISDSD_P: each excited-state energy is a root of the projected equations
// <q| H_N - E |(1 + T1 + T2)(C1 + C2) 0> = 0 over the singles and doubles q,
// that is (A - E B) has a vanishing singular value.
TEST(SpinOrbitalCiDrivers, ProductSpaceStatesAreTheOracleRoots) {
  test::init_runtime(64, 64);
  const struct {
    void (*n10)(const so_call&);
    int no, nv;
    bool quadruples;
  } cases[] = {{so_run_cisdsd_n10, 4, 4, true}, {so_run_cisdsd_t_n10, 4, 4, false},
               {so_run_cisdsd_n10, 3, 3, true},  {so_run_cisdsd, 4, 4, true},
               {so_run_cisdsd_t, 4, 4, false},   {so_run_cisdsd, 3, 3, true}};
  const int NE = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.no) + "," + std::to_string(c.nv) + " quadruples " +
                 std::to_string(c.quadruples));
    const test::so::Model m = test::so::random_model(c.no, c.nv, 101 + unsigned(c.nv), 0.1);
    const auto basis = product_basis(m, c.quadruples, true);
    const int n = int(basis.size());
    std::vector<test::so::State> hb;
    for (const auto& b : basis) hb.push_back(test::so::apply_hamiltonian(m, b));
    std::vector<double> S, H(std::size_t(n) * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        S.push_back(state_dot(basis[std::size_t(i)], basis[std::size_t(j)]));
        H[std::size_t(i) * n + j] = H[std::size_t(j) * n + i] =
            0.5 * (state_dot(basis[std::size_t(i)], hb[std::size_t(j)]) +
                   state_dot(basis[std::size_t(j)], hb[std::size_t(i)]));
      }
    std::vector<double> U(std::size_t(n) * n), s(static_cast<std::size_t>(n));
    eig_sym(S.data(), U.data(), s.data(), n);
    ASSERT_GT(s[0], 1e-8 * s[std::size_t(n - 1)]);
    std::vector<double> Hp;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double v = 0.0;
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q)
            v += U[std::size_t(i) * n + p] * H[std::size_t(p) * n + q] * U[std::size_t(j) * n + q];
        Hp.push_back(v / std::sqrt(s[std::size_t(i)] * s[std::size_t(j)]));
      }
    std::vector<double> V(std::size_t(n) * n), roots(static_cast<std::size_t>(n));
    eig_sym(Hp.data(), V.data(), roots.data(), n);

    const DriverRun run = run_driver(c.n10, m.blocks(), NE);
    const std::vector<double> states = printed_after(run.out, " St. ");
    ASSERT_EQ(states.size(), std::size_t(NE)) << run.out;
    for (int k = 0; k < NE; ++k)
      EXPECT_NEAR(states[std::size_t(k)], roots[std::size_t(k)], 1e-8) << run.out;
    EXPECT_EQ(run.out.find("not converged"), std::string::npos) << run.out;
    const auto xx = printed_after(run.out, "xx="), ta = printed_after(run.out, "TA="),
               xy = printed_after(run.out, "XY="), tg = printed_after(run.out, "TG=");
    ASSERT_GT(ta.size(), std::size_t(NE)) << run.out;
    ASSERT_EQ(tg.size(), ta.size());
    // The factorised form prints only TA and TG.
    ASSERT_TRUE(xx.empty() || xx.size() == ta.size());
    ASSERT_EQ(xy.size(), xx.size());
    for (std::size_t k = 0; k < xx.size(); ++k) {
      EXPECT_NEAR(xx[k], ta[k], 2e-8);
      EXPECT_NEAR(xy[k], tg[k], 2e-8);
    }

    so_free_records(so_default_records());
  }
  // The projected iteration follows the lowest excited state at a rate set
  // by its gap over the orbital-energy differences: a model with evenly
  // spread orbital energies.
  for (const bool quadruples : {true, false}) {
    SCOPED_TRACE(quadruples ? "CISDSD_P" : "CISDSD_T_P");
    test::so::Model m = test::so::random_model(4, 4, 107, 0.0, 0.3);
    for (int k = 0; k < 4; ++k) {
      m.F[std::size_t(k + 8 * k)] = -1.0 - k;
      m.F[std::size_t(4 + k + 8 * (4 + k))] = 1.0 + k;
    }
    const DriverRun p = run_driver(quadruples ? so_run_cisdsd_p : so_run_cisdsd_t_p, m.blocks(), 2);
    so_free_records(so_default_records());
    // One state is the ground state alone: no excited state, and no matrix
    // printed for the empty set of singles vectors.
    const DriverRun none =
        run_driver(quadruples ? so_run_cisdsd_p : so_run_cisdsd_t_p, m.blocks(), 1);
    so_free_records(so_default_records());
    EXPECT_EQ(none.out.find(" St. "), std::string::npos) << none.out;
    EXPECT_NE(none.out.find(" E1:\n T1:\n"), std::string::npos) << none.out;
    const auto sd = product_basis(m, quadruples, false);
    const int ns = int(sd.size());
    std::vector<test::so::State> hs;
    for (const auto& b : sd) hs.push_back(test::so::apply_hamiltonian(m, b));
    const std::vector<double> excited = printed_after(p.out, " St. ");
    ASSERT_EQ(excited.size(), 1u) << p.out;
    EXPECT_EQ(p.out.find("not converged"), std::string::npos) << p.out;
    // Rows: the singles and doubles determinants in the order of the basis.
    const auto units = unit_states(m);
    auto smallest_singular = [&](double E) {
      std::vector<double> A(std::size_t(ns) * ns);
      for (int q = 0; q < ns; ++q)
        for (int p = 0; p < ns; ++p)
          A[std::size_t(q) * ns + p] = state_dot(units[std::size_t(q)], hs[std::size_t(p)]) -
                                       E * state_dot(units[std::size_t(q)], sd[std::size_t(p)]);
      std::vector<double> G;
      for (int i = 0; i < ns; ++i)
        for (int j = 0; j <= i; ++j) {
          double v = 0.0;
          for (int q = 0; q < ns; ++q) v += A[std::size_t(q) * ns + i] * A[std::size_t(q) * ns + j];
          G.push_back(v);
        }
      std::vector<double> W(std::size_t(ns) * ns), w(static_cast<std::size_t>(ns));
      eig_sym(G.data(), W.data(), w.data(), ns);
      return std::sqrt(std::max(w[0], 0.0));
    };
    for (const double E : excited) {
      EXPECT_LT(smallest_singular(E), 2e-6) << E << p.out;
      EXPECT_GT(smallest_singular(E + 0.01), 1e-4) << E;
    }
  }
}

// The eigenpairs of H_N over the span of the states, by canonical
// orthogonalisation with the directions of overlap below 1e-10 of the
// largest left out: energies ascending and the normalised eigenstates.
struct SpanEigen {
  std::vector<double> e;
  std::vector<test::so::State> psi;
};

SpanEigen span_eigen(const test::so::Model& m, const std::vector<test::so::State>& b) {
  const int n = int(b.size());
  std::vector<test::so::State> hb;
  for (const auto& x : b) hb.push_back(test::so::apply_hamiltonian(m, x));
  std::vector<double> S;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) S.push_back(state_dot(b[std::size_t(i)], b[std::size_t(j)]));
  std::vector<double> U(static_cast<std::size_t>(n) * n), s(static_cast<std::size_t>(n));
  eig_sym(S.data(), U.data(), s.data(), n);
  std::vector<test::so::State> o, ho;
  for (int k = 0; k < n; ++k) {
    if (s[std::size_t(k)] <= 1e-10 * s[std::size_t(n - 1)]) continue;
    test::so::State x, hx;
    const double f = 1.0 / std::sqrt(s[std::size_t(k)]);
    for (int q = 0; q < n; ++q) {
      const double u = f * U[std::size_t(k) * n + q];
      for (const auto& [det, c] : b[std::size_t(q)]) x[det] += u * c;
      for (const auto& [det, c] : hb[std::size_t(q)]) hx[det] += u * c;
    }
    o.push_back(x);
    ho.push_back(hx);
  }
  const int r = int(o.size());
  std::vector<double> H;
  for (int i = 0; i < r; ++i)
    for (int j = 0; j <= i; ++j)
      H.push_back(0.5 * (state_dot(o[std::size_t(i)], ho[std::size_t(j)]) +
                         state_dot(o[std::size_t(j)], ho[std::size_t(i)])));
  SpanEigen out;
  std::vector<double> V(static_cast<std::size_t>(r) * r);
  out.e.resize(static_cast<std::size_t>(r));
  eig_sym(H.data(), V.data(), out.e.data(), r);
  for (int k = 0; k < r; ++k) {
    test::so::State psi;
    for (int i = 0; i < r; ++i)
      for (const auto& [det, c] : o[std::size_t(i)]) psi[det] += V[std::size_t(k) * r + i] * c;
    out.psi.push_back(psi);
  }
  return out;
}

std::vector<double> span_roots(const test::so::Model& m, const std::vector<test::so::State>& b) {
  return span_eigen(m, b).e;
}

// The state f dressed with the identity, every single and every double.
std::vector<test::so::State> dressed_basis(const test::so::Model& m, const test::so::State& f) {
  std::vector<test::so::State> basis = {f};
  for (int r = 1; r <= 2; ++r)
    for (const auto& o : test::so::ordered_tuples(m.no, r))
      for (const auto& v : test::so::ordered_tuples(m.nv, r)) {
        std::vector<double> unit = test::so::zero_amplitudes(m, r);
        test::so::store_all_orderings(m, unit, v, o, 1.0);
        basis.push_back(test::so::apply_amplitudes(m, r, unit.data(), f));
      }
  return basis;
}

// The values of the last row printed after the label.
std::vector<double> last_row(const std::string& out, const std::string& label) {
  const std::size_t at = out.rfind(label + "\n");
  std::vector<double> v;
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + label.size() + 1));
  std::string line;
  std::getline(in, line);
  std::istringstream row(line);
  for (double x; row >> x;) v.push_back(x);
  return v;
}

// CIS+SD: the NE lowest roots over the span of tau_p Phi_k, Phi_k the
// reference and the oracle's CIS states, p the identity, the singles and the
// doubles; the factorised and the stored-triples forms print the same
// energies; the one-state form gives CISD on the reference.
TEST(SpinOrbitalCiDrivers, CisPlusSdStatesAreTheOracleRoots) {
  test::init_runtime(64, 64);
  const test::so::Model m = test::so::random_model(3, 3, 113, 0.1);
  const int NE = 3;
  const test::so::TruncatedCi cis = test::so::truncated_ci(m, 0b010);
  std::vector<test::so::State> phi = {test::so::reference_state(m)};
  for (int k = 0; k + 1 < NE; ++k) phi.push_back(cis.state(k));
  std::vector<test::so::State> basis;
  for (const auto& f : phi)
    for (const auto& x : dressed_basis(m, f)) basis.push_back(x);
  const std::vector<double> roots = span_roots(m, basis);
  std::vector<double> previous;
  for (void (*driver)(const so_call&) : {so_run_cissd, so_run_cissd_n8}) {
    const DriverRun run = run_driver(driver, m.blocks(), NE);
    so_free_records(so_default_records());
    EXPECT_EQ(run.out.find("not converged"), std::string::npos) << run.out;
    const std::vector<double> e = last_row(run.out, " E:");
    ASSERT_EQ(e.size(), std::size_t(NE)) << run.out;
    for (int k = 0; k < NE; ++k)
      EXPECT_NEAR(e[std::size_t(k)], roots[std::size_t(k)], 1e-7) << run.out;
    for (std::size_t k = 0; k < previous.size(); ++k) EXPECT_NEAR(e[k], previous[k], 1e-9);
    previous = e;
  }
  const DriverRun one = run_driver(so_run_cissd1, m.blocks(), 2);
  so_free_records(so_default_records());
  const std::vector<double> cisd = test::so::truncated_ci_energies(m, kCisd);
  const std::size_t at = one.out.find(" state  0: E=");
  ASSERT_NE(at, std::string::npos) << one.out;
  EXPECT_NEAR(std::stod(one.out.substr(at + 13)), cisd[0], 1e-7) << one.out;
  EXPECT_NE(one.out.find(" state  1: E="), std::string::npos) << one.out;
}

// A closed shell of k doubly occupied orbitals among n, alpha and beta
// alike: occupied spin orbitals alpha 0..k-1 then beta, virtual ones alpha
// k..n-1 then beta; F = h + sum_K <PK||QK> over the occupied ones.
test::so::Model restricted_model(const test::ActiveIntegrals& I, int k) {
  const int n = I.n;
  std::vector<test::so::SpinOrbital> all;
  for (int spin = 0; spin < 2; ++spin)
    for (int p = 0; p < k; ++p) all.push_back({spin, p});
  for (int spin = 0; spin < 2; ++spin)
    for (int p = k; p < n; ++p) all.push_back({spin, p});
  test::so::Model m;
  m.no = 2 * k;
  m.nv = 2 * (n - k);
  const int N = 2 * n;
  auto anti = [&](int P, int Q, int R, int S) {
    return test::so::antisymmetrised(I, all, P, Q, R, S);
  };
  m.A.assign(std::size_t(N) * N * N * N, 0.0);
  for (int S = 0; S < N; ++S)
    for (int R = 0; R < N; ++R)
      for (int Q = 0; Q < N; ++Q)
        for (int P = 0; P < N; ++P)
          m.A[std::size_t(P) + std::size_t(N) * (Q + std::size_t(N) * (R + std::size_t(N) * S))] =
              anti(P, Q, R, S);
  m.F.assign(std::size_t(N) * N, 0.0);
  for (int Q = 0; Q < N; ++Q)
    for (int P = 0; P < N; ++P) {
      double f = test::so::one_electron(I, all, P, Q);
      for (int K = 0; K < m.no; ++K) f += anti(P, K, Q, K);
      m.F[std::size_t(P + N * Q)] = f;
    }
  return m;
}

// The CIS states of a restricted closed shell with a definite change of
// the spin projection each (the singles of one spin block diagonalised
// alone), ascending, ties by block (no change, alpha to beta, beta to
// alpha).
std::vector<test::so::State> cis_states_of_definite_spin(const test::so::Model& m, int k) {
  struct Entry {
    double e;
    int block;
    test::so::State psi;
  };
  std::vector<Entry> all;
  for (int block = 0; block < 3; ++block) {
    std::vector<test::so::State> singles;
    for (int i = 0; i < m.no; ++i)
      for (int a = 0; a < m.nv; ++a) {
        const bool oa = i < k, va = a < m.nv / 2;
        if ((va == oa ? 0 : oa ? 1 : 2) != block) continue;
        std::vector<double> unit = test::so::zero_amplitudes(m, 1);
        test::so::store_all_orderings(m, unit, {a}, {i}, 1.0);
        singles.push_back(
            test::so::apply_amplitudes(m, 1, unit.data(), test::so::reference_state(m)));
      }
    const SpanEigen cis = span_eigen(m, singles);
    for (std::size_t q = 0; q < cis.e.size(); ++q) all.push_back({cis.e[q], block, cis.psi[q]});
  }
  std::stable_sort(all.begin(), all.end(), [](const Entry& x, const Entry& y) {
    return std::abs(x.e - y.e) > 1e-10 ? x.e < y.e : x.block < y.block;
  });
  std::vector<test::so::State> out;
  for (const Entry& x : all) out.push_back(x.psi);
  return out;
}

// CIS+SD one state at a time over a restricted closed shell, whose CIS
// states are triplets of three degenerate components: each state is the
// root, over the span of its CIS state (of one spin component) dressed with
// the identity, the singles and the doubles, that overlaps that CIS state
// most. Built on a mixture of the components, the space held the
// correlated triplet once per component and the followed root swapped among
// them until the subspace was full.
TEST(SpinOrbitalCiDrivers, CisPlusSdOneStateOnSpinComponentsIsTheOracleRoot) {
  test::init_runtime(64, 64);
  const int n = 4, k = 2, NE = 3;
  const test::so::Model m = restricted_model(test::random_active_integrals(n, 7), k);
  test::so::System blocks = m.blocks();
  blocks.d.noa = k;
  blocks.d.nva = n - k;
  const std::vector<test::so::State> cis = cis_states_of_definite_spin(m, k);
  const DriverRun run = run_driver(so_run_cissd1, blocks, NE);
  so_free_records(so_default_records());
  EXPECT_EQ(run.out.find("not converged"), std::string::npos) << run.out;
  for (int st = 1; st < NE; ++st) {
    const test::so::State& phi = cis[std::size_t(st - 1)];
    const SpanEigen span = span_eigen(m, dressed_basis(m, phi));
    std::size_t best = 0;
    for (std::size_t q = 1; q < span.e.size(); ++q)
      if (std::abs(state_dot(span.psi[q], phi)) > std::abs(state_dot(span.psi[best], phi)))
        best = q;
    char label[32];
    std::snprintf(label, sizeof label, " state %2d: E=", st);
    const std::size_t at = run.out.find(label);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_NEAR(std::stod(run.out.substr(at + 13)), span.e[best], 1e-8) << st << run.out;
  }
}

// Two electrons in four spin orbitals: the CIS+SD and the product spaces
// with every CIS state are the six determinants, spanned many times over,
// so the subspace directions become dependent; the solvers drop them (and
// say so) and give the five lowest full-CI roots.
TEST(SpinOrbitalCiDrivers, DependentSubspaceDirectionsAreDropped) {
  test::init_runtime(32, 32);
  const test::so::Model m = test::so::random_model(2, 2, 127, 0.1);
  const std::vector<double> fci = test::so::full_ci_energies(m);
  const int NE = 5;
  for (void (*driver)(const so_call&) : {so_run_cissd, so_run_cissd_n8, so_run_cisdsd_n10}) {
    const DriverRun run = run_driver(driver, m.blocks(), NE);
    so_free_records(so_default_records());
    EXPECT_NE(run.out.find("are dropped"), std::string::npos) << run.out;
    const std::vector<double> e = last_row(run.out, " E:");
    ASSERT_EQ(e.size(), std::size_t(NE)) << run.out;
    for (int k = 0; k < NE; ++k)
      EXPECT_NEAR(e[std::size_t(k)], fci[std::size_t(k)], 1e-8) << run.out;
  }
}

} // namespace
}  // namespace so_ci_test
} // namespace talvero::so_ci_tests

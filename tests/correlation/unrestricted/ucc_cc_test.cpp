// The coupled-cluster and doubles CI solvers of the unrestricted spin-orbital
// family against a determinant reference: a random model with two unrelated
// orbital sets and a non-canonical Fock matrix. The converged amplitudes
// build exp(T)|ref> (or 1 + T2) from operator strings, and the projections of
// (H - Eref - E) on it vanish where the method's equations say so; for two
// electrons CCSD is the full CI eigenvector. The doubles densities are
// checked by central finite differences of the energy under a perturbed
// spin-orbital integral and one-electron element, every block rebuilt.
#include "correlation/unrestricted/ucc_cc.hpp"

#include "correlation/unrestricted/ucc_densities.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "ucc_determinant_reference.hpp"
#include "ucc_model_blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace talvero::ucc_cc_test {
namespace {

using test::cc::Tensor;
using namespace test::ucc;

const char* kClass[] = {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};
const char* kSpin[] = {"aa", "ba", "bb", "ab"}; // the order of ucc_spin

void add(State& out, const State& in, double f) {
  for (const auto& [d, x] : in) out[d] += f * x;
}

// exp(T1 + T2)|ref>, the series ending once a power vanishes.
State exp_t(const Model& m, const Singles& t1, const Doubles& t2) {
  State psi = reference_state(m), term = psi;
  for (int k = 1; k <= m.s.oa + m.s.ob; ++k) {
    State next = apply_singles(m, t1, term);
    add(next, apply_doubles(m, t2, term), 1.0);
    for (auto& [d, x] : next) x /= k;
    term = next;
    add(psi, term, 1.0);
  }
  return psi;
}

double largest(const Tensor& t) { return max_abs(t); }
double largest(const State& s) {
  double x = 0.0;
  for (const auto& [d, v] : s) x = std::fmax(x, std::fabs(v));
  return x;
}

// (H - Eref - E) psi and <ref|(H - Eref)|psi>.
struct Check {
  State z;
  double e_ref;
};
Check residual_of(const Model& m, const State& psi, double E) {
  State z = apply_hamiltonian(m, psi);
  const double e = z[m.ref];
  add(z, psi, -E);
  return {z, e};
}

struct SdAmplitudes {
  Singles t1;
  Doubles c2; // doubles coefficients of exp(T): t2 + t1 t1
  double energy;
  bool converged;
  int cycles;
};

SdAmplitudes solve_ccsd(const Model& m, const ucc_iteration& it) {
  const ucc_blocks b = blocks_of(m);
  const ucc_sd_sizes n = ucc_sd_sizes_of(b.d);
  std::vector<double> t(std::size_t(n.total()));
  const ucc_solution s = ucc_ccsd_solve(b, t.data(), it);
  SdAmplitudes a{zero_singles(m.s), zero_doubles(m.s), s.energy, s.converged, s.cycles};
  const double* p = t.data();
  for (Tensor* x : {&a.t1.a, &a.t1.b, &a.c2.aa, &a.c2.bb, &a.c2.ab})
    for (double& v : x->v) v = *p++;
  return a;
}

// The cluster doubles t2 = c2 - (1/2) <doubles| T1^2 |ref>.
Doubles cluster_doubles(const Model& m, const SdAmplitudes& a) {
  const Doubles tau =
      project_doubles(m, apply_singles(m, a.t1, apply_singles(m, a.t1, reference_state(m))));
  Doubles t2 = a.c2;
  for (auto [x, y] : {std::pair{&t2.aa, &tau.aa}, std::pair{&t2.bb, &tau.bb},
                      std::pair{&t2.ab, &tau.ab}})
    for (std::size_t k = 0; k < x->v.size(); ++k) x->v[k] -= 0.5 * y->v[k];
  return t2;
}

void expect_ccsd_equations(const Model& m, const SdAmplitudes& a, bool full_ci) {
  ASSERT_TRUE(a.converged);
  const State psi = exp_t(m, a.t1, cluster_doubles(m, a));
  const Check c = residual_of(m, psi, a.energy);
  // The solver's energy quotient differs from the projection by the order
  // of its residual threshold (1e-10).
  EXPECT_NEAR(a.energy, c.e_ref, 1e-10);
  const Singles r1 = project_singles(m, c.z);
  const Doubles r2 = project_doubles(m, c.z);
  EXPECT_LT(std::fmax(largest(r1.a), largest(r1.b)), 1e-9);
  EXPECT_LT(std::fmax(largest(r2.aa), std::fmax(largest(r2.bb), largest(r2.ab))), 1e-9);
  // Two electrons: exp(T)|ref> spans the whole space and is an eigenvector.
  if (full_ci) {
    EXPECT_LT(largest(c.z), 1e-9);
  }
}

TEST(UccCoupledCluster, CcsdSolvesTheProjectedEquations) {
  test::init_runtime();
  struct Case {
    Spaces s;
    unsigned seed;
    bool full_ci;
  } cases[] = {{{3, 2, 2, 3}, 11, false}, {{2, 2, 3, 3}, 12, false}, {{1, 1, 3, 3}, 13, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s.oa << "," << c.s.ob << "," << c.s.va << "," << c.s.vb);
    const Model m = random_model(c.s, c.seed, 0.15);
    expect_ccsd_equations(m, solve_ccsd(m, {}), c.full_ci);
  }
}

// Strongly non-canonical orbitals, where the plain diagonal steps of the
// iteration do not settle: the subspace extrapolation reaches the solution,
// and an iteration cut short reports that it has not converged.
TEST(UccCoupledCluster, SubspaceExtrapolationConvergesWherePlainStepsDoNot) {
  test::init_runtime();
  const Spaces s{3, 2, 2, 3};
  const Model m = random_model(s, 1, 0.2);
  const SdAmplitudes plain = solve_ccsd(m, {128, 1e-10, 0});
  EXPECT_FALSE(plain.converged);
  const SdAmplitudes diis = solve_ccsd(m, {});
  expect_ccsd_equations(m, diis, false);
  const SdAmplitudes short_run = solve_ccsd(m, {3, 1e-10, 8});
  EXPECT_FALSE(short_run.converged);
  EXPECT_EQ(short_run.cycles, 3);
  // The handlers stop such a run with a message and status 1.
  const test::ChildResult r =
      test::run_in_child([] { ucc_stop_not_converged("CCSD", 128, 2.5e-3, 1e-10); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n CCSD: not converged in 128 cycles (residual norm 2.500e-03,"
                       " threshold 1.0e-10)\n"),
            std::string::npos)
      << r.out;
}

struct DoublesRun {
  double energy;
  Doubles t2;
  std::vector<std::vector<double>> acc; // Doo a, b; Dvv a, b; 13 two-particle blocks
};

struct TwoBlock {
  int c, s;
};
constexpr TwoBlock kTwo[] = {{0, 0}, {0, 2}, {0, 3}, {2, 0}, {2, 2}, {2, 3}, {3, 0},
                             {3, 2}, {3, 3}, {3, 1}, {5, 0}, {5, 2}, {5, 3}};

DoublesRun solve_doubles(const Model& m, ucc_doubles_kind kind) {
  const ucc_blocks b = blocks_of(m);
  DoublesRun r{0.0, zero_doubles(m.s), {}};
  ucc_doubles_densities dens;
  for (const char* name : {"ooa", "oob", "vva", "vvb"})
    r.acc.emplace_back(m.F.at(name).v.size(), 0.0);
  for (const TwoBlock& k : kTwo)
    r.acc.emplace_back(m.R.at(std::string(kClass[k.c]) + kSpin[k.s]).v.size(), 0.0);
  dens.Doo[0] = r.acc[0].data();
  dens.Doo[1] = r.acc[1].data();
  dens.Dvv[0] = r.acc[2].data();
  dens.Dvv[1] = r.acc[3].data();
  for (std::size_t k = 0; k < std::size(kTwo); ++k)
    dens.P[kTwo[k].c][kTwo[k].s] = r.acc[4 + k].data();
  const ucc_sd_sizes n = ucc_sd_sizes_of(b.d);
  std::vector<double> t(std::size_t(n.doubles()));
  const ucc_solution s =
      ucc_doubles_solve(b, kind, ucc_doubles_pairs::all, {64, 1e-11, 8}, &dens, t.data());
  EXPECT_TRUE(s.converged);
  r.energy = s.energy;
  const double* p = t.data();
  for (Tensor* x : {&r.t2.aa, &r.t2.bb, &r.t2.ab})
    for (double& v : x->v) v = *p++;
  return r;
}

// sum D F + sum w P R over the 17 blocks (w = 4 on the ab oooo, vvoo, vvvv).
double contract(const Model& m, const DoublesRun& r) {
  double e = 0.0;
  int k = 0;
  for (const char* name : {"ooa", "oob", "vva", "vvb"}) {
    const Tensor& F = m.F.at(name);
    for (std::size_t x = 0; x < F.v.size(); ++x) e += r.acc[k][x] * F.v[x];
    ++k;
  }
  for (const TwoBlock& b : kTwo) {
    const Tensor& R = m.R.at(std::string(kClass[b.c]) + kSpin[b.s]);
    const double w = b.s == 3 && b.c != 3 ? 4.0 : 1.0;
    for (std::size_t x = 0; x < R.v.size(); ++x) e += w * r.acc[k][x] * R.v[x];
    ++k;
  }
  return e;
}

TEST(UccCoupledCluster, DoublesMethodsSolveTheirEquations) {
  test::init_runtime();
  const Model m = random_model({3, 2, 2, 3}, 31, 0.15);
  // CCD: the doubles projections of (H - E) exp(T2)|ref> vanish.
  const DoublesRun ccd = solve_doubles(m, ucc_doubles_kind::ccd);
  {
    const Check c = residual_of(m, exp_t(m, zero_singles(m.s), ccd.t2), ccd.energy);
    EXPECT_NEAR(ccd.energy, c.e_ref, 1e-11);
    const Doubles r2 = project_doubles(m, c.z);
    EXPECT_LT(std::fmax(largest(r2.aa), std::fmax(largest(r2.bb), largest(r2.ab))), 1e-9);
  }
  // CID: the eigenvalue equation over the reference and the doubles.
  const DoublesRun cid = solve_doubles(m, ucc_doubles_kind::cid);
  {
    State psi = reference_state(m);
    add(psi, apply_doubles(m, cid.t2, psi), 1.0);
    const Check c = residual_of(m, psi, cid.energy);
    EXPECT_NEAR(cid.energy, c.e_ref, 1e-11);
    const Doubles r2 = project_doubles(m, c.z);
    EXPECT_LT(std::fmax(largest(r2.aa), std::fmax(largest(r2.bb), largest(r2.ab))), 1e-9);
  }
  // One electron of each spin: no same-spin pairs, and the products of the
  // doubles cancel, so CCD is CID.
  const Model two = random_model({1, 1, 3, 3}, 32, 0.15);
  EXPECT_NEAR(solve_doubles(two, ucc_doubles_kind::ccd).energy,
              solve_doubles(two, ucc_doubles_kind::cid).energy, 1e-11);
}

// The energies are linear in the blocks they read at their stationary
// points, so the densities contracted with the blocks give the energy, and
// they are its derivatives.
TEST(UccCoupledCluster, DoublesDensitiesAreEnergyDerivatives) {
  test::init_runtime();
  const Spaces s{3, 2, 2, 3};
  for (ucc_doubles_kind kind : {ucc_doubles_kind::ccd, ucc_doubles_kind::cid}) {
    SCOPED_TRACE(kind == ucc_doubles_kind::ccd ? "CCD" : "CID");
    Model m = random_model(s, 41, 0.15);
    const DoublesRun r = solve_doubles(m, kind);
    EXPECT_NEAR(contract(m, r), r.energy, 1e-11);

    // Perturb (PQ|RS) with P, Q alpha and R, S beta, with its eightfold
    // symmetry, and the alpha-alpha one-electron element (p, q).
    const int n = m.n, M = m.N();
    const int P = 1, Q = 3, R = n + 0, S = n + 4, p = 0, q = 3;
    const double delta = 1e-4;
    auto perturbed = [&](double x) {
      Model k = m;
      const int idx[8][4] = {{P, Q, R, S}, {Q, P, R, S}, {P, Q, S, R}, {Q, P, S, R},
                             {R, S, P, Q}, {S, R, P, Q}, {R, S, Q, P}, {S, R, Q, P}};
      for (const auto& i : idx) k.g[((std::size_t(i[0]) * M + i[1]) * M + i[2]) * M + i[3]] += x;
      k.h[p * M + q] += 0.5 * x;
      k.h[q * M + p] += 0.5 * x;
      build_blocks(k);
      return k;
    };
    const Model up = perturbed(delta), down = perturbed(-delta);
    const double fd = (solve_doubles(up, kind).energy - solve_doubles(down, kind).energy) /
                      (2 * delta);
    // sum D dF + sum w P dR over the block changes.
    Model diff = m;
    for (auto& [name, F] : diff.F)
      for (std::size_t x = 0; x < F.v.size(); ++x)
        F.v[x] = (up.F.at(name).v[x] - down.F.at(name).v[x]) / (2 * delta);
    for (auto& [name, Rb] : diff.R)
      for (std::size_t x = 0; x < Rb.v.size(); ++x)
        Rb.v[x] = (up.R.at(name).v[x] - down.R.at(name).v[x]) / (2 * delta);
    EXPECT_NEAR(fd, contract(diff, r), 1e-7);
  }
}

// Through the records: the handlers write the density records, whose
// contraction with the blocks (the one-particle part with the oo and vv Fock
// blocks, the two-particle part by ucc_energy_from_densities) is the
// energy; the one-pair methods write zero densities.
TEST(UccCoupledCluster, DoublesHandlersWriteTheirDensityRecords) {
  const Model m = random_model({3, 2, 2, 3}, 61, 0.15);
  const ucc_dims d{3, 2, 2, 3};
  const ucc_record_set& r = ucc_records();
  const char* pairs[] = {"oo", "vo", "vv"};
  struct Word {
    ucc_doubles_kind kind;
    ucc_doubles_pairs pairs;
  } words[] = {{ucc_doubles_kind::ccd, ucc_doubles_pairs::all},
               {ucc_doubles_kind::cid, ucc_doubles_pairs::all},
               {ucc_doubles_kind::ccd, ucc_doubles_pairs::same}};
  for (const Word& w : words) {
    test::init_runtime(16, 16);
    for (int k = 0; k < 3; ++k)
      for (int s = 0; s < 2; ++s)
        test::write_doubles(r.F[k][s].text, m.F.at(std::string(pairs[k]) + "ab"[s]).v);
    for (int c = 0; c < kUccClasses; ++c)
      for (int s = 0; s < kUccSpins; ++s)
        test::write_doubles(r.R[c][s].text, m.R.at(std::string(kClass[c]) + kSpin[s]).v);
    ucc_create_method_records(d);
    const double e = ucc_doubles_method(d, w.kind, w.pairs);
    double one = 0.0, largest_density = 0.0;
    for (int k : {0, 2})
      for (int s = 0; s < 2; ++s) {
        const std::vector<double>& F = m.F.at(std::string(pairs[k]) + "ab"[s]).v;
        const std::vector<double> D = test::read_doubles(r.D[k][s].text, std::int64_t(F.size()));
        for (std::size_t x = 0; x < F.size(); ++x) {
          one += D[x] * F[x];
          largest_density = std::fmax(largest_density, std::fabs(D[x]));
        }
      }
    const double two = ucc_energy_from_densities(d);
    if (w.pairs == ucc_doubles_pairs::all) {
      EXPECT_NEAR(one + two, e, 1e-9); // the CID iteration stops at 1e-6
    } else {
      EXPECT_EQ(largest_density, 0.0);
      EXPECT_EQ(two, 0.0);
    }
  }
}

} // namespace
} // namespace talvero::ucc_cc_test

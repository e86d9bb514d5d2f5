// The block subspace response solver against a dense direct solve of the
// same response problem: the operator (e_a - e_i) x + C_v^T F1(x) C_o is
// assembled column by column from the fitted response of unit rotations
// and the equations A x = -y solved by elimination. Closed and open shells,
// blocks that split before the last three perturbations, a zero right-hand
// side; too small a subspace stops the run.
#include "scf/response/cpks_solver.hpp"

#include "../dft_iterations_test_support.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "molecule/record_names.hpp"
#include "records.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/fit_solver.hpp"
#include "test_support.hpp"
#include "report/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace cpks_solver_test {
namespace {

using i64 = std::int64_t;

// Gaussian elimination with partial pivoting in long double; A row-major n x n.
std::vector<double> solve(std::vector<double> A, std::vector<double> b, int n) {
  // A and b arrive by value, so a caller can reuse one matrix for many right-hand sides; the
  // elimination runs on long double copies and only x is rounded to double.
  std::vector<long double> M(A.begin(), A.end()), r(b.begin(), b.end());
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int i = c + 1; i < n; ++i)
      if (std::fabs(M[i * n + c]) > std::fabs(M[p * n + c])) p = i;
    for (int j = 0; j < n; ++j) std::swap(M[c * n + j], M[p * n + j]);
    // The right-hand side moves with its row; without this swap each equation would be paired with
    // the wrong value.
    std::swap(r[c], r[p]);
    for (int i = c + 1; i < n; ++i) {
      const long double f = M[i * n + c] / M[c * n + c];
      // Starting at j = c clears the entry below the pivot; the columns left of c were cleared in
      // earlier passes.
      for (int j = c; j < n; ++j) M[i * n + j] -= f * M[c * n + j];
      r[i] -= f * r[c];
    }
  }
  std::vector<double> x(n);
  // Back substitution goes from the last row up, because row i needs every x[j] with j > i.
  for (int i = n - 1; i >= 0; --i) {
    long double s = r[i];
    for (int j = i + 1; j < n; ++j) s -= M[i * n + j] * x[j];
    x[i] = static_cast<double>(s / M[i * n + i]);
  }
  return x;
}

// Sizes and orbitals shared by the solver run and the dense reference. A rotation vector has L
// elements, the La alpha ones first and the beta ones after them; a closed shell has no beta part,
// so L = La there.
struct Problem {
  int n = 0, m = 0, na = 0, nb = 0, closed = 1;
  i64 La = 0, L = 0;
  std::vector<double> Ca, Cb, ea, eb;
};

// Water/cc-pVDZ orbitals of the core Hamiltonian, model orbital energies,
// the factored metric and a small random XC kernel in the fit basis.
Problem set_up(int na, int nb, int closed) {
  test::init_runtime(64, 256);
  const std::vector<test::StageAtom> water = {
      {8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867}, {1, 0.0, -1.4309, -0.8867}};
  Problem p;
  std::tie(p.n, p.m) = test::dft::prepare(water, "cc-pVDZ");
  p.na = na;
  p.nb = nb;
  p.closed = closed;
  p.La = static_cast<i64>(na) * (p.n - na);
  // Each spin contributes occupied times virtual rotations: n = 24 with 5 alpha and 4 beta
  // electrons would give La = 5 * 19 = 95 and L = 95 + 4 * 20 = 175.
  p.L = p.La + (closed ? 0 : static_cast<i64>(nb) * (p.n - nb));
  const int m = p.m;
  {
    molecule_rec* mol = mol_load(1, rec::Molecule);
    basis_rec* fit = bas_load(1, rec::Basis2, mol);
    std::vector<double> V(static_cast<std::size_t>(m) * (m + 1) / 2);
    int2e_aux_coulomb_metric(V.data(), fit, 0, 0.0);
    // The factor replaces V and is made for invert = 0; settings_of and dense_operator pass the
    // same value, and all three have to agree because they share the record invA.
    scf_fit_metric_factor(V.data(), m, 0);
    rec_write(rec::invA, 0, V.data(), 8 * static_cast<i64>(V.size()));
    mem(mol, 0, -1);
  }
  // The fixed seed gives every call the same kernel, while the three blocks differ from one
  // another because they draw from one generator in turn.
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-0.01, 0.01);
  auto random = [&](std::size_t k) {
    std::vector<double> v(k);
    for (double& x : v) x = u(gen);
    return v;
  };
  // The same-spin blocks are packed triangles of this length; the alpha-beta block is a full m x m
  // square, as it need not be symmetric.
  const std::size_t pf = static_cast<std::size_t>(m) * (m + 1) / 2;
  rec_write(rec::faa, 0, random(pf).data(), 8 * static_cast<i64>(pf));
  rec_write(rec::fbb, 0, random(pf).data(), 8 * static_cast<i64>(pf));
  rec_write(rec::fab, 0, random(static_cast<std::size_t>(m) * m).data(), 8LL * m * m);
  p.Ca = test::read_doubles(rec::Ca, static_cast<i64>(p.n) * p.n);
  // Both spins use the same orbitals, so they differ only in their model energies and, for the
  // open shell, in the number of occupied ones.
  p.Cb = p.Ca;
  p.ea.resize(p.n);
  p.eb.resize(p.n);
  for (int k = 0; k < p.n; ++k) {
    // A wide gap keeps every e_a - e_i positive: with na = 5 the occupied alpha levels end at -0.4
    // and the virtual ones start at 0.1 + 0.13 * 5 = 0.75, a smallest difference of 1.15.
    p.ea[k] = k < na ? -1.2 + 0.2 * k : 0.1 + 0.13 * k;
    p.eb[k] = k < nb ? -1.1 + 0.2 * k : 0.15 + 0.12 * k;
  }
  rec_write(rec::ea, 0, p.ea.data(), 8LL * p.n);
  rec_write(rec::eb, 0, p.eb.data(), 8LL * p.n);
  rec_write(rec::Cb, 0, p.Cb.data(), 8LL * p.n * p.n);
  return p;
}

scf_data_rec settings_of(const Problem& p) {
  scf_data_rec s = test::dft::settings(p.na, p.nb, 1 - !p.closed, -1);
  s.restrict_ = p.closed ? 1 : 0;
  s.nbasis = p.n;
  s.nfit = p.m;
  s.natom = 3;
  s.n1 = 12;
  // Limit on the trial vectors of the subspace; TooSmallSubspaceStops lowers it below the number
  // of perturbations to provoke the stop.
  s.iterations[1] = 16;
  // Tighter than the 1e-9 agreement with the dense solve that the test asks for.
  s.convergence[1] = 1e-10;
  s.invert = 0;
  return s;
}

// Row-major L x L operator: column j from the response to unit rotation j.
std::vector<double> dense_operator(const Problem& p) {
  const i64 L = p.L, n = p.n;
  const int cols = static_cast<int>(L);
  // One n x nocc coefficient block per unit rotation. A rotation of one spin leaves the other
  // spin's block zero, so the zero fill is needed.
  std::vector<double> Ca1(n * p.na * L, 0.0), Cb1(n * p.nb * L, 0.0);
  for (i64 j = 0; j < L; ++j) {
    const bool beta = j >= p.La;
    const int nocc = beta ? p.nb : p.na;
    const int nv = p.n - nocc;
    const i64 k = beta ? j - p.La : j;
    // The virtual index runs fastest, k = i * nv + a: with nv = 19, k = 40 is i = 2, a = 2. The
    // rows of A are decoded the same way below.
    const int i = static_cast<int>(k / nv), a = static_cast<int>(k % nv);
    const std::vector<double>& C = beta ? p.Cb : p.Ca;
    double* out = (beta ? Cb1.data() : Ca1.data()) + j * n * nocc;
    // A unit rotation puts virtual orbital a into the column of occupied orbital i.
    for (int mu = 0; mu < n; ++mu) out[mu + n * i] = C[mu + n * (nocc + a)];
  }
  const char* names[] = {"dCa1", "dCb1", "dF1Ca", "dF1Cb", "dda1", "ddb1", "dfa1", "dfb1"};
  rec_write(rec::test::dCa1, 0, Ca1.data(), 8 * static_cast<i64>(Ca1.size()));
  rec_write(rec::test::dCb1, 0, Cb1.data(), 8 * static_cast<i64>(Cb1.size()));
  rec_alloc(names[2], 8 * n * p.na * L);
  rec_alloc(names[3], 8 * n * p.nb * L);
  for (int q = 4; q < 8; ++q) rec_alloc(names[q], 8LL * p.m * L);
  // All L unit rotations go through one call as if they were L perturbations, which gives every
  // column of the operator at once.
  scf_fit_coulomb_response({
      .molecule = rec::Molecule, .basis = rec::Basis, .fit = rec::Basis2, .Ca = rec::Ca,
      .Cb = rec::Cb, .Ca1 = rec::test::dCa1, .Cb1 = rec::test::dCb1, .F1Ca = rec::test::dF1Ca,
      .F1Cb = rec::test::dF1Cb, .metric = rec::invA, .faa = rec::faa, .fbb = rec::fbb,
      .fab = rec::fab, .da1 = rec::test::dda1, .db1 = rec::test::ddb1, .fa1 = rec::test::dfa1,
      .fb1 = rec::test::dfb1, .thresh = 1e-14, .shift = 0.0, .invert = 0, .four = 0, .nocc_a = p.na,
      .nocc_b = p.nb, .closed = p.closed, .count = cols});
  const auto Fa = test::read_doubles(rec::test::dF1Ca, n * p.na * L);
  // In a closed shell no row index reaches the beta branch below, since La = L, so the empty
  // vector is never read.
  const auto Fb = p.closed ? std::vector<double>() : test::read_doubles(rec::test::dF1Cb, n * p.nb * L);
  std::vector<double> A(L * L, 0.0);
  for (i64 j = 0; j < L; ++j)
    for (i64 r = 0; r < L; ++r) {
      // The spin of row r is chosen independently of the spin of column j, so the alpha-beta
      // coupling blocks are filled too.
      const bool beta = r >= p.La;
      const int nocc = beta ? p.nb : p.na;
      const int nv = p.n - nocc;
      const i64 k = beta ? r - p.La : r;
      const int i = static_cast<int>(k / nv), a = static_cast<int>(k % nv);
      const std::vector<double>& C = beta ? p.Cb : p.Ca;
      const double* F = (beta ? Fb.data() : Fa.data()) + j * n * nocc;
      double s = 0.0;
      for (int mu = 0; mu < n; ++mu) s += C[mu + n * (nocc + a)] * F[mu + n * i];
      const std::vector<double>& e = beta ? p.eb : p.ea;
      // The energy difference enters on the diagonal only: for the closed case, r = j = 0 adds
      // e[5] - e[0] = 0.75 + 1.2 = 1.95.
      A[r * L + j] = s + (r == j ? e[nocc + a] - e[i] : 0.0);
    }
  return A;
}

TEST(CpksSolver, MatchesDenseSolveOfTheResponseEquations) {
  struct Case {
    int na, nb, closed, count;
  } cases[] = {{5, 5, 1, 8}, {5, 4, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closed);
    const Problem p = set_up(c.na, c.nb, c.closed);
    const scf_data_rec s = settings_of(p);
    const auto A = dense_operator(p);
    const int L = static_cast<int>(p.L);
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> Y(static_cast<std::size_t>(L) * c.count);
    for (double& y : Y) y = u(gen);
    // Perturbation 2 has a zero right-hand side.
    std::fill(Y.begin() + 2 * L, Y.begin() + 3 * L, 0.0);
    rec_write(rec::Y, 0, Y.data(), 8 * static_cast<i64>(Y.size()));
    rec_alloc(rec::X, 8 * static_cast<i64>(Y.size()));
    // Room for 12 fit vectors in each record, the same number as n1 in settings_of.
    for (const auto* name : {rec::da1.text, rec::db1.text, rec::fa1.text, rec::fb1.text})
      rec_alloc(name, 8LL * p.m * 12);
    scf_hessian_records r = scf_hessian_default_records(no_record, rec::Hessian, rec::DipoleX, rec::Polariz);
    const std::string out = test::capture_stdout([&] { scf_cpks_solve(r, s, 0, c.count); });
    // Closed: blocks 1-5 and 6-8 (the last three alone); open (6 per block): 1-6, 7-8.
    EXPECT_NE(out.find(c.closed ? " Solving for responses   6 -   8" : " Solving for responses   7 -   8"),
              std::string::npos)
        << out;
    // One message for each block: both cases split their eight perturbations into two.
    EXPECT_EQ(test::count_of(out, " converged!"), 2) << out;
    EXPECT_FALSE(rec_exists(rec::leX));
    const auto X = test::read_doubles(rec::X, static_cast<i64>(Y.size()));
    for (int q = 0; q < c.count; ++q) {
      std::vector<double> b(Y.begin() + q * L, Y.begin() + (q + 1) * L);
      // The equations are A x = -y, while the record Y holds +y.
      for (double& v : b) v = -v;
      const auto x = solve(A, b, L);
      for (int k = 0; k < L; ++k) EXPECT_NEAR(X[q * L + k], x[k], 1e-9) << q << " " << k;
    }
    // The zero right-hand side must give exact zeros, without a tolerance, though it shares its
    // block with nonzero ones.
    for (int k = 0; k < L; ++k) EXPECT_EQ(X[2 * L + k], 0.0);
  }
}

TEST(CpksSolver, TooSmallSubspaceStops) {
  // The stop ends the process, so it runs in a child; the exit status and the message together
  // show that it was this stop and no other failure.
  const auto child = test::run_in_child([] {
    const Problem p = set_up(5, 5, 1);
    scf_data_rec s = settings_of(p);
    s.iterations[1] = 2;
    // Three perturbations against a limit of two trial vectors.
    scf_cpks_solve(scf_hessian_default_records(no_record, rec::Hessian, rec::DipoleX, rec::Polariz), s, 0, 3);
  });
  EXPECT_EQ(child.status, 1);
  EXPECT_NE(child.out.find("at least 3 trial vectors"), std::string::npos) << child.out;
}

} // namespace
}  // namespace cpks_solver_test
} // namespace talvero

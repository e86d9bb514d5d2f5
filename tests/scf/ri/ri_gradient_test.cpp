// RI gradient contractions: each adds the engine's term to the gradient
// record (the term computed here by calling the engine directly on the same
// inputs), scales the kernel matrices of kinds 2 to 4 as they are built,
// takes the overlap derivative for x < 0; the direct Coulomb term also with
// the relativistic engine.
#include "scf/ri/ri_gradient.hpp"

#include "../../integrals/local_fit/local_fit_support.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/local_fit/local_fit_derivatives.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::test {
namespace ri_gradient_test {
namespace {

using i64 = std::int64_t;

// Three centres with x, y, z in turn, so the gradient has nine components in the same order.
const std::vector<double> kCoords = {0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9};
// Start values that are nearly all nonzero: a routine that overwrote the record instead of adding
// to it would miss kStart + term.
const std::vector<double> kStart = {0.5, -1.0, 2.0, 0.25, 0.0, -0.75, 1.5, 0.125, -0.5};

// "Molecule", "Basis" and "Basis2" of the test system, and a gradient
// record holding kStart.
void store_inputs(const FitSystem& sys) {
  store_model_molecule({8, 1, 1}, kCoords);
  bas_store(rec::Basis, sys.orbital);
  bas_store(rec::Basis2, sys.fit);
  rec_alloc(rec::Gradient, 8 * 9);
}

// Rewrites the record with kStart before the call, so several runs within one test do not
// accumulate and each result holds the start values plus one term.
std::vector<double> run_gradient(const std::function<void()>& call) {
  rec_write(rec::Gradient, 0, kStart.data(), 8 * 9);
  call();
  std::vector<double> g(9);
  rec_read(rec::Gradient, 0, g.data(), 8 * 9);
  return g;
}

// The tolerance is 1e-13 for small terms and grows with large ones: a term of 100 is allowed
// 1.01e-11.
void expect_added(const std::vector<double>& g, const std::vector<double>& term, const char* what) {
  for (int q = 0; q < 9; ++q)
    EXPECT_NEAR(g[q], kStart[q] + term[q], 1e-13 * (1.0 + std::fabs(term[q]))) << what << " " << q;
}

TEST(RiGradient, MetricTermOfEachKind) {
  init_runtime(64, 32);
  FitSystem sys(kCoords, {0, 1, 1}, orbital_elements(), fit_elements());
  store_inputs(sys);
  const std::size_t nn = sys.nfit(), packed = nn * (nn + 1) / 2;
  // Block 0 zero, block 1 a random symmetric matrix.
  std::vector<double> blocks(2 * packed, 0.0);
  // W fills the second half of the record, from element packed on; the block argument of
  // ri_metric_gradient (0 or 1) chooses which half is contracted.
  const auto W = random_vec(packed, 3u);
  std::copy(W.begin(), W.end(), blocks.begin() + packed);
  rec_alloc(rec::PMM, 8 * static_cast<i64>(blocks.size()));
  rec_write(rec::PMM, 0, blocks.data(), 8 * static_cast<i64>(blocks.size()));

  // Contracting the zero block must hand kStart back unchanged, which also shows that the wrapper
  // leaves nothing else in the record.
  const auto zero = run_gradient(
      [] { ri_metric_gradient(rec::PMM, rec::Gradient, rec::Molecule, rec::Basis2, 0, 0, 0.0); });
  expect_added(zero, std::vector<double>(9, 0.0), "zero matrix");

  // One row per kernel: kind and x go to the wrapper, while scale and selector are what the direct
  // engine call needs to give the same term.
  struct Kind {
    int kind;
    double x, scale;
    int selector;
  };
  // For kinds 2 and 3 the prefactors are 1/(2 x^3) and 1/(6 x^3); with x = 0.5, x^3 is 0.125 and
  // they come to 4 and 4/3. The other kinds leave the matrix unscaled.
  for (const Kind k : {Kind{0, 0.0, 1.0, -1}, Kind{1, 0.3, 1.0, 1}, Kind{-1, 0.3, 1.0, -1},
                       Kind{2, 0.5, 1.0 / (2 * 0.125), 2}, Kind{3, 0.5, 1.0 / (6 * 0.125), 3}}) {
    const auto g = run_gradient([&] {
      ri_metric_gradient(rec::PMM, rec::Gradient, rec::Molecule, rec::Basis2, 1, k.kind, k.x);
    });
    // The scaling works on a copy, because W must stay as stored in the record for the kinds that
    // follow.
    std::vector<double> scaled(W), term(9, 0.0);
    for (double& v : scaled) v *= k.scale;
    int2e_coulomb_fit_grad_fitmat(term.data(), scaled.data(), sys.fit, k.selector, k.x);
    expect_added(g, term, "kind");
  }
  // x < 0: the overlap derivative of the fit basis.
  const auto g = run_gradient(
      [] { ri_metric_gradient(rec::PMM, rec::Gradient, rec::Molecule, rec::Basis2, 1, 2, -1.0); });
  std::vector<double> term(9, 0.0), scaled(W);
  // The kind still sets the prefactor when x is negative, and the odd power keeps the sign, so the
  // matrix is multiplied by -0.5.
  for (double& v : scaled) v *= -1.0 / 2.0; // kind 2 with x = -1: 1/(2 (-1)^3)
  int1e_overlap_grad(term.data(), scaled.data(), sys.fit, 0x1p-64);
  expect_added(g, term, "overlap");
}

TEST(RiGradient, DirectCoulombTermPlainAndRelativistic) {
  init_runtime(64, 32);
  FitSystem sys(kCoords, {0, 1, 1}, orbital_elements(), fit_elements());
  store_inputs(sys);
  const auto D = random_packed(sys.packed(), 2, 4u);
  // Two coefficient vectors of nfit values, one behind the other, to go with the two density sets;
  // the 2 in the calls below must match.
  const auto c = random_vector(2 * static_cast<std::size_t>(sys.nfit()), 5u);
  rec_alloc(rec::D, 8 * static_cast<i64>(D.size()));
  rec_write(rec::D, 0, D.data(), 8 * static_cast<i64>(D.size()));
  rec_alloc(rec::d, 8 * static_cast<i64>(c.size()));
  rec_write(rec::d, 0, c.data(), 8 * static_cast<i64>(c.size()));
  const auto g = run_gradient([] {
    // The last argument chooses the engine, 0 here and 1 for the relativistic one. The 1e-12 is
    // the same as in the direct engine call, since a different value could change the numbers
    // compared.
    ri_coulomb_gradient_direct(rec::d, rec::D, rec::Gradient, rec::Molecule, rec::Basis, rec::Basis2, 1e-12, 2, 0);
  });
  std::vector<double> term(9, 0.0);
  int2e_coulomb_fit_grad(term.data(), D.data(), c.data(), sys.orbital, sys.fit, 2, 0.0, 1e-12);
  expect_added(g, term, "direct");

  // The relativistic engine (one component per density set).
  const auto grel = run_gradient([] {
    // The same density and coefficient records serve again; only the gradient record has been
    // reset, so the plain term is not part of this result.
    ri_coulomb_gradient_direct(rec::d, rec::D, rec::Gradient, rec::Molecule, rec::Basis, rec::Basis2, 1e-12, 2, 1);
  });
  std::vector<double> rel(9, 0.0);
  int2e_coulomb_fit_grad_rel(rel.data(), D.data(), c.data(), sys.orbital, sys.fit, 2, 1, 1e-12);
  expect_added(grel, rel, "relativistic");
}

TEST(RiGradient, HalfTransformedThreeCentreTerm) {
  init_runtime(256, 64);
  FitSystem sys(kCoords, {0, 1, 1}, orbital_elements(), fit_elements());
  store_inputs(sys);
  const int nbf = sys.nbf(), nfit = sys.nfit(), norb = 3;
  // The pair of atoms 0 and 2 is refused in both orders, so the lists are not simply full and the
  // result depends on their being passed on.
  const LocalFitLists lists =
      make_lists(3, {0, 0, 0}, [](int i, int j) { return !(i == 0 && j == 2) && !(i == 2 && j == 0); });
  rec_alloc(rec::Kpr, 4 * 3);
  rec_write(rec::Kpr, 0, lists.Kpr.data(), 4 * 3);
  rec_alloc(rec::Krr, 4 * 9);
  rec_write(rec::Krr, 0, lists.Krr.data(), 4 * 9);
  const auto C = random_vec(static_cast<std::size_t>(nbf) * norb, 6u);
  rec_alloc(rec::Ca, 8LL * nbf * norb);
  rec_write(rec::Ca, 0, C.data(), 8LL * nbf * norb);
  const auto X = random_vec(static_cast<std::size_t>(nbf) * 2 * nfit, 7u);
  // The predicate leaves out some combinations: s = 1, Q = 2 gives 2 and is dropped, s = 2, Q = 2
  // gives 4 % 3 = 1 and stays, and s = 0 is kept for every Q.
  write_half_transformed(sys, lists, X, C, 1, 2, 2, [](int s, int Q) { return (s * Q) % 3 != 2; },
                         rec::VmnoA);
  std::string report;
  // The capture sits inside run_gradient, so the record is reset before the driver prints and is
  // read back only after it has returned.
  const auto g = run_gradient([&] {
    report = capture_stdout([] {
      ri_three_centre_derivative(rec::VmnoA, rec::Ca, rec::Gradient, rec::Molecule, rec::Basis, rec::Basis2, 1e-12,
                                 rec::Kpr, rec::Krr, 1, 2, 0);
    });
  });
  EXPECT_NE(report.find("Coulomb-type Gradient"), std::string::npos) << report;
  std::vector<double> term(9, 0.0);
  // The engine reads the integrals and orbitals from the same records as the driver but takes the
  // two lists from memory, so the driver's reading of the list records is tested too.
  int2e_coulomb_fit_grad_halftrans(rec::VmnoA, rec::Ca, sys.orbital, sys.fit, term.data(),
                                   lists.Kpr.data(), 1e-12, lists.Krr.data(), 1, 2, 0);
  expect_added(g, term, "half-transformed");
}

} // namespace
}  // namespace ri_gradient_test
} // namespace talvero::test

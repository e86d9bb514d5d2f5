// The collective routines of the masked orbital fit on every process count:
// every process takes part in every call and leaves with the same loop
// decisions, and the master's values meet process-independent references
// (the objective's defining sums, central differences of the gradient, a
// stationary point after each solver, dE = 0 on the lowest eigenvectors'
// span). The large case (100 functions) makes the matrix products split
// over the processes.
#include "analysis/mbf_orbitals/mbfx_masked_hessian.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_objective.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_report.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_solvers.hpp"

#include "jacobi_eigen.hpp"
#include "masked_fit_case.hpp"
#include "random_data.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_masked_fit_mpi_test {

using test::MaskedFitCase;

bool master() { return run_state.master != 0; }

// The same int on every process, as the master sees it.
int master_value(int v) {
  // The broadcast from process 0 writes into its buffer, so it gets a copy and the caller keeps
  // its own v to compare with the result.
  int w = v;
  message(&w, 1, MSG_INT, 0, 'b');
  return w;
}

// G and Gb must already hold n*m and 3*m values, since only their data pointers are passed on. The
// call is collective: a process that has no use for the values must still make it.
double objective(const MaskedFitCase& c, const std::vector<double>& B,
                 const std::vector<double>& b, std::vector<double>* G, std::vector<double>* Gb) {
  double f = 0.0;
  mbfx_masked_objective(&f, G->data(), Gb->data(), c.F.data(), B.data(), b.data(), c.a, c.d,
                        c.wE, c.wf, c.ws, c.wc, c.wr, c.wq, c.R.data(), c.offs.data(), c.nblk,
                        c.m);
  return f;
}

// Every collective call of this test stands before the early return of the other processes; after
// it only local comparisons remain.
TEST(MbfxMaskedFitMpi, LargeObjectiveAndProductMatchReferences) {
  const MaskedFitCase c = test::masked_large_case(25, 4, 4, 17);
  std::vector<double> G(c.n * c.m), Gb(3 * c.m);
  const double f = objective(c, c.B, c.b, &G, &Gb);
  if (master()) {
    EXPECT_NEAR(f, test::masked_objective_reference(c, c.B, c.b), 1e-10);
  }
  const std::vector<double> dB = test::random_values(c.n * c.m, 5),
                            db = test::random_values(3 * c.m, 6);
  std::vector<double> HB(c.n * c.m), Hb(3 * c.m);
  mbfx_masked_objective_hvp(HB.data(), Hb.data(), c.F.data(), c.B.data(), dB.data(), c.b.data(),
                            c.a, c.d, c.wE, c.wf, c.ws, c.wc, c.wr, c.wq, db.data(), c.R.data(),
                            c.offs.data(), c.nblk, c.m);
  // The truncation error of a central difference goes as h squared, 1e-10 here, and rounding as
  // 1e-16 / h, about 1e-11 for values near 1; both stay well below the 1e-6 tolerance.
  const double h = 1e-5;
  // Coefficients and centroids move together, so the differences also contain the mixed second
  // derivatives that the single product with dB and db has to include.
  std::vector<double> Bp = c.B, Bm = c.B, bp = c.b, bm = c.b;
  for (std::size_t k = 0; k < dB.size(); ++k) {
    Bp[k] += h * dB[k];
    Bm[k] -= h * dB[k];
  }
  for (std::size_t k = 0; k < db.size(); ++k) {
    bp[k] += h * db[k];
    bm[k] -= h * db[k];
  }
  std::vector<double> Gp(G.size()), Gbp(Gb.size()), Gm(G.size()), Gbm(Gb.size());
  objective(c, Bp, bp, &Gp, &Gbp);
  objective(c, Bm, bm, &Gm, &Gbm);
  if (!master()) return;
  for (std::size_t k = 0; k < HB.size(); ++k) {
    const double fd = (Gp[k] - Gm[k]) / (2 * h);
    EXPECT_NEAR(HB[k], fd, 1e-6 * (1.0 + std::fabs(fd))) << k;
  }
  for (std::size_t k = 0; k < Hb.size(); ++k) {
    const double fd = (Gbp[k] - Gbm[k]) / (2 * h);
    EXPECT_NEAR(Hb[k], fd, 1e-6 * (1.0 + std::fabs(fd))) << k;
  }
}

TEST(MbfxMaskedFitMpi, SolversEndStationaryWithTheSameDecisionEverywhere) {
  for (int solver = 0; solver < 2; ++solver) {
    MaskedFitCase c;
    c.m = 2;
    // Rows are stored one after another, so the shortened vectors keep the first two rows and
    // their centroids as the start.
    c.B.resize(c.n * c.m);
    c.b.resize(3 * c.m);
    int status = -1;
    test::capture_stdout([&] {
      status = solver == 0
                   ? mbfx_masked_fit_newton(c.F.data(), c.B.data(), c.b.data(), c.R.data(),
                                            c.offs.data(), c.nblk, c.a, c.d, c.wE, c.wf, c.ws,
                                            c.wc, c.wr, c.wq, c.m, 1, 200)
                   : mbfx_masked_fit_conjugate(c.F.data(), c.B.data(), c.b.data(), c.R.data(),
                                               c.offs.data(), c.nblk, c.a, c.d, c.wE, c.wf,
                                               c.ws, c.wc, c.wr, c.wq, 1e-5, c.m, 1, 2000);
    });
    // master_value is itself collective. EXPECT lets a process with a deviating status carry on to
    // the next collective call, where a return would leave the others waiting for it.
    EXPECT_EQ(status, master_value(status)) << solver;
    EXPECT_EQ(status, 0) << solver;
    std::vector<double> G(c.n * c.m), Gb(3 * c.m);
    // The gradient is evaluated afresh at the end point, so stationarity is not taken from the
    // solver's own status; the call stays outside the master branch because it is collective.
    objective(c, c.B, c.b, &G, &Gb);
    if (master()) {
      double g = 0.0;
      for (double v : G) g = std::max(g, std::fabs(v));
      for (double v : Gb) g = std::max(g, std::fabs(v));
      EXPECT_LT(g, 1e-5) << solver;
    }
  }
}

TEST(MbfxMaskedFitMpi, LargeReportHasNoEnergyLossOnLowestEigenvectors) {
  MaskedFitCase c = test::masked_large_case(25, 4, 3, 23);
  c.a = 100.0; // masks all 1
  std::vector<double> A(c.n * c.n), w, V;
  // F holds the lower triangle by rows: element (2, 1) is at 2 * 3 / 2 + 1 = 4. Each value goes to
  // both halves of A.
  for (int i = 0; i < c.n; ++i)
    for (int j = 0; j <= i; ++j) A[i * c.n + j] = A[j * c.n + i] = c.F[i * (i + 1) / 2 + j];
  test::jacobi_eigen(A, c.n, w, &V);
  // Rows: the lowest three eigenvectors in reverse order, so that the sort
  // must restore them.
  for (int i = 0; i < c.m; ++i)
    std::copy_n(V.begin() + (c.m - 1 - i) * c.n, c.n, c.B.begin() + i * c.n);
  std::vector<double> e(c.m);
  double dE = 1.0;
  test::capture_stdout([&] {
    mbfx_sort_masked_orbitals(c.F.data(), c.B.data(), e.data(), c.b.data(), c.R.data(),
                              c.offs.data(), c.a, c.d, c.nblk, c.m);
    // The temporary vector of ones lives until the end of this full expression, so its pointer
    // stays valid during the call. The report reads the rows as the sort left them, so the two
    // calls keep this order.
    dE = mbfx_masked_orbital_report(c.F.data(), c.B.data(), c.b.data(), c.R.data(),
                                    std::vector<int>(c.nblk, 1).data(), c.offs.data(), c.a, c.d,
                                    c.nblk, c.m);
  });
  if (!master()) return;
  // With all masks 1 and unit eigenvectors as rows, each row's energy is its eigenvalue, and after
  // the sort these ascend as in w.
  for (int i = 0; i < c.m; ++i) EXPECT_NEAR(e[i], w[i], 1e-10);
  EXPECT_NEAR(dE, 0.0, 1e-10);
}

} // namespace mbfx_masked_fit_mpi_test
} // namespace talvero

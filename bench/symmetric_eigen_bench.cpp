// Timing of the dense symmetric eigen-solver on random matrices.
//
//   symmetric_eigen_bench [n ...]              serial eig_sym with its stages
//   mpiexec -n P symmetric_eigen_bench [n ...] collective eig_sym_mpi
//
// Default orders: 200 500 1000 2000. When the machine's LAPACK was found at
// build time, the master also times dsyev and the divide-and-conquer
// dsyevd (vectors wanted) on the same matrix and prints the ratios of the
// times.
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/householder.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#ifdef TALVERO_HAVE_LAPACK
// LAPACK is called by the Fortran convention: every argument goes by pointer, and the two trailing
// size_t values are the hidden lengths of the strings jobz and uplo, so each call ends in 1, 1.
extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info, std::size_t,
                       std::size_t);
extern "C" void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a,
                        const int* lda, double* w, double* work, const int* lwork, int* iwork,
                        const int* liwork, int* info, std::size_t, std::size_t);
#endif

namespace {

using namespace talvero;

// Only differences of two readings mean anything; the steady clock keeps them free of system clock
// adjustments.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lower triangle packed by rows: element (i, j) with j <= i sits at i(i+1)/2 + j. The seed depends
// on n alone, so every process and every run gets the same matrix for a given order.
std::vector<double> random_packed(int n) {
  std::mt19937_64 rng(1234 + n);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // The cast comes first so that the product is formed in size_t; in int, n * (n + 1) would
  // overflow from n = 46341.
  std::vector<double> a(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (auto& x : a) x = u(rng);
  return a;
}

// Repeats small cases so that each figure covers at least ~0.3 s; best time.
int repeats(int n) { return n <= 200 ? 7 : n <= 500 ? 3 : 1; }

#ifdef TALVERO_HAVE_LAPACK
// dsyev on the full matrix (column-major, lower triangle used); returns the
// best time and the eigenvalues.
double time_dsyev(const std::vector<double>& ap, int n, std::vector<double>& w) {
  std::vector<double> full(static_cast<std::size_t>(n) * n);
  const int lda = n;
  int info = 0, lwork = -1;
  double query = 0.0;
  // With lwork = -1 this is a workspace query: no matrix is solved, and the best work length comes
  // back as a double in query.
  dsyev_("V", "L", &n, full.data(), &lda, w.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  double best = 1e300;
  for (int r = 0; r < repeats(n); ++r) {
    // dsyev overwrites full with the eigenvectors, so the triangle is refilled before each repeat,
    // outside the timed span. For n = 3, element (2, 1) moves from packed index 4 to full[5]. The
    // upper triangle may keep old values, since "L" means it is not read.
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
      for (std::size_t j = 0; j <= i; ++j) full[i + j * n] = ap[i * (i + 1) / 2 + j];
    const double t0 = now();
    dsyev_("V", "L", &n, full.data(), &lda, w.data(), work.data(), &lwork, &info, 1, 1);
    best = std::min(best, now() - t0);
  }
  if (info != 0) std::printf(" dsyev info=%d\n", info);
  return best;
}

// The same with the divide-and-conquer dsyevd.
double time_dsyevd(const std::vector<double>& ap, int n, std::vector<double>& w) {
  std::vector<double> full(static_cast<std::size_t>(n) * n);
  const int lda = n;
  int info = 0, lwork = -1, liwork = -1, iquery = 0;
  double query = 0.0;
  // Two sizes are queried at once here: the double workspace through lwork and query, the integer
  // one through liwork and iquery.
  dsyevd_("V", "L", &n, full.data(), &lda, w.data(), &query, &lwork, &iquery, &liwork, &info, 1,
          1);
  lwork = static_cast<int>(query);
  liwork = iquery;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  double best = 1e300;
  for (int r = 0; r < repeats(n); ++r) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
      for (std::size_t j = 0; j <= i; ++j) full[i + j * n] = ap[i * (i + 1) / 2 + j];
    const double t0 = now();
    dsyevd_("V", "L", &n, full.data(), &lda, w.data(), work.data(), &lwork, iwork.data(), &liwork,
            &info, 1, 1);
    best = std::min(best, now() - t0);
  }
  if (info != 0) std::printf(" dsyevd info=%d\n", info);
  return best;
}
#endif

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {200, 500, 1000, 2000};
  const int P = run_state.nproc;
  const bool master = run_state.master != 0;

  // The serial and parallel tables have different columns, so this header and the row formats at
  // the end of the loop must change together.
  if (master) {
    if (P == 1)
      std::printf("%6s %10s %10s %10s %10s %10s %10s %8s %10s %8s %10s\n", "n", "eig_sym",
                  "reduce", "tridiag", "back", "sort", "dsyev", "ratio", "dsyevd", "ratio_d",
                  "max|dw|");
    else
      std::printf("%6s %4s %12s %10s %8s %10s %8s %10s\n", "n", "P", "eig_sym_mpi", "dsyev",
                  "ratio", "dsyevd", "ratio_d", "max|dw|");
  }
  for (const int n : sizes) {
    // a0 stays unmodified as the common input of all solvers; every process builds an identical
    // copy, so nothing has to be broadcast.
    const auto a0 = random_packed(n);
    std::vector<double> a(a0.size()), V(static_cast<std::size_t>(n) * n), w(n);
    double best = 1e300;
    double stage[4] = {1e300, 1e300, 1e300, 1e300};
    for (int r = 0; r < repeats(n); ++r) {
      a = a0;
      // Without this, a process arriving early would count its wait for the others as solver time.
      run_barrier(); // start together
      const double t0 = now();
      if (P == 1) eig_sym(a.data(), V.data(), w.data(), n);
      else eig_sym_mpi(a.data(), V.data(), w.data(), n);
      // Taken before the staged run, so the extra work below never enters the total.
      best = std::min(best, now() - t0);
      if (P == 1) {
        // The same sequence again, stage by stage.
        a = a0;
        std::vector<double> d(n), e(n);
        double t[5];
        t[0] = now();
        // The stages are chained through their arrays: the reduction leaves the tridiagonal matrix
        // in d and e and keeps in a what the back-transformation needs, eig_tridiag fills w and V
        // from d and e, and the last two steps work on V in place. Hence a must not be reset
        // between the reduction and the back step.
        eig_householder_tridiag(a.data(), d.data(), e.data(), n);
        t[1] = now();
        eig_tridiag(d.data(), e.data(), w.data(), V.data(), n);
        t[2] = now();
        eig_householder_back(a.data(), V.data(), n, n, 1);
        t[3] = now();
        eig_sort_vectors(V.data(), w.data(), n, n, 1);
        t[4] = now();
        // Each stage keeps its own minimum, possibly from different repeats, so the four columns
        // need not add up to the eig_sym column.
        for (int s = 0; s < 4; ++s) stage[s] = std::min(stage[s], t[s + 1] - t[s]);
      }
    }
    // The LAPACK runs are serial and belong to the master; the other processes go on to the next
    // order and wait at its barrier.
    if (!master) continue;
    // These stay zero in a build without LAPACK, and the zeros are printed in their columns.
    double ref = 0.0, refd = 0.0, dw = 0.0;
#ifdef TALVERO_HAVE_LAPACK
    std::vector<double> wl(n);
    ref = time_dsyev(a0, n, wl);
    // The comparison goes index by index, so it relies on w being in ascending order, as LAPACK
    // returns wl. dw keeps the largest deviation over both reference solvers.
    for (int k = 0; k < n; ++k) dw = std::max(dw, std::fabs(w[k] - wl[k]));
    refd = time_dsyevd(a0, n, wl);
    for (int k = 0; k < n; ++k) dw = std::max(dw, std::fabs(w[k] - wl[k]));
#endif
    // Above 1 means the solver here is slower: 0.50 s against 0.25 s gives 2.00. The test avoids
    // dividing by zero when there is no reference time.
    const double ratio = ref > 0 ? best / ref : 0.0, ratio_d = refd > 0 ? best / refd : 0.0;
    if (P == 1)
      std::printf("%6d %10.4f %10.4f %10.4f %10.4f %10.4f %10.4f %8.2f %10.4f %8.2f %10.2e\n", n,
                  best, stage[0], stage[1], stage[2], stage[3], ref, ratio, refd, ratio_d, dw);
    else
      std::printf("%6d %4d %12.4f %10.4f %8.2f %10.4f %8.2f %10.2e\n", n, P, best, ref, ratio,
                  refd, ratio_d, dw);
    // Shows each row as soon as its order is done, even when the output goes to a pipe or file.
    std::fflush(stdout);
  }
  run_mpi_stop();
  return 0;
}

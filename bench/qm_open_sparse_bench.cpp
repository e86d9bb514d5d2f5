// One Fock build of the QM model's open-shell SCF (theory QM_N3: densities,
// pass energy, total and spin Fock matrices) for cubic water clusters, with
// the synthetic H/O set of the tests (pair coupling, hybrid records off so
// that both builds hold the same terms): the dense builds on the master
// against the distributed sparse builds over each process's share of the
// atom pairs, each with stored and with rebuilt (direct) terms. The
// unrestricted doublet of the cluster's cation at the orbitals of the core
// matrix; best of three builds after one warm-up, wall seconds on the
// master. The set-up (stored tensors) is not timed.
// Run: mpiexec -n P build/bench/qm_open_sparse_bench [waters ...]
// Figures of 2026-12-30 (shared machine, load average 16-17 on 15 cores;
// one core per process), seconds per build; |dE|/|E| was 0 throughout:
//   P  atoms    n   dense 0  sparse 0   dense 1  sparse 1
//   1    51   102    0.0018    0.0010    0.0178    0.0151
//   1    99   198    0.0072    0.0038    0.0687    0.0474
//   1   201   402    0.0347    0.0190    0.2859    0.1722
//   1   399   798    0.1836    0.1081    1.2094    0.6583
//   2    51   102    0.0023    0.0016    0.0182    0.0094
//   2    99   198    0.0081    0.0049    0.0687    0.0286
//   2   201   402    0.0359    0.0211    0.2880    0.0992
//   2   399   798    0.1594    0.0967    1.1949    0.3847
// The sparse kernels skip the hybrid sub-blocks and share the direct work
// between the processes (1.7 times faster on two); with stored terms the
// build is bound by the density products, the broadcasts and the dense
// fold that every process repeats.
#include "models/qm_open/qm_open_model.hpp"
#include "models/qm_open/qm_open_sparse.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include "qm_sections.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace talvero;

namespace {

// Waters on a cubic lattice of 5.6 bohr, each turned a little (the
// clusters of bench/qm_bench_support.py).
void water_cluster(int count, std::vector<int>& z, std::vector<double>& xyz) {
  const int side = std::max(1, static_cast<int>(std::lround(std::cbrt(static_cast<double>(count)))));
  for (int k = 0, i = 0; k < count; ++i)
    for (int j = 0; j < side && k < count; ++j)
      for (int l = 0; l < side && k < count; ++l, ++k) {
        const double c[3] = {5.6 * i, 5.6 * j, 5.6 * l}, a = 0.7 * k;
        z.insert(z.end(), {8, 1, 1});
        xyz.insert(xyz.end(), {c[0], c[1], c[2], c[0] + 1.43 * std::cos(a), c[1] + 1.43 * std::sin(a), c[2] + 1.11,
                               c[0] - 1.43 * std::cos(a), c[1] - 1.43 * std::sin(a), c[2] + 1.11});
      }
}

double wall() {
  int sync = 0;
  message(&sync, 1, MSG_INT, 0, 'b');
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F>
double best_of_three(F&& build) {
  build();
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    const double t0 = wall();
    build();
    best = std::min(best, wall() - t0);
  }
  return best;
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  test::init_runtime(2000, 16);
  const bool master = run_state.master != 0;
  const qmdata_rec* q = test::qm_section_set(test::qm_without_hybrids(test::qm_ho_models().model2));
  std::vector<int> counts;
  for (int a = 1; a < argc; ++a) counts.push_back(std::atoi(argv[a]));
  if (counts.empty()) counts = {17, 33, 67, 133};
  if (master)
    std::printf("processes %d\n%6s %6s %12s %12s %12s %12s %10s\n", run_state.nproc, "atoms", "n", "dense 0 s",
                "sparse 0 s", "dense 1 s", "sparse 1 s", "|dE|/|E|");
  for (int w : counts) {
    std::vector<int> z;
    std::vector<double> xyz;
    water_cluster(w, z, xyz);
    const int N = static_cast<int>(z.size());
    const qm_open_counts k = qm_open_count(z.data(), q, N, 1, 2, 0);
    qm_open_model m;
    qm_open_setup(m, xyz.data(), nullptr, z.data(), q, N, k, 0);
    const std::size_t n = static_cast<std::size_t>(k.n);
    std::vector<double> C(2 * n * n, 0.0), e(n, 0.0), A(m.H);
    eig_sym_mpi(A.data(), C.data(), e.data(), k.n);
    if (master) std::copy(C.begin(), C.begin() + static_cast<long>(n * n), C.begin() + static_cast<long>(n * n));
    double t[4] = {0, 0, 0, 0}, dE = 0.0;
    for (int direct = 0; direct < 2; ++direct) {
      qm_open_model dense = m;
      dense.direct = direct;
      if (master) qm_open_store_tensors(dense);
      qm_open_fock fd, fs;
      t[2 * direct] = best_of_three([&] { qm_open_build(dense, C.data(), fd); });
      const qm_open_sparse_builds builds(xyz.data(), z.data(), q, N, direct);
      qm_open_model sparse = m;
      sparse.builds = &builds;
      t[2 * direct + 1] = best_of_three([&] { qm_open_build(sparse, C.data(), fs); });
      if (master) dE = std::max(dE, std::abs(fs.E - fd.E) / std::max(1.0, std::abs(fd.E)));
    }
    if (master) {
      std::printf("%6d %6d %12.4f %12.4f %12.4f %12.4f %10.1e\n", N, k.n, t[0], t[1], t[2], t[3], dE);
      std::fflush(stdout);
    }
  }
  run_mpi_stop();
  return 0;
}

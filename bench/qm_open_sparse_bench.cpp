// One Fock build of the QM model's open-shell SCF (theory QM_N3: densities,
// pass energy, total and spin Fock matrices) for cubic water clusters, with
// the synthetic H/O set of the tests (pair coupling): the dense builds on
// the master (the test oracle) against the distributed sparse builds over
// each process's share of the atom pairs that the SCF runs, each with
// stored and with rebuilt (direct) terms. Both hold the same terms (no
// hybrid sub-blocks). The unrestricted doublet of the cluster's cation at
// the orbitals of the core matrix; best of three builds after one warm-up,
// wall seconds on the master. The set-up (stored tensors) is not timed.
// Run: mpiexec -n P build/bench/qm_open_sparse_bench [waters ...]
// Figures of 2026-12-30 (shared machine, load average 12-18 on 15 cores;
// one core per process), seconds per build; |dE|/|E| was 0 throughout.
// "before": the dense builds with the hybrid sub-blocks (the set's hybrid
// records switched off so that the energies agreed); "after": without them.
//   P  atoms    n   dense 0  sparse 0   dense 1  sparse 1
//   before
//   1    51   102    0.0019    0.0010    0.0180    0.0153
//   1    99   198    0.0074    0.0038    0.0679    0.0477
//   1   201   402    0.0359    0.0197    0.2855    0.1715
//   1   399   798    0.1744    0.1073    1.1966    0.6469
//   2    51   102    0.0023    0.0015    0.0183    0.0093
//   2    99   198    0.0080    0.0047    0.0689    0.0289
//   2   201   402    0.0367    0.0210    0.2875    0.0990
//   2   399   798    0.1554    0.0922    1.1848    0.3721
//   after
//   1    51   102    0.0020    0.0010    0.0161    0.0157
//   1    99   198    0.0099    0.0053    0.0761    0.0486
//   1   201   402    0.0360    0.0192    0.2200    0.1751
//   1   399   798    0.1782    0.1107    0.9245    0.6585
//   2    51   102    0.0022    0.0015    0.0137    0.0095
//   2    99   198    0.0081    0.0049    0.0525    0.0302
//   2   201   402    0.0362    0.0193    0.2180    0.1019
//   2   399   798    0.1563    0.1017    0.9046    0.3703
// The sparse builds are unchanged; the dense direct build lost the hybrid
// tensors (a quarter of its time). The sparse kernels share the direct work
// between the processes (1.8 times faster on two); with stored terms the
// build is bound by the density products, the broadcasts and the dense
// fold that every process repeats.
#include "models/qm_open/qm_open_model.hpp"
#include "models/qm_open/qm_open_sparse.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include "qm_sections.hpp"
#include "test_support.hpp"

#include "bench_support.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace talvero;

namespace {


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
  const qmdata_rec* q = test::qm_section_set(test::qm_ho_models().model2);
  std::vector<int> counts;
  for (int a = 1; a < argc; ++a) counts.push_back(std::atoi(argv[a]));
  if (counts.empty()) counts = {17, 33, 67, 133};
  if (master)
    std::printf("processes %d\n%6s %6s %12s %12s %12s %12s %10s\n", run_state.nproc, "atoms", "n", "dense 0 s",
                "sparse 0 s", "dense 1 s", "sparse 1 s", "|dE|/|E|");
  for (int w : counts) {
    std::vector<int> z;
    std::vector<double> xyz;
    bench::turned_water_lattice(w, z, xyz);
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

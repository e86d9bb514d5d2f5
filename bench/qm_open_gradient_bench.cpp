// The closing gradient stage of the QM model's open-shell SCF (theory
// QM_N3) with a second function set, for cubic water clusters: the
// unrestricted doublet of the cluster's cation with the synthetic H/O set
// of the tests (model 3, the pair coupling, both sets' one- and
// two-electron records), stored (direct 0) or rebuilt (direct 1)
// two-electron terms, a few passes only (the gradient's cost does not
// depend on convergence). The SCF's own timers report the stages: "Hx" the
// one-electron gradient, "Rx" the two-electron gradient (the cross tensor
// of the second set included). One job per cluster and mode.
// Run: mpiexec -n P build/bench/qm_open_gradient_bench [direct [passes [waters ...]]]
// Figures of 2026-12-30 (shared machine, load average 11-15 on 15 cores;
// two runs each, one core per process, 2 passes), 133 waters (399 atoms,
// n = n2 = 798), seconds of Hx / Rx; on two processes each process's Rx:
//   P  direct   before             after
//   1    0      1.5 / 2.2          1.5 / 2.0-2.1
//   1    1      1.5 / 2.2-2.5      1.5 / 2.1
//   2    0      0.8 / 1.6-1.7 0.6  0.8 / 1.1 1.1
//   2    1      0.8 / 1.6-1.7 0.7  0.8 / 1.1-1.2 1.1-1.2
// "before": the cross tensor's terms densely on the master (the dense
// weight store and its walk); "after": the sparse kernels' second-set
// classes over each process's share of the pairs, all densities' weights
// summed per pair and walked once (three separate kernel walks, one per
// weight, took Rx to 3.6-4.1 s on one process). The cross tensors of a
// pair cost the same either way; on two processes the master no longer
// carries them alone. Hx is unchanged, also after the mixed core block's
// terms went over the processes' shares as well (1.4-1.5 / 0.8): they are
// a small part of it.
#include "models/qm_open/qm_open_model.hpp"
#include "models/qm_open/qm_scf_open.hpp"
#include "runtime/run.hpp"

#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "test_support.hpp"

#include "bench_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace talvero;

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  test::init_runtime(4000, 16);
  const int direct = argc > 1 ? std::atoi(argv[1]) : 0;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 2;
  std::vector<int> counts;
  for (int a = 3; a < argc; ++a) counts.push_back(std::atoi(argv[a]));
  if (counts.empty()) counts = {133};
  const qmdata_rec* q = test::qm_ho_model3_second_set();
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  c.iterations[0] = passes;
  c.direct = direct;
  c.print = 0;
  const double field[3] = {0, 0, 0};
  for (int w : counts) {
    std::vector<int> z;
    std::vector<double> xyz;
    bench::turned_water_lattice(w, z, xyz);
    const int N = static_cast<int>(z.size());
    const qm_open_counts k = qm_open_count(z.data(), q, N, 1, 2, 0);
    if (run_state.master) {
      std::printf("processes %d atoms %d n %d n2 %d direct %d passes %d\n", run_state.nproc, N, k.n, k.n2, direct,
                  passes + 1);
      std::fflush(stdout);
    }
    double E = 0.0, dipole[3] = {0, 0, 0};
    std::vector<double> g(3 * static_cast<std::size_t>(N), 0.0);
    std::vector<double> C(2 * static_cast<std::size_t>(k.n) * k.n), e(2 * static_cast<std::size_t>(k.n));
    qm_scf_open(&E, g.data(), dipole, C.data(), e.data(), xyz.data(), field, z.data(), q, &c, N, 1, 2, 0, 0);
  }
  run_mpi_stop();
  return 0;
}

// Theory MM energy plus gradient for water boxes of 1,000 to 10,000 atoms
// (strong scaling: run under mpiexec -n P) with the time of the all-pairs
// Cartesian field step (its two calls: the permanent moments up to rank 3
// with fields up to order 4, and the induced dipoles) apart from the rest,
// and the spread of the all-pairs work over the processes
// (pairs go to the owner of the higher-index atom, the atoms of each type
// dealt cyclically); theory MM_1 Hessians for 48 to 480 atoms on one process
// with the memory of their derivative matrices. The parameter set is the
// tests' own (no physical force field). Records times only; no goal is
// asserted.
// Recorded on the 15-core development machine (water boxes of the tests'
// parameters, O with moments to rank 3):
//   MM energy + gradient at 9,999 atoms: 33.7 s on 1 process, 16.0 s on 2,
//   7.97 s on 4 (parallel efficiency above 100 % on 4; the field step is
//   96 % of the time on 4 processes); the all-pairs work of the most loaded
//   process is within 0.4 % of the mean on 2 and 4 processes;
//   MM_1 Hessian at 480 atoms: 6.1 s (energy and gradient 0.7 s), about
//   180 MB of derivative matrices and Hessian, growing as N^2: 1 GB near
//   1,100 atoms.
// Run: build/bench/mm_drivers_bench [largest atom count], or
//      mpiexec -n 4 build/bench/mm_drivers_bench
#include "models/mm/mm_drivers.hpp"
#include "models/mm_terms/mm_site_fields.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include "bench_support.hpp"
#include "mm_driver_fixtures.hpp"
#include "mm_term_fixtures.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace talvero;

// Waters on a cubic lattice of 5.6 bohr, each turned a little.
test::mm_driver_molecule water_box(int waters) {
  test::mm_driver_molecule m;
  const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(waters))));
  for (int k = 0; k < waters; ++k) {
    const int i = k % side, j = (k / side) % side, l = k / (side * side);
    const double c[3] = {5.6 * i, 5.6 * j, 5.6 * l}, a = 0.7 * k;
    m.add(8, 'O', c[0], c[1], c[2]);
    m.add(1, 'H', c[0] + 1.43 * std::cos(a), c[1] + 1.43 * std::sin(a), c[2] + 1.11);
    m.add(1, 'H', c[0] - 1.43 * std::cos(a), c[1] - 1.43 * std::sin(a), c[2] + 1.11);
    m.bond(3 * k, 3 * k + 1);
    m.bond(3 * k, 3 * k + 2);
  }
  return m;
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int largest = argc > 1 ? std::atoi(argv[1]) : 10000;
  test::init_runtime(1024, 16);
  if (!run_state.master && !std::freopen("/dev/null", "w", stdout)) return 1;
  test::mm_record rec(test::mm_driver_params());
  std::printf("theory MM energy and gradient, %d process(es)\n", run_state.nproc);
  std::printf("%8s %12s %12s %12s %14s\n", "atoms", "total s", "field s", "rest s",
              "pairs max/mean");
  for (const int atoms : {999, 3000, 9999}) {
    if (atoms > largest) break;
    const test::mm_driver_molecule m = water_box(atoms / 3);
    const int n = m.n();
    std::vector<double> g(3 * n);
    double E = 0.0, dipole[3];
    const double total =
        bench::collective_seconds([&] { mm_driver_mm(&E, dipole, g.data(), m.view(), rec.r); }, 2);
    // The field step alone, at the orders of the driver's first call.
    std::vector<int> type(n), owner(n), field(n), moment(n), counter(2, 0);
    std::vector<long long> pairs(run_state.nproc, 0);
    for (int i = 0; i < n; ++i) {
      type[i] = m.z[i] == 8 ? 1 : 0;
      owner[i] = counter[type[i]]++ % run_state.nproc;
      moment[i] = m.z[i] == 8 ? 3 : 1;
      field[i] = moment[i] + 1; // max(L, L1) + 1
      pairs[owner[i]] += i;
    }
    std::vector<double> X, V;
    for (int i = 0; i < n; ++i) {
      const int k = moment[i], f = field[i];
      X.resize(X.size() + (k + 1) * (k + 2) * (k + 3) / 6, 0.01);
      V.resize(V.size() + (f + 1) * (f + 2) * (f + 3) / 6, 0.0);
    }
    // The second call: the induced dipoles (rank 1) at the orders L + 1.
    std::vector<int> induced(n, 1), field2(n);
    std::vector<double> Xi, V2;
    for (int i = 0; i < n; ++i) {
      field2[i] = moment[i] + 1;
      Xi.resize(Xi.size() + 4, 0.01);
      V2.resize(V2.size() + (field2[i] + 1) * (field2[i] + 2) * (field2[i] + 3) / 6, 0.0);
    }
    const double t_field = bench::collective_seconds(
        [&] {
          mm_cartesian_site_fields(V.data(), X.data(), m.x.data(), field.data(), moment.data(),
                                   owner.data(), n);
          mm_cartesian_site_fields(V2.data(), Xi.data(), m.x.data(), field2.data(),
                                   induced.data(), owner.data(), n);
        },
        2);
    const long long most = *std::max_element(pairs.begin(), pairs.end());
    const double mean = static_cast<double>(n) * (n - 1) / 2.0 / run_state.nproc;
    std::printf("%8d %12.4f %12.4f %12.4f %14.3f\n", n, total, t_field, total - t_field,
                most / mean);
    std::fflush(stdout);
  }
  if (run_state.nproc == 1) {
    std::printf("\ntheory MM_1 energy, gradient and Hessian, one process\n");
    std::printf("%8s %12s %12s %14s\n", "atoms", "E+G s", "E+G+H s", "matrices MB~");
    for (const int atoms : {48, 150, 300, 480}) {
      if (atoms > largest) break;
      const test::mm_driver_molecule m = water_box(atoms / 3);
      const std::size_t n = m.n(), n3 = 3 * n;
      std::vector<double> g(n3), H(n3 * (n3 + 1) / 2), dx(3 * n3);
      double E = 0.0;
      mm_driver_mm1_io io;
      io.energy = &E;
      io.gradient = g.data();
      const double t1 = bench::best_seconds([&] { mm_driver_mm1(io, m.view(), rec.r); }, 1);
      io.hessian = H.data();
      io.dipole_x = dx.data();
      const double t2 = bench::best_seconds([&] { mm_driver_mm1(io, m.view(), rec.r); }, 1);
      // Per atom: Cn, gCn, S, qb, gb, q, phi (7 values), moments and their
      // potentials (2 x 15 for O, 2 x 3 for H), induced moments and fields
      // (4 x 3), of 3N rows each; and the Hessian itself.
      const double per_row = n / 3.0 * (7 * 3 + 30 + 2 * 6 + 3 * 12);
      const double mb = (n3 * per_row + n3 * (n3 + 1) / 2.0) * 8.0 / 1048576.0;
      std::printf("%8zu %12.4f %12.4f %14.1f\n", n, t1, t2, mb);
      std::fflush(stdout);
    }
  }
  run_mpi_stop();
  return 0;
}

// Closed-shell contraction kernels at the size of water cc-pVTZ (o = 5
// correlated occupied, v = 53 virtual orbitals) and of a larger case
// (o = 10, v = 80): time per call and the rate in Gflop/s (two flops per
// multiply-add of the contraction) of the particle-particle ladder over
// stored vvvv integrals (general, and over the pair-symmetric halves as the
// fitted runs use it: its rate counts the general ladder's flops), the
// four-virtual pair product, the ring term, the three-virtual kernels and
// the hole-hole ladder, beside the rate of one serial tiled product of the
// same shape as the ladder's. Records live in the scratch store held in
// memory. Best of a few calls.
//
// 2026-12-31, one process on a busy shared core (load 9-11), best of 7:
// o = 5, v = 53: general ladder 0.0183 s, pair-symmetric halves 0.0100 s;
// o = 10, v = 80: 0.224 s and 0.125 s.
// Run: build/bench/cc_kernels_bench [repeats]
//      mpiexec -n 4 build/bench/cc_kernels_bench
#include "correlation/cc_kernels/contraction_kernels.hpp"
#include "correlation/cc_kernels/drec_records.hpp"

#include "bench_support.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace talvero;
using i64 = std::int64_t;

// Creates a distributed record dealt over `dealt` values with slices of
// `slice` doubles and fills the own slices with deviates.
void random_record(const char* name, i64 slice, int dealt, unsigned seed) {
  drec_create(name, static_cast<int>(slice), 1, 1, dealt, 1);
  std::mt19937_64 rng(seed + 7919u * static_cast<unsigned>(run_state.rank));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(slice));
  for (int i = 0; i < dealt; ++i) {
    if (!drec_owns(i)) continue;
    for (double& e : x) e = u(rng);
    rec_write(name, 8 * drec_block_offset(i, slice, dealt, 0), x.data(), 8 * slice);
  }
}

void report(const char* what, double seconds, double flops) {
  if (run_state.master)
    std::printf("   %-34s %9.4f s  %7.2f Gflop/s\n", what, seconds, flops / seconds * 1e-9);
}

void measure(int o, int v, int repeats) {
  const i64 v2 = i64(v) * v, v3 = v2 * v;
  if (run_state.master) std::printf("\n o = %d, v = %d on %d processes\n", o, v, run_state.nproc);
  random_record("b.Rvvvv", v3, v, 1);
  random_record("b.T", v2 * o, o, 2);
  random_record("b.R", v2 * o, o, 3);
  random_record("b.Rvvvo", v3, o, 4);
  random_record("b.Rvooo", i64(v) * o * o, o, 5);
  random_record("b.Roooo", i64(o) * o * o, o, 6);
  random_record("b.G", v2 * o, o, 7);
  random_record("b.Wvvvv", v3, v, 8);
  random_record("b.Wvvvo", v3, o, 9);
  random_record("b.Wvooo", i64(v) * o * o, o, 10);
  const double dv = v, dno = o;
  struct kernel {
    const char* what;
    double flops;
    std::function<void()> call;
  };
  const kernel kernels[] = {
      {"ladder XabcdYcdij (i <= j)", 2.0 * dv * dv * dv * dv * dno * (dno + 1) / 2,
       [&] { dcc_term_xabcd_ycdij("b.G", "b.Rvvvv", "b.T", o, v); }},
      {"ladder, pair-symmetric halves", 2.0 * dv * dv * dv * dv * dno * (dno + 1) / 2,
       [&] {
         const dcc_pair_symmetric_ladder symmetric;
         dcc_term_xabcd_ycdij("b.G", "b.Rvvvv", "b.T", o, v);
       }},
      {"pair product XabijYcdij", 2.0 * dv * dv * dv * dv * dno * dno,
       [&] { dcc_term_xabij_ycdij("b.Wvvvv", "b.T", "b.R", o, v, 1.0, 1.0); }},
      {"ring XacikYcbkj (mode 2)", 4.0 * dv * dv * dv * dno * dno * dno,
       [&] { dcc_term_xacik_ycbkj_pair("b.G", "b.R", "b.T", o, v, 2, 1.0, 1.0); }},
      {"ring XcakiYcbkj", 2.0 * dv * dv * dv * dno * dno * dno,
       [&] { dcc_term_xcaki_ycbkj("b.G", "b.R", "b.T", o, v, 1, 1.0, 1.0, 1, 2); }},
      {"three-virtual XabckYckij", 2.0 * dv * dv * dv * dno * dno * dno,
       [&] { dcc_term_xabck_yckij("b.G", "b.Rvvvo", "b.Rvooo", o, v, 1.0); }},
      {"three-virtual XbcakYcbij", 2.0 * dv * dv * dv * dno * dno * dno,
       [&] { dcc_term_xbcak_ycbij("b.Wvooo", "b.Rvvvo", "b.T", o, v, 1.0); }},
      {"three-virtual XabjkYcijk", 2.0 * dv * dv * dv * dno * dno * dno,
       [&] { dcc_term_xabjk_ycijk("b.Wvvvo", "b.T", "b.Rvooo", o, v, 1.0); }},
      {"hole ladder XklijYabkl", 2.0 * dv * dv * dno * dno * dno * dno,
       [&] { dcc_term_xklij_yabkl("b.G", "b.Roooo", "b.T", o, v, 1.0); }},
  };
  for (const kernel& k : kernels) report(k.what, bench::best_seconds(k.call, repeats), k.flops);
  // One serial product of the ladder's shape: (v^2 x v) times (v x o).
  std::vector<double> A(static_cast<std::size_t>(v3), 0.5), B(static_cast<std::size_t>(v) * o, 0.25),
      C(static_cast<std::size_t>(v2) * o, 0.0);
  const double t = bench::best_seconds(
      [&] { mat_mult_blocked(A.data(), B.data(), C.data(), int(v2), v, o, 1.0, 1.0, 1, 1, 1); }, repeats);
  report("serial product v^2 x v x o", t, 2.0 * dv * dv * dv * dno);
  for (const char* name : {"b.Wvooo", "b.Wvvvo", "b.Wvvvv", "b.G", "b.Roooo", "b.Rvooo", "b.Rvvvo", "b.R",
                           "b.T", "b.Rvvvv"})
    rec_free(name);
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  mem_stack(nullptr, std::int64_t{256} << 20, 0);
  rec_open("/tmp", -1024);
  measure(5, 53, repeats);
  measure(10, 80, repeats);
  rec_cleanup();
  run_mpi_stop();
  return 0;
}

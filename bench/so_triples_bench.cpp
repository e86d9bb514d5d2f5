// Per-call time of the spin-orbital triples kernels of one CCSDT iteration
// at the sizes of water STO-3G (No = 10, Nv = 4 spin orbitals) and 6-31G
// (No = 10, Nv = 16): the terms linear in the triples, the doubles-triples
// products (called twice per iteration), the singles-triples and
// doubles-doubles products (the latter four times), the doubles-to-triples
// coupling, the doubles terms of T1 T3 and the triples step. Random
// operands; best of a few calls.
// Run: build/bench/so_triples_bench [repeats]
//
// Figures of 2026-12-29 (one core of a shared machine; seconds per call at
// No, Nv = 10, 4 and 10, 16): so_t3_residual_t3_linear 0.0006, 0.306;
// so_t3_residual_t2_t3 0.0014, 0.562; so_t3_residual_t1_t3 0.0013, 0.386;
// so_t3_residual_t2_t2 0.0004, 0.059; so_t3_residual_from_t2 0.0003, 0.037;
// so_t2_residual_t1_t3 0.0004, 0.153; so_t3_update_denominators 0.0003,
// 0.016. One triples iteration of water 6-31G (t3_linear, t2_t3 twice,
// t1_t3, t2_t2 four times) is thus about 2.3 s; the whole S_CCSDT run of
// water 6-31G (25 singles-doubles and 23 triples iterations) took 77 s.
#include "correlation/spin_orbital/so_triples.hpp"

#include "bench_support.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace talvero;
using i64 = std::int64_t;

using bench::random_block;

void measure(int no, int nv, int repeats) {
  const so_dims d{no, nv};
  const i64 N3 = so_t3_size(d);
  const std::vector<double> T1 = random_block(d.vo(), 1), T2 = random_block(d.vvoo(), 2),
                            V = random_block(d.vvoo(), 3), T3 = random_block(N3, 4),
                            Foo = random_block(d.oo(), 5),
                            Fvv = random_block(d.vv(), 6), Fvo = random_block(d.vo(), 7),
                            Roooo = random_block(d.oooo(), 8), Rvooo = random_block(d.vooo(), 9),
                            Rvovo = random_block(d.vvoo(), 10), Rvvvo = random_block(d.vvvo(), 11),
                            Rvvvv = random_block(d.vvvv(), 12);
  std::vector<double> R3(static_cast<std::size_t>(N3)), R2(static_cast<std::size_t>(d.vvoo()));
  std::vector<double> Dvv(Fvv), Doo(Foo);
  for (int a = 0; a < nv; ++a) Dvv[std::size_t(a + nv * a)] += 2.0;
  for (int i = 0; i < no; ++i) Doo[std::size_t(i + no * i)] -= 2.0;
  std::printf(" No = %d, Nv = %d\n", no, nv);
  auto line = [&](const char* what, auto&& call) {
    std::printf("   %-36s %9.4f s\n", what, bench::best_seconds(call, repeats));
  };
  line("so_t3_residual_t3_linear", [&] {
    so_t3_residual_t3_linear(R3.data(), T3.data(), Foo.data(), Fvv.data(), Roooo.data(),
                             Rvovo.data(), Rvvvv.data(), d);
  });
  line("so_t3_residual_t2_t3",
       [&] { so_t3_residual_t2_t3(R3.data(), T2.data(), T3.data(), V.data(), d); });
  line("so_t3_residual_t1_t3", [&] {
    so_t3_residual_t1_t3(R3.data(), T1.data(), T3.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(),
                         1.0, d);
  });
  line("so_t3_residual_t2_t2", [&] {
    so_t3_residual_t2_t2(R3.data(), T2.data(), T2.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(),
                         0.5, d);
  });
  line("so_t3_residual_from_t2", [&] {
    so_t3_residual_from_t2(R3.data(), T2.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(), d);
  });
  line("so_t2_residual_t1_t3", [&] {
    so_t2_residual_t1_t3(R2.data(), T1.data(), T3.data(), V.data(), 1.0, d);
  });
  line("so_t3_update_denominators", [&] {
    so_t3_update_denominators(R3.data(), T3.data(), Doo.data(), Dvv.data(), 0.0, d);
  });
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  mem_stack(nullptr, std::int64_t{1024} << 20, 0);
  measure(10, 4, repeats);
  measure(10, 16, repeats);
  run_mpi_stop();
  return 0;
}

// Unrestricted spin-orbital kernels on random blocks with o occupied and v
// virtual orbitals of each spin, at (o, v) = (5, 20), (10, 40), (10, 80):
// time per call of the doubles residual terms linear in the doubles, of the
// quadratic doubles terms and of the singles-doubles products, with the rate
// in Gflop/s (two flops per multiply-add of the leading terms), beside a
// naive loop of the mixed-spin particle-particle ladder and of one mixed
// ring term. Best of a few calls.
// Run: build/bench/ucc_kernels_bench [repeats]
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "bench_support.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using i64 = std::int64_t;

using bench::random_block;

void measure(int o, int v, int repeats) {
  const i64 O = o, V = v;
  std::map<std::string, std::vector<double>> b;
  unsigned seed = 1;
  auto make = [&](const char* name, i64 n) { b[name] = random_block(n, seed++); };
  for (const char* s : {"a", "b"}) {
    make((std::string("oo") + s).c_str(), O * O);
    make((std::string("vv") + s).c_str(), V * V);
    make((std::string("vo") + s).c_str(), V * O);
    make((std::string("t1") + s).c_str(), V * O);
    make((std::string("g1") + s).c_str(), V * O);
  }
  for (const char* s : {"aa", "bb", "ab", "ba"}) {
    const std::string x(s);
    make(("oooo" + x).c_str(), O * O * O * O);
    make(("vooo" + x).c_str(), V * O * O * O);
    make(("vvoo" + x).c_str(), V * V * O * O);
    make(("vovo" + x).c_str(), V * O * V * O);
    make(("vvvo" + x).c_str(), V * V * V * O);
    make(("vvvv" + x).c_str(), V * V * V * V);
    make(("t2" + x).c_str(), V * V * O * O);
    make(("g2" + x).c_str(), V * V * O * O);
  }
  auto p = [&](const char* n) { return b.at(n).data(); };

  const double t_lin = bench::best_seconds(
      [&] {
        ucc_t2_residual_t2_linear(p("g2aa"), p("g2bb"), p("g2ab"), p("t2aa"), p("t2bb"),
                                  p("t2ab"), p("ooa"), p("oob"), p("vva"), p("vvb"), p("ooooaa"),
                                  p("oooobb"), p("ooooab"), p("vovoaa"), p("vovobb"),
                                  p("vovoab"), p("vovoba"), p("vvooab"), p("vvvvaa"),
                                  p("vvvvbb"), p("vvvvab"), o, o, v, v);
      },
      repeats);
  const double t_quad = bench::best_seconds(
      [&] {
        ucc_t2_residual_quadratic(p("g2aa"), p("g2bb"), p("g2ab"), p("t2aa"), p("t2bb"),
                                  p("t2ab"), 1.0, p("t2aa"), p("t2bb"), p("t2ab"), p("vvooaa"),
                                  p("vvoobb"), p("vvooab"), o, o, v, v);
      },
      repeats);
  const double t_sd = bench::best_seconds(
      [&] {
        ucc_t2_residual_nonlinear(p("g2aa"), p("g2bb"), p("g2ab"), p("t1a"), p("t1b"),
                                  p("t2aa"), 1.0, p("t2bb"), p("t2ab"), p("voa"), p("vob"),
                                  p("voooaa"), p("vooobb"), p("voooab"), p("voooba"),
                                  p("vvvoaa"), p("vvvobb"), p("vvvoab"), p("vvvoba"), o, o, v, v);
      },
      repeats);
  // Naive loops: G2ab(a,b,i,j) += sum_cd Rvvvvab(c,d,a,b) T2ab(c,d,i,j) and
  // G2ab(a,b,i,j) -= sum_kc Rvovoaa(c,i,a,k) T2ab(c,b,k,j).
  const double* R4 = p("vvvvab");
  const double* Rr = p("vovoaa");
  const double* T = p("t2ab");
  double* G = p("g2ab");
  const double t_ladder = bench::best_seconds(
      [&] {
        for (i64 j = 0; j < O; ++j)
          for (i64 i = 0; i < O; ++i)
            for (i64 bb = 0; bb < V; ++bb)
              for (i64 a = 0; a < V; ++a) {
                double s = 0.0;
                for (i64 d = 0; d < V; ++d)
                  for (i64 c = 0; c < V; ++c)
                    s += R4[c + V * (d + V * (a + V * bb))] * T[c + V * (d + V * (i + O * j))];
                G[a + V * (bb + V * (i + O * j))] += s;
              }
      },
      1);
  const double t_ring = bench::best_seconds(
      [&] {
        for (i64 j = 0; j < O; ++j)
          for (i64 i = 0; i < O; ++i)
            for (i64 bb = 0; bb < V; ++bb)
              for (i64 a = 0; a < V; ++a) {
                double s = 0.0;
                for (i64 k = 0; k < O; ++k)
                  for (i64 c = 0; c < V; ++c)
                    s += Rr[c + V * (i + O * (a + V * k))] * T[c + V * (bb + V * (k + O * j))];
                G[a + V * (bb + V * (i + O * j))] -= s;
              }
      },
      1);
  const double v2o2 = double(V * V * O * O);
  // Leading multiply-adds: three ladders of v^2 pairs (vvvv) and of o^2
  // pairs (oooo), and 24 ring-type terms of v o each.
  const double f_lin = 2 * v2o2 * (3 * V * V + 3 * O * O + 24 * V * O);
  const double f_quad = 2 * v2o2 * (3 * O * O + 40 * V * O);
  const double f_sd = 2 * v2o2 * (40 * V + 30 * O) + 2 * double(O * O * O * O) * V * V * 8;
  const double f_ladder = 2 * v2o2 * V * V, f_ring = 2 * v2o2 * V * O;
  std::printf("o=%3d v=%3d  linear %9.4f s %6.2f Gflop/s   quadratic %9.4f s %6.2f Gflop/s   "
              "singles-doubles %9.4f s %6.2f Gflop/s\n",
              o, v, t_lin, f_lin / t_lin * 1e-9, t_quad, f_quad / t_quad * 1e-9, t_sd,
              f_sd / t_sd * 1e-9);
  std::printf("             naive mixed ladder %9.4f s %6.2f Gflop/s   naive ring term %9.4f s "
              "%6.2f Gflop/s\n",
              t_ladder, f_ladder / t_ladder * 1e-9, t_ring, f_ring / t_ring * 1e-9);
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  mem_stack(nullptr, std::int64_t{1} << 30, 0);
  measure(5, 20, repeats);
  measure(10, 40, repeats);
  measure(10, 80, repeats);
  run_mpi_stop();
  return 0;
}

// The ionised-state product of the unrestricted spin-orbital family (the four
// one-hole and two-hole-one-particle blocks of H - Eref) on random blocks,
// at (Noa, Nob, Nva, Nvb) = (5, 5, 20, 20) and (10, 10, 40, 40): time per
// product, best of a few calls, and the doubles of one ionised-state vector.
// Run: build/bench/ucc_ip_sigma_bench [repeats]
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
  // The 64-bit copies size the blocks, while the kernels take the int values.
  const i64 O = o, V = v;
  std::map<std::string, std::vector<double>> b;
  unsigned seed = 1;
  // Each block gets the next seed, so blocks differ from one another but repeat exactly from run
  // to run; inserting or reordering a make call changes the data of those after it.
  auto make = [&](const std::string& name, i64 n) { b[name] = random_block(n, seed++); };
  for (const char* s : {"a", "b"}) {
    make(std::string("oo") + s, O * O);
    make(std::string("vv") + s, V * V);
    make(std::string("vo") + s, V * O);
    make(std::string("x1") + s, O);
    make(std::string("s1") + s, O);
  }
  // All four spin pairs are made for every kind, though the kernels take fewer of some: vvoo, for
  // example, is passed only as ab.
  for (const char* s : {"aa", "bb", "ab", "ba"}) {
    const std::string x(s);
    make("oooo" + x, O * O * O * O);
    make("vooo" + x, V * O * O * O);
    make("vvoo" + x, V * V * O * O);
    make("vovo" + x, V * O * V * O);
    make("x2" + x, V * O * O);
    make("s2" + x, V * O * O);
  }
  // at() throws on a misspelt name, where operator[] would quietly insert an empty block and pass
  // on its pointer.
  auto p = [&](const char* n) { return b.at(n).data(); };
  const double t = bench::best_seconds(
      [&] {
        // The four calls together form one product. The x blocks are the input vector and the s
        // blocks the result; the first two calls serve the one-hole part s1, from x1 and then from
        // x2.
        ucc_ip_1h_residual_fock(p("s1a"), p("s1b"), p("x1a"), p("x1b"), p("ooa"), p("oob"), o, o);
        ucc_ip_1h_residual_from_2h1p(p("s1a"), p("s1b"), p("x2aa"), p("x2bb"), p("x2ab"),
                                     p("x2ba"), p("voa"), p("vob"), p("voooaa"), p("vooobb"),
                                     p("voooab"), p("voooba"), o, o, v, v);
        // The reverse coupling, from x1 into s2, uses the same vo and vooo blocks as the call
        // before.
        ucc_ip_2h1p_residual_from_1h(p("s2aa"), p("s2bb"), p("s2ab"), p("s2ba"), p("x1a"),
                                     p("x1b"), p("voa"), p("vob"), p("voooaa"), p("vooobb"),
                                     p("voooab"), p("voooba"), o, o, v, v);
        ucc_ip_2h1p_residual(p("s2aa"), p("s2bb"), p("s2ab"), p("s2ba"), p("x2aa"), p("x2bb"),
                             p("x2ab"), p("x2ba"), p("ooa"), p("oob"), p("vva"), p("vvb"),
                             p("ooooaa"), p("oooobb"), p("ooooab"), p("vovoaa"), p("vovobb"),
                             p("vovoab"), p("vovoba"), p("vvooab"), o, o, v, v);
      },
      repeats);
  // The length counts two one-hole blocks of O and four blocks of V * O * O: for o = 5, v = 20
  // that is 10 + 2000 = 2010 doubles.
  std::printf("No=%3d,%3d Nv=%3d,%3d  IP sigma %9.5f s  (vector of %lld doubles)\n", o, o, v, v,
              t, static_cast<long long>(2 * O + 4 * V * O * O));
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  mem_stack(nullptr, std::int64_t{1} << 28, 0);
  // The blocks of one size are freed when measure returns, before the larger set is allocated.
  measure(5, 20, repeats);
  measure(10, 40, repeats);
  run_mpi_stop();
  return 0;
}

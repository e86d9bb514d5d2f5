// Triples kernels of the unrestricted spin-orbital family on random blocks
// at (Noa, Nob, Nva, Nvb) = (3, 3, 10, 10) and (5, 5, 8, 8) (water 6-31G):
// time per call of the triples-triples block (the bottleneck of a CISDT
// product), of the doubles-into-triples and triples-into-doubles couplings
// and of the singles couplings, with the rate of the triples-triples block
// in Gflop/s (two flops per multiply-add of its sums). Best of a few calls.
// Run: build/bench/ucc_triples_bench [repeats]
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

void measure(int oa, int ob, int va, int vb, int repeats) {
  std::map<std::string, std::vector<double>> b;
  unsigned seed = 1;
  auto make = [&](const std::string& name, i64 n) { b[name] = random_block(n, seed++); };
  const i64 Oa = oa, Ob = ob, Va = va, Vb = vb;
  const i64 dim[2][2] = {{Oa, Va}, {Ob, Vb}}; // [spin][o, v]
  for (int s = 0; s < 2; ++s) {
    const char* sp = s == 0 ? "a" : "b";
    make(std::string("oo") + sp, dim[s][0] * dim[s][0]);
    make(std::string("vv") + sp, dim[s][1] * dim[s][1]);
    make(std::string("vo") + sp, dim[s][1] * dim[s][0]);
    make(std::string("t1") + sp, dim[s][1] * dim[s][0]);
    make(std::string("g1") + sp, dim[s][1] * dim[s][0]);
  }
  // Four-index blocks: spin of electron 1 (indices 1, 3) and 2 (2, 4).
  const char* kinds[] = {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};
  for (const char* k : kinds)
    for (const char* s : {"aa", "bb", "ab", "ba"}) {
      const int s1 = s[0] == 'a' ? 0 : 1, s2 = s[1] == 'a' ? 0 : 1;
      auto ext = [&](char kind, int spin) { return dim[spin][kind == 'o' ? 0 : 1]; };
      make(std::string(k) + s, ext(k[0], s1) * ext(k[1], s2) * ext(k[2], s1) * ext(k[3], s2));
    }
  make("t2aa", Va * Va * Oa * Oa);
  make("t2bb", Vb * Vb * Ob * Ob);
  make("t2ab", Va * Vb * Oa * Ob);
  const i64 n3[4] = {Va * Va * Va * Oa * Oa * Oa, Vb * Vb * Vb * Ob * Ob * Ob,
                     Va * Va * Vb * Oa * Oa * Ob, Va * Vb * Vb * Oa * Ob * Ob};
  const char* t3[4] = {"aaa", "bbb", "aab", "abb"};
  for (int k = 0; k < 4; ++k) {
    make(std::string("t3") + t3[k], n3[k]);
    make(std::string("g3") + t3[k], n3[k]);
  }
  b["g2aa"] = b["t2aa"];
  b["g2bb"] = b["t2bb"];
  b["g2ab"] = b["t2ab"];
  auto p = [&](const std::string& n) { return b.at(n).data(); };

  const double t_33 = bench::best_seconds(
      [&] {
        ucc_t3_residual_t3_linear(p("g3aaa"), p("g3bbb"), p("g3aab"), p("g3abb"), p("t3aaa"),
                                  p("t3bbb"), p("t3aab"), p("t3abb"), p("ooa"), p("oob"),
                                  p("vva"), p("vvb"), p("ooooaa"), p("oooobb"), p("ooooab"),
                                  p("vovoaa"), p("vovobb"), p("vovoab"), p("vovoba"),
                                  p("vvooab"), p("vvvvaa"), p("vvvvbb"), p("vvvvab"), oa, ob, va,
                                  vb);
      },
      repeats);
  const double t_23 = bench::best_seconds(
      [&] {
        ucc_t3_residual_from_t2(p("g3aaa"), p("g3bbb"), p("g3aab"), p("g3abb"), p("t2aa"),
                                p("t2bb"), p("t2ab"), p("voa"), p("vob"), p("voooaa"),
                                p("vooobb"), p("voooab"), p("voooba"), p("vvvoaa"), p("vvvobb"),
                                p("vvvoab"), p("vvvoba"), oa, ob, va, vb);
      },
      repeats);
  const double t_32 = bench::best_seconds(
      [&] {
        ucc_t2_residual_from_t3(p("g2aa"), p("g2bb"), p("g2ab"), p("t3aaa"), p("t3bbb"),
                                p("t3aab"), p("t3abb"), p("voa"), p("vob"), p("voooaa"),
                                p("vooobb"), p("voooab"), p("voooba"), p("vvvoaa"), p("vvvobb"),
                                p("vvvoab"), p("vvvoba"), oa, ob, va, vb);
      },
      repeats);
  const double t_13 = bench::best_seconds(
      [&] {
        ucc_t3_from_t1_t2_product(p("g3aaa"), p("g3bbb"), p("g3aab"), p("g3abb"), p("t1a"),
                                  p("t1b"), p("vvooaa"), p("vvoobb"), p("vvooab"), oa, ob, va,
                                  vb);
        ucc_t1_residual_from_t3(p("g1a"), p("g1b"), p("t3aaa"), p("t3bbb"), p("t3aab"),
                                p("t3abb"), p("vvooaa"), p("vvoobb"), p("vvooab"), oa, ob, va,
                                vb);
      },
      repeats);
  // Multiply-adds per element of the triples-triples block: six Fock sums,
  // three vvvv and three oooo ladders and nine plus nine rings (the
  // same-spin count for every block, a close estimate for the mixed ones).
  const double v = 0.5 * double(va + vb), o = 0.5 * double(oa + ob);
  const double nt3 = double(n3[0] + n3[1] + n3[2] + n3[3]);
  const double f_33 = 2.0 * nt3 * (3 * v + 3 * o + 3 * v * v + 3 * o * o + 18 * v * o);
  std::printf("(%d,%d,%d,%d) NT3=%.0f  triples-triples %9.4f s %6.2f Gflop/s   doubles-triples"
              " %9.4f s   triples-doubles %9.4f s   singles both ways %9.4f s\n",
              oa, ob, va, vb, nt3, t_33, f_33 / t_33 * 1e-9, t_23, t_32, t_13);
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  mem_stack(nullptr, std::int64_t{1} << 28, 0);
  measure(3, 3, 10, 10, repeats);
  measure(5, 5, 8, 8, repeats);
  run_mpi_stop();
  return 0;
}

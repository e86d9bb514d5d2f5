// Coulomb and exchange builds over stored integrals: the per-quartet
// contraction kernels on (dd|dd) and (ff|ff) blocks, and whole builds
// streaming a synthetic in-memory integral record.
//
// usage: stored_jk_bench [shells, default 60]
#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "integrals/jk_contraction_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace talvero;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void kernel_rates(int n) {
  const int n4 = n * n * n * n;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n4), in(6 * n * n * 4), out(6 * n * n * 4, 0.0);
  for (double& x : v)
    x = u(rng);
  for (double& x : in)
    x = u(rng);
  const int reps = 20000000 / n4 + 1;
  auto blk = [&](std::vector<double>& a, int k, int m) { return a.data() + k * n * n * m; };
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r)
    int2e_stored_jk_kernel(v.data(), blk(in, 0, 1), blk(in, 1, 1), blk(in, 2, 1), blk(in, 3, 1),
                           blk(in, 4, 1), blk(in, 5, 1), blk(out, 0, 2), blk(out, 1, 2),
                           blk(out, 2, 2), blk(out, 3, 2), blk(out, 4, 2), blk(out, 5, 2), n, n, n,
                           n);
  double s = seconds_since(t0);
  std::printf("  int2e_stored_jk_kernel   n=%d  %8.2f ns/integral\n", n,
              1e9 * s / (double(reps) * n4));
  t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r)
    irec_jk_block_multi(v.data(), blk(in, 0, 4), blk(in, 1, 4), blk(in, 2, 4), blk(in, 3, 4),
                        blk(in, 4, 4), blk(in, 5, 4), blk(out, 0, 4), blk(out, 1, 4),
                        blk(out, 2, 4), blk(out, 3, 4), blk(out, 4, 4), blk(out, 5, 4), n, n, n, n,
                        4);
  s = seconds_since(t0);
  std::printf("  irec_jk_block_multi M=4  n=%d  %8.2f ns/integral\n", n,
              1e9 * s / (double(reps) * n4));
  if (out[0] == 12345.0)
    std::puts("");
}

} // namespace

int main(int argc, char** argv) {
  const int S = argc > 1 ? std::atoi(argv[1]) : 60;
  mem_stack(nullptr, std::int64_t(512) << 20, 0);
  rec_open("", -2048);

  std::puts("Contraction kernels:");
  for (int n : {5, 7})
    kernel_rates(n);

  // Shells of L = 0, 1, 2 in turn; every canonical quartet stored.
  std::vector<int> first(1, 0);
  for (int s = 0; s < S; ++s)
    first.push_back(first.back() + 2 * (s % 3) + 1);
  const int N = first.back();
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> block(625);
  for (double& x : block)
    x = u(rng);
  eri_record_writer w;
  eri_record_create(&w, "V", 625, S, first.data(), 0, 0);
  for (int a = 0; a < S; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= (c < a ? c : b); ++d) {
          auto nf = [&](int x) { return first[x + 1] - first[x]; };
          eri_record_append(&w, a, b, c, d, block.data(),
                            std::int64_t(nf(a)) * nf(b) * nf(c) * nf(d));
        }
  eri_record_finish(&w);
  const double values = double(w.nvalues);
  eri_record_release(&w);

  std::vector<double> D(std::size_t(N) * (N + 1) / 2 * 4);
  for (double& x : D)
    x = u(rng);
  rec_write("D", 0, D.data(), 8 * std::int64_t(D.size()));
  std::printf("Builds over a record of %d shells, N = %d, %.3g values (%.0f MiB):\n", S, N, values,
              values * 8 / 1048576.0);
  auto t0 = std::chrono::steady_clock::now();
  int2e_stored_jk(nullptr, "F", "D", "V", N);
  double s = seconds_since(t0);
  std::printf("  int2e_stored_jk           %7.3f s  %8.2f ns/value\n", s, 1e9 * s / values);
  t0 = std::chrono::steady_clock::now();
  int2e_stored_jk_multi("G", "D", "V", N, 4);
  s = seconds_since(t0);
  std::printf("  int2e_stored_jk_multi n=4 %7.3f s  %8.2f ns/value\n", s, 1e9 * s / values);
  t0 = std::chrono::steady_clock::now();
  int2e_stored_jk_uhf(nullptr, "Fa", "Fb", "D", "D", "V", N);
  s = seconds_since(t0);
  std::printf("  int2e_stored_jk_uhf       %7.3f s  %8.2f ns/value\n", s, 1e9 * s / values);
  return 0;
}

// Coulomb and exchange builds over stored integrals: the per-quartet
// contraction kernels on (ss|ss) to (ff|ff) blocks, and whole builds
// streaming synthetic in-memory integral records (cc-pVDZ-like shells of a
// molecule, then shells of L = 0, 1, 2 in turn).
//
// usage: stored_jk_bench [first-row atoms, default 6] [hydrogens, default 6]
// [name of the one build to time, or "kernels"]
// (cc-pVDZ-like shells; 6 6 is benzene, 14 10 caffeine)
#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/jk_contraction_kernels.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
  // The six pair blocks ab, cd, ac, bc, ad, bd of m slots per element, one
  // after another in `in` and in `out`.
  const auto blocks = [&](int min, int mout) {
    const auto i = [&](int k) { return in.data() + k * n * n * min; };
    const auto o = [&](int k) { return out.data() + k * n * n * mout; };
    jk_pair_blocks p;
    p.in = {.ab = i(0), .cd = i(1), .ac = i(2), .bc = i(3), .ad = i(4), .bd = i(5)};
    p.out = {.ab = o(0), .cd = o(1), .ac = o(2), .bc = o(3), .ad = o(4), .bd = o(5)};
    return p;
  };
  const jk_pair_blocks one = blocks(1, 2), four = blocks(4, 4);
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r)
    int2e_stored_jk_kernel(v.data(), one, n, n, n, n);
  double s = seconds_since(t0);
  std::printf("  int2e_stored_jk_kernel   n=%d  %8.2f ns/integral\n", n,
              1e9 * s / (double(reps) * n4));
  t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r)
    irec_jk_block_multi(v.data(), four, n, n, n, n, 4);
  s = seconds_since(t0);
  std::printf("  irec_jk_block_multi M=4  n=%d  %8.2f ns/integral\n", n,
              1e9 * s / (double(reps) * n4));
  // The block kernel of the builds: four shells of n functions, each pair
  // block n x n in the layout of a 4n-function matrix.
  {
    const int M = 4 * n, nn = n * n;
    std::vector<double> A(std::size_t(M) * M), JK(2 * std::size_t(M) * M, 0.0);
    for (double& x : A)
      x = u(rng);
    jk_square_args sq;
    sq.A = A.data();
    sq.J = JK.data();
    sq.KA = JK.data() + M * M;
    // Shells a, b, c, d = 3, 2, 1, 0 in a 4 x 4 grid of blocks.
    auto blk = [&](int x, int y) { return std::int64_t(4 * x + y) * nn; };
    const std::int64_t off[6] = {blk(3, 2), blk(1, 0), blk(3, 1), blk(3, 0), blk(2, 1), blk(2, 0)};
    // The portable build as the reference, then the 256-bit one.
    double ns[2] = {0.0, 0.0};
    for (int wide = 0; wide < 2; ++wide) {
      if (irec_jk_square_wide(wide != 0) != (wide != 0))
        break;
      t0 = std::chrono::steady_clock::now();
      for (int r = 0; r < reps; ++r)
        irec_jk_square_block(v.data(), n, n, n, n, off, sq);
      ns[wide] = 1e9 * seconds_since(t0) / (double(reps) * n4);
    }
    irec_jk_square_wide(true);
    std::printf("  irec_jk_square_block     n=%d  %8.2f ns/integral portable", n, ns[0]);
    if (ns[1] > 0.0)
      std::printf(", %8.2f AVX2 (%.2fx)", ns[1], ns[0] / ns[1]);
    std::printf("\n");
    out[0] += JK[0];
  }
  if (out[0] == 12345.0)
    std::puts("");
}

// Every canonical quartet of the shells (function counts nf) into record
// "V", with random values; returns the number of values.
double write_record(const std::vector<int>& nf) {
  const int S = static_cast<int>(nf.size());
  std::vector<int> first(1, 0);
  int maxnf = 1;
  for (int n : nf) {
    first.push_back(first.back() + n);
    maxnf = n > maxnf ? n : maxnf;
  }
  const int maxblock = maxnf * maxnf * maxnf * maxnf;
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> block(maxblock);
  for (double& x : block)
    x = u(rng);
  auto quartets = [&](auto&& f) {
    for (int a = 0; a < S; ++a)
      for (int b = 0; b <= a; ++b)
        for (int c = 0; c <= a; ++c)
          for (int d = 0; d <= (c < a ? c : b); ++d)
            f(a, b, c, d, std::int64_t(nf[a]) * nf[b] * nf[c] * nf[d]);
  };
  std::int64_t blocks = 0, count = 0;
  quartets([&](int, int, int, int, std::int64_t n) {
    blocks += 1;
    count += n;
  });
  eri_record_writer w;
  eri_record_create(&w, "V", maxblock, S, first.data(), blocks, count);
  quartets([&](int a, int b, int c, int d, std::int64_t n) {
    eri_record_append(&w, a, b, c, d, block.data(), n);
  });
  eri_record_finish(&w);
  const double values = double(w.nvalues);
  eri_record_release(&w);
  return values;
}

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Best of five wall and CPU times of f (the CPU time is steadier on a busy
// machine).
struct Times {
  double wall = 1e30, cpu = 1e30;
};

template <class F>
Times best_of_five(F&& f) {
  Times best;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    f();
    const double c = cpu_seconds() - c0, s = seconds_since(t0);
    best.wall = s < best.wall ? s : best.wall;
    best.cpu = c < best.cpu ? c : best.cpu;
  }
  return best;
}

// The one build to time (all when empty).
const char* g_only = "";

void build_rates(const char* what, const std::vector<int>& nf) {
  int N = 0;
  for (int n : nf)
    N += n;
  const double values = write_record(nf);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> D(std::size_t(N) * (N + 1) / 2 * 4);
  for (double& x : D)
    x = u(rng);
  rec_write("D", 0, D.data(), 8 * std::int64_t(D.size()));
  std::printf("%s: %zu shells, N = %d, %.3g values (%.0f MiB), best of 5:\n", what, nf.size(), N,
              values, values * 8 / 1048576.0);
  // Returns the best CPU time (0 when the build is not timed).
  auto report = [&](const char* name, auto&& run) {
    if (*g_only && std::strcmp(name, g_only) != 0)
      return 0.0;
    const Times t = best_of_five(run);
    std::printf("  %-28s %7.3f s  %6.2f ns/value  (CPU %6.2f ns/value)\n", name, t.wall,
                1e9 * t.wall / values, 1e9 * t.cpu / values);
    return t.cpu;
  };
  report("record read alone (in place)", [&] {
           eri_record_reader r;
           eri_record_open(&r, "V");
           double sum = 0.0;
           while (eri_record_next(&r)) {
             double x;
             std::memcpy(&x, r.values, sizeof x);
             sum += x;
           }
           eri_record_close(&r);
           if (sum == 12345.0)
             std::puts("");
         });
  // The record read in place against a copy of its stream in the chunks the
  // file-backed reader uses (the reference: what every build copied before).
  const double copied = report("stream copied in chunks", [&] {
    eri_record_reader r;
    eri_record_open(&r, "V");
    const std::int64_t words = r.nblocks + r.nvalues, W = r.W;
    std::vector<double> chunk(static_cast<std::size_t>(W));
    for (std::int64_t done = 0; done < words; done += W)
      rec_read("V", eri_header_bytes(r.nshell) + 8 * done, chunk.data(),
               8 * std::min(W, words - done));
    eri_record_close(&r);
  });
  // The portable block kernel as the reference of the 256-bit one.
  irec_jk_square_wide(false);
  const double portable =
      report("int2e_stored_jk portable", [&] { int2e_stored_jk(nullptr, "F", "D", "V", N); });
  irec_jk_square_wide(true);
  const double wide =
      report("int2e_stored_jk", [&] { int2e_stored_jk(nullptr, "F", "D", "V", N); });
  if (portable > 0.0 && wide > 0.0)
    std::printf("  portable / 256-bit build (CPU): %.2fx; the stream copy the build no longer "
                "makes: %.0f %% of the build's CPU\n",
                portable / wide, copied > 0.0 ? 100.0 * copied / wide : 0.0);
  report("int2e_stored_jk_uhf", [&] { int2e_stored_jk_uhf(no_record, rec::Fa, rec::Fb, rec::D, rec::D, record_name<mixed_layout>{"V"}, N); });
  report("int2e_stored_jk_multi n=4", [&] { int2e_stored_jk_multi("G", "D", "V", N, 4); });
  report("int2e_stored_jk_pair n=2",
         [&] { int2e_stored_jk_pair(record_name<double>{"P1"}, record_name<double>{"P2"}, rec::D, rec::D, record_name<mixed_layout>{"V"}, N, 2); });
  for (const char* name : {"P2", "P1", "G", "Fb", "Fa", "F", "D", "V"})
    if (rec_exists(name))
      rec_free(name);
}

// cc-pVDZ shell sizes (spherical): first-row atom s s s p p d, hydrogen s s p.
std::vector<int> dz_shells(int heavy, int hydrogen) {
  std::vector<int> nf;
  for (int i = 0; i < heavy; ++i)
    nf.insert(nf.end(), {1, 1, 1, 3, 3, 5});
  for (int i = 0; i < hydrogen; ++i)
    nf.insert(nf.end(), {1, 1, 3});
  return nf;
}

} // namespace

int main(int argc, char** argv) {
  const int heavy = argc > 1 ? std::atoi(argv[1]) : 6;
  const int hydrogen = argc > 2 ? std::atoi(argv[2]) : 6;
  if (argc > 3)
    g_only = argv[3];
  mem_stack(nullptr, std::int64_t(512) << 20, 0);
  rec_open("", -8192);

  if (!*g_only || std::strcmp(g_only, "kernels") == 0) {
    std::puts("Contraction kernels:");
    for (int n : {1, 3, 5, 7})
      kernel_rates(n);
  }

  char what[96];
  std::snprintf(what, sizeof what, "cc-pVDZ shells of %d first-row atoms and %d H", heavy,
                hydrogen);
  build_rates(what, dz_shells(heavy, hydrogen));
  std::vector<int> cyc;
  for (int s = 0; s < 60; ++s)
    cyc.push_back(2 * (s % 3) + 1);
  if (!*g_only)
    build_rates("Shells of L = 0, 1, 2 in turn", cyc);
  return 0;
}

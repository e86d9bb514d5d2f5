// The QM model's one-electron matrix over both function sets: milliseconds
// for the packed builder (first set, second-by-first and second-set blocks)
// and for the sparse per-pair blocks of the first and second-by-first
// stores with their neighbour fields, on zig-zag CH2 chains of about 30 to
// 300 atoms with the synthetic H/C second-set section of the tests (all
// atom pairs in the pattern and the neighbour lists; the cut-offs leave
// most of the far pairs zero). One process.
// Run: build/bench/qm_core_sets_bench
// Figures of 2026-12-30 (shared machine under build load): 30, 99 and 300
// atoms: packed 0.56, 3.6 and 27 ms; sparse first-set store 0.22, 1.5 and
// 11 ms, second-by-first store about the same. Before the element returned
// its zero blocks early at and beyond the cut-off: packed 1.5, 16 and 141 ms.
#include "models/qm_kernels/qm_core_matrix.hpp"

#include "bench_support.hpp"
#include "qm_set2_sections.hpp"
#include "test_support.hpp"

#include <cstdio>
#include <vector>

namespace {

using namespace talvero;

// CH2 units 2.6 bohr apart along x, the hydrogens 2.0 bohr off each carbon.
void ch2_chain(int units, std::vector<int>& z, std::vector<double>& xyz) {
  z.clear();
  xyz.clear();
  for (int u = 0; u < units; ++u) {
    const double x = 2.6 * u, y = (u % 2 == 0) ? 0.0 : 1.5;
    const double c[3][3] = {{x, y, 0.0}, {x, y + (u % 2 == 0 ? -1.2 : 1.2), 1.6}, {x, y + (u % 2 == 0 ? -1.2 : 1.2), -1.6}};
    const int zs[3] = {6, 1, 1};
    for (int a = 0; a < 3; ++a) {
      z.push_back(zs[a]);
      for (double v : c[a]) xyz.push_back(v);
    }
  }
}

} // namespace

int main() {
  test::init_runtime();
  const qmdata_rec* q = test::qm_set2_set();
  for (int units : {10, 33, 100}) {
    std::vector<int> z;
    std::vector<double> xyz;
    ch2_chain(units, z, xyz);
    const int n = static_cast<int>(z.size());
    std::vector<int> o1(static_cast<std::size_t>(n) + 1), o2(static_cast<std::size_t>(n) + 1);
    const int n1 = qm_first_set_offsets(q, z.data(), n, o1.data());
    const int n2 = qm_second_set_offsets(q, z.data(), n, o2.data());
    const std::size_t nt = static_cast<std::size_t>(n1 + n2);
    std::vector<double> H(nt * (nt + 1) / 2);
    const double packed = bench::best_seconds([&] { qm_build_1e_matrix(H.data(), xyz.data(), z.data(), q, n, 0); }, 3);
    // Every atom pair in the pattern and in the neighbour lists.
    std::vector<int> cols, ptr = {0};
    for (int i = 0; i < n; ++i) {
      for (int b = 0; b < n; ++b) cols.push_back(b);
      ptr.push_back(static_cast<int>(cols.size()));
    }
    double sparse[2];
    for (int set = 0; set <= 1; ++set) {
      const std::vector<int>& ob = set == 0 ? o1 : o2;
      std::vector<std::vector<double>> store;
      for (int i = 0; i < n; ++i)
        for (int b = 0; b < n; ++b)
          store.emplace_back(static_cast<std::size_t>((ob[b + 1] - ob[b]) * (o1[i + 1] - o1[i])));
      std::vector<double*> blocks;
      for (auto& v : store) blocks.push_back(v.data());
      sparse[set] = bench::best_seconds(
          [&] {
            qm_build_pair_1e_blocks(blocks.data(), xyz.data(), z.data(), q, cols.data(), ptr.data(), set, n);
            qm_add_neighbour_onsite(blocks.data(), xyz.data(), z.data(), q, cols.data(), ptr.data(), cols.data(),
                                    ptr.data(), set, n);
          },
          3);
    }
    std::printf(" %3d atoms (%d + %d functions): packed %8.2f ms, sparse first %8.2f ms, second by first %8.2f ms\n",
                n, n1, n2, 1e3 * packed, 1e3 * sparse[0], 1e3 * sparse[1]);
  }
  return 0;
}

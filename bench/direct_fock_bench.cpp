// The two integral-direct Fock terms of the four-centre Kohn-Sham SCF
// (theory DFT_N4) on one process: the Coulomb matrix over primitive pair
// lists (gint_coulomb_4c_matrix) with its lane kernel and with the scalar
// kernel in the same run, and the exchange matrix over (atom, L) groups
// (gint_direct_exchange), for the all-trans alkanes CnH2n+2 (default C10,
// decane) in cc-pVDZ at the SCF's default threshold 1e-10, the overlap
// matrix as the model density. Printed: the fastest of REPEAT runs (wall
// and processor seconds), the ratio of the lane kernel to the scalar one,
// and the largest difference of the two Coulomb matrices (zero: the lane
// kernel forms every value as the scalar one does).
// Run: build/bench/direct_fock_bench [carbons ...] [--repeat N] [--library PATH]
#include "bench_support.hpp"
#include "integrals/eri/direct_coulomb.hpp"
#include "integrals/eri/direct_exchange.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using namespace talvero::bench;

template <class F>
Timing best_of(int repeat, F&& f) {
  Timing best{1e30, 1e30};
  for (int r = 0; r < repeat; ++r) {
    const Timing t = timed(f);
    if (t.wall < best.wall) best = t;
  }
  return best;
}

void run(int carbons, int repeat, const std::string& library) {
  rec_open("", -64);
  void* mark = mem(nullptr, 64, 1);
  basis_rec* basis = store_basis(alkane(carbons), library);
  const int S = basis->nshell, n = basis->nf;
  const double thr = 1e-10;
  std::printf("\nC%dH%d in cc-pVDZ: %d atoms, %d shells, %d functions\n", carbons, 2 * carbons + 2,
              basis->natom, S, n);
  const std::size_t U = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<double> D(U);
  int1e_overlap(D.data(), basis, 0.0);

  std::vector<double> J(U), Jscalar(U);
  const auto coulomb = [&](std::vector<double>& out, bool lanes) {
    int2e_direct_coulomb_lanes(lanes);
    return best_of(repeat, [&] {
      std::fill(out.begin(), out.end(), 0.0);
      gint_coulomb_4c_matrix(out.data(), D.data(), basis, 1, thr);
    });
  };
  const Timing scalar = coulomb(Jscalar, false);
  const Timing lanes = coulomb(J, true);
  double diff = 0.0, size = 0.0;
  for (std::size_t e = 0; e < U; ++e) {
    diff = std::max(diff, std::fabs(J[e] - Jscalar[e]));
    size = std::max(size, std::fabs(Jscalar[e]));
  }
  std::printf("  Coulomb, scalar kernel  %8.3f s (processor %8.3f s)\n", scalar.wall, scalar.cpu);
  std::printf("  Coulomb, lane kernel    %8.3f s (processor %8.3f s)  lane / scalar %.3f"
              "  max |dJ| %.1e of %.1e\n",
              lanes.wall, lanes.cpu, lanes.wall / scalar.wall, diff, size);

  const ExchangeWalkInputs w = exchange_walk_inputs(basis, D.data(), thr);
  std::vector<double> Karea(w.Darea.size());
  const Timing exchange = best_of(repeat, [&] {
    std::fill(Karea.begin(), Karea.end(), 0.0);
    gint_direct_exchange(Karea.data(), w.Darea.data(), nullptr, basis, w.boff.data(),
                         w.owner.data(), thr, 1);
  });
  std::printf("  exchange                %8.3f s (processor %8.3f s)\n", exchange.wall,
              exchange.cpu);
  mem(mark, 0, -1);
  rec_cleanup();
}

} // namespace

int main(int argc, char** argv) {
  std::vector<int> carbons;
  int repeat = 3;
  std::string library = source_tree() + "/data/basis/cc-pVDZ";
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc)
      repeat = std::atoi(argv[++k]);
    else if (std::strcmp(argv[k], "--library") == 0 && k + 1 < argc)
      library = argv[++k];
    else
      carbons.push_back(std::atoi(argv[k]));
  }
  if (carbons.empty()) carbons.push_back(10);
  mem_stack(nullptr, std::int64_t{2048} << 20, 0);
  for (int c : carbons) run(c, repeat, library);
  return 0;
}

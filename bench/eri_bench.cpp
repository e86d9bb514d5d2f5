// Four-centre integrals of the conventional path: seconds, stored integrals
// per second and blocks per second of int2e_eri_store_lblock (one process)
// for benzene and caffeine in cc-pVDZ at thr 1e-12, with the estimate and
// screening time, and the peer program's SCF wall times for the same
// molecule and basis when the reference timing table lists them. Each run's
// wall and processor time is printed (the processor time is the steadier
// figure on a loaded machine); the rate is that of the faster run.
// Run: build/bench/eri_bench [geometry directory] [timing table] [basis library]
//      [one molecule name]
#include "bench_support.hpp"
#include "input/basis_input.hpp"
#include "integrals/eri/eri_drivers.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using namespace talvero::bench;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Peer rows (exact integrals, RHF and PBE, one thread) of the molecule in
// cc-pVDZ.
void print_peer(const std::string& table, const std::string& molecule) {
  std::ifstream in(table);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    std::vector<std::string> col;
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, '\t')) col.push_back(c);
    if (col.size() < 14 || col[1] != molecule || col[3] != "cc-pVDZ" || col[8] != "1") continue;
    if (col[4].rfind("exact", 0) != 0) continue;
    std::printf("  peer %-28s %-5s %-30s SCF wall %7s s, %s iterations\n", col[0].c_str(),
                col[2].c_str(), col[4].c_str(), col[9].c_str(), col[13].c_str());
    any = true;
  }
  if (!any) std::printf("  peer: no cc-pVDZ exact-integral row for %s\n", molecule.c_str());
}

void run(const std::string& name, const std::string& xyz, const std::string& library,
         const std::string& table) {
  void* mark = nullptr;
  basis_rec* basis = store_xyz_basis(name, xyz, library, &mark);
  if (!basis) return;
  const int S = basis->nshell;
  std::printf("\n%s in cc-pVDZ: %d atoms, %d shells, %d functions\n", name.c_str(), basis->natom,
              S, basis->nf);

  const double thr = 1e-12;
  auto t0 = std::chrono::steady_clock::now();
  std::vector<double> Q(static_cast<std::size_t>(S) * (S + 1) / 2);
  gint_schwarz_estimates(basis, Q.data(), thr);
  const int G = bas_block_offsets(nullptr, basis->sets, basis->natom);
  std::vector<int> groups(G + 1), owner(static_cast<std::size_t>(G) * (G + 1) / 2);
  bas_block_offsets(groups.data(), basis->sets, basis->natom);
  std::int64_t blocks[2], values[2];
  gint_screen_pairs(Q.data(), basis->shell_first, groups.data(), owner.data(), blocks, values, thr,
                    S, G, 1);
  const double qmax = *std::max_element(Q.begin(), Q.end());
  std::printf("  estimates and screening      %9.3f s  (predicted %lld blocks, %lld integrals)\n",
              seconds_since(t0), static_cast<long long>(blocks[1]),
              static_cast<long long>(values[1]));

  // A store large enough for the predicted record (the molecule and basis
  // records are no longer needed).
  const std::int64_t bytes = 8 * (blocks[0] + S + 5 + values[0]);
  rec_open("", -static_cast<int>(bytes / (1 << 20) + 64));
  // Best of two runs: the first also pays for the first touch of the
  // in-memory store's pages.
  double dt = 1e30;
  for (int rep = 0; rep < 2; ++rep) {
    std::int64_t b[2] = {blocks[0], blocks[1]}, v[2] = {values[0], values[1]};
    t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    int2e_eri_store_lblock("VNNNN", basis, owner.data(), v, b, thr, thr / (8 * qmax));
    const double t = seconds_since(t0);
    const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    std::printf("  run %d                        %9.3f s  (processor time %.3f s)\n", rep + 1, t,
                cpu);
    dt = std::min(dt, t);
    if (rep == 1) {
      blocks[1] = b[1];
      values[1] = v[1];
    }
    rec_free("VNNNN");
  }
  std::printf("  int2e_eri_store_lblock       %9.3f s  %lld blocks, %lld integrals\n", dt,
              static_cast<long long>(blocks[1]), static_cast<long long>(values[1]));
  std::printf("  rate                         %9.3e integrals/s, %.3e blocks/s\n",
              static_cast<double>(values[1]) / dt, static_cast<double>(blocks[1]) / dt);
  print_peer(table, name);
  mem(mark, 0, -1);
}

} // namespace

int main(int argc, char** argv) {
  const std::string geometries = argc > 1 ? argv[1] : "/work/shared/reference/geometries";
  const std::string table = argc > 2 ? argv[2] : "/work/shared/reference/timings.tsv";
  const std::string library = library_argument(argc, argv, 3);
  mem_stack(nullptr, std::int64_t{2048} << 20, 0);
  for (const char* name : {"benzene", "caffeine"})
    if (argc <= 4 || std::string(argv[4]) == name)
      run(name, geometries + "/" + name + ".xyz", library, table);
  return 0;
}

// QM model 1 (the DIIS SCF) on water clusters of 5 to 20 molecules with the
// synthetic parameter set of the tests: the time of the core matrix ("H"),
// of the block tensor build ("R"), of one Coulomb and one exchange build
// over it ("J", "K") and of the whole energy ("SCF"), one process.
// Run: build/bench/qm_scf_bench; `qm_scf_bench xyz W` prints the cluster
// of W waters instead (element symbol and angstrom per line), the geometry
// bench/qm_water_peer_bench.py gives the peer.
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_setup.hpp"

#include "bench_support.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace talvero;

// Waters on a cubic lattice of 5.6 bohr, turned a little each.
void water_cluster(int count, std::vector<int>& z, std::vector<double>& xyz) {
  int k = 0;
  for (int i = 0; k < count; ++i)
    for (int j = 0; j < 3 && k < count; ++j)
      for (int l = 0; l < 3 && k < count; ++l, ++k) {
        const double c[3] = {5.6 * i, 5.6 * j, 5.6 * l}, a = 0.7 * k;
        z.insert(z.end(), {8, 1, 1});
        xyz.insert(xyz.end(), {c[0], c[1], c[2], c[0] + 1.43 * std::cos(a), c[1] + 1.43 * std::sin(a), c[2] + 1.11,
                               c[0] - 1.43 * std::cos(a), c[1] - 1.43 * std::sin(a), c[2] + 1.11});
      }
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "xyz") == 0) {
    std::vector<int> z;
    std::vector<double> xyz;
    water_cluster(std::atoi(argv[2]), z, xyz);
    const double angstrom = 0.52917721067;
    for (std::size_t a = 0; a < z.size(); ++a)
      std::printf("%s %.10f %.10f %.10f\n", z[a] == 8 ? "O" : "H", angstrom * xyz[3 * a],
                  angstrom * xyz[3 * a + 1], angstrom * xyz[3 * a + 2]);
    return 0;
  }
  test::init_runtime();
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  std::printf("%6s %6s %12s %10s %10s %10s %10s %10s\n", "atoms", "basis", "tensor", "H s", "R s", "J s", "K s",
              "SCF s");
  for (int waters : {5, 10, 20}) {
    std::vector<int> z;
    std::vector<double> xyz;
    water_cluster(waters, z, xyz);
    const int n = static_cast<int>(z.size());
    bench::QmBlockLayout layout = bench::qm_block_layout(z, q);
    std::vector<int>& s = layout.offsets;
    const std::int64_t size1 = layout.size1;
    std::vector<double> tensor(static_cast<std::size_t>(size1));
    const int nb = s[static_cast<std::size_t>(n)];
    std::vector<double> P(static_cast<std::size_t>(nb) * (nb + 1) / 2, 0.01), F(P.size());
    const double th = bench::best_seconds([&] { qm_build_1e_first(F.data(), xyz.data(), z.data(), q, n, 0); }, 3);
    const double tr = bench::best_seconds([&] { qm_build_block_tensor(tensor.data(), xyz.data(), z.data(), q, n, 1); }, 3);
    const double tj = bench::best_seconds([&] { qm_fock_coulomb_blocks(F.data(), P.data(), tensor.data(), s.data(), n); }, 3);
    const double tk = bench::best_seconds([&] { qm_fock_exchange(F.data(), P.data(), tensor.data(), s.data(), n, 1.0); }, 3);
    double energy = 0;
    const double tscf = bench::best_seconds(
        [&] {
          qm_energy_args a;
          a.energy = &energy;
          a.coords = xyz.data();
          a.z = z.data();
          a.q = q;
          a.ctrl = &ctrl;
          a.natoms = n;
          a.driver_mode = 1;
          qm_energy(a);
        },
        1);
    std::printf("%6d %6d %12lld %10.4f %10.4f %10.4f %10.4f %10.4f\n", n, nb, static_cast<long long>(size1), th, tr,
                tj, tk, tscf);
  }
  return 0;
}

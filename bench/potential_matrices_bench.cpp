// Potential matrices of a synthetic alkane (C12H26, 38 atoms) in cc-pVDZ:
// seconds and contracted matrix elements per second of the nuclear
// attraction, of 1000 external point charges, of the per-centre matrices of
// the 38 nuclei (plain, cross-product and tensor forms) and of the first
// centre derivatives of each atom's potential, best of several runs.
// Run: build/bench/potential_matrices_bench [basis library file]
#include "bench_support.hpp"
#include "input/basis_input.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using namespace talvero::bench;

} // namespace

int main(int argc, char** argv) {
  const std::string library = library_argument(argc, argv, 1);
  mem_stack(nullptr, std::int64_t{2048} << 20, 0);
  rec_open("", -512);

  molecule_rec* mol = nullptr;
  basis_rec* basis = store_basis(alkane(12), library, &mol);
  basis->coords = mol->coords;
  const int N = basis->natom;
  const std::int64_t n = basis->nf, U = n * (n + 1) / 2;
  std::printf("\nC12H26 in cc-pVDZ: %d atoms, %lld functions, %lld packed elements\n", N,
              static_cast<long long>(n), static_cast<long long>(U));

  // 1000 charges on a shell 6 bohr outside the chain's bounding box.
  const int nq = 1000;
  std::vector<double> qpos(3 * nq), q(nq);
  for (int k = 0; k < nq; ++k) {
    const double t = 2.399963 * k, z = 1.0 - 2.0 * (k + 0.5) / nq, r = std::sqrt(1.0 - z * z);
    qpos[3 * k] = 13.0 + 20.0 * r * std::cos(t);
    qpos[3 * k + 1] = 8.0 * r * std::sin(t);
    qpos[3 * k + 2] = 8.0 * z;
    q[k] = (k % 2 ? -0.4 : 0.4);
  }
  std::vector<double> ones(N, 1.0);
  std::vector<double> M(9 * static_cast<std::size_t>(N) * U);
  const double threshold = 1e-10;
  const int repeats = 3;
  const auto report = [&](const char* what, double seconds, double elements) {
    std::printf("%-36s %10.4f s  %12.3e elements/s\n", what, seconds, elements / seconds);
  };
  const double u = static_cast<double>(U);
  report("nuclear attraction V",
         best_seconds([&] { int1e_nuclear_attraction(M.data(), basis, mol, threshold); }, repeats),
         u);
  report("1000 point charges",
         best_seconds(
             [&] {
               int1e_point_charge_matrix(M.data(), q.data(), qpos.data(), basis, nq, 0, threshold);
             },
             repeats),
         u);
  report("per-centre V_k (38)",
         best_seconds(
             [&] {
               int1e_potential_per_centre(M.data(), basis, mol->coords, ones.data(),
                                          mol->nuc_exponent, N, threshold);
             },
             repeats),
         N * u);
  report("per-centre cross (3 x 38)",
         best_seconds(
             [&] {
               int1e_potential_cross_per_centre(M.data(), basis, mol->coords, mol->nuc_exponent, N,
                                                threshold);
             },
             repeats),
         3 * N * u);
  report("per-centre tensor (9 x 38)",
         best_seconds(
             [&] {
               int1e_potential_tensor_per_centre(M.data(), basis, mol->coords, mol->nuc_exponent,
                                                 N, threshold);
             },
             repeats),
         9 * N * u);
  report("first centre derivatives (3 x 38)",
         best_seconds(
             [&] {
               int1e_potential_deriv_matrices(M.data(), basis, mol, 0, N, 1, threshold);
             },
             repeats),
         3 * N * u);
  mem(mol, 0, -1);
  return 0;
}

// One-electron matrices of a synthetic alkane (C12H26, 38 atoms) in
// cc-pVDZ: seconds and contracted matrix elements per second of the overlap
// and kinetic-energy builders and of the one-electron stage (S and the nine
// moment matrices), best of several runs.
// Run: build/bench/one_electron_bench [basis library file]
#include "bench_support.hpp"
#include "input/basis_input.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <chrono>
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
  mem_stack(nullptr, std::int64_t{1024} << 20, 0);
  rec_open("", -512);

  molecule_rec* mol = nullptr;
  basis_rec* basis = store_basis(alkane(12), library, &mol);
  const std::int64_t n = basis->nf, U = n * (n + 1) / 2;
  std::printf("\nC12H26 in cc-pVDZ: %d atoms, %d shells, %lld functions, %lld packed elements\n",
              basis->natom, basis->nshell, static_cast<long long>(n), static_cast<long long>(U));

  std::vector<double> M(9 * U);
  const double threshold = 1e-10;
  const int repeats = 5;
  const auto report = [&](const char* what, double seconds, double elements) {
    std::printf("%-32s %10.4f s  %12.3e elements/s\n", what, seconds, elements / seconds);
  };
  report("overlap S", best_seconds([&] { int1e_overlap(M.data(), basis, threshold); }, repeats),
         static_cast<double>(U));
  report("kinetic T", best_seconds([&] { int1e_kinetic(M.data(), basis, threshold); }, repeats),
         static_cast<double>(U));
  report("dipole X, Y, Z",
         best_seconds([&] { int1e_dipole(M.data(), basis, threshold); }, repeats),
         3.0 * static_cast<double>(U));
  report("second moments (6)",
         best_seconds([&] { int1e_second_moments(basis, M.data(), threshold); }, repeats),
         6.0 * static_cast<double>(U));
  mem(mol, 0, -1);

  // The stage with S and the moment record (the parts that need no nuclear
  // attraction yet); it prints its header line on every run.
  double enuc = 0.0, moments[9] = {};
  const double stage = best_seconds(
      [&] {
        int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, no_record, no_record, threshold, rec::Sxyz,
                         no_record, no_record, rec::nr_b, rec::nn_b, &enuc, nullptr, moments, 0);
      },
      repeats);
  std::printf("\n");
  report("stage: S + moments + Enuc", stage, 10.0 * static_cast<double>(U));
  std::printf("nuclear repulsion %.10f\n", enuc);
  return 0;
}

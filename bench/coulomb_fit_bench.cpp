// Fitted Coulomb term of a water cluster ((H2O)8, a 2 x 2 x 2 block) and of
// benzene in cc-pVDZ with the file's default fit basis: seconds of the
// projection d = (P|mn) D and of the Coulomb matrix J = (mn|P) c, one
// density set, best of several runs, on one process; then the same builds
// from stored three-centre integrals, with the time of storing them and the
// ratio to the recomputed builds of the same run.
// Run: build/bench/coulomb_fit_bench [basis library file]
#include "bench_support.hpp"
#include "input/basis_input.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_integral_store.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using namespace talvero::bench;

// Eight waters on a cube of edge 5.3 bohr (O-H 1.81 bohr, HOH 104.5
// degrees), alternately oriented.
std::vector<Atom> water_cluster() {
  std::vector<Atom> atoms;
  const double a = 5.3, r = 1.81, half = 0.5 * 104.5 * M_PI / 180.0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        const double ox = i * a, oy = j * a, oz = k * a;
        const double s = ((i + j + k) % 2) ? 1.0 : -1.0;
        atoms.push_back({8, ox, oy, oz});
        atoms.push_back({1, ox + r * std::sin(half), oy, oz + s * r * std::cos(half)});
        atoms.push_back({1, ox - r * std::sin(half), oy, oz + s * r * std::cos(half)});
      }
  return atoms;
}

void run_case(const char* name, const std::vector<Atom>& atoms, const std::string& library) {
  void* mark = mem(nullptr, 8, 1);
  store_molecule(atoms);
  inp_read_basis(library.c_str(), "basis", "Basis", "Molecule", "Nbasis", nullptr, 137.035999173,
                 nullptr, 0, 0, 0, -1);
  inp_read_basis(library.c_str(), "basis2", "Basis2", "Molecule", "Nbasis2", nullptr, 0.0, nullptr,
                 0, 1, 0, -1);
  molecule_rec* mol = mol_load(0, "Molecule");
  basis_rec* orbital = bas_load(0, "Basis", mol);
  basis_rec* fit = bas_load(0, "Basis2", mol);
  const std::int64_t n = orbital->nf, U = n * (n + 1) / 2;
  std::printf("\n%s: %d atoms, %d orbital functions, %d fit functions\n", name, orbital->natom,
              orbital->nf, fit->nf);

  // A diagonally dominant model density and unit-size fit coefficients.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> dist(-0.05, 0.05);
  std::vector<double> D(U), d(fit->nf), J(U, 0.0);
  for (std::int64_t m = 0; m < n; ++m)
    for (std::int64_t k = 0; k <= m; ++k) D[m * (m + 1) / 2 + k] = m == k ? 1.0 : dist(gen);
  std::vector<double> c(fit->nf);
  for (double& x : c) x = 20.0 * dist(gen);

  const int repeats = 3;
  const auto builds = [&](double thr, double* tp, double* tj) {
    *tp = best_seconds(
        [&] { int2e_coulomb_fit_rhs(D.data(), d.data(), orbital, fit, 1, 0.0, thr); }, repeats);
    *tj = best_seconds(
        [&] { int2e_coulomb_fit_jmat(J.data(), c.data(), orbital, fit, 1, 0.0, thr); }, repeats);
  };
  for (double thr : {1e-8, 1e-10, 1e-12}) {
    double tp = 0.0, tj = 0.0;
    builds(thr, &tp, &tj);
    std::printf("thr %7.0e  projection %8.4f s   Coulomb matrix %8.4f s   sum %8.4f s\n", thr, tp,
                tj, tp + tj);
    const auto t0 = std::chrono::steady_clock::now();
    const std::int64_t bytes = int2e_coulomb_fit_store_open(orbital, fit, thr, 0);
    const double tf =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (bytes == 0) {
      std::printf("            stored: no room\n");
      continue;
    }
    double sp = 0.0, sj = 0.0;
    builds(thr, &sp, &sj);
    int2e_coulomb_fit_store_close();
    std::printf("  stored (%5.0f MiB, %7.3f s)  %8.4f s   %8.4f s   sum %8.4f s  "
                "recomputed/stored %5.1fx, storing = %4.1f recomputed builds\n",
                bytes / 1048576.0, tf, sp, sj, sp + sj, (tp + tj) / (sp + sj), tf / (tp + tj));
  }
  const double t2 = best_seconds(
      [&] {
        std::vector<double> D2(2 * U);
        std::copy(D.begin(), D.end(), D2.begin());
        std::copy(D.begin(), D.end(), D2.begin() + U);
        std::vector<double> d2(2 * fit->nf);
        int2e_coulomb_fit_rhs(D2.data(), d2.data(), orbital, fit, 2, 0.0, 1e-10);
      },
      repeats);
  std::printf("two density sets, thr 1e-10: projection %8.4f s\n", t2);
  mem(mark, 0, -1);
  for (const char* r : {"Basis2", "Nbasis2", "Basis", "Nbasis", "Molecule"})
    if (rec_exists(r)) rec_free(r);
}

} // namespace

int main(int argc, char** argv) {
  const std::string library = library_argument(argc, argv, 1);
  mem_stack(nullptr, std::int64_t{1024} << 20, 0);
  rec_open("", -512);
  run_case("(H2O)8", water_cluster(), library);
  run_case("C6H6", benzene_ring(), library);
  return 0;
}

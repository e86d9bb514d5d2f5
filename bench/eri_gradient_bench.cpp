// Four-centre gradient pass against the four-centre energy pass in the same
// run (one process): the stored integrals of benzene (and caffeine on
// request) in cc-pVDZ at thr 1e-12 are written by the value driver, then the
// gradient driver of the same grouping reads that record as its density
// record (the values only weight the derivatives, so the integrals serve)
// and contracts the derivative integrals of every stored quartet. Printed:
// wall and processor seconds of both passes and their ratio, for the
// (atom, L) drivers (the default integral routine) and the shell-pair
// drivers (one contracted quartet per kernel call).
// Run: build/bench/eri_gradient_bench [geometry directory] [basis library]
//      [molecule names ...]
#include "bench_support.hpp"
#include "input/basis_input.hpp"
#include "integrals/eri/eri_drivers.hpp"
#include "integrals/eri/eri_gradient_drivers.hpp"
#include "integrals/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using namespace talvero::bench;

constexpr double kBohr = 0.52917721067; // angstrom

int element_number(const std::string& symbol) {
  static const char* const names[] = {"H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne"};
  for (int z = 1; z <= 10; ++z)
    if (symbol == names[z - 1]) return z;
  return 0;
}

std::vector<Atom> read_xyz(const std::string& path) {
  std::ifstream in(path);
  std::vector<Atom> atoms;
  int n = 0;
  std::string line;
  if (!(in >> n)) return atoms;
  std::getline(in, line);
  std::getline(in, line);
  for (int i = 0; i < n; ++i) {
    std::string sym;
    double x, y, z;
    in >> sym >> x >> y >> z;
    atoms.push_back({element_number(sym), x / kBohr, y / kBohr, z / kBohr});
  }
  return atoms;
}

struct Timing {
  double wall, cpu;
};

template <class F> Timing timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  f();
  const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
  return {dt.count(), static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC};
}

void run(const std::string& name, const std::string& xyz, const std::string& library) {
  const std::vector<Atom> atoms = read_xyz(xyz);
  if (atoms.empty()) {
    std::printf("%s: no geometry at %s\n", name.c_str(), xyz.c_str());
    return;
  }
  rec_open("", -64);
  void* mark = mem(nullptr, 64, 1);
  store_molecule(atoms);
  inp_read_basis(library.c_str(), "basis", "Basis", "Molecule", "Nbasis", nullptr, 137.035999173,
                 nullptr, 0, 0, 0, -1);
  molecule_rec* mol = mol_load(0, "Molecule");
  basis_rec* basis = bas_load(0, "Basis", mol);
  const int S = basis->nshell;
  std::printf("\n%s in cc-pVDZ: %d atoms, %d shells, %d functions\n", name.c_str(), basis->natom, S,
              basis->nf);
  const double thr = 1e-12;
  std::vector<double> Q(static_cast<std::size_t>(S) * (S + 1) / 2);
  gint_schwarz_estimates(basis, Q.data(), thr);
  const double qmax = *std::max_element(Q.begin(), Q.end());
  std::vector<double> grad(3 * basis->natom);

  for (const bool lblock : {true, false}) {
    std::vector<int> groups;
    if (lblock) {
      groups.resize(bas_block_offsets(nullptr, basis->sets, basis->natom) + 1);
      bas_block_offsets(groups.data(), basis->sets, basis->natom);
    } else {
      groups.assign(basis->atom_first_shell, basis->atom_first_shell + basis->natom + 1);
    }
    const int G = static_cast<int>(groups.size()) - 1;
    std::vector<int> owner(static_cast<std::size_t>(G) * (G + 1) / 2);
    std::int64_t blocks[2], values[2];
    gint_screen_pairs(Q.data(), basis->shell_first, groups.data(), owner.data(), blocks, values,
                      thr, S, G, 1);
    const std::int64_t bytes = 8 * (blocks[0] + S + 5 + values[0]);
    rec_open("", -static_cast<int>(bytes / (1 << 20) + 64));
    // The first value pass also pays for the first touch of the store's
    // pages; the second is timed.
    Timing energy{};
    for (int rep = 0; rep < 2; ++rep) {
      if (rep == 1) rec_free(rec::VNNNN);
      std::int64_t b[2] = {blocks[0], blocks[1]}, v[2] = {values[0], values[1]};
      energy = timed([&] {
        if (lblock)
          int2e_eri_store_lblock(rec::VNNNN, basis, owner.data(), v, b, thr, thr / (8 * qmax));
        else
          int2e_eri_store_shellpair(rec::VNNNN, basis, Q.data(), owner.data(), v, b, thr,
                                    thr / (8 * qmax));
      });
      blocks[1] = b[1];
      values[1] = v[1];
    }
    std::fill(grad.begin(), grad.end(), 0.0);
    const Timing gradient = timed([&] {
      if (lblock)
        int2e_grad_stored_lblock(rec::VNNNN, grad.data(), basis, thr);
      else
        int2e_grad_stored_shellpair(rec::VNNNN, grad.data(), basis, thr);
    });
    rec_free(rec::VNNNN);
    std::printf("  %s: %lld blocks, %lld integrals\n", lblock ? "(atom, L) groups" : "shell pairs ",
                static_cast<long long>(blocks[1]), static_cast<long long>(values[1]));
    std::printf("    energy pass   %9.3f s  (processor %8.3f s)  %s\n", energy.wall, energy.cpu,
                lblock ? "int2e_eri_store_lblock" : "int2e_eri_store_shellpair");
    std::printf("    gradient pass %9.3f s  (processor %8.3f s)  %s\n", gradient.wall, gradient.cpu,
                lblock ? "int2e_grad_stored_lblock" : "int2e_grad_stored_shellpair");
    std::printf("    ratio gradient / energy  %.2f (processor %.2f)\n", gradient.wall / energy.wall,
                gradient.cpu / energy.cpu);
  }
  mem(mark, 0, -1);
}

} // namespace

int main(int argc, char** argv) {
  const std::string here = __FILE__;
  const std::string root = here.substr(0, here.rfind("/bench/"));
  const std::string geometries = argc > 1 ? argv[1] : "/work/shared/reference/geometries";
  const std::string library = argc > 2 ? argv[2] : root + "/data/basis/cc-pVDZ";
  mem_stack(nullptr, std::int64_t{2048} << 20, 0);
  std::vector<std::string> names;
  for (int k = 3; k < argc; ++k) names.push_back(argv[k]);
  if (names.empty()) names.push_back("benzene");
  for (const std::string& name : names) run(name, geometries + "/" + name + ".xyz", library);
  return 0;
}

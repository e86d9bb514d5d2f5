// Shared pieces of the benchmarks: best-of-n timing, reading a record on the
// master, a synthetic alkane chain and storing a molecule record from a
// list of atoms.
#pragma once

#include "input/basis_input.hpp"
#include "input/record_names.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace talvero::bench {

// Waters on a cubic lattice of 5.6 bohr, each turned a little (the
// clusters of bench/qm_bench_support.py), appended to z and xyz (bohr).
inline void turned_water_lattice(int count, std::vector<int>& z, std::vector<double>& xyz) {
  const int side = std::max(1, static_cast<int>(std::lround(std::cbrt(static_cast<double>(count)))));
  for (int k = 0, i = 0; k < count; ++i)
    for (int j = 0; j < side && k < count; ++j)
      for (int l = 0; l < side && k < count; ++l, ++k) {
        const double c[3] = {5.6 * i, 5.6 * j, 5.6 * l}, a = 0.7 * k;
        z.insert(z.end(), {8, 1, 1});
        xyz.insert(xyz.end(), {c[0], c[1], c[2], c[0] + 1.43 * std::cos(a), c[1] + 1.43 * std::sin(a), c[2] + 1.11,
                               c[0] - 1.43 * std::cos(a), c[1] - 1.43 * std::sin(a), c[2] + 1.11});
      }
}

// Wall seconds of the fastest of `repeats` runs.
template <class F>
double best_seconds(F&& run, int repeats) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count());
  }
  return best;
}

// Wall seconds of the fastest of `repeats` collective runs, each timed from
// a common start to the end of the slowest process.
template <class F>
double collective_seconds(F&& f, int repeats) {
  return best_seconds(
      [&] {
        run_barrier();
        f();
        run_barrier();
      },
      repeats);
}

// collective_seconds as the master measured it, on every process.
template <class F>
double master_collective_seconds(F&& f, int repeats) {
  double t = collective_seconds(f, repeats);
  message(&t, 1, MSG_DOUBLE, 0, 'b');
  return t;
}

// The first n doubles of a record, read on the master (zeros elsewhere; one
// element when n is not positive).
inline std::vector<double> read_on_master(const char* name, std::int64_t n) {
  std::vector<double> v(n > 0 ? n : 1, 0.0);
  if (run_state.master) rec_read(name, 0, v.data(), 8 * n);
  return v;
}

// n values drawn uniformly from [-0.1, 0.1) by the stream of the seed.
inline std::vector<double> random_block(std::int64_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  std::vector<double> x(static_cast<std::size_t>(n));
  for (double& y : x) y = u(rng);
  return x;
}

// The combined function offsets (2 n + 1) of the QM model's atoms z under
// the parameter set q and the sizes of their block tensor: what the dense
// builds over the block tensor run on.
struct QmBlockLayout {
  std::vector<int> offsets;
  std::int64_t size1 = 0, size2 = 0;
};

inline QmBlockLayout qm_block_layout(const std::vector<int>& z, const qmdata_rec* q) {
  const int n = static_cast<int>(z.size());
  QmBlockLayout b;
  b.offsets.resize(2 * z.size() + 1);
  qm_function_layout layout;
  layout.off1 = b.offsets.data();
  qm_function_offsets(layout, z.data(), q, n);
  qm_block_tensor_sizes(&b.size1, &b.size2, b.offsets.data(), n, 2);
  return b;
}

// Index of the pair (i, j) in a packed lower triangle.
inline int packed_pair(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// A random model Hamiltonian over n orbitals, drawn by u from gen (which
// goes on from there): the one-electron integrals h (packed) and the
// two-electron integrals g (packed over packed pairs), the diagonal of h
// then lowered by 2 - 0.2 i.
struct ModelIntegrals {
  std::vector<double> h, g;
};

inline ModelIntegrals random_model_integrals(int n, std::mt19937_64& gen,
                                             std::uniform_real_distribution<double>& u) {
  const int v = n * (n + 1) / 2;
  ModelIntegrals m{std::vector<double>(v),
                   std::vector<double>(static_cast<std::size_t>(v) * (v + 1) / 2)};
  for (double& x : m.h) x = u(gen);
  for (double& x : m.g) x = u(gen);
  for (int i = 0; i < n; ++i) m.h[packed_pair(i, i)] -= 2.0 - 0.2 * i;
  return m;
}

struct Atom {
  int z;
  double x, y, zc; // bohr
};

// Zigzag chain of nc carbons (C-C 2.91 bohr, tetrahedral angle) with two
// hydrogens per carbon above and below the chain plane and one more on each
// end carbon (C-H about 2.06 bohr).
inline std::vector<Atom> alkane(int nc) {
  std::vector<Atom> atoms;
  const double dx = 2.376, dy = 1.679;
  for (int i = 0; i < nc; ++i) atoms.push_back({6, i * dx, (i % 2) * dy, 0.0});
  for (int i = 0; i < nc; ++i) {
    const double s = (i % 2) ? 1.0 : -1.0;
    atoms.push_back({1, i * dx, atoms[i].y + 0.97 * s, 1.68});
    atoms.push_back({1, i * dx, atoms[i].y + 0.97 * s, -1.68});
  }
  atoms.push_back({1, -1.94, -0.55 - 0.6, 0.0});
  atoms.push_back({1, (nc - 1) * dx + 1.94, atoms[nc - 1].y + ((nc - 1) % 2 ? 1.15 : -1.15), 0.0});
  return atoms;
}

// Planar benzene ring: C-C 2.64 bohr, C-H 2.05 bohr.
inline std::vector<Atom> benzene_ring() {
  std::vector<Atom> atoms;
  for (int k = 0; k < 6; ++k) {
    const double t = k * M_PI / 3.0;
    atoms.push_back({6, 2.64 * std::cos(t), 2.64 * std::sin(t), 0.0});
  }
  for (int k = 0; k < 6; ++k) {
    const double t = k * M_PI / 3.0;
    atoms.push_back({1, 4.69 * std::cos(t), 4.69 * std::sin(t), 0.0});
  }
  return atoms;
}

// Master: the record "Molecule" of the atoms (nuclear charges = Z).
inline void store_molecule(const std::vector<Atom>& atoms) {
  const int n = static_cast<int>(atoms.size());
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
  for (int i = 0; i < n; ++i) {
    r[i].z = atoms[i].z;
    r[i].coords[0] = atoms[i].x;
    r[i].coords[1] = atoms[i].y;
    r[i].coords[2] = atoms[i].zc;
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  molecule_rec* mol = mol_build_from_atoms(r, n, n);
  for (int i = 0; i < n; ++i) mol->charge[i] = atoms[i].z;
  mol_store("Molecule", mol);
  mem(r, 0, -1);
}

// Wall and processor seconds of one run.
struct Timing {
  double wall, cpu;
};

template <class F>
Timing timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  f();
  const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
  return {dt.count(), static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC};
}

// What the exchange walk over (atom, L) groups reads, for one packed
// symmetric density P: the shell-pair estimates Q, the groups and their
// owner table screened at thr, the block offsets of the area layout and P
// laid out in it.
struct ExchangeWalkInputs {
  std::vector<double> Q;
  std::vector<int> groups, owner;
  std::vector<std::int64_t> boff;
  std::vector<double> Darea;
};

// (P is only read: the layout copy goes both ways.)
inline ExchangeWalkInputs exchange_walk_inputs(const basis_rec* basis, double* P, double thr) {
  const int S = basis->nshell;
  const int n = basis->nf;
  ExchangeWalkInputs w;
  w.Q.resize(static_cast<std::size_t>(S) * (S + 1) / 2);
  gint_schwarz_estimates(basis, w.Q.data(), thr);
  w.groups.resize(bas_block_offsets(nullptr, basis->sets, basis->natom) + 1);
  bas_block_offsets(w.groups.data(), basis->sets, basis->natom);
  const int G = static_cast<int>(w.groups.size()) - 1;
  w.owner.resize(static_cast<std::size_t>(G) * (G + 1) / 2);
  std::int64_t blocks[2], values[2];
  gint_screen_pairs(w.Q.data(), basis->shell_first, w.groups.data(), w.owner.data(), blocks, values,
                    thr, S, G, 1);
  w.boff.resize(static_cast<std::size_t>(S) * S + 1);
  std::vector<int> len(S);
  mat_block_pair_offsets(w.boff.data(), len.data(), basis->shell_first, S);
  w.Darea.assign(static_cast<std::size_t>(n) * n, 0.0);
  mat_block_layout_copy(P, w.Darea.data(), basis->shell_first, w.boff.data(), 0, 1, 0, 1, S, 0, 1);
  return w;
}

// The source tree the benchmarks were built from.
inline std::string source_tree() { return TALVERO_SOURCE_DIR; }

// The atoms of an xyz file (hydrogen to neon; angstrom in the file, bohr
// kept); empty when the file cannot be read.
inline std::vector<Atom> read_xyz(const std::string& path) {
  constexpr double kBohr = 0.52917721067; // angstrom
  static const char* const names[] = {"H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne"};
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
    int Z = 0;
    for (int k = 1; k <= 10; ++k)
      if (sym == names[k - 1]) Z = k;
    atoms.push_back({Z, x / kBohr, y / kBohr, z / kBohr});
  }
  return atoms;
}

// The basis library of argument k, by default cc-pVDZ of the source tree.
inline std::string library_argument(int argc, char** argv, int k) {
  return argc > k ? argv[k] : source_tree() + "/data/basis/cc-pVDZ";
}

// Stores the molecule of the atoms and its basis from the library (group
// "basis") in the open store: the loaded basis, its molecule in *mol if
// asked for.
inline basis_rec* store_basis(const std::vector<Atom>& atoms, const std::string& library,
                              molecule_rec** mol = nullptr) {
  store_molecule(atoms);
  inp_read_basis(library.c_str(), "basis", rec::Basis, rec::Molecule, rec::Nbasis, nullptr,
                 137.035999173, nullptr, 0, 0, 0, -1);
  molecule_rec* m = mol_load(0, rec::Molecule);
  if (mol) *mol = m;
  return bas_load(0, rec::Basis, m);
}

// The command line [geometry directory] [basis library] [molecule names
// ...] of the benchmarks over reference geometries, on a memory stack of
// 2 GiB: run(name, xyz path, library) for each molecule named, by default
// for the names given here.
template <class F>
int run_over_geometries(int argc, char** argv, std::vector<std::string> names, F&& run) {
  const std::string geometries = argc > 1 ? argv[1] : "/work/shared/reference/geometries";
  const std::string library = library_argument(argc, argv, 2);
  mem_stack(nullptr, std::int64_t{2048} << 20, 0);
  if (argc > 3) names.assign(argv + 3, argv + argc);
  for (const std::string& name : names) run(name, geometries + "/" + name + ".xyz", library);
  return 0;
}

// A new in-memory store (64 MiB) holding the molecule of an xyz file and
// its basis from the library, on a memory-stack mark set in *mark to
// release after: the loaded basis, or nullptr after a line naming the file
// when it holds no geometry.
inline basis_rec* store_xyz_basis(const std::string& name, const std::string& xyz,
                                  const std::string& library, void** mark) {
  const std::vector<Atom> atoms = read_xyz(xyz);
  if (atoms.empty()) {
    std::printf("%s: no geometry at %s\n", name.c_str(), xyz.c_str());
    return nullptr;
  }
  rec_open("", -64);
  *mark = mem(nullptr, 64, 1);
  return store_basis(atoms, library);
}

} // namespace talvero::bench

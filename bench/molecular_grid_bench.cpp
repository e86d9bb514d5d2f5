// Molecular grid construction and point weights for water clusters of 1 to
// 8 molecules (5.5 bohr apart on a lattice) with a fit-like basis of s, p
// and d functions, default NEW radial shells (O 64, H 56), accuracy 1e-8
// (second point set 1e-5), Slater energy test with a superposition of
// atomic s densities. Prints the construction time, the points per atom of
// both point sets and the weight passes (NEW and OLD) in points per second.
// Run: build/bench/molecular_grid_bench
#include "dft/functionals/functional_names.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace talvero;

namespace {

// Shells are emitted in rising L with one primitive each, so the s exponents sit at the front;
// main counts on that when it pairs exponent[k] with the k-th s function of an atom.
shell_set_rec* even_tempered(const std::vector<int>& per_l, double smallest, double ratio) {
  std::vector<shell_input_rec> in;
  for (int L = 0; L < static_cast<int>(per_l.size()); ++L)
    for (int k = 0; k < per_l[L]; ++k) {
      shell_input_rec s{};
      s.L = L;
      s.n = 1;
      // The half step per L shifts each ladder up by the square root of the ratio. With 0.25 and
      // 2.6 the s exponents run 0.25, 0.65, 1.69 and the p exponents start near 0.403.
      s.exponent[0] = smallest * std::pow(ratio, k + 0.5 * L);
      s.coef[0][0] = 1.0;
      in.push_back(s);
    }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main() {
  mem_stack(nullptr, 256ll << 20, 0);
  // Taken before the shell sets are built, so that releasing it at the end comes after every size
  // has used them.
  void* mark = mem(nullptr, 64, 1);
  shell_set_rec* oxygen = even_tempered({10, 5, 3}, 0.25, 2.6);
  shell_set_rec* hydrogen = even_tempered({5, 2}, 0.2, 2.6);
  functional_rec f;
  xc_functional_record_init(&f);
  xc_functional_parse(&f, "LDA");
  xc_functional_resolve_cutoffs(&f, 1);

  std::printf("%6s %6s %9s %9s %10s %10s %12s %12s\n", "waters", "atoms", "pts0/atom",
              "pts1/atom", "build s", "build/pt", "W new pt/s", "W old pt/s");
  for (int nw : {1, 2, 4, 8}) {
    const int natom = 3 * nw;
    std::vector<double> coords;
    std::vector<int> index;
    for (int w = 0; w < nw; ++w) {
      // Eight waters fill a 2 x 2 x 2 cube; w = 5 lands at (5.5, 0, 5.5).
      const double o[3] = {5.5 * (w % 2), 5.5 * ((w / 2) % 2), 5.5 * (w / 4)};
      // O, H, H in bohr, with the centre of nuclear charge at the lattice point (8 x 0.2217 = 2 x
      // 0.8867) and O-H bonds of 1.81.
      const double rel[9] = {0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.0, -1.4309, -0.8867};
      for (int a = 0; a < 3; ++a) {
        for (int c = 0; c < 3; ++c) coords.push_back(o[c] + rel[3 * a + c]);
        // 0 marks O and 1 marks H; the value picks the entry of sets and later the electron count
        // and the number of radial shells.
        index.push_back(a == 0 ? 0 : 1);
      }
    }
    const shell_set_rec* const sets[2] = {oxygen, hydrogen};
    basis_rec* basis = bas_build(natom, index.data(), sets, coords.data());
    molecule_rec mol{};
    mol.natom = natom;
    mol.coords = coords.data();
    // Atomic s densities: 8 (O) and 1 (H) electrons spread over the s functions.
    std::vector<double> coef(basis->nf, 0.0);
    for (int a = 0; a < natom; ++a) {
      const shell_set_rec* s = basis->sets[a];
      const int ns = s->l_count[0];
      const double electrons = index[a] == 0 ? 8.0 : 1.0;
      for (int k = 0; k < ns; ++k) {
        const double e = s->exponent[k];
        // The integral of exp(-e r^2) is (pi/e)^1.5, so this factor gives every s function an
        // equal share of the electrons: 0.8 for each of the ten on O, 0.2 for each of the five on
        // H. The p and d coefficients stay zero.
        coef[basis->atom_first[a] + k] = electrons / ns * std::pow(e / M_PI, 1.5);
      }
    }

    int shells = 0;
    // Must agree with the nradial values set below; one water gives 64 + 56 + 56 = 176.
    for (int a = 0; a < natom; ++a) shells += index[a] == 0 ? 64 : 56;
    grid_rec* g = mol_grid_alloc(natom, shells);
    const int counts[22] = {26,   50,   110,  194,  302,  434,  590,  770,  974,  1202, 1454,
                            1730, 2030, 2354, 2702, 3074, 3470, 3890, 4334, 4802, 5294, 5810};
    g->accuracy[0] = 1e-8;
    g->accuracy[1] = 1e-5;
    g->cutoff[0] = 1e-10;
    g->cutoff[1] = 1e-7;
    g->type = -1;
    g->use43 = 1;
    g->nlebedev = 22;
    for (int k = 0; k < 22; ++k) {
      g->lebedev_points[k] = counts[k];
      // The 26-point rule has order 7 and lies off the progression; from 50 points on the order
      // rises by 6, from 11 to 131 at 5810 points.
      g->lebedev_order[k] = k == 0 ? 7 : 5 + 6 * k;
    }
    for (int a = 0; a < natom; ++a) {
      g->nradial[a] = index[a] == 0 ? 64 : 56;
      g->radial_scale[a] = 5.0;
    }
    // Comes after nradial is filled and before shell_sizes is indexed by atom.
    mol_grid_set_shell_pointers(g);
    for (int a = 0; a < natom; ++a)
      for (int j = 0; j < g->nradial[a]; ++j) {
        // Two angular sizes are interleaved per radial shell, the larger one first.
        g->shell_sizes[a][2 * j] = 1202;
        g->shell_sizes[a][2 * j + 1] = 302;
      }

    auto t0 = std::chrono::steady_clock::now();
    grid_construct(&mol, basis, g, coef.data(), nullptr, coef.data(), f, 1, 1);
    const double build = seconds_since(t0);

    // Sized only now, since the point count is read after the construction.
    std::vector<double> W(g->npoints[0]);
    double wt[2];
    // Both weight types run on the grid that was built with type -1, so the two rates refer to the
    // same points.
    for (int type : {-1, 0}) {
      g->type = type;
      t0 = std::chrono::steady_clock::now();
      grid_xc_weights(&mol, basis, g, W.data(), nullptr, coef.data(), 1);
      wt[type < 0 ? 0 : 1] = seconds_since(t0);
    }
    std::printf("%6d %6d %9.0f %9.0f %10.3f %9.2fus %12.3e %12.3e\n", nw, natom,
                static_cast<double>(g->npoints[0]) / natom,
                static_cast<double>(g->npoints[1]) / natom, build, 1e6 * build / g->npoints[0],
                g->npoints[0] / wt[0], g->npoints[0] / wt[1]);
    mem(basis, 0, -1);
  }
  mem(mark, 0, -1);
  return 0;
}

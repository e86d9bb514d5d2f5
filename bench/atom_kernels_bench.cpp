// Spherical-atom radial kernels: milliseconds per call of the one-electron
// matrices (overlap, kinetic, Gaussian-nucleus attraction, scalar-relativistic
// attraction, model-density potential), the fit metric and three-index blocks
// and the four-index Coulomb blocks, for a heavy-atom-sized generally
// contracted shell set, best of several timed batches.
// Run: build/bench/atom_kernels_bench
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atom_coulomb_kernels.hpp"
#include "scf/atom/atom_radial_matrices.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace talvero;

// Each of the five batches makes reps calls between two clock readings, so short kernels add up to
// a measurable span. The batch mean is converted to milliseconds per call and the smallest mean
// kept, since other load on the machine can only lengthen a batch. reps is a divisor and must be
// positive.
template <class F>
double best_ms(int reps, F&& call) {
  double best = 1e30;
  for (int b = 0; b < 5; ++b) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) call();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, 1e3 * dt.count() / reps);
  }
  return best;
}

// Per l: n even-tempered exponents, `general` shells contracted over all of
// them (general contraction) and the three most diffuse alone.
shell_set_rec* make_set(const std::vector<int>& nexp, int general, int four) {
  std::vector<shell_input_rec> shells;
  for (int L = 0; L < static_cast<int>(nexp.size()); ++L) {
    const int n = nexp[L];
    std::vector<double> e(n);
    // Exponents descend with k: the last one is 0.05 (L + 1) and each earlier one 2.4 times
    // larger. For L = 1 and n = 18 they run from 0.1 * 2.4^17 down to 0.1.
    for (int k = 0; k < n; ++k) e[k] = 0.05 * std::pow(2.4, n - 1 - k) * (L + 1);
    for (int g = 0; g < general; ++g) {
      shell_input_rec c{};
      c.L = L;
      for (int k = 0; k < n; ++k) {
        // c.n is the write position as well as the length. It starts at zero from the value
        // initialisation and may advance only after all four coefficient columns of this exponent
        // are written.
        c.exponent[c.n] = e[k];
        for (int m = 0; m < 4; ++m) c.coef[m][c.n] = std::sin(1.0 + k + 3.0 * g + m);
        ++c.n;
      }
      shells.push_back(c);
    }
    // Because the exponents descend, the last three indices are the most diffuse: k = 3, 4, 5 for
    // n = 6. The max keeps k from going negative when an l has fewer than three exponents.
    for (int k = std::max(0, n - 3); k < n; ++k) {
      shell_input_rec s{};
      s.L = L;
      s.n = 1;
      s.exponent[0] = e[k];
      for (int m = 0; m < 4; ++m) s.coef[m][0] = 1.0;
      shells.push_back(s);
    }
  }
  return bas_shell_set_build(shells.data(), static_cast<int>(shells.size()), four);
}

} // namespace

int main() {
  mem_stack(nullptr, std::int64_t{256} << 20, 0);
  // Each l gets 6 contracted and 3 single-exponent shells, so the builder receives 4 * 9 = 36
  // shells.
  shell_set_rec* set = make_set({24, 18, 12, 6}, 6, 1); // s p d f
  // A fit set of 30 uncontracted s functions.
  std::vector<shell_input_rec> fs(30);
  for (int k = 0; k < 30; ++k) {
    fs[k] = shell_input_rec{};
    fs[k].L = 0;
    fs[k].n = 1;
    // Doubling from 0.1, the fit exponents reach about 5.4e7 at k = 29.
    fs[k].exponent[0] = 0.1 * std::pow(2.0, k);
    fs[k].coef[0][0] = 1.0;
  }
  shell_set_rec* fit = bas_shell_set_build(fs.data(), 30, 0);

  const int nl = set->lmax + 1;
  std::printf(" shell set: %d exponents, %d shells (", set->ne, set->ns);
  for (int l = 0; l < nl; ++l) std::printf("%s%d", l ? " " : "", set->l_count[l]);
  std::printf(" per l); fit: %d s functions\n", scf_atom_fit_count(fit));

  std::vector<std::vector<double>> one(nl), three(nl), four;
  std::vector<double*> p1, p3, p4;
  const int nfit = scf_atom_fit_count(fit);
  for (int l = 0; l < nl; ++l) {
    one[l].resize(scf_atom_block_size(set, l, 0));
    // The three-index block of an l holds one whole one-electron block per fit function, hence the
    // factor nfit.
    three[l].resize(one[l].size() * nfit);
    // The kernels take arrays of block pointers. These stay valid because no inner vector is
    // resized after this point.
    p1.push_back(one[l].data());
    p3.push_back(three[l].data());
  }
  // One block per pair u <= g, in the order (0,0), (1,0), (1,1), (2,0) and so on, which makes 10
  // blocks for the four l values. p4 must keep this order.
  for (int g = 0; g < nl; ++g)
    for (int u = 0; u <= g; ++u) four.emplace_back(one[g].size() * one[u].size());
  for (auto& b : four) p4.push_back(b.data());
  // Room for a packed triangle with its diagonal: 30 fit functions need 30 * 31 / 2 = 465 values.
  std::vector<double> metric(nfit * (nfit + 1) / 2);
  const double f[3] = {40.0, 3.0, 0.4}, v[3] = {5.0, 1.0, 0.1};

  // The timing runs while the printf arguments are evaluated, so a line appears only once its
  // kernel is finished. Repetitions drop from 200 here to 3 for the four-index blocks to keep the
  // total run short.
  std::printf(" %-28s %10.4f ms\n", "scf_atom_overlap",
              best_ms(200, [&] { scf_atom_overlap(p1.data(), set); }));
  std::printf(" %-28s %10.4f ms\n", "scf_atom_kinetic",
              best_ms(200, [&] { scf_atom_kinetic(p1.data(), set); }));
  std::printf(" %-28s %10.4f ms\n", "scf_atom_nuclear (Gaussian)",
              best_ms(100, [&] { scf_atom_nuclear(p1.data(), set, 50.0, 1e8); }));
  std::printf(" %-28s %10.4f ms\n", "scf_atom_nuclear_sr (point)",
              best_ms(100, [&] { scf_atom_nuclear_sr(p1.data(), set, 50.0, 0.0); }));
  std::printf(" %-28s %10.4f ms\n", "scf_atom_density_potential",
              best_ms(100, [&] { scf_atom_density_potential(p1.data(), set, f, v, 3); }));
  std::printf(" %-28s %10.4f ms\n", "scf_atom_fit_metric",
              best_ms(200, [&] { scf_atom_fit_metric(fit, metric.data()); }));
  std::printf(" %-28s %10.4f ms\n", "scf_atom_fit_3c",
              best_ms(20, [&] { scf_atom_fit_3c(set, fit, p3.data()); }));
  std::printf(" %-28s %10.4f ms\n", "scf_atom_fit_3c_sr",
              best_ms(20, [&] { scf_atom_fit_3c_sr(p3.data(), set, fit); }));
  std::printf(" %-28s %10.4f ms\n", "scf_atom_coulomb_4c",
              best_ms(3, [&] { scf_atom_coulomb_4c(set, p4.data()); }));
  // The sets are released in the reverse order of their building.
  mem(fit, 0, -1);
  mem(set, 0, -1);
  return 0;
}

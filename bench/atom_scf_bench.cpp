// Spherical-atom SCF: milliseconds per converged atom (model Hamiltonian
// start plus iteration) on the exact and on the fitted Coulomb path, for
// neon and krypton-sized even-tempered shell sets, and per model solution
// and density fit. Best of several runs.
// Run: build/bench/atom_scf_bench
#include "dft/functionals/functional_names.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atom_core_solve.hpp"
#include "scf/atom/atom_density_fit.hpp"
#include "scf/atom/atom_scf.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace talvero;

// Every run is a single call, and the fastest is returned in milliseconds. Whatever the call
// writes through its captures stays as the last run left it, which need not be the fastest one.
template <class F>
double best_ms(int runs, F&& call) {
  double best = 1e30;
  for (int b = 0; b < runs; ++b) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, 1e3 * dt.count());
  }
  return best;
}

shell_set_rec* even_tempered(const std::vector<int>& counts, double first, double ratio) {
  std::vector<shell_input_rec> in;
  for (int L = 0; L < static_cast<int>(counts.size()); ++L)
    for (int k = 0; k < counts[L]; ++k) {
      shell_input_rec s{};
      s.L = L;
      s.n = 1;
      s.exponent[0] = first * std::pow(ratio, k);
      s.coef[0][0] = 1.0;
      in.push_back(s);
    }
  shell_set_rec* set = bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
  bas_shell_normalize(set, 0);
  return set;
}

// Both counts and occ are indexed by l. occ[l] must not be longer than counts[l], because main
// copies it into arrays with one entry per radial shell.
struct Case {
  const char* name;
  int z;
  std::vector<int> counts;
  std::vector<std::vector<double>> occ; // electrons per spin per radial shell
};

} // namespace

int main() {
  mem_stack(nullptr, std::int64_t{256} << 20, 0);
  functional_rec f;
  xc_functional_record_init(&f);
  xc_functional_parse(&f, "B");
  xc_functional_resolve_cutoffs(&f, 1);
  // Set after the record has been initialised, parsed and resolved, so that none of those steps
  // can overwrite it.
  f.x_scale = 1.0;

  // Both atoms are closed shells, and twice the sum of occ gives the nuclear charge: 2 (1 + 1 + 3)
  // = 10 for Ne and 2 (4 + 9 + 5) = 36 for Kr.
  const Case cases[] = {
      {"Ne", 10, {20, 12}, {{1, 1}, {3}}},
      {"Kr", 36, {26, 20, 12}, {{1, 1, 1, 1}, {3, 3, 3}, {5}}},
  };
  // A spherical density has no angular part, so s functions suffice for the fit. The set does not
  // depend on the atom and is built once for both.
  std::vector<shell_input_rec> fin;
  for (int k = 0; k < 36; ++k) {
    shell_input_rec s{};
    s.L = 0;
    s.n = 1;
    s.exponent[0] = 0.03 * std::pow(1.9, k);
    s.coef[0][0] = 1.0;
    fin.push_back(s);
  }
  shell_set_rec* F = bas_shell_set_build(fin.data(), 36, 0);

  std::printf("%-4s %6s %12s %12s %12s %12s\n", "atom", "shells", "core ms", "fit ms",
              "exact ms", "fitted ms");
  for (const Case& c : cases) {
    shell_set_rec* S = even_tempered(c.counts, 0.03, 2.3);
    const int nl = S->lmax + 1;
    std::vector<std::vector<double>> Q(nl), e(nl), a(nl), b(nl), occ(nl);
    std::vector<double*> Qp, ep;
    std::vector<const double*> ap, bp, op;
    for (int l = 0; l < nl; ++l) {
      const int n = S->l_count[l];
      Q[l].assign(n * n, 0.0);
      e[l].assign(n, 0.0);
      a[l].assign(n, 0.0);
      b[l].assign(n, 0.0);
      occ[l].assign(n, 0.0);
      // The test on l comes first, so c.occ[l] is not read for an l without occupied shells.
      // Entries past the listed ones stay zero.
      for (std::size_t s = 0; l < static_cast<int>(c.occ.size()) && s < c.occ[l].size(); ++s) {
        a[l][s] = b[l][s] = c.occ[l][s];
        // a and b hold the electrons of a whole shell per spin, occ those of one orbital with both
        // spins: a p entry of 3 becomes 2 * 3 / 3 = 2.
        occ[l][s] = 2.0 * c.occ[l][s] / (2 * l + 1);
      }
      Qp.push_back(Q[l].data());
      ep.push_back(e[l].data());
      ap.push_back(a[l].data());
      bp.push_back(b[l].data());
      op.push_back(occ[l].data());
    }
    std::vector<double> d(36);
    // Besides being timed, this leaves in Q the orbitals that the density fit below reads, so it
    // has to come first.
    const double core = best_ms(5, [&] {
      scf_atom_core_solve(Qp.data(), ep.data(), S, nullptr, c.z, 0, 0.0, 137.036);
    });
    const double fit = best_ms(5, [&] {
      scf_atom_density_fit(Qp.data(), op.data(), d.data(), S, F, 0);
    });
    double energy[2] = {0.0, 0.0};
    double ms[2];
    for (int fitxc = 0; fitxc < 2; ++fitxc)
      ms[fitxc] = best_ms(3, [&] {
        // The iteration is handed Q and e to work on, so each run begins again from the core
        // solution instead of the previous run's result. Its cost is part of the reported time.
        scf_atom_core_solve(Qp.data(), ep.data(), S, nullptr, c.z, 0, 0.0, 137.036);
        energy[fitxc] = scf_atom_iterate(c.z, 0, nullptr, &f, S, F, 0.0, 137.036, ap.data(),
                                         bp.data(), Qp.data(), ep.data(), d.data(), fitxc);
      });
    // Counts radial shells without the 2l + 1 factor.
    int shells = 0;
    for (int l = 0; l < nl; ++l) shells += S->l_count[l];
    std::printf("%-4s %6d %12.3f %12.3f %12.3f %12.3f   E = %.8f / %.8f\n", c.name, shells, core,
                fit, ms[0], ms[1], energy[0], energy[1]);
    // Released in every pass, before the next atom's set is built; F lives until the loop is over.
    mem(S, 0, -1);
  }
  mem(F, 0, -1);
  return 0;
}

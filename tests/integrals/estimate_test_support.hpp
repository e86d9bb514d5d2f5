// Small basis sets for the estimate tests: shell sets built from explicit
// (exponent, coefficient) lists, a molecular basis over them, and the
// matching shells of the independent integral reference.
#pragma once

#include "eri_reference.hpp"
#include "molecule/basis_record.hpp"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace talvero::test {

struct ShellSpec {
  int L;
  std::vector<std::pair<double, double>> prims; // (exponent, coefficient)
};

// One element's shell set on the memory stack (shells sorted by L there).
inline shell_set_rec* make_shell_set(const std::vector<ShellSpec>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    shell_input_rec& s = in[k];
    s = shell_input_rec{};
    s.L = shells[k].L;
    s.n = static_cast<int>(shells[k].prims.size());
    for (int p = 0; p < s.n; ++p) {
      s.exponent[p] = shells[k].prims[p].first;
      s.coef[0][p] = shells[k].prims[p].second;
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

// The reference shells of atom `atom` of a basis, in the basis's shell order.
inline std::vector<RefShell> reference_shells(const basis_rec* basis) {
  std::vector<RefShell> out;
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    for (int s = 0; s < set->ns; ++s) {
      RefShell r;
      r.L = set->shell_l[s];
      r.centre = {basis->coords[3 * a], basis->coords[3 * a + 1], basis->coords[3 * a + 2]};
      for (int e = 0; e < set->ne; ++e) {
        const double c = set->c1[static_cast<std::size_t>(e) * set->ns + s];
        if (c == 0.0) continue;
        r.exps.push_back(set->exponent[e]);
        r.coefs.push_back(c);
      }
      out.push_back(r);
    }
  }
  return out;
}

// sqrt(max |(RS|RS)|) over the spherical components, from the reference.
inline double reference_q(const RefShell& r, const RefShell& s) {
  const auto block = eri_reference(r, s, r, s);
  double m = 0.0;
  for (double v : block) m = std::max(m, std::fabs(v));
  return std::sqrt(m);
}

// A three-atom test basis: two element types with s, p and d shells, some
// contracted, one exponent shared by two shells.
struct TestBasis {
  std::vector<double> coords;
  basis_rec* basis = nullptr;
  shell_set_rec* sets[2] = {nullptr, nullptr};
  void* mark = nullptr;

  explicit TestBasis(std::vector<double> xyz, bool with_d = true) : coords(std::move(xyz)) {
    std::vector<ShellSpec> heavy = {{0, {{5.0, 0.4}, {1.2, 0.7}}},
                                    {0, {{0.35, 1.0}}},
                                    {1, {{2.1, 0.5}, {0.5, 0.8}}}};
    if (with_d) heavy.push_back({2, {{0.8, 1.0}}});
    const std::vector<ShellSpec> light = {{0, {{3.0, 0.3}, {0.6, 0.9}}}, {1, {{0.6, 1.0}}}};
    sets[0] = make_shell_set(heavy);
    mark = sets[0];
    sets[1] = make_shell_set(light);
    const int natom = static_cast<int>(coords.size() / 3);
    std::vector<int> index(natom);
    for (int a = 0; a < natom; ++a) index[a] = a == 0 ? 0 : 1;
    const shell_set_rec* const s[2] = {sets[0], sets[1]};
    basis = bas_build(natom, index.data(), s, coords.data());
  }
};

} // namespace talvero::test

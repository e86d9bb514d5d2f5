// Shared set-up of the tests of the NDDO model over Gaussian functions: the
// test elements, a molecule of them, and reference shells of its
// half-atoms for the slow references.
#pragma once

#include "gaussian_pair_reference.hpp"
#include "nddo_gauss_elements.hpp"

#include <vector>

namespace talvero::test {

struct GaussMolecule {
  NddoGaussElements el = nddo_gauss_elements();
  std::vector<const nddo_atom_type_rec*> atoms;
  std::vector<double> xyz;
  int n() const { return static_cast<int>(atoms.size()); }
};

// O, H, C, H at a general arrangement (bohr).
inline GaussMolecule gauss_molecule() {
  GaussMolecule m;
  m.atoms = {m.el.O.get(), m.el.H.get(), m.el.C.get(), m.el.H.get()};
  m.xyz = {0.1, -0.2, 0.05, 1.6, 0.9, -0.3, -1.2, 1.4, 0.7, -0.4, -1.5, 1.1};
  return m;
}

// H2 and a third hydrogen (s functions only).
inline GaussMolecule hydrogen_molecule(int n = 2) {
  GaussMolecule m;
  const double xyz[9] = {0.0, 0.0, 0.0, 0.2, -0.1, 1.4, 1.3, 0.4, 0.6};
  for (int a = 0; a < n; ++a) {
    m.atoms.push_back(m.el.H.get());
    m.xyz.insert(m.xyz.end(), xyz + 3 * a, xyz + 3 * a + 3);
  }
  return m;
}

// The shells of the half-atoms in the global order (o sets, then v sets),
// each with its first global function.
struct GaussRefFunctionShell {
  GaussRefShell shell;
  int first;
  int atom;
};
inline std::vector<GaussRefFunctionShell> reference_shells(const GaussMolecule& m, bool with_v) {
  std::vector<GaussRefFunctionShell> out;
  int first = 0;
  for (int set = 0; set <= (with_v ? 1 : 0); ++set)
    for (int a = 0; a < m.n(); ++a) {
      const nddo_atom_type_rec& e = *m.atoms[a];
      const int L = set == 0 ? e.L : e.Lv;
      for (int l = 0; l <= L; ++l) {
        GaussRefShell s;
        s.l = l;
        const double* c = set == 0 ? e.co[l] : e.cv[l];
        s.a.assign(e.alpha[l], e.alpha[l] + e.np[l]);
        s.c.assign(c, c + e.np[l]);
        s.R = {m.xyz[3 * a], m.xyz[3 * a + 1], m.xyz[3 * a + 2]};
        out.push_back({s, first, a});
        first += 2 * l + 1;
      }
    }
  return out;
}

inline std::size_t packed_index(int p, int q) {
  const std::size_t a = static_cast<std::size_t>(std::max(p, q)), b = static_cast<std::size_t>(std::min(p, q));
  return a * (a + 1) / 2 + b;
}

} // namespace talvero::test

// The full in-core model arrays of a molecule for the model-method tests:
// overlap, core Hamiltonian and all n^4 integrals of a library basis (from
// the integral stages) with the converged orbitals of an independent small
// closed-shell SCF, and their transfer to the model records.
#pragma once

#include "../small_reference.hpp"
#include "correlation/model_methods/model_reference.hpp"
#include "correlation/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvero::test::model {

using i64 = std::int64_t;
using Vec = std::vector<double>;

struct Model {
  int n = 0;
  double enuc = 0.0, escf = 0.0;
  Vec S, H, V, C; // full arrays; C orbital by orbital
};

inline Vec full_of_packed(const Vec& p, int n) {
  Vec A(std::size_t(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i * n + j] = A[j * n + i] = p[i64(i) * (i + 1) / 2 + j];
  return A;
}

// The arrays of the molecule in the basis and its converged closed-shell
// orbitals (nocc doubly occupied).
inline Model model_of(const std::vector<StageAtom>& atoms, const char* basis_set, int nocc) {
  const incore::Reference p = incore::scf_reference(atoms, basis_set, nocc, nocc, 1);
  Model m;
  const int n = m.n = p.n;
  m.enuc = p.enuc;
  m.escf = p.escf;
  const i64 np = i64(n) * (n + 1) / 2;
  Vec S(np), T(np), H(np);
  capture_stdout([&] {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    double e = 0.0;
    int1e_stv_incore(mol, basis, &e, S.data(), T.data(), H.data(), nullptr);
    mem(mol, 0, -1);
  });
  m.S = full_of_packed(S, n);
  m.H = full_of_packed(H, n);
  m.V.resize(std::size_t(n) * n * n * n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      for (int c = 0; c < n; ++c)
        for (int d = 0; d < n; ++d) {
          const i64 P = i64(std::max(a, b)) * (std::max(a, b) + 1) / 2 + std::min(a, b);
          const i64 Q = i64(std::max(c, d)) * (std::max(c, d) + 1) / 2 + std::min(c, d);
          m.V[((i64(a) * n + b) * n + c) * n + d] =
              p.eri[std::max(P, Q) * (std::max(P, Q) + 1) / 2 + std::min(P, Q)];
        }
  m.C = p.Ca;
  return m;
}

// Water in STO-3G.
inline Model water_model() { return model_of(incore::kWater, "STO-3G", 5); }

inline const mcm_model_records kRecords{rec::ci_Snn, rec::ci_Hnn, rec::ci_Vnnnn, rec::Ca, rec::ea};

// Writes S, H, V and the orbitals C to the model records (allocated on
// first use) and allocates the orbital-energy record.
inline void write_model(const Model& m, const Vec& C) {
  for (auto [name, x] : {std::pair{rec::ci_Snn, &m.S}, std::pair{rec::ci_Hnn, &m.H},
                         std::pair{rec::ci_Vnnnn, &m.V}, std::pair{rec::Ca, &C}}) {
    if (!rec_exists(name)) rec_alloc(name, 8 * i64(x->size()));
    rec_write_as(name, x->data(), i64(x->size()));
  }
  if (!rec_exists(rec::ea)) rec_alloc(rec::ea, 8 * m.n);
}

} // namespace talvero::test::model

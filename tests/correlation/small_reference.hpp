// Reference orbitals for the in-core correlation tests: the in-core
// integrals of a molecule in a library basis and a converged small SCF.
#pragma once

#include "../integrals/stage_test_support.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "scf/hf/small_scf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test::incore {

using i64 = std::int64_t;

constexpr double kBohr = 0.52917721067;

struct Reference {
  int n = 0;
  double enuc = 0.0, escf = 0.0;
  std::vector<double> H, eri, Ca, Cb;
};

// Plain Roothaan steps from converged closed-shell orbitals: the Fock
// matrix of the occupied density, diagonalised in the current orbital basis
// (canonical orbitals to rounding, beyond the DIIS threshold of the solver).
inline void polish_closed_shell(Reference& p, int nocc) {
  const int n = p.n;
  const i64 np = i64{n} * (n + 1) / 2;
  auto at = [](int x, int y) {
    return x >= y ? i64{x} * (x + 1) / 2 + y : i64{y} * (y + 1) / 2 + x;
  };
  std::vector<double> D(np), J(np), K(np), Fm(np), V(i64{n} * n), w(n), C2(i64{n} * n);
  for (int step = 0; step < 30; ++step) {
    std::fill(D.begin(), D.end(), 0.0);
    for (int c = 0; c < nocc; ++c)
      for (int x = 0; x < n; ++x)
        for (int y = 0; y <= x; ++y) D[at(x, y)] += p.Ca[i64{c} * n + x] * p.Ca[i64{c} * n + y];
    int2e_incore_jk(J.data(), K.data(), D.data(), p.eri.data(), n);
    double e = 0.0;
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y)
        e += D[at(x, y)] * (2.0 * p.H[at(x, y)] + J[at(x, y)] + K[at(x, y)]);
    p.escf = e;
    // F in the orbital basis, packed.
    for (int q = 0; q < n; ++q)
      for (int r = 0; r <= q; ++r) {
        double f = 0.0;
        for (int x = 0; x < n; ++x)
          for (int y = 0; y < n; ++y)
            f += p.Ca[i64{q} * n + x] * (p.H[at(x, y)] + J[at(x, y)] + K[at(x, y)]) *
                 p.Ca[i64{r} * n + y];
        Fm[at(q, r)] = f;
      }
    eig_sym(Fm.data(), V.data(), w.data(), n);
    std::fill(C2.begin(), C2.end(), 0.0);
    for (int k = 0; k < n; ++k)
      for (int q = 0; q < n; ++q)
        for (int x = 0; x < n; ++x) C2[i64{k} * n + x] += V[i64{k} * n + q] * p.Ca[i64{q} * n + x];
    p.Ca = C2;
  }
}

// SCF of the given atoms (bohr) in the library basis `set`, from
// core-Hamiltonian orbitals; the small SCF is restarted until its energy
// stops changing, so the orbitals are converged well below its own 1e-6.
inline Reference scf_reference(const std::vector<StageAtom>& atoms, const char* set, int Na, int Nb,
                        int closed) {
  init_runtime(64, 64);
  store_stage_inputs(atoms, set);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  Reference p;
  const int n = p.n = basis->nf;
  const i64 np = i64{n} * (n + 1) / 2;
  std::vector<double> S(np), T(np);
  p.H.resize(np);
  p.eri.resize(np * (np + 1) / 2);
  capture_stdout([&] {
    int1e_stv_incore(mol, basis, &p.enuc, S.data(), T.data(), p.H.data(), p.eri.data());
  });
  mem(mol, 0, -1);
  std::vector<double> U(i64{n} * n, 0.0), X(i64{n} * n), Hp(np), V(i64{n} * n), e(n);
  for (int k = 0; k < n; ++k) U[k * (n + 1)] = 1.0;
  orth_gram_schmidt_drop(S.data(), U.data(), n, n, 0.0);
  mat_mult_blocked(p.H.data(), U.data(), X.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(U.data(), X.data(), Hp.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
  eig_sym(Hp.data(), V.data(), e.data(), n);
  p.Ca.resize(i64{n} * n);
  mat_mult_blocked(U.data(), V.data(), p.Ca.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  p.Cb = p.Ca;
  if (!closed) // break the spin symmetry of the start a little
    for (int m = 0; m < n; ++m) std::swap(p.Cb[i64{Nb - 1} * n + m], p.Cb[i64{Nb} * n + m]);
  std::vector<double> ea(n), eb(n);
  double last = 1.0;
  for (int round = 0; round < 4; ++round) {
    capture_stdout([&] {
      scf_small_loop(S.data(), p.H.data(), p.eri.data(), p.Ca.data(),
                     closed ? nullptr : p.Cb.data(), ea.data(), closed ? nullptr : eb.data(),
                     &p.escf, n, Na, Nb, closed);
    });
    if (std::fabs(p.escf - last) < 1e-12) break;
    last = p.escf;
  }
  if (closed) polish_closed_shell(p, Na);
  p.escf += p.enuc;
  if (closed) p.Cb = p.Ca;
  return p;
}

inline const std::vector<StageAtom> kWater = {{8, 0.0, 0.0, 0.1173 / kBohr},
                                             {1, 0.0, 0.7572 / kBohr, -0.4692 / kBohr},
                                             {1, 0.0, -0.7572 / kBohr, -0.4692 / kBohr}};

} // namespace talvero::test::incore

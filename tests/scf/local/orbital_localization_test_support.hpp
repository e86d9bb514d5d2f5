// Occupied-like orbitals of a small molecule for the localisation tests:
// the lowest eigenvectors of the core Hamiltonian in the overlap metric,
// with the overlap and dipole records the localisation reads.
#pragma once

#include "../../integrals/stage_test_support.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/ecp_record.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero::test::localization {

struct Fixture {
  int nbf = 0;
  std::vector<double> S, Sxyz, C; // master: packed S, three packed dipoles, nbf x nbf
};

inline std::int64_t pk(int p, int q) {
  return p >= q ? std::int64_t{p} * (p + 1) / 2 + q : std::int64_t{q} * (q + 1) / 2 + p;
}

// Stores "<tag>Molecule", "<tag>Basis", "<tag>S", "<tag>Sxyz" (nine moment
// matrices) and "<tag>C" (all nbf orbitals, ascending core energies).
// Collective; the returned matrices are filled on the master.
inline Fixture make_fixture(const std::vector<StageAtom>& atoms, const char* set,
                            const std::string& tag) {
  const std::string mol = tag + rec::Molecule.text, bas = tag + rec::Basis.text,
                    cnt = tag + rec::Nbasis.text, ecp = tag + rec::ECP.text, S = tag + rec::S.text,
                    H = tag + rec::H.text, M = tag + rec::Sxyz.text, C = tag + rec::qm_C.text;
  store_stage_inputs(atoms, set, nullptr, mol.c_str(), bas.c_str(), cnt.c_str());
  if (run_state.master) {
    std::vector<ecp_atom_rec> e(atoms.size());
    for (ecp_atom_rec& a : e) ecp_atom_clear(&a);
    rec_write(ecp.c_str(), 0, e.data(), static_cast<std::int64_t>(e.size() * sizeof(ecp_atom_rec)));
  }
  double enuc = 0.0, moments[9] = {};
  capture_stdout([&] {
    int1e_stv_driver(record_name<molecule_rec>{mol.c_str()}, record_name<ecp_atom_rec>{ecp.c_str()},
                     record_name<basis_rec>{bas.c_str()}, record_name<double>{S.c_str()},
                     record_name<double>{H.c_str()}, no_record, 1e-15, record_name<double>{M.c_str()},
                     no_record, no_record, no_record, no_record, &enuc, nullptr, moments, 0);
  });
  Fixture f;
  if (!run_state.master) return f;
  f.nbf = value<int>(cnt.c_str());
  const int n = f.nbf;
  const std::int64_t P = std::int64_t{n} * (n + 1) / 2;
  f.S = read_doubles(S.c_str(), P);
  f.Sxyz = read_doubles(M.c_str(), 3 * P);
  std::vector<double> h = read_doubles(H.c_str(), P);
  // Symmetric orthogonalisation X = S^-1/2, then eigenvectors of X H X.
  std::vector<double> A = f.S, V(std::size_t(n) * n), w(n);
  eig_sym(A.data(), V.data(), w.data(), n);
  std::vector<double> X(std::size_t(n) * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        X[p + std::size_t(q) * n] += V[p + std::size_t(k) * n] * V[q + std::size_t(k) * n] /
                                     std::sqrt(w[k]);
  std::vector<double> HX(std::size_t(n) * n, 0.0), T(P, 0.0);
  for (int q = 0; q < n; ++q)
    for (int p = 0; p < n; ++p)
      for (int r = 0; r < n; ++r) HX[p + std::size_t(q) * n] += h[pk(p, r)] * X[r + std::size_t(q) * n];
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < n; ++r) T[pk(p, q)] += X[r + std::size_t(p) * n] * HX[r + std::size_t(q) * n];
  std::vector<double> W(std::size_t(n) * n), e(n);
  eig_sym(T.data(), W.data(), e.data(), n);
  f.C.assign(std::size_t(n) * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p)
      for (int r = 0; r < n; ++r)
        f.C[p + std::size_t(k) * n] += X[p + std::size_t(r) * n] * W[r + std::size_t(k) * n];
  write_doubles(C.c_str(), f.C);
  return f;
}

// X_k = C^T D_k C (packed n x n, three after one another) for n columns.
inline std::vector<double> orbital_dipoles(const Fixture& f, const double* C, int n) {
  const int m = f.nbf;
  const std::int64_t P = std::int64_t{m} * (m + 1) / 2, Pn = std::int64_t{n} * (n + 1) / 2;
  std::vector<double> X(3 * Pn, 0.0), y(m);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < n; ++j) {
      for (int p = 0; p < m; ++p) {
        double s = 0.0;
        for (int q = 0; q < m; ++q) s += f.Sxyz[k * P + pk(p, q)] * C[q + std::size_t(j) * m];
        y[p] = s;
      }
      for (int i = 0; i <= j; ++i) {
        double s = 0.0;
        for (int p = 0; p < m; ++p) s += C[p + std::size_t(i) * m] * y[p];
        X[k * Pn + pk(i, j)] = s;
      }
    }
  return X;
}

// Sum of the squared centroid components.
inline double boys_sum(const std::vector<double>& X, int n) {
  const std::int64_t Pn = std::int64_t{n} * (n + 1) / 2;
  double s = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < n; ++i) s += X[k * Pn + pk(i, i)] * X[k * Pn + pk(i, i)];
  return s;
}

} // namespace talvero::test::localization

// Inputs of the density-fitted Kohn-Sham loop tests: molecule, orbital and
// fit basis records from the shipped library, core-Hamiltonian starting
// orbitals, settings, and a fitted-Hartree model (no exchange-correlation
// energy; the response hook returns the exact fitted Coulomb response), so
// that the loop and its Newton step run without the integration grid.
#pragma once

#include "../integrals/stage_test_support.hpp"
#include "dft/functionals/functional_names.hpp"
#include "input/basis_input.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/ks/dft_iterations.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/fit_solver.hpp"
#include "scf/scf_data.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

namespace talvero::test::dft {

inline std::int64_t packed(int n) { return static_cast<std::int64_t>(n) * (n + 1) / 2; }

// Collective: "Molecule", "Basis" and "Basis2" (the fit set named, else the
// default fit set of the library file) for the atoms; the core-Hamiltonian
// orbitals in "Ca" and "Cb". Returns the orbital and fit function counts.
// The tests of the loop were set up with cc-pVDZ-JKFIT.
inline std::pair<int, int> prepare(const std::vector<StageAtom>& atoms, const char* set,
                                   const char* fit_set = "cc-pVDZ-JKFIT") {
  store_stage_inputs(atoms, set);
  if (run_state.master) {
    if (fit_set) {
      // Every atom names the orbital set and, after '&', the fit set.
      molecule_rec* m = mol_load(0, rec::Molecule);
      const std::string name = std::string(set) + "&" + fit_set;
      for (int i = 0; i < m->natom; ++i)
        std::snprintf(m->basis_name + static_cast<std::size_t>(i) * MOL_NAME_WIDTH,
                      MOL_NAME_WIDTH, "%s", name.c_str());
      mol_store(rec::Molecule, m);
      mem(m, 0, -1);
    }
    const std::string file = source_dir() + "/data/basis/" + set;
    capture_stdout([&] {
      inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0, nullptr,
                     0, 1, 1, -1);
    });
  }
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const int n = basis->nf, nfit = fit->nf;
  const std::int64_t P = packed(n);
  std::vector<double> S(run_state.master ? P : 1), H(run_state.master ? P : 1);
  int1e_overlap(run_state.master ? S.data() : nullptr, basis, 1e-14);
  int1e_kinetic(run_state.master ? H.data() : nullptr, basis, 1e-14);
  int1e_nuclear_attraction(run_state.master ? H.data() : nullptr, basis, mol, 1e-14);
  if (run_state.master) {
    // Loewdin orthogonalisation X = S^-1/2, then the eigenvectors of X H X.
    std::vector<double> A = S, V(n * n), w(n), X(n * n, 0.0), F(P), U(n * n), C(n * n, 0.0);
    eig_sym(A.data(), V.data(), w.data(), n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) X[i + n * j] += V[i + n * k] * V[j + n * k] / std::sqrt(w[k]);
    auto h = [&](int i, int j) { return i >= j ? H[packed(i) + j] : H[packed(j) + i]; };
    std::vector<double> HX(n * n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) HX[i + n * j] += h(i, k) * X[k + n * j];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int k = 0; k < n; ++k) s += X[k + n * i] * HX[k + n * j];
        F[packed(i) + j] = s;
      }
    eig_sym(F.data(), U.data(), w.data(), n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) C[i + n * j] += X[i + n * k] * U[k + n * j];
    rec_write(rec::Ca, 0, C.data(), 8LL * n * n);
    rec_write(rec::Cb, 0, C.data(), 8LL * n * n);
    std::vector<double> zero(nfit, 0.0);
    rec_write(rec::atomic_d, 0, zero.data(), 8LL * nfit);
  }
  mem(mol, 0, -1);
  return {n, nfit};
}

// Settings of a run: convergence 1e-9 unless given, default cut-offs.
inline scf_data_rec settings(int na, int nb, int restricted, int procedure, int maxit = 40) {
  scf_data_rec s;
  std::memset(&s, 0, sizeof s);
  s.na = na;
  s.nb = nb;
  s.restrict_ = restricted;
  s.convergence[0] = 1e-9;
  s.convergence[1] = 1e-9;
  s.xmax = 0.25;
  s.fixed_quarter = 0.25;
  s.cutij[0] = 1e-14;
  s.cutij[1] = 1e-14;
  s.vcut[0] = 0x1p-16;
  s.vcut[1] = 0x1p-16;
  s.iterations[0] = maxit;
  s.iterations[1] = 16;
  s.procedure = procedure;
  s.diagm = 2;
  s.invert = 2;
  return s;
}

// No exchange-correlation: zero energies and potentials.
inline void no_xc(const double*, const double*, double* va, double* vb, double* ex, double* ec,
                  int nfit, int) {
  if (!run_state.master) return;
  for (int k = 0; k < nfit; ++k) va[k] = vb[k] = 0.0;
  *ex = *ec = 0.0;
}

// Exact response of the fitted-Hartree model: F1_sigma = J[A^-1 (d1a + d1b)].
inline void hartree_response(const scf_dft_step_state& s, const double* D1, double* F1,
                             int nsets) {
  const int nfit = s.nfit;
  const std::int64_t P = packed(s.n);
  std::vector<double> c(run_state.master ? 2 * nfit : 1, 0.0), r(run_state.master ? 2 * nfit : 1);
  int2e_coulomb_fit_rhs(D1, run_state.master ? c.data() : nullptr, s.basis, s.fit, nsets, 0.0,
                        s.scf->cutij[1]);
  if (run_state.master) {
    if (nsets == 1) std::copy(c.begin(), c.begin() + nfit, c.begin() + nfit);
    std::vector<double> A(scf_fit_metric_size(nfit, s.scf->invert));
    rec_read(s.rec->invA, 0, A.data(), 8 * static_cast<std::int64_t>(A.size()));
    scf_fit_metric_solve(s.scf->vcut[1], A.data(), c.data(), c.data(), nfit, 2, s.scf->invert);
    for (int k = 0; k < nfit; ++k) r[k] = r[nfit + k] = c[k] + c[nfit + k];
    vec_fill(F1, P * nsets, 0.0);
  }
  int2e_coulomb_fit_jmat(F1, run_state.master ? r.data() : nullptr, s.basis, s.fit, nsets, 0.0,
                         s.scf->cutij[1]);
}

struct Run {
  int status = -1;
  double energies[7] = {};
  double dipole[3] = {};
  double gnorm = 0.0;
  int counters[2] = {0, 0};
  std::string out;
};

// Collective: one call of the loop in the fitted-Hartree model.
inline Run run_hartree(const scf_data_rec& s, double gnorm_in = 0.0,
                       double switch_accuracy = 1.0, const double* field = nullptr) {
  Run r;
  r.gnorm = gnorm_in;
  scf_dft_records names;
  names.ECP = no_record;
  functional_rec functional;
  std::memset(&functional, 0, sizeof functional);
  scf_dft_hooks hooks;
  hooks.xc = no_xc;
  hooks.response = hartree_response;
  hooks.switch_accuracy = switch_accuracy;
  const double zero[3] = {0.0, 0.0, 0.0};
  auto body = [&] {
    r.status = scf_dft_iterations(names, s, functional, r.energies, r.dipole,
                                  field ? field : zero, &r.gnorm, r.counters, 0, 0, &hooks);
  };
  if (run_state.master)
    r.out = capture_stdout(body);
  else
    body();
  return r;
}

} // namespace talvero::test::dft

namespace talvero::test::dft {

// Collective: energy of the fitted-Hartree model for the first na columns
// of Ca and nb columns of Cb (n x n, column-major, master), with the fit
// solved by dense elimination of the metric (independent of the factored
// forms): E = Tr(H D) + 1/2 c.d + E_nn (+ field term, when given).
inline double model_energy(const std::vector<double>& Ca, const std::vector<double>& Cb, int na,
                           int nb, const double* field = nullptr) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const int n = basis->nf, m = fit->nf;
  const std::int64_t P = packed(n);
  const bool master = run_state.master != 0;
  std::vector<double> D(P, 0.0), H(P, 0.0), d(m, 0.0), V(packed(m), 0.0), M(3 * P, 0.0);
  if (master)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int k = 0; k < na; ++k) s += Ca[i + n * k] * Ca[j + n * k];
        for (int k = 0; k < nb; ++k) s += Cb[i + n * k] * Cb[j + n * k];
        D[packed(i) + j] = s;
      }
  int2e_coulomb_fit_rhs(master ? D.data() : nullptr, master ? d.data() : nullptr, basis, fit, 1,
                        0.0, 1e-14);
  int2e_aux_coulomb_metric(master ? V.data() : nullptr, fit, 0, 0.0);
  int1e_kinetic(master ? H.data() : nullptr, basis, 1e-14);
  int1e_nuclear_attraction(master ? H.data() : nullptr, basis, mol, 1e-14);
  int1e_dipole(master ? M.data() : nullptr, basis, 1e-14);
  double e = 0.0;
  if (master) {
    // Gaussian elimination of V c = d in long double.
    std::vector<long double> A(static_cast<std::size_t>(m) * (m + 1));
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < m; ++j) A[i * (m + 1) + j] = i >= j ? V[packed(i) + j] : V[packed(j) + i];
      A[i * (m + 1) + m] = d[i];
    }
    for (int c = 0; c < m; ++c) {
      int p = c;
      for (int r = c + 1; r < m; ++r)
        if (std::fabs(A[r * (m + 1) + c]) > std::fabs(A[p * (m + 1) + c])) p = r;
      for (int j = 0; j <= m; ++j) std::swap(A[c * (m + 1) + j], A[p * (m + 1) + j]);
      for (int r = c + 1; r < m; ++r) {
        const long double f = A[r * (m + 1) + c] / A[c * (m + 1) + c];
        for (int j = c; j <= m; ++j) A[r * (m + 1) + j] -= f * A[c * (m + 1) + j];
      }
    }
    std::vector<long double> c(m);
    for (int i = m - 1; i >= 0; --i) {
      long double s = A[i * (m + 1) + m];
      for (int j = i + 1; j < m; ++j) s -= A[i * (m + 1) + j] * c[j];
      c[i] = s / A[i * (m + 1) + i];
    }
    long double ej = 0.0L;
    for (int k = 0; k < m; ++k) ej += c[k] * d[k];
    long double e1 = 0.0L;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const long double w = i == j ? 1.0L : 2.0L;
        long double h = H[packed(i) + j];
        if (field)
          for (int a = 0; a < 3; ++a) h -= field[a] * M[a * P + packed(i) + j];
        e1 += w * h * D[packed(i) + j];
      }
    long double enn = 0.0L;
    for (int a = 0; a < mol->natom; ++a) {
      for (int b = 0; b < a; ++b) {
        long double r2 = 0.0L;
        for (int x = 0; x < 3; ++x) {
          const long double t = mol->coords[3 * a + x] - mol->coords[3 * b + x];
          r2 += t * t;
        }
        enn += static_cast<long double>(mol->charge[a]) * mol->charge[b] / std::sqrt(r2);
      }
      if (field)
        for (int x = 0; x < 3; ++x) enn += field[x] * mol->charge[a] * mol->coords[3 * a + x];
    }
    e = static_cast<double>(e1 + 0.5L * ej + enn);
  }
  mem(mol, 0, -1);
  return e;
}

} // namespace talvero::test::dft

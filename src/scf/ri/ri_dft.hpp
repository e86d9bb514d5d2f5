// Density-fitted Kohn-Sham theory (theory word RIDFT): the electron density
// is fitted in the fit basis once per iteration; the Coulomb matrix, the
// exchange-correlation energy and its potential all come from the fitted
// density. The potential is integrated on the grid against the fit
// functions and taken back to the orbital basis through the same fitted
// three-index integrals as the Coulomb matrix. Hybrid functionals add the
// fitted exact exchange scaled by their exact-exchange fraction. The orbitals
// are improved by the quasi-Newton rotations of the Hartree-Fock loop.
//
// With the fitted tensor B_Q = sum_P W_QP (P|mn) (V^-1 = W^T W), a spin
// density D_s gives y_s = B . D_s, the fit coefficients c_s = W^T y_s and
// the Coulomb energy |y_a + y_b|^2 / 2. The grid gives E_xc[c_a, c_b] and
// v_s = dE_xc/dc_s; the Kohn-Sham matrix of spin s is
//   F_s = H + sum_Q B_Q (y_a + y_b + W v_s)_Q - ax K_s,
// the exact derivative of the energy with respect to D_s.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"
#include "scf/scf_data.hpp"

namespace talvero {

struct ri_fit_tensor;
struct ri_metric_factor_rec;
struct ri_direct_records;

// Settings of one RI-DFT SCF, the same on every process. field (3) and
// scfsave: master only.
struct ri_dft_settings {
  scf_data_rec scf{};
  functional_rec functional{};
  int grid_adapt = 0;     // nonzero: the grid is rebuilt from the first fitted density
  int direct = 0;         // nonzero: the three-centre integrals are recomputed every build
  double omega = 0.0;     // > 0: the exact exchange is that of erf(r/omega)/r (range-separated)
  int derivative = 0;     // 1: the nuclear gradient is asked for
  const double* field = nullptr;
  const char* scfsave = "";
};

// Energies of an RI-DFT SCF (every process): total (with the nuclear
// repulsion), one-electron, Coulomb, exact plus DFT exchange, correlation,
// the nonlocal C6 values; status as the Hartree-Fock loops' (1 converged).
struct ri_dft_energies {
  double total = 0.0, one = 0.0, coulomb = 0.0, exchange = 0.0, correlation = 0.0;
  double e6[2] = {0.0, 0.0};
  int status = 0;
};

// The SCF over the fitted tensor t with the factor f of the inverse metric
// (both on every process). Reads "S", "H", "Ca" ("Cb"), "Grid", "atomic_d";
// writes the orbitals, orbital energies, densities, Fock matrices, "W",
// the fit records "da", "db", "d", "fa", "fb" (potential projections plus
// the Coulomb coefficients) and "grid_W" (and "Grid" when rebuilt).
// e_nuc: the constant energy. Collective.
// exchange_tensor (range-separated functionals): the tensor of the
// exchange metric's factor, which the exchange builds use instead of t.
ri_dft_energies ri_dft_scf_solver(const ri_dft_settings& s, ri_fit_tensor& t,
                                  const ri_metric_factor_rec& f, double e_nuc,
                                  ri_fit_tensor* exchange_tensor = nullptr);

// The same SCF with the three-centre integrals recomputed in every build
// (the fit projections, the Coulomb and potential matrices and the
// exchange), over the records of d ("VMM", "Kpr", "Krr" written before;
// with the fit-basis C6 term also its metrics, "VMM" block 1 and "UMM").
// exchange (range-separated functionals): d with the exchange metric's
// factor, which the exchange builds use instead of d's.
ri_dft_energies ri_dft_scf_solver_direct(const ri_dft_settings& s, const ri_direct_records& d,
                                         const ri_metric_factor_rec& f, double e_nuc,
                                         const ri_direct_records* exchange = nullptr);

// One RI-DFT energy evaluation, end to end: one-electron integrals, the fit
// metric and the fitted tensor (direct: the metric and the atom lists), the
// SCF, <S^2> of unrestricted orbitals,
// the energy records ("Energy", "ESCF", "ET", "Ev", "EJ", "Ex", "Ec",
// "E6") and "Dipole" (nine moments), and the orbitals file; with
// derivative 1 then the nuclear gradient into "Gradient" (and "VMM",
// "Kpr", "Krr" for a hybrid). An SCF that does not converge ends the run
// without reporting its energy. Collective.
void ri_dft_driver(const ri_dft_settings& s);

// Record names of the exchange-correlation gradient step.
struct ri_xc_gradient_records {
  record_name<molecule_rec> molecule;
  record_name<basis_rec> fit_basis;
  record_name<grid_rec> grid;
  record_name<double> gradient;
  record_name<double> da;        // fitted alpha density (nfit)
  record_name<double> db;        // fitted beta density (nfit)
  record_name<double> atomic_d;  // superposed atomic reference density (nfit)
};

// Adds the exchange-correlation term of the fitted-density energy to the
// gradient record, at fixed fit coefficients. A functional with the
// variant field 0 is integrated from da and db; the "_1"/"_2" expansions
// about the reference take half of "atomic_d" as the reference of each spin
// and the deviations da - ref/2, db - ref/2 (the energy's own split).
// closed != 0: the beta density is the alpha one. Timer "Ex. - Corr.
// Gradient". Collective.
void ri_xc_gradient_fitted(const ri_xc_gradient_records& r, const functional_rec& functional,
                           int closed);

} // namespace talvero

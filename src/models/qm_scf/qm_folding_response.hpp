// Response of the second-order folding of the QM two-set models (models 2
// and 3 with a second function set) for their second derivatives.
//
// Per spin s the folding adds e_s = Tr(Fx(V_s) D_s) to the energy, with D_s
// the spin density (half the total density when closed) and the coupling
// V_s = H_ps + J_mix(dD) + kappa K_mix(dD) + sign_s kappa K_mix(m) (dD the
// total density less the reference occupations, m the spin density). Half
// its derivative with respect to V_s is the mixed density block Y_s; the
// driver's X and Xs are Y_a + Y_b and Y_a - Y_b (2 Y when closed). The
// Fock matrices receive Fx_s and the back coupling J_back(X) + kappa
// K_back(X) (mean) and kappa K_back(Xs) (spin).
//
// A first-order change of the densities and of the coupling changes Fx_s
// and Y_s through the linear forms of the denominator terms. The orbital
// Hessian takes the change caused by a density change; a perturbation
// that moves H_ps or the cross tensor at fixed density changes the
// couplings alone, and its explicit second derivative of the energy is
// 2 (dX_x . dV_y + dXs_x . dG_y) (dV the mean, dG the spin part of the
// couplings' change) plus the second derivatives of H_ps and of the cross
// tensor contracted with 2X and the cross weights.
//
// Arrays over the mixed block are n x ns, [i][a] at i ns + a; packed
// matrices are over the primary set.
#pragma once

#include "models/qm_params/qm_record.hpp"

#include <vector>

namespace talvero {

struct qm_fold_args {
  const double* core_mixed = nullptr;  // H_ps with the field term
  const double* cross = nullptr;       // cross tensor
  const double* levels = nullptr;      // n + ns mixing levels
  const int* shells = nullptr;         // zero-terminated primary shell sizes (normalised)
  const int* pattern = nullptr;        // block starts, 2 natoms + 1
  const double* h = nullptr;           // ground-state total density
  const double* m = nullptr;           // ground-state spin density (used when open)
  const double* reference = nullptr;   // D0, n values
  const double* dipole_mixed = nullptr;   // the three n x ns dipole blocks
  const double* cross_weights = nullptr;  // the cross tensor's gradient weights (nuclear terms)
  double f0 = 0.0;                     // shift of the denominators
  double kappa = 0.0;                  // exchange weight of the couplings
  int n = 0, ns = 0, natoms = 0;
  int exchange = 0, open = 0, normalised = 0;
};

// The ground-state folding of the given densities, kept for its responses.
class qm_fold_state {
public:
  explicit qm_fold_state(const qm_fold_args& a);

  // Orbital Hessian part: dF, df += the change of the folding's Fock terms
  // for the density changes dh (total) and dm (spin).
  void response_fock(double* dF, double* df, const double* dh, const double* dm) const;
  // The same for a change dV (mean) and dG (spin, may be null) of the
  // couplings at fixed density; dX and dXs receive the change of X and Xs.
  void coupling_response(double* dF, double* df, double* dX, double* dXs, const double* dV,
                         const double* dG) const;
  // F, f += the folding's Fock terms of the ground state.
  void fock(double* F, double* f) const;
  // Folding energy sum_s e_s, and X, Xs of the ground state.
  double energy() const { return energy_; }
  const std::vector<double>& X() const { return X_; }
  const std::vector<double>& Xs() const { return Xs_; }
  const qm_fold_args& args() const { return a_; }

private:
  void linear(double* dF, double* df, double* dX, double* dXs, const double* dh, const double* dm,
              const double* dV, const double* dG) const;
  void back_coupling(double* F, double* f, const double* X, const double* Xs) const;
  void mixed_coupling(double* V, double* G, const double* P, const double* S) const;

  qm_fold_args a_;
  int spins_ = 1;
  std::size_t np_ = 0, nm_ = 0;
  std::vector<double> D_[2], V_[2], T_[2], Z_[2], Fx_[2], X_, Xs_, dD_;
  double energy_ = 0.0;
};

// Fixed-density part of the folding's second derivatives for the
// perturbations 3N nuclear coordinates then the three field components
// (nuclear != 0), or the field components alone: Fx and Gx (the mean and
// spin derivative Fock matrices, packed over the primary set at stride
// np = n(n+1)/2; Gx may be null when closed) and the packed explicit
// second derivatives E receive their folding terms.
struct qm_fold_second_args {
  const qm_fold_state* fold = nullptr;
  const double* pos = nullptr;
  const int* z = nullptr;
  const qmdata_rec* q = nullptr;
  double* Fx = nullptr;
  double* Gx = nullptr;
  double* E = nullptr;
  int nuclear = 1;
};
void qm_fold_second_derivs(const qm_fold_second_args& a);

} // namespace talvero

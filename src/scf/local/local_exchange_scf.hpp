// Local-exchange RI Hartree-Fock: the quasi-Newton rotation loop of the
// conventional solver (hf_loops.hpp) with Coulomb and exchange matrices from
// the pair fit (local_exchange_blocks.hpp):
//   d = C.D, J = C^T (V d), K_mn = sum_i sum_PQ C^P_mi V_PQ C^Q_ni,
// C^P_mi the pair-fit coefficients half-transformed with the occupied
// orbitals of each spin.
#pragma once

#include "scf/hf/hf_loops.hpp"
#include "runtime/record_name.hpp"
#include "scf/record_names.hpp"

namespace talvero {

// Records of the pair fit and the work records of the Fock build. metric:
// the fit metric record, V in its third packed M x M block.
struct lri_le_records {
  record_name<int> layout = rec::ICmnn;
  record_name<double> values = rec::Cmnn;
  record_name<double> metric = rec::VMM;
  record_name<double> D = rec::leD;   // total density of the Fock build (master)
  record_name<double> dm = rec::dm;
  record_name<double> vm = rec::vm;
  record_name<double> Qa = rec::Qmna;
  record_name<double> Qb = rec::Qmnb;
  // Robust form when named: the stored three-index records (layout, values),
  // the first-index transforms of each spin and the Coulomb correction.
  record_name<mixed_layout> layout3{};
  record_name<double> values3{};
  record_name<double> Ra = rec::Rmna;
  record_name<double> Rb = rec::Rmnb;
  record_name<double> Fnn = rec::Fnn;
  // Gradient preparation: the metric term and the occupied-pair slices.
  record_name<double> PMM = rec::PMM;
  record_name<double> Qaa = rec::Qmaa;
  record_name<double> Qbb = rec::Qmbb;
  record_name<double> Raa = rec::Rmaa;
  record_name<double> Rbb = rec::Rmbb;
  record_name<double> Paa = rec::Pmaa;
  record_name<double> Pbb = rec::Pmbb;
  record_name<double> Daa = rec::Dmaa;
  record_name<double> Dbb = rec::Dmbb;
  int M = 0; // fit functions
};

// Collective Coulomb matrix of the Fock build below into FJ, with the work
// records D, dm, vm (and Fnn when robust) created and freed within the call.
void lri_le_coulomb(const lri_le_records& le, const char* FJ, const char* Da, const char* Db,
                    int n, int closed);

// Collective Fock build: FJ = J[D] with D = 2 Da (closed) or Da + Db, Fa =
// -K[the Na occupied columns of Ca], Fb = -K[the Nb occupied columns of Cb
// (Ca when restricted)] for open shells. Robust form (layout3 named), with
// gamma_P = (P|mn) D_mn: J = (mn|P) d_P + C^T (gamma - V d) and the robust
// exchange of lri_exchange_robust. Timers "Coulomb Matrix",
// "Transformation (m|nn) -> (m|no)" and "Exchange Matrix". The work records
// (D, dm, vm, Qa, Qb) are created and freed within the call.
void lri_le_fock(const lri_le_records& le, record_name<double> FJ, record_name<double> Fa, record_name<double> Fb,
                 record_name<double> Da, record_name<double> Db, record_name<double> Ca, record_name<double> Cb, int n, int Na,
                 int Nb, int closed);

// Collective, after the SCF: turns the value records into the derivatives
// of the SCF energy with respect to them, for the gradient step. With d =
// C.D of the final density: the pair-fit values become (V d)_P D_mn (plain)
// or (gamma - V d)_P D_mn (robust), the stored three-index values (robust)
// d_P D_mn, each plus the exchange part of every spin, and the master
// writes PMM, the derivative with respect to the metric: +1/2 d d^T (plain)
// or -1/2 d d^T (robust) plus the exchange part. Closed shell: one spin of
// weight 2; otherwise the alpha (Na columns of Ca) and beta (Nb columns of
// Cb, Ca when restricted) spins of weight 1, as in the Fock build. The
// fit coefficients and integrals are gone afterwards.
void lri_le_gradient_densities(const lri_le_records& le, const char* Da, const char* Db,
                               record_name<double> Ca, record_name<double> Cb, int n, int Na, int Nb,
                               int closed);

// The local-exchange RI-HF SCF: scf_hf_loop with lri_le_fock. Collective.
scf_hf_result lri_le_hf_scf(const scf_hf_records& rec, const scf_hf_settings& set,
                            const lri_le_records& le);

} // namespace talvero

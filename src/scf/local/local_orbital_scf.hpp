// Robust local-fit Hartree-Fock over Boys-localised occupied orbitals. The
// Coulomb matrix is the robust local-fit one of lri_le_fock; the exchange
// is built orbital by orbital in local domains: the pair-fit coefficients
// and the stored three-index integrals are transformed with the localised
// orbitals L (local_three_index.hpp), screened per atom (AO and fit
// segments) with the threshold, and for every localised orbital a
//   K_ab ~ 2 C_ab.(P|ab) - C_ab^T V C_ab
// is evaluated over a's domain only. The contractions give Y = -K L and the
// exchange matrix is rebuilt from it (scf_exchange_from_occ_block). With
// every domain the whole molecule (threshold 0, all pairs listed) the
// exchange equals the canonical robust one. Closed shells only.
#pragma once

#include "scf/hf/hf_loops.hpp"
#include "scf/local/local_exchange_scf.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

// Record names of the driver: the robust local fit (layout3/values3 must
// be named), the dipole-type AO matrices of the localisation, and the work
// records of the two transformation chains (layout, values).
struct lri_le2_local_records {
  lri_le_records fit;
  record_name<double> Sxyz = rec::Sxyz;
  record_name<double> loc_Ca = rec::loc_Ca;
  record_name<double> Fna = rec::Fna;
  record_name<int> IQman = rec::IQman;
  record_name<double> Qman = rec::Qman;
  record_name<int> IQmna = rec::IQmna;
  record_name<double> Qmna = rec::Qmna;
  record_name<int> IQMNa = rec::IQMNa;
  record_name<double> QMNa = rec::QMNa;
  record_name<int> IQmaa = rec::IQmaa;
  record_name<double> Qmaa = rec::Qmaa;
  record_name<int> IRman = rec::IRman;
  record_name<double> Rman = rec::Rman;
  record_name<int> IRmna = rec::IRmna;
  record_name<double> Rmna = rec::Rmna;
  record_name<int> IRMNa = rec::IRMNa;
  record_name<double> RMNa = rec::RMNa;
  record_name<int> IRmaa = rec::IRmaa;
  record_name<double> Rmaa = rec::Rmaa;
  record_name<double> Pmaa = rec::Pmaa;
  record_name<double> Vmaa = rec::Vmaa;
  // Coefficient screening threshold of the transformations.
  double threshold = 0.0;
};

// Collective. From the integral target values R (layout IR, its own fit
// segmentation) and the pair-fit target values Q (layout IQ, atoms as fit
// segments), both over the same owned orbitals: for each owned orbital a,
// with R' = R carried into Q's shape and V_a the metric over a's fit list,
// W = R' - V_a Q, Koo(b, a) = (R' + W)_b . Q_b; "Vmaa" (Q's layout) takes
// -W and "Pmaa" (R's layout) takes -Q carried into R's shape. Koo is summed
// onto the master, which prints "EK=", "Koo:" and the matrix and stores
// EK = -sum Koo through e_exchange (when not null). metric: V in its third
// packed block.
void lri_pair_exchange_robust(record_name<double> Rmaa, record_name<double> Pmaa, record_name<int> IRmaa,
                              record_name<double> Qmaa, record_name<double> Vmaa, record_name<int> IQmaa,
                              record_name<double> metric, double* e_exchange);

// The SCF: the quasi-Newton loop of the conventional solver (hf_loops.hpp)
// with the Fock build above; rec.Ca rotated to canonical orbitals. A
// reference that is not a closed shell stops the run with a message.
// Collective.
scf_hf_result lri_le2_local_orbital_scf(const scf_hf_records& rec, const scf_hf_settings& set,
                                        const lri_le2_local_records& le);

} // namespace talvero

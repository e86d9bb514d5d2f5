// Closed-shell MP2 energies over the pair-local fit of the local-exchange
// reference: the pair kernels over (P|a i) slices, robust (integral and
// coefficient parts) or fitted, and the energy steps of the two drivers.
//
// Slice records (`lri_mo3_slices_rec`): slice i (i = 0 .. count-1, a dense
// nfit x ncol matrix, fit index fastest) on process i mod nprocs at slice
// position i div nprocs. The metric M is the third packed block of the
// fit-metric record.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Collective. (ia|jb) = S_i^T A_j + A_i^T S_j, A_i = R_i - M S_i / 2, over
// the slices of the correlated orbitals ncore .. ncore+nact-1 (nva columns
// each). Writes the amplitude contractions P_j = 4 sum_i S_i Tt_ij and
// Q_j = 4 sum_i A_i Tt_ij - M P_j / 2 (Tt = (2K - K^T) / D), the occupied
// and virtual diagonal of the unrelaxed density at entries ncore and
// ncore+nact of the density-diagonal record, and -1/2 sum_i P_i S_i^T over
// the two-index record; *E2 (master) = sum_ij sum_ab K (2K - K^T) / D.
// The scratch record A is freed before return.
void lri_mp2_pair_kernel_robust(record_name<double> R, record_name<double> S, record_name<double> P, record_name<double> Q,
                                record_name<double> A, record_name<double> metric, record_name<double> PMM,
                                record_name<double> energies, record_name<double> pa, double* E2, int ncore,
                                int nact, int nva, int nfit);

// Collective. The fitted form: (ia|jb) = S_i^T M S_j; Q_j = M (4 sum_i S_i
// Tt_ij) and +1/2 sum_i Q_i S_i^T (before the metric) over the two-index
// record.
void lri_mp2_pair_kernel_fitted(record_name<double> S, record_name<double> Q, record_name<double> A, record_name<double> metric,
                                record_name<double> PMM, record_name<double> energies, record_name<double> pa,
                                double* E2, int ncore, int nact, int nva, int nfit);

// Collective: dst_i := c dst_i + b M src_i for the count slices of nfit x
// ncol (dst created, or reused with that size; with c = 0 not read).
void lri_slices_metric_axpby(const char* dst, const char* src, const char* metric, int nfit,
                             int ncol, int count, double b, double c);

struct lri_le_mp2_args {
  record_name<int> layout{};  // pair-fit layout ("ICmnn")
  record_name<double> values{};  // pair-fit coefficients ("Cmnn")
  record_name<mixed_layout> layout3{}; // robust form: stored integrals ("IMNN"/"VMNN"), else null
  record_name<double> values3{};
  record_name<double> metric{};  // "VMM" (metric in its third block)
  record_name<double> PMM{};
  record_name<double> Ca{};
  record_name<double> ea{};
  record_name<double> pa{};      // density diagonal (nbf doubles)
  int ncore = 0, na = 0, nbf = 0, nfit = 0;
  // Keeps the two-index and density-diagonal records (master) and the
  // three-index records ("Smna", "Smva", "Qmva" and, robust form, "Rmna",
  // "Rmva", "Pmva") for the relaxed-density step, which frees them.
  bool keep = false;
};

// Collective. The energy steps of the local-fit MP2 drivers: the occupied
// half transformation of the pair-fit coefficients (and, robust form, of
// the stored integrals), the occupied-virtual slices and the pair kernel.
// Prints " MP2:" and the timer lines; returns E2 (master).
double lri_le_mp2_energy(const lri_le_mp2_args& a);

} // namespace talvero

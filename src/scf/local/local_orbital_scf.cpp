// Robust local-fit Hartree-Fock over localised orbitals: the pair exchange
// in the orbital domains and the Fock build of the rotation loop.
#include "scf/local/local_orbital_scf.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/local_block_kernels.hpp"
#include "scf/local/local_three_index.hpp"
#include "scf/local/orbital_localization.hpp"
#include "scf/steps/scf_step_algebra.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// One pass of the two chains over the localised orbitals, then the pair
// exchange and Y = -K L in le.Fna (master). The chain records are freed,
// newest first, before the call returns: their sizes follow the orbitals
// and are new on every pass.
void local_exchange_block(const lri_le2_local_records& le, int Na, double* e_exchange) {
  // Each chain turns one index at a time. The first half transformation works on the rows a
  // process holds, two sorts regroup its result by orbital and then move whole orbitals to one
  // owner, and the second half transformation runs there without communication.
  const lri_le_records& f = le.fit;
  const double thr = le.threshold;
  lri_transform_pair_fit_cno(le.Qman, le.IQman, f.values, f.layout, le.loc_Ca, 0, thr, Na);
  // This sort stays within the process and only changes the storage order from row-major to
  // orbital-major. The next one needs contiguous orbital blocks to send.
  lri_sort_rmon(le.Qmna, le.IQmna, le.Qman, le.IQman);
  lri_sort_rmno(le.QMNa, le.IQMNa, le.Qmna, le.IQmna);
  lri_transform_rmno_cnv(le.Qmaa, le.IQmaa, le.QMNa, le.IQMNa, le.loc_Ca, 0, thr, Na);
  // The integral chain repeats the steps of the pair-fit chain with the same orbitals and
  // threshold, but starts from the stored three-index integrals and keeps their own fit
  // segmentation.
  lri_transform_rmnn_cno(le.Rman, le.IRman, f.values3, f.layout3, le.loc_Ca, 0, thr, Na);
  lri_sort_rmon(le.Rmna, le.IRmna, le.Rman, le.IRman);
  // The integral blocks go to the owners of the pair-fit blocks, so that
  // the pair exchange finds both blocks of an orbital on one process.
  lri_sort_rmno(le.RMNa, le.IRMNa, le.Rmna, le.IRmna, le.IQMNa);
  lri_transform_rmno_cnv(le.Rmaa, le.IRmaa, le.RMNa, le.IRMNa, le.loc_Ca, 0, thr, Na);
  lri_pair_exchange_robust(le.Rmaa, le.Pmaa, le.IRmaa, le.Qmaa, le.Vmaa, le.IQmaa, f.metric,
                           e_exchange);
  // The order of the two calls matters: the first has add = 0 and replaces whatever Fna held, the
  // second has add = 1 and puts its term on top. Together they give Y = -(R^T Q + Q^T W), summed
  // over the fit functions of each orbital's domain, with the minus signs already inside Pmaa and
  // Vmaa.
  lri_contract_rmno_ynv(le.Pmaa, le.IRmaa, le.RMNa, le.IRMNa, le.Fna, 0, 0);
  lri_contract_rmno_ynv(le.Vmaa, le.IQmaa, le.QMNa, le.IQMNa, le.Fna, 0, 1);
  for (const char* r : std::initializer_list<const char*>{le.Vmaa, le.Pmaa, le.Rmaa, le.IRmaa, le.RMNa, le.IRMNa, le.Rmna,
                        le.IRmna, le.Rman, le.IRman, le.Qmaa, le.IQmaa, le.QMNa, le.IQMNa,
                        le.Qmna, le.IQmna, le.Qman, le.IQman})
    rec_free(r);
}

} // namespace

// Works on one owned orbital at a time with no communication inside the loop. Only the metric
// broadcast before it and the Koo reduction after it involve the other processes.
void lri_pair_exchange_robust(record_name<double> Rmaa, record_name<double> Pmaa, record_name<int> IRmaa,
                              record_name<double> Qmaa, record_name<double> Vmaa, record_name<int> IQmaa,
                              record_name<double> metric, double* e_exchange) {
  const lri_target_layout TR = lri_read_target_layout(IRmaa);
  const lri_target_layout TQ = lri_read_target_layout(IQmaa);
  // The loop uses one index q for both layouts, so the owned lists have to agree entry by entry.
  // The fit segmentations may differ, but both must cover the same number of fit functions because
  // they index the same metric.
  if (TR.owned != TQ.owned || TR.nt != TQ.nt || TR.offB.back() != TQ.offB.back()) {
    std::printf("\n pair exchange: the integral and pair-fit blocks do not belong together\n");
    run_abort();
  }
  const int No = TQ.nt, M = TQ.offB.back();
  const i64 MM = i64{M} * (M + 1) / 2;
  std::vector<double> V(static_cast<std::size_t>(std::max<i64>(MM, 1)));
  // The metric record holds packed triangles of MM doubles one after another, and two of them are
  // skipped. With M = 3, MM is 6 and the read starts at byte 96 for 48 bytes.
  if (run_state.master && MM > 0) rec_read(metric, 2 * 8 * MM, V.data(), 8 * MM);
  message_long(V.data(), MM, MSG_DOUBLE, 0, 'b');
  // Koo is stored with b fastest. Column a is filled only by the owner of a, so the later sum over
  // processes assembles the matrix without counting anything twice.
  std::vector<double> Koo(static_cast<std::size_t>(i64{No} * No), 0.0);
  rec_alloc(Pmaa, 8 * TR.blockOff.back());
  rec_alloc(Vmaa, 8 * TQ.blockOff.back());

  std::vector<double> Q, R, Rq, Va, W, Qr;
  for (int q = 0; q < TQ.nOwned; ++q) {
    const int a = TQ.owned[q];
    const int* bQ = TQ.listB.data() + i64{q} * TQ.nB;
    const int* bR = TR.listB.data() + i64{q} * TR.nB;
    const int* tQ = TQ.listT.data() + i64{q} * TQ.nt;
    const int* tR = TR.listT.data() + i64{q} * TR.nt;
    const int mQ = lri_listed_functions(TQ.offB.data(), bQ, TQ.tB[q]);
    const int mR = lri_listed_functions(TR.offB.data(), bR, TR.tB[q]);
    const int nQ = TQ.tT[q], nR = TR.tT[q];
    Q.resize(static_cast<std::size_t>(i64{mQ} * nQ));
    R.resize(static_cast<std::size_t>(i64{mR} * nR));
    if (!Q.empty()) rec_read(Qmaa, 8 * TQ.blockOff[q], Q.data(), 8 * i64(Q.size()));
    if (!R.empty()) rec_read(Rmaa, 8 * TR.blockOff[q], R.data(), 8 * i64(R.size()));
    // R' in Q's shape, W = R' - V_a Q, Koo(b, a) = (R' + W)_b . Q_b.
    Rq.assign(Q.size(), 0.0);
    lri_copy_matched_rows(Rq.data(), R.data(), TQ.offB.data(), TR.offB.data(), bQ, bR, tQ, tR,
                          TQ.tB[q], TR.tB[q], nQ, nR, mQ, mR);
    // W starts as a copy of R' because the product below is accumulated onto it with factor -1,
    // while the untouched Rq is still needed for Koo.
    W = Rq;
    if (!Q.empty()) {
      Va.resize(static_cast<std::size_t>(i64{mQ} * (mQ + 1) / 2));
      lri_packed_submatrix_by_shells(V.data(), Va.data(), TQ.offB.data(), bQ, TQ.tB[q]);
      mat_mult_blocked(Va.data(), Q.data(), W.data(), mQ, mQ, nQ, -1.0, 1.0, 0, 1, 1);
    }
    for (int t = 0; t < nQ; ++t) {
      double s = 0.0;
      for (int m = 0; m < mQ; ++m) {
        const i64 k = m + i64{mQ} * t;
        s += (Rq[k] + W[k]) * Q[k];
      }
      // t counts positions in the orbital's target list and tQ[t] gives the orbital itself. Pairs
      // that are not listed keep the zero from the allocation.
      Koo[tQ[t] + i64{No} * a] += s;
    }
    // Q in R's shape; the potentials with their signs.
    Qr.assign(R.size(), 0.0);
    lri_copy_matched_rows(Qr.data(), Q.data(), TR.offB.data(), TQ.offB.data(), bR, bQ, tR, tQ,
                          TR.tB[q], TQ.tB[q], nR, nQ, mR, mQ);
    // The signs are turned only now, since the Koo sum above needs W with its positive sign.
    for (double& x : W) x = -x;
    for (double& x : Qr) x = -x;
    if (!W.empty()) rec_write(Vmaa, 8 * TQ.blockOff[q], W.data(), 8 * i64(W.size()));
    if (!Qr.empty()) rec_write(Pmaa, 8 * TR.blockOff[q], Qr.data(), 8 * i64(Qr.size()));
  }
  message_long(Koo.data(), i64(Koo.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    double ek = 0.0;
    for (double x : Koo) ek -= x;
    // Only the master holds the reduced Koo, so the caller's variable is left unchanged on the
    // other processes.
    if (e_exchange) *e_exchange = ek;
    std::printf("EK=%22.15e\n", ek);
    std::printf("Koo:\n");
    out_print_matrix(Koo.data(), No, No, 0);
    std::fflush(stdout);
  }
}

scf_hf_result lri_le2_local_orbital_scf(const scf_hf_records& rec, const scf_hf_settings& set,
                                        const lri_le2_local_records& le) {
  const int n = set.n, Na = set.Na;
  if (!set.restricted || set.Na != set.Nb || le.fit.layout3 == nullptr) {
    if (run_state.master)
      std::printf(le.fit.layout3 == nullptr
                      ? "\n local-exchange Hartree-Fock over localised orbitals: the stored"
                        " three-index integrals are missing\n"
                      : "\n local-exchange Hartree-Fock over localised orbitals: closed shells"
                        " only (restricted, Na = Nb)\n");
    run_stop_all();
  }
  if (run_state.master) {
    // Both work records exist on the master only and live for the whole SCF, so every pass of the
    // build hook overwrites the same storage.
    rec_alloc(le.loc_Ca, 8 * i64{n} * Na);
    rec_alloc(le.Fna, 8 * i64{n} * Na);
  }
  scf_hf_fock_hook hook;
  hook.title = "\n Hartree-Fock Equations (robust local fit, localised orbitals):\n";
  hook.max_step = 0.25;
  // The hook captures by reference, which holds because the loop runs and returns inside this
  // function. Localisation has to come first, as the exchange chains read loc_Ca, and Fa comes
  // last because it is rebuilt from the Fna they leave.
  hook.build = [&](const char* Ca, const char*, int) {
    lri_localize_orbitals_boys(le.loc_Ca, nullptr, Ca, le.Sxyz, 0, Na, n);
    // The alpha density is passed for both spins, which the closed-shell check above makes valid.
    lri_le_coulomb(le.fit, rec.FJ, rec.Da, rec.Da, n, 1);
    local_exchange_block(le, Na, nullptr);
    scf_exchange_from_occ_block(rec.Fa, rec.S, le.Fna, le.loc_Ca, n, Na);
  };
  hook.finish = [] { return 0.0; };
  const scf_hf_result r = scf_hf_loop_hooked(rec, set, hook);
  if (run_state.master) {
    rec_free(le.Fna);
    rec_free(le.loc_Ca);
  }
  return r;
}

} // namespace talvero

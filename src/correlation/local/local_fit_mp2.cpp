// Local-fit MP2 pair kernels over occupied-virtual slices and the energy
// steps of the local-fit MP2 drivers.
#include "correlation/local/local_fit_mp2.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local/local_exchange_blocks.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Computes the MP2 energy and the density-like intermediates of a local fit from slices, one nfit
// x nva matrix per occupied orbital, dealt out round-robin to the processes. The energy step
// transforms the coefficients, and the stored integrals in the robust form, into slices and passes
// them to the pair kernel. The kernel applies the metric to its slices, broadcasts each slice j,
// pairs it with the local slices i and sums the results onto the owner of j. A final pass forms
// the two-index term and completes the Q slices.
i64 tri(i64 n) { return n * (n + 1) / 2; }

// Number of indices below count that this process owns. With 4 processes and count = 10, ranks 0
// and 1 hold 3 ((3 + 10) / 4 and (2 + 10) / 4) and ranks 2 and 3 hold 2.
int held_fit_mp2(int count) { return (run_state.nproc - 1 - run_state.rank + count) / run_state.nproc; }
bool mine(int i) { return i % run_state.nproc == run_state.rank; }
// Own slices lie without gaps in the local record: with 4 processes, slice 9 is the third one on
// rank 1, at byte 8 * 2 * size. The result is meaningful only where mine(i) holds.
i64 slot_fit_mp2(int i, i64 size) { return 8 * (i / run_state.nproc) * size; }

// The master reads n doubles at element offset first; all receive them.
std::vector<double> read_shared_fit_mp2(const char* name, i64 n, i64 first = 0) {
  std::vector<double> v(static_cast<std::size_t>(n));
  if (run_state.master && n > 0) rec_read(name, 8 * first, v.data(), 8 * n);
  for (i64 s = 0; s < n; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, n - s)), MSG_DOUBLE, 0,
            'b');
  return v;
}

void sum_onto(std::vector<double>& v, int root) {
  const i64 n = static_cast<i64>(v.size());
  for (i64 s = 0; s < n; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, n - s)), MSG_DOUBLE, root,
            '+');
}

void bcast_from(std::vector<double>& v, int root) {
  const i64 n = static_cast<i64>(v.size());
  for (i64 s = 0; s < n; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, n - s)), MSG_DOUBLE, root,
            'b');
}

// Shared core of both kernels; robust selects the two-part integrals.
void pair_kernel(bool robust, record_name<double> R, record_name<double> S, record_name<double> P, record_name<double> Q,
                 record_name<double> A, record_name<double> metric, record_name<double> PMM, record_name<double> energies,
                 record_name<double> pa, double* E2, int ncore, int nact, int nva, int nfit) {
  const int na = ncore + nact, nproc = run_state.nproc;
  const i64 size = i64(nfit) * nva, room = 8 * std::max<i64>(1, size * held_fit_mp2(na));
  // The two-index record before the slices, so that the scratch slices are
  // the newest record when they go.
  if (run_state.master && !rec_exists(PMM)) rec_alloc(PMM, 8 * tri(nfit));
  if (robust) rec_alloc(P, room);
  rec_alloc(Q, room);
  rec_alloc(A, room);
  const std::vector<double> e = read_shared_fit_mp2(energies, na + nva);
  const std::vector<double> M = read_shared_fit_mp2(metric, tri(nfit), 2 * tri(nfit));
  std::vector<double> po(nact, 0.0), pv(nva, 0.0);
  std::vector<double> Si(size), Ai(size), Sj(size), Aj(size), GP(size), GQ(size), K(i64(nva) * nva),
      U(i64(nva) * nva), zero(size, 0.0);

  // A_i = R_i - M S_i / 2 (robust) or M S_i (fitted); core slices zeroed.
  for (int i = 0; i < na; ++i) {
    if (!mine(i)) continue;
    // P and Q have slots for the core orbitals, which the pair loop does not fill, so they are
    // zeroed here. The core slots of A are not read later and stay unwritten.
    if (i < ncore) {
      if (robust) rec_write(P, slot_fit_mp2(i, size), zero.data(), 8 * size);
      rec_write(Q, slot_fit_mp2(i, size), zero.data(), 8 * size);
      continue;
    }
    rec_read(S, slot_fit_mp2(i, size), Si.data(), 8 * size);
    if (robust) rec_read(R, slot_fit_mp2(i, size), Ai.data(), 8 * size);
    // In the robust form each side carries half of the metric term, so S_i^T A_j + A_i^T S_j
    // contains S_i^T R_j + R_i^T S_j - S_i^T M S_j. The fitted form uses the single product S_i^T
    // A_j and needs the whole M in A.
    if (size > 0)
      mat_mult_blocked(M.data(), Si.data(), Ai.data(), nfit, nfit, nva, robust ? -0.5 : 1.0,
                       robust ? 1.0 : 0.0, 0, 1, 1);
    rec_write(A, slot_fit_mp2(i, size), Ai.data(), 8 * size);
  }

  double E = 0.0;
  for (int j = ncore; j < na; ++j) {
    const int owner = j % nproc;
    if (mine(j)) {
      if (robust) rec_read(S, slot_fit_mp2(j, size), Sj.data(), 8 * size);
      rec_read(A, slot_fit_mp2(j, size), Aj.data(), 8 * size);
    }
    // Collective for each j, so a process takes part even if it owns no active orbital.
    if (robust) bcast_from(Sj, owner);
    bcast_from(Aj, owner);
    std::fill(GP.begin(), GP.end(), 0.0);
    std::fill(GQ.begin(), GQ.end(), 0.0);
    for (int i = ncore; i < na; ++i) {
      if (!mine(i)) continue;
      rec_read(S, slot_fit_mp2(i, size), Si.data(), 8 * size);
      if (robust) rec_read(A, slot_fit_mp2(i, size), Ai.data(), 8 * size);
      // Skips only this i; the sums onto the owner after the loop are still reached.
      if (nva == 0 || nfit == 0) continue;
      // K(a, b) = (ia|jb).
      mat_mult_blocked(Si.data(), Aj.data(), K.data(), nva, nfit, nva, 1.0, 0.0, -1, 1, 1);
      if (robust)
        mat_mult_blocked(Ai.data(), Sj.data(), K.data(), nva, nfit, nva, 1.0, 1.0, -1, 1, 1);
      double ei = 0.0;
      for (int b = 0; b < nva; ++b)
        for (int a = 0; a < nva; ++a) {
          const double kab = K[a + i64(nva) * b], kba = K[b + i64(nva) * a];
          const double d = e[i] + e[j] - e[na + a] - e[na + b];
          const double t = kab / d, u = (kab - kba) / d;
          // Adds K_ab (2 K_ab - K_ba) / d over ordered pairs i, j. With K_ab = 0.2, K_ba = 0.1 and
          // d = -2, t = -0.1 and u = -0.05, and the term is -0.02 - 0.01 = -0.03.
          ei += kab * t + u * kab;
          // In the same example f = 0.01 + 0.5 * 0.0025 = 0.01125. It is taken from i and j and
          // given to a and b, so the sums of po and pv cancel; for i = j the orbital loses 2 f.
          const double f = t * t + 0.5 * u * u;
          po[i - ncore] -= f;
          po[j - ncore] -= f;
          pv[a] += f;
          pv[b] += f;
          U[a + i64(nva) * b] = u + t;
        }
      E += ei;
      if (robust)
        mat_mult_blocked(Si.data(), U.data(), GP.data(), nfit, nva, nva, 4.0, 1.0, 1, 1, 1);
      mat_mult_blocked(robust ? Ai.data() : Si.data(), U.data(), GQ.data(), nfit, nva, nva, 4.0,
                       1.0, 1, 1, 1);
    }
    // The parts of slice j are spread over the owners of the i slices; only the owner of j needs
    // the total, as it alone writes that slot.
    if (robust) sum_onto(GP, owner);
    sum_onto(GQ, owner);
    if (mine(j)) {
      if (robust) rec_write(P, slot_fit_mp2(j, size), GP.data(), 8 * size);
      rec_write(Q, slot_fit_mp2(j, size), GQ.data(), 8 * size);
    }
  }
  message(&E, 1, MSG_DOUBLE, 0, '+');
  sum_onto(po, 0);
  sum_onto(pv, 0);
  // E2 is set on the master only. pa must already exist, and its first ncore entries are left
  // alone.
  if (run_state.master) {
    *E2 = E;
    if (nact > 0) rec_write(pa, 8 * i64(ncore), po.data(), 8 * i64(nact));
    if (nva > 0) rec_write(pa, 8 * i64(na), pv.data(), 8 * i64(nva));
  }

  // Two-index term and the metric part of the Q slices.
  std::vector<double> H(static_cast<std::size_t>(tri(nfit)), 0.0), Pi(size), Qi(size);
  for (int i = ncore; i < na; ++i) {
    if (!mine(i) || size == 0) continue;
    rec_read(S, slot_fit_mp2(i, size), Si.data(), 8 * size);
    rec_read(Q, slot_fit_mp2(i, size), Qi.data(), 8 * size);
    if (robust) {
      rec_read(P, slot_fit_mp2(i, size), Pi.data(), 8 * size);
      mat_mult_blocked(Pi.data(), Si.data(), H.data(), nfit, nva, nfit, -0.5, 1.0, 1, -1, 0);
      // Q was built from A and so already contains -M P / 2; this second half completes it to 4
      // sum_i R_i U - M P_j.
      mat_mult_blocked(M.data(), Pi.data(), Qi.data(), nfit, nfit, nva, -0.5, 1.0, 0, 1, 1);
    } else {
      // H needs Q before the metric is applied, so this comes first. The copy in Pi then serves as
      // input while Qi is overwritten.
      mat_mult_blocked(Qi.data(), Si.data(), H.data(), nfit, nva, nfit, 0.5, 1.0, 1, -1, 0);
      Pi = Qi;
      mat_mult_blocked(M.data(), Pi.data(), Qi.data(), nfit, nfit, nva, 1.0, 0.0, 0, 1, 1);
    }
    rec_write(Q, slot_fit_mp2(i, size), Qi.data(), 8 * size);
  }
  // The contribution of a single slice is not symmetric; the sum over all active orbitals is,
  // which is what allows packed storage.
  sum_onto(H, 0);
  if (run_state.master && !H.empty()) rec_write(PMM, 0, H.data(), 8 * i64(H.size()));
  rec_free(A);
}

} // namespace

void lri_mp2_pair_kernel_robust(record_name<double> R, record_name<double> S, record_name<double> P, record_name<double> Q,
                                record_name<double> A, record_name<double> metric, record_name<double> PMM,
                                record_name<double> energies, record_name<double> pa, double* E2, int ncore,
                                int nact, int nva, int nfit) {
  pair_kernel(true, R, S, P, Q, A, metric, PMM, energies, pa, E2, ncore, nact, nva, nfit);
}

void lri_mp2_pair_kernel_fitted(record_name<double> S, record_name<double> Q, record_name<double> A, record_name<double> metric,
                                record_name<double> PMM, record_name<double> energies, record_name<double> pa,
                                double* E2, int ncore, int nact, int nva, int nfit) {
  // no_record stands in for R and P, which the kernel touches only in the robust form.
  pair_kernel(false, no_record, S, no_record, Q, A, metric, PMM, energies, pa, E2, ncore, nact, nva,
              nfit);
}

void lri_slices_metric_axpby(const char* dst, const char* src, const char* metric, int nfit,
                             int ncol, int count, double b, double c) {
  const i64 size = i64(nfit) * ncol;
  rec_alloc(dst, 8 * std::max<i64>(1, size * held_fit_mp2(count)));
  const std::vector<double> M = read_shared_fit_mp2(metric, tri(nfit), 2 * tri(nfit));
  std::vector<double> x(size), y(size, 0.0);
  for (int i = 0; i < count; ++i) {
    // Slices are handled by the process that holds them, so the metric is the only data sent.
    if (!mine(i) || size == 0) continue;
    rec_read(src, slot_fit_mp2(i, size), x.data(), 8 * size);
    if (c != 0.0) rec_read(dst, slot_fit_mp2(i, size), y.data(), 8 * size);
    mat_mult_blocked(M.data(), x.data(), y.data(), nfit, nfit, ncol, b, c, 0, 1, 1);
    rec_write(dst, slot_fit_mp2(i, size), y.data(), 8 * size);
  }
}

double lri_le_mp2_energy(const lri_le_mp2_args& a) {
  // The presence of layout3 alone selects the robust form; values3 is then used as well.
  const bool robust = a.layout3 != nullptr;
  const int na = a.na, nva = a.nbf - a.na, nact = a.na - a.ncore;
  if (run_state.master) {
    std::printf("\n MP2:\n");
    // Created ahead of the slice records, so that those can be released first. The kernel finds
    // PMM present and does not allocate it again.
    rec_alloc(a.PMM, 8 * std::max<i64>(tri(a.nfit), 1));
    rec_alloc(a.pa, 8 * std::max<i64>(a.nbf, 1));
  }
  timer_op("Transformation (m|nn) -> (m|no)", '0');
  timer_op("Transformation (m|no) -> (m|vo)", '0');
  timer_op("MP2 Energy", '0');
  timer_op("Transformation (m|nn) -> (m|no)", '-');
  lri_half_transform_pair_fit(rec::Smna, a.layout, a.values, a.Ca, 0, na);
  if (robust) ri_transform_first_index(rec::Rmna, a.layout3, a.values3, a.Ca, 0, na);
  timer_op("Transformation (m|nn) -> (m|no)", '+');
  timer_op("Transformation (m|nn) -> (m|no)", 'r');
  timer_op("Transformation (m|no) -> (m|vo)", '-');
  ri_transform_second_index(rec::Smva, rec::Smna, a.Ca, na, na, nva);
  if (robust) ri_transform_second_index(rec::Rmva, rec::Rmna, a.Ca, na, na, nva);
  timer_op("Transformation (m|no) -> (m|vo)", '+');
  timer_op("Transformation (m|no) -> (m|vo)", 'r');
  // Stays zero on processes other than the master, so only the master returns the energy.
  double e2 = 0.0;
  timer_op("MP2 Energy", '-');
  if (robust)
    lri_mp2_pair_kernel_robust(rec::Rmva, rec::Smva, rec::Pmva, rec::Qmva, rec::Amva, a.metric, a.PMM, a.ea,
                               a.pa, &e2, a.ncore, nact, nva, a.nfit);
  else
    lri_mp2_pair_kernel_fitted(rec::Smva, rec::Qmva, rec::Amva, a.metric, a.PMM, a.ea, a.pa, &e2,
                               a.ncore, nact, nva, a.nfit);
  timer_op("MP2 Energy", '+');
  timer_op("MP2 Energy", 'r');
  // With keep set, the slices, pa and PMM remain for later steps, and releasing them passes to the
  // caller.
  if (a.keep) return e2;
  // Newest records go first. The existence test is needed because the fitted form creates no R or
  // P records.
  for (const char* r : {rec::Qmva.text, rec::Pmva.text, rec::Rmva.text, rec::Smva.text,
                        rec::Rmna.text, rec::Smna.text})
    if (rec_exists(r)) rec_free(r);
  if (run_state.master) {
    rec_free(a.pa);
    rec_free(a.PMM);
  }
  return e2;
}

} // namespace talvero

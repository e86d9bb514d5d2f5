// Fock build of the local-exchange RI Hartree-Fock loop.
#include "scf/local/local_exchange_scf.hpp"

#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_record_algebra.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local/local_exchange_blocks.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// An existing record is kept at whatever size it has, so one left over under the same name must
// already hold at least this many bytes.
void ensure_exchange_scf(const char* name, i64 bytes) {
  if (!rec_exists(name)) rec_alloc(name, bytes);
}

// Master: the total density D = Da + Db (2 Da closed) into out.
void total_density(const char* out, const char* Da, const char* Db, int n, int closed) {
  // Packed triangle of a symmetric matrix: n = 4 gives 10 doubles, so 80 bytes.
  const i64 U = static_cast<i64>(n) * (n + 1) / 2;
  std::vector<double> a(static_cast<std::size_t>(U)), b(static_cast<std::size_t>(U));
  rec_read(Da, 0, a.data(), 8 * U);
  // Closed shells take Db as equal to Da without reading it: an element 0.5 of Da becomes 1.0 in
  // D.
  if (closed) b = a;
  else rec_read(Db, 0, b.data(), 8 * U);
  for (i64 k = 0; k < U; ++k) a[k] += b[k];
  ensure_exchange_scf(out, 8 * U);
  rec_write(out, 0, a.data(), 8 * U);
}

} // namespace

// Fits D to the vector d, turns d into a potential vector in vm, and expands that through the
// pair-fit coefficients. The robust form expands d through the stored integrals instead and adds
// the pair-fit expansion of gamma - V d as a correction, which vanishes where gamma equals V d.
void lri_le_coulomb(const lri_le_records& le, const char* FJ, const char* Da, const char* Db,
                    int n, int closed) {
  const i64 U = static_cast<i64>(n) * (n + 1) / 2;
  timer_op("Coulomb Matrix", '-');
  if (run_state.master) {
    std::vector<double> a(static_cast<std::size_t>(U)), b(static_cast<std::size_t>(U));
    rec_read(Da, 0, a.data(), 8 * U);
    if (closed) b = a;
    else rec_read(Db, 0, b.data(), 8 * U);
    for (i64 k = 0; k < U; ++k) a[k] += b[k];
    ensure_exchange_scf(le.D, 8 * U);
    rec_write(le.D, 0, a.data(), 8 * U);
    ensure_exchange_scf(le.dm, 8 * i64{le.M});
    ensure_exchange_scf(le.vm, 8 * i64{le.M});
  }
  // Naming layout3 is what selects the robust form, so values3 has to be named along with it.
  const bool robust = le.layout3 != nullptr;
  lri_fit_density_pair_fit(le.layout, le.values, le.D, le.dm, 1);
  if (robust) {
    // vm holds gamma after this call, and the metric product then subtracts V d in place (factors
    // -1 and 1). Swapping the two would lose the correction.
    ri_fit_density_projection(le.layout3, le.values3, le.D, le.vm, 1);
    lri_metric_times_vectors(le.metric, le.dm, le.vm, le.M, 1, -1.0, 1.0);
    ri_coulomb_from_fit_vectors(le.layout3, le.values3, FJ, le.dm, 1);
    if (run_state.master) ensure_exchange_scf(le.Fnn, 8 * U);
    // The correction goes to its own record because FJ already holds the (mn|P) d_P term; the
    // master adds the two below.
    lri_coulomb_from_pair_fit(le.layout, le.values, le.Fnn, le.vm, 1);
    if (run_state.master) {
      std::vector<double> j(static_cast<std::size_t>(U)), f(static_cast<std::size_t>(U));
      rec_read(FJ, 0, j.data(), 8 * U);
      rec_read(le.Fnn, 0, f.data(), 8 * U);
      for (i64 k = 0; k < U; ++k) j[k] += f[k];
      rec_write(FJ, 0, j.data(), 8 * U);
    }
  } else {
    // The factor 0 on the old contents means the freshly created vm needs no initial values here.
    lri_metric_times_vectors(le.metric, le.dm, le.vm, le.M, 1, 1.0, 0.0);
    lri_coulomb_from_pair_fit(le.layout, le.values, FJ, le.vm, 1);
  }
  timer_op("Coulomb Matrix", '+');
  // The work records go before any later record is created.
  if (run_state.master) {
    if (robust) rec_free(le.Fnn);
    rec_free(le.vm);
    rec_free(le.dm);
    rec_free(le.D);
  }
}

void lri_le_fock(const lri_le_records& le, record_name<double> FJ, record_name<double> Fa, record_name<double> Fb,
                 record_name<double> Da, record_name<double> Db, record_name<double> Ca, record_name<double> Cb, int n, int Na,
                 int Nb, int closed) {
  // The Coulomb part comes first and frees its work records before the half-transformed ones of
  // the first spin are created.
  const bool robust = le.layout3 != nullptr;
  lri_le_coulomb(le, FJ, Da, Db, n, closed);

  // Exchange of each spin from its own half-transformed coefficients.
  const int spins = closed ? 1 : 2;
  // Each spin frees its records before the next begins, so the coefficients of both are not held
  // at once. For a closed shell Fb is left untouched.
  for (int s = 0; s < spins; ++s) {
    const char* Q = s == 0 ? le.Qa : le.Qb;
    const char* C = s == 0 ? Ca : Cb;
    const int No = s == 0 ? Na : Nb;
    timer_op("Transformation (m|nn) -> (m|no)", '-');
    const char* R = s == 0 ? le.Ra : le.Rb;
    lri_half_transform_pair_fit(Q, le.layout, le.values, C, 0, No);
    if (robust) ri_transform_first_index(R, le.layout3, le.values3, C, 0, No);
    timer_op("Transformation (m|nn) -> (m|no)", '+');
    timer_op("Exchange Matrix", '-');
    // Fa or Fb receives -K alone; the Coulomb matrix stays separate in FJ.
    if (robust) lri_exchange_robust(s == 0 ? Fa : Fb, Q, R, le.metric, No);
    else lri_exchange_local(s == 0 ? Fa : Fb, Q, le.metric, No);
    timer_op("Exchange Matrix", '+');
    if (robust) rec_free(R);
    rec_free(Q);
  }
}

void lri_le_gradient_densities(const lri_le_records& le, const char* Da, const char* Db,
                               record_name<double> Ca, record_name<double> Cb, int n, int Na, int Nb,
                               int closed) {
  const bool robust = le.layout3 != nullptr;
  const int M = le.M;
  const i64 MM = i64{M} * (M + 1) / 2;
  // d = C.D and the fit vector the pair-fit values are weighted with. The
  // store frees in reverse order of creation, and PMM outlives the rest.
  if (run_state.master) {
    ensure_exchange_scf(le.PMM, 8 * MM);
    total_density(le.D, Da, Db, n, closed);
    ensure_exchange_scf(le.dm, 8 * i64{M});
    ensure_exchange_scf(le.vm, 8 * i64{M});
  }
  lri_fit_density_pair_fit(le.layout, le.values, le.D, le.dm, 1);
  if (robust) {
    ri_fit_density_projection(le.layout3, le.values3, le.D, le.vm, 1);
    if (run_state.master) lri_metric_times_vectors(le.metric, le.dm, le.vm, M, 1, -1.0, 1.0);
  } else if (run_state.master) {
    lri_metric_times_vectors(le.metric, le.dm, le.vm, M, 1, 1.0, 0.0);
  }
  // The plain energy 1/2 d V d has the metric derivative +1/2 d d^T; the robust d gamma - 1/2 d V
  // d has -1/2 d d^T. This sets the starting value of PMM, so it must precede the exchange calls,
  // which add to it.
  if (run_state.master) ri_rec_packed_rank_update(le.PMM, le.dm, M, 1, robust ? -0.5 : 0.5, 0.0);
  const int spins = closed ? 1 : 2;
  // The single closed-shell pass stands for both spins, hence the factor 2 in the diagonal and
  // exchange terms alike.
  const double w = closed ? 2.0 : 1.0;
  struct Spin {
    record_name<double> C, Q, R, Qoo, Roo, Poo, Doo;
    int No;
  };
  // The initialisers follow the member order of Spin. The seven names share one type, so a swapped
  // pair would still compile and send data to the wrong record.
  const Spin spin[2] = {{Ca, le.Qa, le.Ra, le.Qaa, le.Raa, le.Paa, le.Daa, Na},
                        {Cb, le.Qb, le.Rb, le.Qbb, le.Rbb, le.Pbb, le.Dbb, Nb}};
  for (int s = 0; s < spins; ++s) {
    const Spin& x = spin[s];
    lri_half_transform_pair_fit(x.Q, le.layout, le.values, x.C, 0, x.No);
    ri_transform_second_index(x.Qoo, x.Q, x.C, 0, x.No, x.No);
    // w_i v on the diagonal pair (i, i): 2 per doubly occupied orbital.
    ri_rec_fill_diagonal_slices(x.Poo, le.vm, x.No, closed ? Nb : x.No, M, 1.0, w);
    if (robust) {
      ri_transform_first_index(x.R, le.layout3, le.values3, x.C, 0, x.No);
      ri_transform_second_index(x.Roo, x.R, x.C, 0, x.No, x.No);
      // Doo collects the weights of the integrals and starts from w d on the diagonal pairs, as
      // Poo starts from w v. Both fills come before the exchange call, which adds to these slices.
      ri_rec_fill_diagonal_slices(x.Doo, le.dm, x.No, closed ? Nb : x.No, M, 1.0, w);
      // Doo is passed as Gamma and Poo as Phi; in the plain form below, Poo takes the place of
      // Gamma.
      lri_exchange_grad_density_robust(w, x.Doo, x.Poo, le.PMM, x.Roo, x.Qoo, le.metric, x.No,
                                       x.No, M);
    } else {
      lri_exchange_grad_density_local(x.Poo, le.PMM, x.Qoo, le.metric, x.No, x.No, w, M);
    }
  }
  // The back transforms destroy the coefficients and integrals, so they
  // follow every use of them; the second spin adds to the first.
  for (int s = 0; s < spins; ++s) {
    const Spin& x = spin[s];
    ri_back_transform_second_index(x.Poo, x.Q, x.Q, x.C, 0, x.No, x.No, 0);
    // The spin index doubles as the accumulate flag: 0 replaces the fit coefficients in values, 1
    // adds to the weights already there. The loop must therefore run upwards from spin 0.
    lri_back_transform_pair_fit(x.Q, le.layout, le.values, x.C, 0, x.No, s);
    if (robust) {
      ri_back_transform_second_index(x.Doo, x.R, x.R, x.C, 0, x.No, x.No, 0);
      ri_back_transform_first_index(x.R, le.layout3, le.values3, x.C, 0, x.No, s);
    }
  }
  // Mirrors the creation order Q, Qoo, Poo, then R, Roo, Doo when robust, with the last spin
  // released first. A record added to the loop above needs its place here.
  for (int s = spins - 1; s >= 0; --s) {
    const Spin& x = spin[s];
    if (robust) {
      rec_free(x.Doo);
      rec_free(x.Roo);
      rec_free(x.R);
    }
    rec_free(x.Poo);
    rec_free(x.Qoo);
    rec_free(x.Q);
  }
  // These three were created before the spin records and so go after them; PMM remains as a result
  // for the gradient step.
  if (run_state.master) {
    rec_free(le.vm);
    rec_free(le.dm);
    rec_free(le.D);
  }
}

} // namespace talvero

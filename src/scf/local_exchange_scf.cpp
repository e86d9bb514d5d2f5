// Fock build of the local-exchange RI Hartree-Fock loop.
#include "scf/local_exchange_scf.hpp"

#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local_exchange_blocks.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// An existing record is kept as it is, whatever its size; the byte count matters only when the
// record is created.
void ensure(const char* name, i64 bytes) {
  if (!rec_exists(name)) rec_alloc(name, bytes);
}

} // namespace

// The Coulomb matrix comes from the total density and goes to FJ; exchange is then built per spin
// from that spin's orbitals into Fa and Fb. For a closed shell Db, Cb and Fb are not touched.
void lri_le_fock(const lri_le_records& le, const char* FJ, const char* Fa, const char* Fb,
                 const char* Da, const char* Db, const char* Ca, const char* Cb, int n, int Na,
                 int Nb, int closed) {
  const i64 U = static_cast<i64>(n) * (n + 1) / 2;
  timer_op("Coulomb Matrix", '-');
  if (run_state.master) {
    std::vector<double> a(static_cast<std::size_t>(U)), b(static_cast<std::size_t>(U));
    rec_read(Da, 0, a.data(), 8 * U);
    // A closed shell takes the beta density equal to alpha, so the sum below is twice Da.
    if (closed) b = a;
    else rec_read(Db, 0, b.data(), 8 * U);
    for (i64 k = 0; k < U; ++k) a[k] += b[k];
    ensure(le.D, 8 * U);
    rec_write(le.D, 0, a.data(), 8 * U);
    ensure(le.dm, 8 * i64{le.M});
    ensure(le.vm, 8 * i64{le.M});
  }
  // A named second three-index layout selects the robust fit for both the Coulomb and the exchange
  // part.
  const bool robust = le.layout3 != nullptr;
  lri_fit_density_pair_fit(le.layout, le.values, le.D, le.dm, 1);
  if (robust) {
    ri_fit_density_projection(le.layout3, le.values3, le.D, le.vm, 1);
    // vm held the projection of the density on the fit functions; it becomes the residual vm - V
    // dm, which the fit leaves over.
    lri_metric_times_vectors(le.metric, le.dm, le.vm, le.M, 1, -1.0, 1.0);
    ri_coulomb_from_fit_vectors(le.layout3, le.values3, FJ, le.dm, 1);
    // The residual's contribution needs its own record because FJ already holds the dm term; the
    // two are added on the master below.
    if (run_state.master) ensure(le.Fnn, 8 * U);
    lri_coulomb_from_pair_fit(le.layout, le.values, le.Fnn, le.vm, 1);
    if (run_state.master) {
      std::vector<double> j(static_cast<std::size_t>(U)), f(static_cast<std::size_t>(U));
      rec_read(FJ, 0, j.data(), 8 * U);
      rec_read(le.Fnn, 0, f.data(), 8 * U);
      for (i64 k = 0; k < U; ++k) j[k] += f[k];
      rec_write(FJ, 0, j.data(), 8 * U);
    }
  } else {
    // With the factor 0.0 the old content of vm drops out, so the freshly created record needs no
    // clearing.
    lri_metric_times_vectors(le.metric, le.dm, le.vm, le.M, 1, 1.0, 0.0);
    lri_coulomb_from_pair_fit(le.layout, le.values, FJ, le.vm, 1);
  }
  timer_op("Coulomb Matrix", '+');

  // Exchange of each spin from its own half-transformed coefficients.
  const int spins = closed ? 1 : 2;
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
    if (robust) lri_exchange_robust(s == 0 ? Fa : Fb, Q, R, le.metric, No);
    else lri_exchange_local(s == 0 ? Fa : Fb, Q, le.metric, No);
    timer_op("Exchange Matrix", '+');
    // R was made after Q and goes first. Both are gone before the next spin starts.
    if (robust) rec_free(R);
    rec_free(Q);
  }
  // The work records go before the loop's own records are freed.
  if (run_state.master) {
    // Reverse order of creation, as the scratch store is a stack: Fnn, vm, dm, D.
    if (robust) rec_free(le.Fnn);
    rec_free(le.vm);
    rec_free(le.dm);
    rec_free(le.D);
  }
}

} // namespace talvero

// MP2 over the stored AO integral records.
#include "correlation/mp2/mp2_stored.hpp"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/mp2/mp2_energy.hpp"
#include "correlation/mp2/rohf_mp2_energy.hpp"
#include "correlation/mp2/rohf_mp2_response.hpp"
#include "correlation/mp2/stored_pair_density.hpp"
#include "correlation/mp2/zvector.hpp"
#include "correlation/mp2/zvector_rohf.hpp"
#include "correlation/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Master: the shift record, delta_t = (C_o^T (Fa - Fb) C_o)_tt / 2 at the
// open orbitals t, zero elsewhere.
void write_open_shifts(const lri_mp2_args& a) {
  // The record is written by the master alone, which is why rohf_mp2 also frees it on the master
  // alone.
  if (!run_state.master) return;
  // The open orbitals follow the core and the ob doubly occupied ones: with ncore = 2, ob = 3 and
  // oa = 5, first is 5 and the shifts land at positions 5 and 6 of the full orbital numbering.
  const int N = a.nbf, ns = a.oa - a.ob, first = a.ncore + a.ob;
  const i64 np = i64(N) * (N + 1) / 2;
  MemDoubles Fa(np), Fb(np), Co(i64(N) * ns), FC(i64(N) * ns), shift(N);
  rec_read(a.Fa, 0, Fa.data(), 8 * np);
  rec_read(a.Fb, 0, Fb.data(), 8 * np);
  rec_read(a.Ca, 8 * i64(N) * first, Co.data(), 8 * i64(N) * ns);
  // Fa becomes Fa - Fb in place, still as a packed triangle; the factor 0.5 in the product below
  // supplies the half of delta_t.
  vec_axpy(Fa.data(), Fb.data(), np, -1.0);
  mat_mult_blocked(Fa.data(), Co.data(), FC.data(), N, N, ns, 0.5, 0.0, 0, 1, 1);
  vec_fill(shift.data(), N, 0.0);
  // Only diagonal elements are needed, so one dot product per open orbital replaces the full
  // product with C_o^T.
  for (int t = 0; t < ns; ++t)
    shift[first + t] = vec_dot(Co.data() + i64(t) * N, FC.data() + i64(t) * N, N);
  rec_alloc(rec::ro_shift, 8 * i64(N));
  rec_write_as(rec::ro_shift, shift.data(), N);
}

void print_rohf_classes(const lri_mp2_args& a, const double* E, double e2) {
  if (run_state.master) {
    // The reference energy is saved before *a.energy is overwritten with the total, since both are
    // printed. Calling this twice for one run would add e2 twice.
    const double e0 = *a.energy;
    *a.energy = e0 + e2;
    std::printf(" E0            = %20.13lf\n E2 (i  -> a ) = %20.13lf\n"
                " E2 (ij -> ab) = %20.13lf\n E2 (it -> sb) = %20.13lf\n"
                " E2 (it -> ab) = %20.13lf\n E2 (ij -> sb) = %20.13lf\n"
                " E2 (ij -> st) = %20.13lf\n E2 (st -> ab) = %20.13lf\n"
                " E2            = %20.13lf\n E             = %20.13lf\n",
                e0, E[0], E[1], E[2], E[3], E[4], E[5], E[6], e2, *a.energy);
    std::fflush(stdout);
  }
}

// Restricted open shell: the seven classes, printed with the total.
double rohf_mp2(const lri_mp2_args& a) {
  // The shifts must be on record before the energy call, which is given their name, and they are
  // dropped right after it.
  write_open_shifts(a);
  double E[kRohfMp2Classes];
  const double e2 = mcscf_rohf_mp2_energy(rec::Rnnna, a.Ca, a.ea, rec::ro_shift, E, a.ncore,
                                          a.oa, a.ob, a.nbf);
  if (run_state.master) rec_free(rec::ro_shift);
  print_rohf_classes(a, E, e2);
  return e2;
}

// Restricted open shell with the gradient intermediates: the energy, the
// response equations and the two-particle density over the integral
// record.
double rohf_mp2_gradient(const lri_mp2_args& a) {
  const int N = a.nbf;
  const i64 np = i64(N) * (N + 1) / 2;
  if (run_state.master) {
    rec_alloc(rec::Da0, 8 * np);
    rec_alloc(rec::Db0, 8 * np);
    rec_alloc(rec::Ya, 8 * i64(N) * N);
    rec_alloc(rec::lzab, 8 * i64(N));
    // The output records belong to the caller: they are created only when absent and are not freed
    // at the end, unlike the four intermediates allocated above.
    for (const char* name : {a.Da, a.Db, a.D, a.W})
      if (!rec_exists(name)) rec_alloc(name, 8 * np);
  }
  // out[0] is the total E2 and the seven classes follow it, hence out + 1 for the printout.
  double out[1 + kRohfMp2Classes];
  mcscf_rohf_mp2_response(rec::Rnnna, a.Fa, a.Fb, a.Ca, a.ea, a.D, rec::Ya, rec::lzab, out,
                          a.ncore, a.oa, a.ob, N);
  // This section was opened by lri_mp2 before the call, so it is closed here and not again in the
  // caller's branch.
  timer_op("Energy and Density Matrix", '+');
  timer_op("Energy and Density Matrix", 'r');
  print_rohf_classes(a, out + 1, out[0]);

  timer_op("Response Contributions", '0');
  timer_op("Response Contributions", '-');
  mcscf_zvector_rohf_args z;
  z.D0a = rec::Da0;
  z.D0b = rec::Db0;
  z.Da = a.Da;
  z.Db = a.Db;
  z.D = a.D;
  z.W = a.W;
  z.Ca = a.Ca;
  z.ea = a.ea;
  z.Fa = a.Fa;
  z.Fb = a.Fb;
  z.Ya = rec::Ya;
  z.lzab = rec::lzab;
  z.integrals = a.integrals;
  z.threshold = a.threshold;
  z.nc = a.ncore;
  z.na = a.oa;
  z.nb = a.ob;
  z.N = N;
  mcscf_zvector_solve_rohf(z);
  timer_op("Response Contributions", '+');
  timer_op("Response Contributions", 'r');

  timer_op("Density Matrix Transformation", '0');
  timer_op("Density Matrix Transformation", '-');
  // The density steps come after the response solver because the solver still takes the integral
  // record, whose values end up replaced by the two-particle density.
  mcscf_stored_pair_density_spin(a.integrals, rec::Da0, rec::Db0, a.Da, a.Db, N);
  icc_transform_ao_eri_batches(rec::Rnnna, a.integrals, a.Ca, N, a.ncore, a.oa);
  timer_op("Density Matrix Transformation", '+');
  timer_op("Density Matrix Transformation", 'r');
  if (run_state.master) {
    rec_free(rec::lzab);
    rec_free(rec::Ya);
    rec_free(rec::Db0);
    rec_free(rec::Da0);
  }
  return out[0];
}

} // namespace

// The first-index slabs are made first, since all the energy routines work from them. A restricted
// open shell then leaves through its own two branches; closed shell and unrestricted share the
// rest, with the response and density steps added in gradient mode.
lri_mp2_result lri_mp2(const lri_mp2_args& a) {
  // An unrestricted run makes both flags false even when oa == ob, so it keeps separate beta
  // records throughout.
  const bool closed = a.restrict_ != 0 && a.oa == a.ob;
  const bool open_restricted = a.restrict_ != 0 && a.oa != a.ob;
  if (run_state.master) std::printf("\n Second Order Correlation Energy:\n");

  // The restricted open-shell gradient allocates its own intermediates in rohf_mp2_gradient, so it
  // is excluded here; otherwise Da0, Db0 and Ya would be allocated twice.
  const bool gradient = a.gradient != 0 && !open_restricted;
  if (gradient && run_state.master) {
    const i64 np = i64(a.nbf) * (a.nbf + 1) / 2, n2 = i64(a.nbf) * a.nbf;
    rec_alloc(rec::Da0, 8 * np);
    if (!closed) rec_alloc(rec::Db0, 8 * np);
    rec_alloc(rec::Wa, 8 * np);
    if (!closed) rec_alloc(rec::Wb, 8 * np);
    rec_alloc(rec::Ya, 8 * n2);
    if (!closed) rec_alloc(rec::Yb, 8 * n2);
  }

  timer_op("Integral Transformation", '0');
  timer_op("Integral Transformation", '-');
  dcc_transform_ao_eri_first_index(rec::Rnnna, a.integrals, a.Ca, a.nbf, a.ncore, a.oa);
  // A restricted open shell has one orbital set, and its ob beta orbitals are the first of the oa
  // alpha ones, so the alpha slabs cover both spins.
  if (!closed && !open_restricted)
    dcc_transform_ao_eri_first_index(rec::Rnnnb, a.integrals, a.Cb, a.nbf, a.ncore, a.ob);
  timer_op("Integral Transformation", '+');
  timer_op("Integral Transformation", 'r');

  timer_op("Energy and Density Matrix", '0');
  timer_op("Energy and Density Matrix", '-');
  if (open_restricted && a.gradient != 0) {
    const double e2 = rohf_mp2_gradient(a);
    rec_free(rec::Rnnna);
    return {e2, 0.0, 0.0, 0.0};
  }
  if (open_restricted) {
    const double e2 = rohf_mp2(a);
    // The energy-only branch has to close the timer itself, as rohf_mp2 leaves it running.
    timer_op("Energy and Density Matrix", '+');
    timer_op("Energy and Density Matrix", 'r');
    rec_free(rec::Rnnna);
    return {e2, 0.0, 0.0, 0.0};
  }
  // Gradient mode picks the overloads that also take the density and Y records; the other two are
  // given only slabs, coefficients and orbital energies.
  const mp2_energy_parts e =
      gradient && closed
          ? mcscf_mp2_energy_density(rec::Rnnna, a.Ca, a.ea, a.Da, rec::Ya, a.ncore, a.oa, a.nbf)
      : gradient ? mcscf_ump2_energy_density(rec::Rnnna, rec::Rnnnb, a.Ca, a.Cb, a.ea, a.eb, a.Da,
                                             a.Db, rec::Ya, rec::Yb, a.ncore, a.oa, a.ob, a.nbf)
      : closed ? mcscf_mp2_energy_density(rec::Rnnna, a.Ca, a.ea, a.ncore, a.oa, a.nbf)
             : mcscf_ump2_energy_density(rec::Rnnna, rec::Rnnnb, a.Ca, a.Cb, a.ea, a.eb,
                                         a.ncore, a.oa, a.ob, a.nbf);
  timer_op("Energy and Density Matrix", '+');
  timer_op("Energy and Density Matrix", 'r');

  if (run_state.master) {
    const double e0 = *a.energy;
    *a.energy = e0 + e.e2;
    std::printf(" E0     = %20.13lf\n E2(aa) = %20.13lf\n E2(bb) = %20.13lf\n"
                " E2(ab) = %20.13lf\n E2     = %20.13lf\n E      = %20.13lf\n",
                e0, e.aa, e.bb, e.ab, e.e2, *a.energy);
    std::fflush(stdout);
  }
  if (gradient) {
    timer_op("Response Contributions", '0');
    timer_op("Response Contributions", '-');
    mcscf_zvector_args z;
    z.D0a = rec::Da0;
    // For a closed shell the beta names point at the alpha records, as no beta records were
    // allocated; z.closed tells the solver that the two spins coincide.
    z.D0b = closed ? rec::Da0 : rec::Db0;
    z.Da = a.Da;
    z.Db = closed ? a.Da : a.Db;
    z.D = a.D;
    z.Wa = rec::Wa;
    z.Wb = closed ? rec::Wa : rec::Wb;
    z.W = a.W;
    z.Ya = rec::Ya;
    z.Yb = closed ? rec::Ya : rec::Yb;
    z.Ca = a.Ca;
    z.Cb = closed ? a.Ca : a.Cb;
    z.ea = a.ea;
    z.eb = closed ? a.ea : a.eb;
    z.integrals = a.integrals;
    z.threshold = a.threshold;
    z.nc = a.ncore;
    z.na = a.oa;
    z.nb = a.ob;
    z.N = a.nbf;
    z.closed = closed ? 1 : 0;
    mcscf_zvector_solve(z);
    timer_op("Response Contributions", '+');
    timer_op("Response Contributions", 'r');
    timer_op("Density Matrix Transformation", '0');
    timer_op("Density Matrix Transformation", '-');
    if (closed) {
      mcscf_stored_pair_density(a.integrals, rec::Da0, a.Da, a.nbf);
    } else {
      mcscf_stored_pair_density_spin(a.integrals, rec::Da0, rec::Db0, a.Da, a.Db, a.nbf);
      icc_transform_ao_eri_batches(rec::Rnnnb, a.integrals, a.Cb, a.nbf, a.ncore, a.ob);
    }
    // The alpha slabs are transformed in both cases; only the unrestricted case has beta slabs to
    // transform as well. Both sets must therefore live until here and are freed below.
    icc_transform_ao_eri_batches(rec::Rnnna, a.integrals, a.Ca, a.nbf, a.ncore, a.oa);
    timer_op("Density Matrix Transformation", '+');
    timer_op("Density Matrix Transformation", 'r');
  }
  // Restricted open shells have already returned, so not closed means unrestricted here, the one
  // case that made beta slabs.
  if (!closed) rec_free(rec::Rnnnb);
  rec_free(rec::Rnnna);
  // The conditions repeat those of the allocation above, so exactly the records made there are
  // freed, in reverse order. The relaxed densities, D and W stay for the caller.
  if (gradient && run_state.master) {
    if (!closed) rec_free(rec::Yb);
    rec_free(rec::Ya);
    if (!closed) rec_free(rec::Wb);
    rec_free(rec::Wa);
    if (!closed) rec_free(rec::Db0);
    rec_free(rec::Da0);
  }
  return {e.e2, e.aa, e.bb, e.ab};
}

} // namespace talvero

// The energy path of the spin-blocked driver.
#include "correlation/spin_blocked/driver.hpp"

#include <cstdio>

#include "correlation/record_names.hpp"
#include "correlation/spin_blocked/amplitude_solvers.hpp"
#include "correlation/spin_blocked/integral_transform.hpp"
#include "correlation/spin_blocked/mp3_energy.hpp"
#include "runtime/run.hpp"

namespace talvero {

namespace {

using M = dcc_method;

// The doubles records of the solvers: the family's names, the vvvv
// integrals only when they exist.
sbcc_doubles_records doubles_records(const sbcc_transform_records& t) {
  using namespace rec;
  return {t.eoa, t.eob, t.eva, t.evb,
          t.Rooooaa, t.Roooobb, t.Rooooab,
          t.Rvvooaa, t.Rvvoobb, t.Rvvooab,
          t.Rvovoaa, t.Rvovobb, t.Rvovoba, t.Rvovoab,
          t.Rvvvvaa, t.Rvvvvbb, t.Rvvvvab,
          sb_Tvvooaa, sb_Tvvoobb, sb_Tvvooab, sb_Tvvooba,
          sb_Gvvooaa, sb_Gvvoobb, sb_Gvvooab,
          sb_Qooooaa, sb_Qoooobb, sb_Qooooab,
          sb_Qvovoaaaa, sb_Qvovobbbb, sb_Qvovoaabb, sb_Qvovobbaa, sb_Qvovoabab, sb_Qvovobaba,
          sb_Qooa, sb_Qoob, sb_Qvva, sb_Qvvb};
}

sbcc_singles_records singles_records(const sbcc_transform_records& t) {
  using namespace rec;
  return {t.Fvoa,    t.Fvob,    t.Rvoooaa, t.Rvooobb, t.Rvoooba, t.Rvoooab, t.Rvvvoaa,
          t.Rvvvobb, t.Rvvvoba, t.Rvvvoab, sb_Tvoa,   sb_Tvob,   sb_Gvoa,   sb_Gvob};
}

sbcc_ao_ladder_records ao_ladder_records(const sbcc_driver_args& a) {
  using namespace rec;
  return {a.eri,       a.Ca,        a.Cb,        sb_Tnnooaa, sb_Tnnoobb,
          sb_Tnnooab,  sb_Gnnooaa,  sb_Gnnoobb,  sb_Gnnooab, sb_Tvvooaa,
          sb_Tvvoobb,  sb_Tvvooab,  sb_Gvvooaa,  sb_Gvvoobb, sb_Gvvooab};
}

} // namespace

bool sbcc_energy_available(dcc_method m) {
  return m == M::mp3 || m == M::cid || m == M::ccd || m == M::cisd || m == M::ccsd;
}

bool sbcc_correlated_driver(const sbcc_driver_args& a) {
  const sbcc_dims& d = a.dims;
  if (!sbcc_energy_available(a.method))
    run_not_available("this method of the spin-blocked family (sbcc_correlated_driver)");
  const sbcc_switches s = sbcc_run_switches(a.method, a.v4);
  sbcc_create_start_records(d, s);
  const sbcc_transform_records t =
      sbcc_standard_transform_records(a.eri, a.Fa, a.Fb, a.Ca, a.Cb, s.class_set());
  sbcc_integral_transform(t, d.N, d.Nc, d.No_a, d.No_b, d.Nv_a, d.Nv_b, s.class_set());

  const sbcc_ao_ladder_records ao = ao_ladder_records(a);
  sbcc_doubles_solve_request q{};
  q.r = doubles_records(t);
  q.n = {d.No_a, d.No_b, d.Nv_a, d.Nv_b};
  q.threshold = a.thresholds[1];
  q.iterations = a.iterations;
  q.e_ref = a.e_ref;
  q.e_out = a.e_out;
  q.ao_ladder = s.stored_ladder ? &ao : nullptr;
  q.N = d.N;
  q.N_core = d.Nc;
  const sbcc_singles_records singles = singles_records(t);
  const sbcc_ccsd_records ccsd{rec::sb_Avvooaa, rec::sb_Avvoobb, rec::sb_Avvooab, rec::sb_Avvooba,
                               rec::sb_Qvoooaa, rec::sb_Qvooobb, rec::sb_Qvoooab, rec::sb_Qvoooba,
                               rec::sb_Qvoa,    rec::sb_Qvob};
  if (a.method == M::cisd || a.method == M::ccsd) q.singles = &singles;
  if (a.method == M::ccsd) q.ccsd = &ccsd;
  bool converged = true;
  if (a.method == M::ccsd) converged = sbcc_ccsd_solve(q);
  else if (a.method == M::cisd) converged = sbcc_cisd_solve(q);
  else if (a.method == M::mp3) sbcc_mp3_energy(q.r, q.n, a.e_ref, a.e_out);
  else if (a.method == M::ccd) converged = sbcc_ccd_solve(q);
  else converged = sbcc_cid_solve(q);

  sbcc_free_start_records(d, s);
  return converged;
}

} // namespace talvero

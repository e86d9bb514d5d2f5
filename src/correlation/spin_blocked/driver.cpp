// The energy path of the spin-blocked driver.
#include "correlation/spin_blocked/driver.hpp"

#include <cstdio>
#include <string>

#include "correlation/record_names.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/coupled_cluster/density_transform.hpp"
#include "correlation/spin_blocked/amplitude_solvers.hpp"
#include "correlation/spin_blocked/ccsd_densities.hpp"
#include "correlation/spin_blocked/ccsd_response.hpp"
#include "correlation/spin_blocked/integral_transform.hpp"
#include "correlation/spin_blocked/mp3_energy.hpp"
#include "correlation/spin_blocked/contraction_kernels.hpp"
#include "correlation/spin_blocked/density_transform.hpp"
#include "correlation/spin_blocked/doubles_densities.hpp"
#include "correlation/spin_blocked/orbital_response.hpp"
#include "correlation/spin_blocked/response_solvers.hpp"
#include "correlation/spin_blocked/fourth_order_singles.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "correlation/spin_blocked/triples.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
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

// The methods whose density step writes the full one-particle blocks (the
// others write the diagonals, the blocks are rebuilt from the Lagrangian).
bool full_matrices(dcc_method m) {
  return !(m == M::mp4sdtq || m == M::ccd4s || m == M::ccd4st || m == M::ccsd4t ||
           m == M::ccsd4t_1 || m == M::ccsd4t_2);
}

bool triples_word(dcc_method m) { return m == M::ccsd4t || m == M::ccsd4t_1 || m == M::ccsd4t_2; }
bool fourth_order_word(dcc_method m) { return m == M::ccd4s || m == M::ccd4st; }

// The triples records of the alpha-major call, or (beta) of the call with
// every spin exchanged; T, T_ab, T_ba the doubles the word's triples take.
sbcc_triples_records triples_records(const sbcc_transform_records& t, bool beta, const char* Taa,
                                     const char* Tbb, const char* Tab, const char* Tba) {
  using namespace rec;
  if (!beta)
    return {Taa,       Tab,       Tba,       t.Rvvvoaa, t.Rvvvoab, t.Rvvvoba, t.Rvoooaa,
            t.Rvoooab, t.Rvoooba, t.Rvvooaa, t.Rvvooab, sb_Tvoa,   sb_Tvob,   t.eoa,
            t.eob,     t.eva,     t.evb};
  return {Tbb,       Tba,       Tab,       t.Rvvvobb, t.Rvvvoba, t.Rvvvoab, t.Rvooobb,
          t.Rvoooba, t.Rvoooab, t.Rvvoobb, sb_Rvvooba, sb_Tvob,  sb_Tvoa,   t.eob,
          t.eoa,     t.evb,     t.eva};
}

// Collective zeroings of a pair record created with drec_create(name, a, b,
// c, d) and of a replicated rows x cols record.
void zero_pairs(const char* n, int a, int b, int c, int d) {
  sbcc_dist_combine(n, n, nullptr, 0, 0, 0, 0.0, {c, d, a, b});
}
void zero_replicated(const char* n, int rows, int cols) {
  drec_combine_replicated(n, n, nullptr, 0, 0, 0, 0.0, rows, cols);
}

// The targets of the triples derivatives of the alpha-major call, or
// (beta) of the call with every spin exchanged.
sbcc_triples_targets triples_targets(bool beta) {
  using namespace rec;
  if (!beta)
    return {sb_Pvvvoaa, sb_Pvvvoab, sb_Pvvvoba, sb_Pvoooaa, sb_Pvoooab, sb_Pvoooba,
            sb_Pvvooaa, sb_Pvvooab, sb_Yvvooaa, sb_Yvvooab, sb_Yvvooba, sb_Yvoa,
            sb_Yvob,    sb_doa,     sb_dob,     sb_dva,     sb_dvb};
  return {sb_Pvvvobb, sb_Pvvvoba, sb_Pvvvoab, sb_Pvooobb, sb_Pvoooba, sb_Pvoooab,
          sb_Pvvoobb, sb_Pvvooba, sb_Yvvoobb, sb_Yvvooba, sb_Yvvooab, sb_Yvob,
          sb_Yvoa,    sb_dob,     sb_doa,     sb_dvb,     sb_dva};
}

// The triples step of the CCSD4T words after the CCSD amplitudes and of
// CCD4ST after the fourth-order singles: the four spin cases summed into
// E(4)3 (for CCSD4T the disconnected part E(4)31 and the connected part
// E(4)32), added to the total energy. derivatives: the derivatives of E(4)3
// are added to the P, Y and diagonal records (prepared by the caller).
void triples_step(const sbcc_driver_args& a, const sbcc_transform_records& t, bool derivatives) {
  using namespace rec;
  const sbcc_dims& d = a.dims;
  const int oa = d.No_a, ob = d.No_b, va = d.Nv_a, vb = d.Nv_b;
  const bool adjusted = a.method == M::ccsd4t || a.method == M::ccsd4t_2; // A = T2 - T1 T1
  const bool singles = a.method == M::ccsd4t;
  const char *Taa = sb_Tvvooaa, *Tbb = sb_Tvvoobb, *Tab = sb_Tvvooab, *Tba = sb_Tvvooba;
  if (adjusted) {
    Taa = sb_Avvooaa, Tbb = sb_Avvoobb, Tab = sb_Avvooab, Tba = sb_Avvooba;
    sbcc_create_record({Taa, va, va, oa, oa, 1});
    sbcc_create_record({Tbb, vb, vb, ob, ob, 1});
    sbcc_create_record({Tab, va, vb, oa, ob, 1});
    sbcc_create_record({Tba, vb, va, ob, oa, 1});
    const double one = 1.0;
    sbcc_dist_combine(Taa, sb_Tvvooaa, &one, 0, 0, 1, 0.0, {oa, oa, va, va});
    sbcc_dist_combine(Tbb, sb_Tvvoobb, &one, 0, 0, 1, 0.0, {ob, ob, vb, vb});
    sbcc_dist_combine(Tab, sb_Tvvooab, &one, 0, 0, 1, 0.0, {oa, ob, va, vb});
    sbcc_outer_singles(Taa, sb_Tvoa, sb_Tvoa, oa, oa, va, -1.0, 1.0, va, 0);
    sbcc_outer_singles(Tbb, sb_Tvob, sb_Tvob, ob, ob, vb, -1.0, 1.0, vb, 0);
    sbcc_outer_singles(Tab, sb_Tvoa, sb_Tvob, oa, ob, va, -1.0, 1.0, vb, 1);
  }
  sbcc_pair_swap(Tba, Tab, oa, ob, va, vb, 0.0, 1.0);
  if (singles) sbcc_pair_swap(sb_Rvvooba, t.Rvvooab, oa, ob, va, vb, 0.0, 1.0);
  timer_op("vvvvooo terms", '0');
  const sbcc_triples_targets ta = triples_targets(false), tb = triples_targets(true);
  const sbcc_triples_energies ea =
      sbcc_triples_energy(triples_records(t, false, Taa, Tbb, Tab, Tba), oa, ob, va, vb, singles,
                          derivatives ? &ta : nullptr);
  const sbcc_triples_energies eb =
      sbcc_triples_energy(triples_records(t, true, Taa, Tbb, Tab, Tba), ob, oa, vb, va, singles,
                          derivatives ? &tb : nullptr);
  if (run_state.master) {
    const double aaa = ea.t_same + ea.st_same, aab = ea.t_mixed + ea.st_mixed;
    const double bbb = eb.t_same + eb.st_same, bba = eb.t_mixed + eb.st_mixed;
    const double e3 = aaa + aab + bbb + bba;
    *a.e_out += e3;
    std::printf(" E(4)aaa = %15.10lf\n E(4)bbb = %15.10lf\n E(4)aab = %15.10lf\n"
                " E(4)bba = %15.10lf\n",
                aaa, bbb, aab, bba);
    if (singles)
      std::printf(" E(4)32  = %15.10lf\n E(4)31  = %15.10lf\n",
                  ea.t_same + ea.t_mixed + eb.t_same + eb.t_mixed,
                  ea.st_same + ea.st_mixed + eb.st_same + eb.st_mixed);
    std::printf(" E(4)3   = %15.10lf\n E       = %15.10lf\n", e3, *a.e_out);
    std::fflush(stdout);
  }
  timer_op("vvvvooo terms", 'r');
  if (adjusted)
    for (const char* n : {Tba, Tab, Tbb, Taa}) rec_free(n);
}

// The doubles derivatives of the triples as a right-hand side: the mixed
// block collected from both orientations, the same-spin blocks
// antisymmetrised, plus the vvoo integrals.
void triples_doubles_rhs(const sbcc_driver_args& a, const sbcc_transform_records& t,
                         bool singles_rhs) {
  using namespace rec;
  const sbcc_dims& d = a.dims;
  const int oa = d.No_a, ob = d.No_b, va = d.Nv_a, vb = d.Nv_b;
  sbcc_pair_swap(sb_Yvvooab, sb_Yvvooba, ob, oa, vb, va, 1.0, 1.0);
  sbcc_pair_antisymmetrise(sb_Yvvooaa, oa, va);
  sbcc_pair_antisymmetrise(sb_Yvvoobb, ob, vb);
  if (singles_rhs) {
    // The singles part of A = T2 - T1 T1: dE/dT1 = -Y . T1 (CCSD4T adds it
    // to the singles derivatives of the disconnected triples).
    const double keep = a.method == M::ccsd4t ? 1.0 : 0.0;
    sbcc_xabji_tbi(sb_Yvvooaa, sb_Tvoa, sb_Yvoa, oa, oa, va, -1.0, keep, va, 1);
    sbcc_xabji_tbi(sb_Yvvoobb, sb_Tvob, sb_Yvob, ob, ob, vb, -1.0, keep, vb, 1);
    sbcc_xabji_tbi(sb_Yvvooab, sb_Tvob, sb_Yvoa, oa, ob, va, -1.0, 1.0, vb, 1);
    sbcc_xabij_tai(sb_Yvvooab, sb_Tvoa, sb_Yvob, oa, ob, va, -1.0, 1.0, vb, 1);
  }
  const double one = 1.0;
  sbcc_dist_combine(sb_Yvvooaa, t.Rvvooaa, &one, 0, 0, 1, 1.0, {oa, oa, va, va});
  sbcc_dist_combine(sb_Yvvoobb, t.Rvvoobb, &one, 0, 0, 1, 1.0, {ob, ob, vb, vb});
  sbcc_dist_combine(sb_Yvvooab, t.Rvvooab, &one, 0, 0, 1, 1.0, {oa, ob, va, vb});
}

// The fourth-order singles of CCD4S and CCD4ST after the CCD amplitudes
// (E(4)1 added to the total energy), then for CCD4ST the triples of the CCD
// doubles.
bool ccd_densities(const sbcc_doubles_solve_request& q, const sbcc_transform_records& t,
                   bool stored_ladder, const sbcc_pair_set& B, bool full, bool p_roles = false);
sbcc_doubles_density_records ci_density_records(const sbcc_transform_records& t);
sbcc_singles_density_records ci_singles_records(const sbcc_transform_records& t);
sbcc_singles_density_records p_singles_roles(const sbcc_transform_records& t);

bool fourth_order_step(const sbcc_driver_args& a, const sbcc_transform_records& t,
                       const sbcc_doubles_solve_request& q, const sbcc_switches& s) {
  using namespace rec;
  const sbcc_dims& d = a.dims;
  const int oa = d.No_a, ob = d.No_b, va = d.Nv_a, vb = d.Nv_b;
  const bool triples = a.method == M::ccd4st;
  sbcc_create_record({sb_Yvvooaa, va, va, oa, oa, 1});
  sbcc_create_record({sb_Yvvoobb, vb, vb, ob, ob, 1});
  sbcc_create_record({sb_Yvvooab, va, vb, oa, ob, 1});
  if (triples) sbcc_create_record({sb_Yvvooba, vb, va, ob, oa, 1});
  const sbcc_fourth_order_records r{
      t.eoa,      t.eob,      t.eva,      t.evb,      t.Rvoooaa,  t.Rvooobb,  t.Rvoooba,
      t.Rvoooab,  t.Rvvvoaa,  t.Rvvvobb,  t.Rvvvoba,  t.Rvvvoab,  sb_Tvoa,    sb_Tvob,
      sb_Tvvooaa, sb_Tvvoobb, sb_Tvvooab, sb_Tvvooba, sb_Yvvooaa, sb_Yvvoobb, sb_Yvvooab,
      sb_Gvoa,    sb_Gvob};
  const double e41 = sbcc_fourth_order_singles(r, {oa, ob, va, vb});
  if (run_state.master) {
    *a.e_out += e41;
    std::printf(triples ? "\n E(4)1   = %15.10lf" : "\n E(4)1 = %15.10lf", e41);
    std::printf(triples ? "\n E       = %15.10lf\n" : "\n E     = %15.10lf\n", *a.e_out);
    std::fflush(stdout);
  }
  const bool derivatives = a.derivatives != 0;
  bool converged = true;
  sbcc_doubles_density_records g = ci_density_records(t);
  g.Dooa = sb_doa, g.Doob = sb_dob, g.Dvva = sb_dva, g.Dvvb = sb_dvb;
  if (derivatives && triples) {
    // The singles terms start the diagonals and the vooo and vvvo densities
    // the triples then add to.
    sbcc_singles_density_terms(g, p_singles_roles(t), {oa, ob, va, vb}, false);
    zero_pairs(sb_Yvvooba, vb, va, ob, oa);
  }
  if (triples) triples_step(a, t, derivatives);
  if (derivatives) {
    // The response to Y + R, then (CCD4S) the singles terms and the CCD
    // density terms on the diagonals.
    if (triples) triples_doubles_rhs(a, t, false);
    else {
      const double one = 1.0;
      sbcc_dist_combine(sb_Yvvooaa, t.Rvvooaa, &one, 0, 0, 1, 1.0, {oa, oa, va, va});
      sbcc_dist_combine(sb_Yvvoobb, t.Rvvoobb, &one, 0, 0, 1, 1.0, {ob, ob, vb, vb});
      sbcc_dist_combine(sb_Yvvooab, t.Rvvooab, &one, 0, 0, 1, 1.0, {oa, ob, va, vb});
      sbcc_singles_density_terms(g, ci_singles_records(t), {oa, ob, va, vb}, false);
    }
    converged = ccd_densities(q, t, s.stored_ladder, {sb_Yvvooaa, sb_Yvvoobb, sb_Yvvooab, nullptr},
                              false, triples);
  }
  if (triples) rec_free(sb_Yvvooba);
  for (const char* y : {sb_Yvvooab, sb_Yvvoobb, sb_Yvvooaa}) rec_free(y);
  return converged;
}

// The density targets of the CI words: the integral records, the CI vector
// in the amplitude records.
sbcc_doubles_density_records ci_density_records(const sbcc_transform_records& t) {
  using namespace rec;
  return {sb_Dooa,   sb_Doob,   sb_Dvva,   sb_Dvvb,    t.Rooooaa,  t.Roooobb,  t.Rooooab,
          t.Rvvooaa, t.Rvvoobb, t.Rvvooab, t.Rvovoaa,  t.Rvovobb,  t.Rvovoba,  t.Rvovoab,
          t.Rvvvvaa, t.Rvvvvbb, t.Rvvvvab, sb_Tvvooaa, sb_Tvvoobb, sb_Tvvooab, sb_Tvvooba};
}

sbcc_singles_density_records ci_singles_records(const sbcc_transform_records& t) {
  using namespace rec;
  return {sb_Dvoa,   sb_Dvob,   t.Rvoooaa, t.Rvooobb, t.Rvoooba, t.Rvoooab,
          t.Rvvvoaa, t.Rvvvobb, t.Rvvvoba, t.Rvvvoab, sb_Tvoa,   sb_Tvob};
}

// The singles density targets of the triples words: the P vooo and vvvo
// records in place of the integral records.
sbcc_singles_density_records p_singles_roles(const sbcc_transform_records& t) {
  using namespace rec;
  sbcc_singles_density_records s = ci_singles_records(t);
  s.Gvoooaa = sb_Pvoooaa, s.Gvooobb = sb_Pvooobb, s.Gvoooba = sb_Pvoooba, s.Gvoooab = sb_Pvoooab;
  s.Gvvvoaa = sb_Pvvvoaa, s.Gvvvobb = sb_Pvvvobb, s.Gvvvoba = sb_Pvvvoba, s.Gvvvoab = sb_Pvvvoab;
  return s;
}

// The CCSD density step's records: the doubles and singles targets, the
// left vectors Z and the step's work records.
sbcc_ccsd_density_records ccsd_density_records(const sbcc_doubles_density_records& g,
                                               const sbcc_singles_density_records& s,
                                               const sbcc_pair_set& Z) {
  using namespace rec;
  return {g,
          s,
          sb_Zvoa,
          sb_Zvob,
          Z,
          {sb_Avvooaa, sb_Avvoobb, sb_Avvooab, sb_Avvooba},
          sb_Qooooaa,
          sb_Qoooobb,
          sb_Qooooab,
          sb_Qooooba,
          sb_Qvoooaa,
          sb_Qvooobb,
          sb_Qvoooab,
          sb_Qvoooba,
          sb_Qvovoaaaa,
          sb_Qvovobbbb,
          sb_Qvovoaabb,
          sb_Qvovobbaa,
          sb_Qvovoabab,
          sb_Qvovobaba,
          sb_Qooa,
          sb_Qoob,
          sb_Qvoa,
          sb_Qvob,
          sb_Qvva,
          sb_Qvvb};
}

// CID with the stored ladder: the normalised vector Z = T / (1 + <T, T>_w)
// and its AO pairs, the partners of the ladder products of T in the
// Lagrangian and the AO density.
void cid_ladder_pairs(const sbcc_driver_args& a, const sbcc_counts& n) {
  using namespace rec;
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const sbcc_shape aa{oa, oa, va, va}, bb{ob, ob, vb, vb}, ab{oa, ob, va, vb};
  double d[3] = {0.0, 0.0, 0.0};
  sbcc_dist_dots(sb_Tvvooaa, sb_Tvvooaa, &d[0], 0, 0, 1, aa);
  sbcc_dist_dots(sb_Tvvoobb, sb_Tvvoobb, &d[1], 0, 0, 1, bb);
  sbcc_dist_dots(sb_Tvvooab, sb_Tvvooab, &d[2], 0, 0, 1, ab);
  const double f = 1.0 / (1.0 + 0.25 * d[0] + 0.25 * d[1] + d[2]); // master
  sbcc_dist_combine(sb_Zvvooaa, sb_Tvvooaa, &f, 0, 0, 1, 0.0, aa);
  sbcc_dist_combine(sb_Zvvoobb, sb_Tvvoobb, &f, 0, 0, 1, 0.0, bb);
  sbcc_dist_combine(sb_Zvvooab, sb_Tvvooab, &f, 0, 0, 1, 0.0, ab);
  const int N = a.dims.N, Nc = a.dims.Nc;
  sbcc_pairs_to_ao(sb_Zvvooaa, sb_Znnooaa, a.Ca, a.Ca, N, Nc, oa, oa, va, va);
  sbcc_pairs_to_ao(sb_Zvvoobb, sb_Znnoobb, a.Cb, a.Cb, N, Nc, ob, ob, vb, vb);
  sbcc_pairs_to_ao(sb_Zvvooab, sb_Znnooab, a.Ca, a.Cb, N, Nc, oa, ob, va, vb);
}

// The ladder parts of the Lagrangian with the stored ladder: the response
// pairs against the ladder products of T and (not CID) T against those of
// the response.
void ladder_lagrangian(const sbcc_driver_args& a) {
  using namespace rec;
  const sbcc_dims& d = a.dims;
  const bool cid = a.method == M::cid;
  const double same = cid ? 1.0 : 0.5, mixed = cid ? 4.0 : 2.0;
  auto pairs = [&](const char* S, const char* G, bool ab, char spin) {
    if (ab)
      sbcc_pairs_backtransform_virtual(S, G, a.Ca, a.Cb, sb_Wnoa, sb_Wnob, mixed, d.N, d.Nc,
                                       d.No_a, d.No_b, d.Nv_a, d.Nv_b, 1);
    else if (spin == 'a')
      sbcc_pairs_backtransform_virtual(S, G, a.Ca, a.Ca, sb_Wnoa, sb_Wnoa, same, d.N, d.Nc,
                                       d.No_a, d.No_a, d.Nv_a, d.Nv_a, 0);
    else
      sbcc_pairs_backtransform_virtual(S, G, a.Cb, a.Cb, sb_Wnob, sb_Wnob, same, d.N, d.Nc,
                                       d.No_b, d.No_b, d.Nv_b, d.Nv_b, 0);
  };
  pairs(sb_Zvvooaa, sb_Gnnooaa, false, 'a');
  if (!cid) pairs(sb_Tvvooaa, sb_Ynnooaa, false, 'a');
  pairs(sb_Zvvoobb, sb_Gnnoobb, false, 'b');
  if (!cid) pairs(sb_Tvvoobb, sb_Ynnoobb, false, 'b');
  pairs(sb_Zvvooab, sb_Gnnooab, true, ' ');
  if (!cid) pairs(sb_Tvvooab, sb_Ynnooab, true, ' ');
}

// The E1(CCD) response to the integrals and the CCD Lagrangian densities.
// B: the right-hand side (the vvoo integrals, or Y + R for CCD4S); full:
// the full one-particle blocks (else the diagonals, added to).
bool ccd_densities(const sbcc_doubles_solve_request& q, const sbcc_transform_records& t,
                   bool stored_ladder, const sbcc_pair_set& B, bool full, bool p_roles) {
  using namespace rec;
  const sbcc_pair_set Z{sb_Zvvooaa, sb_Zvvoobb, sb_Zvvooab, sb_Zvvooba};
  sbcc_e1_ccd_request e{q.r, Z, B, q.n, q.threshold, q.iterations};
  sbcc_ao_ladder_records ao{};
  if (q.ao_ladder) {
    ao = {q.ao_ladder->eri, q.ao_ladder->Ca, q.ao_ladder->Cb, sb_Znnooaa, sb_Znnoobb,
          sb_Znnooab,        sb_Ynnooaa,        sb_Ynnoobb,        sb_Ynnooab, sb_Zvvooaa,
          sb_Zvvoobb,        sb_Zvvooab,        q.r.Gvvooaa,       q.r.Gvvoobb, q.r.Gvvooab};
    e.ao_ladder = &ao;
    e.N = q.N;
    e.N_core = q.N_core;
  }
  const bool converged = sbcc_e1_ccd_solve(e);
  const sbcc_doubles_records& r = q.r;
  const sbcc_quadratic_records work{{}, {}, {}, {sb_Avvooaa, sb_Avvoobb, sb_Avvooab, nullptr},
                                    r.Qooooaa, r.Qoooobb, r.Qooooab, r.Qvovoaaaa,
                                    r.Qvovobbbb, r.Qvovoaabb, r.Qvovobbaa, r.Qvovoabab,
                                    r.Qvovobaba, r.Qooa, r.Qoob, r.Qvva, r.Qvvb};
  sbcc_doubles_density_records g = ci_density_records(t);
  if (!full) g.Dooa = sb_doa, g.Doob = sb_dob, g.Dvva = sb_dva, g.Dvvb = sb_dvb;
  if (p_roles) g.Gvvooaa = sb_Pvvooaa, g.Gvvoobb = sb_Pvvoobb, g.Gvvooab = sb_Pvvooab;
  sbcc_ccd_density(g, Z, work, q.n, stored_ladder, full, !full);
  return converged;
}

// The E1(CCSD) response of the CCSD doubles solve q to the right-hand side
// (B1a, B1b, B), through the stored AO ladder when q has one; start_mode as
// in sbcc_e1_ccsd_request. Returns whether it converged.
bool solve_e1_ccsd(const sbcc_doubles_solve_request& q, const char* B1a, const char* B1b,
                   const sbcc_pair_set& B, int start_mode) {
  using namespace rec;
  const sbcc_pair_set Z{sb_Zvvooaa, sb_Zvvoobb, sb_Zvvooab, sb_Zvvooba};
  const sbcc_e1_ccsd_records e{q.r,        *q.singles, *q.ccsd,    sb_Rvvooba, sb_Uvvooaa,
                               sb_Uvvoobb, sb_Uvvooab, sb_Zvoa,    sb_Zvob,    Z};
  sbcc_e1_ccsd_request r{e, B1a, B1b, B, q.n, q.threshold, q.iterations};
  r.start_mode = start_mode;
  sbcc_ao_ladder_records ao{};
  if (q.ao_ladder) {
    ao = {q.ao_ladder->eri, q.ao_ladder->Ca, q.ao_ladder->Cb, sb_Znnooaa, sb_Znnoobb,
          sb_Znnooab,        sb_Ynnooaa,        sb_Ynnoobb,        sb_Ynnooab, sb_Zvvooaa,
          sb_Zvvoobb,        sb_Zvvooab,        q.r.Gvvooaa,       q.r.Gvvoobb, q.r.Gvvooab};
    r.ao_ladder = &ao;
    r.N = q.N;
    r.N_core = q.N_core;
  }
  const bool converged = sbcc_e1_ccsd_solve(r);
  return converged;
}

// The E1(CCSD) response to the Fock and vvoo integral blocks (start from
// T over its norm) and the CCSD Lagrangian densities with the full
// one-particle blocks.
bool ccsd_densities(const sbcc_doubles_solve_request& q, const sbcc_transform_records& t,
                    bool stored_ladder) {
  using namespace rec;
  const sbcc_pair_set Z{sb_Zvvooaa, sb_Zvvoobb, sb_Zvvooab, sb_Zvvooba};
  const bool converged =
      solve_e1_ccsd(q, t.Fvoa, t.Fvob, {t.Rvvooaa, t.Rvvoobb, t.Rvvooab, nullptr}, 0);
  sbcc_doubles_density_records g = ci_density_records(t);
  if (stored_ladder) g.Gvvvvaa = g.Gvvvvbb = g.Gvvvvab = nullptr;
  const sbcc_ccsd_density_records d = ccsd_density_records(g, ci_singles_records(t), Z);
  sbcc_ccsd_density(d, q.n, true, false);
  return converged;
}

// The CCSD4T words: the triples with their derivatives added to the P, Y
// and diagonal records, the E1(CCSD) response to the Y records (plus the
// vvoo integrals), and the CCSD Lagrangian densities added on top of the
// triples' (the P records in the vooo, vvoo and vvvo roles, the
// one-particle diagonals).
bool ccsd_triples_densities(const sbcc_driver_args& a, const sbcc_doubles_solve_request& q,
                            const sbcc_transform_records& t, const sbcc_switches& s) {
  using namespace rec;
  const sbcc_dims& d = a.dims;
  const int oa = d.No_a, ob = d.No_b, va = d.Nv_a, vb = d.Nv_b;
  const bool singles = a.method == M::ccsd4t;
  const bool adjusted = a.method == M::ccsd4t || a.method == M::ccsd4t_2;
  sbcc_create_record({sb_Yvoa, va, oa, 0, 0, 1, false});
  sbcc_create_record({sb_Yvob, vb, ob, 0, 0, 1, false});
  sbcc_create_record({sb_Yvvooaa, va, va, oa, oa, 1});
  sbcc_create_record({sb_Yvvoobb, vb, vb, ob, ob, 1});
  sbcc_create_record({sb_Yvvooab, va, vb, oa, ob, 1});
  sbcc_create_record({sb_Yvvooba, vb, va, ob, oa, 1});
  if (singles) sbcc_create_record({sb_Pvvooba, vb, va, ob, oa, 1});
  zero_replicated(sb_Yvoa, va, oa);
  zero_replicated(sb_Yvob, vb, ob);
  zero_pairs(sb_Yvvooaa, va, va, oa, oa);
  zero_pairs(sb_Yvvoobb, vb, vb, ob, ob);
  zero_pairs(sb_Yvvooab, va, vb, oa, ob);
  zero_pairs(sb_Yvvooba, vb, va, ob, oa);
  zero_replicated(sb_doa, 1, oa);
  zero_replicated(sb_dob, 1, ob);
  zero_replicated(sb_dva, 1, va);
  zero_replicated(sb_dvb, 1, vb);
  zero_pairs(sb_Pvvooaa, va, va, oa, oa);
  zero_pairs(sb_Pvvoobb, vb, vb, ob, ob);
  zero_pairs(sb_Pvvooab, va, vb, oa, ob);
  if (singles) zero_pairs(sb_Pvvooba, vb, va, ob, oa);
  zero_pairs(sb_Pvoooaa, va, oa, oa, oa);
  zero_pairs(sb_Pvooobb, vb, ob, ob, ob);
  zero_pairs(sb_Pvoooab, va, ob, oa, ob);
  zero_pairs(sb_Pvoooba, vb, oa, ob, oa);
  zero_pairs(sb_Pvvvoaa, va, va, va, oa);
  zero_pairs(sb_Pvvvobb, vb, vb, vb, ob);
  zero_pairs(sb_Pvvvoab, va, vb, va, ob);
  zero_pairs(sb_Pvvvoba, vb, va, vb, oa);
  triples_step(a, t, true);
  if (singles) {
    // The mixed vvoo derivatives of both orientations in one block.
    sbcc_pair_swap(sb_Pvvooab, sb_Pvvooba, ob, oa, vb, va, 1.0, 1.0);
    sbcc_pair_antisymmetrise(sb_Pvvooaa, oa, va);
    sbcc_pair_antisymmetrise(sb_Pvvoobb, ob, vb);
    rec_free(sb_Pvvooba);
  }
  triples_doubles_rhs(a, t, adjusted);

  const sbcc_pair_set Z{sb_Zvvooaa, sb_Zvvoobb, sb_Zvvooab, sb_Zvvooba};
  const bool converged =
      solve_e1_ccsd(q, sb_Yvoa, sb_Yvob, {sb_Yvvooaa, sb_Yvvoobb, sb_Yvvooab, nullptr}, 1);
  for (const char* y : {sb_Yvvooba, sb_Yvvooab, sb_Yvvoobb, sb_Yvvooaa, sb_Yvob, sb_Yvoa})
    rec_free(y);

  // The CCSD density terms add to the triples' targets: the hole-hole,
  // ring and (with the vvvv records) ladder targets start from zero, the
  // vvoo ones from the reference term T2 / 4.
  zero_pairs(t.Rooooaa, oa, oa, oa, oa);
  zero_pairs(t.Roooobb, ob, ob, ob, ob);
  zero_pairs(t.Rooooab, oa, ob, oa, ob);
  zero_pairs(t.Rvovoaa, va, va, oa, oa);
  zero_pairs(t.Rvovobb, vb, vb, ob, ob);
  zero_pairs(t.Rvovoab, va, va, ob, ob);
  zero_pairs(t.Rvovoba, vb, vb, oa, oa);
  if (!s.stored_ladder) {
    zero_pairs(t.Rvvvvaa, va, va, va, va);
    zero_pairs(t.Rvvvvbb, vb, vb, vb, vb);
    zero_pairs(t.Rvvvvab, va, vb, va, vb);
  }
  const double quarter = 0.25, keep = singles ? 1.0 : 0.0;
  sbcc_dist_combine(sb_Pvvooaa, sb_Tvvooaa, &quarter, 0, 0, 1, keep, {oa, oa, va, va});
  sbcc_dist_combine(sb_Pvvoobb, sb_Tvvoobb, &quarter, 0, 0, 1, keep, {ob, ob, vb, vb});
  sbcc_dist_combine(sb_Pvvooab, sb_Tvvooab, &quarter, 0, 0, 1, keep, {oa, ob, va, vb});

  sbcc_doubles_density_records g = ci_density_records(t);
  g.Dooa = sb_doa, g.Doob = sb_dob, g.Dvva = sb_dva, g.Dvvb = sb_dvb;
  g.Gvvooaa = sb_Pvvooaa, g.Gvvoobb = sb_Pvvoobb, g.Gvvooab = sb_Pvvooab;
  if (s.stored_ladder) g.Gvvvvaa = g.Gvvvvbb = g.Gvvvvab = nullptr;
  const sbcc_ccsd_density_records dr = ccsd_density_records(g, p_singles_roles(t), Z);
  sbcc_ccsd_density(dr, q.n, false, true);
  return converged;
}

// The tail of a gradient run after the method's density step: the density
// back-transformation, the orbital response and the AO two-particle
// density over the stored integral record. Returns whether the orbital
// response converged.
bool derivative_tail(const sbcc_driver_args& a, const sbcc_transform_records& t,
                     const sbcc_switches& s, int singles) {
  using namespace rec;
  const sbcc_dims& d = a.dims;
  sbcc_density_transform(t, sbcc_density_roles(t, s.p_group), sb_Wnoa, sb_Wnob, d, singles,
                         s.class_set());
  if (s.stored_ladder) ladder_lagrangian(a);
  if (!full_matrices(a.method)) {
    // The one-particle blocks from their diagonals and the Lagrangian.
    const int Nc = d.Nc;
    dcc_pair_response_block(sb_Dooa, sb_Wnoa, a.Ca, sb_doa, sb_eoa, d.N, 0.5, a.eemin, d.No_a, Nc);
    dcc_pair_response_block(sb_Doob, sb_Wnob, a.Cb, sb_dob, sb_eob, d.N, 0.5, a.eemin, d.No_b, Nc);
    dcc_pair_response_block(sb_Dvva, sb_Wnoa, a.Ca, sb_dva, sb_eva, d.N, 0.5, a.eemin, d.Nv_a,
                            Nc + d.No_a);
    dcc_pair_response_block(sb_Dvvb, sb_Wnob, a.Cb, sb_dvb, sb_evb, d.N, 0.5, a.eemin, d.Nv_b,
                            Nc + d.No_b);
  }
  sbcc_orbital_response_records o;
  o.Da = a.Da, o.Db = a.Db, o.D = a.D;
  o.Wa = sb_Wnna, o.Wb = sb_Wnnb, o.W = a.W;
  o.Dooa = sb_Dooa, o.Doob = sb_Doob, o.Dvva = sb_Dvva, o.Dvvb = sb_Dvvb;
  o.ea = a.ea, o.eb = a.eb;
  o.Xvoa = sb_Xvoa, o.Xvob = sb_Xvob, o.Wvoa = sb_Wvoa, o.Wvob = sb_Wvob;
  o.Wnoa = sb_Wnoa, o.Wnob = sb_Wnob;
  o.Ca = a.Ca, o.Cb = a.Cb;
  o.D0a = sb_D0nna, o.D0b = sb_D0nnb, o.D1a = sb_D1nna, o.D1b = sb_D1nnb;
  o.F1a = sb_F1nna, o.F1b = sb_F1nnb;
  o.eri = a.eri;
  const bool converged = sbcc_orbital_response(o, a.thresholds[0], d, a.iterations);
  const sbcc_ao_density_records g{a.eri,      a.Ca,       a.Cb,       sb_D0nna,   sb_D0nnb,
                                  sb_D1nna,   sb_D1nnb,   t.Rnnnoa,   t.Rnnnob,   t.Rnnnva,
                                  t.Rnnnvb,   sb_Tnnooaa, sb_Tnnoobb, sb_Tnnooab, sb_Znnooaa,
                                  sb_Znnoobb, sb_Znnooab};
  sbcc_ao_two_particle_density(g, d, s.stored_ladder);
  return converged;
}

} // namespace

bool sbcc_gradient_available(dcc_method m) {
  switch (m) {
  case M::mp3:
  // The stored ladder's parts of the Lagrangian and of the AO density.
  case M::cid:
  case M::cisd:
  case M::ccd:
  case M::ccd4s:
  case M::ccsd:
  case M::ccd4st:
  case M::ccsd4t:
  case M::ccsd4t_1:
  case M::ccsd4t_2: return true;
  default: return false;
  }
}

bool sbcc_energy_available(dcc_method m) {
  return m == M::mp3 || m == M::cid || m == M::ccd || m == M::cisd || m == M::ccsd ||
         triples_word(m) || fourth_order_word(m);
}

bool sbcc_correlated_driver(const sbcc_driver_args& a) {
  const sbcc_dims& d = a.dims;
  // The dispatcher hands over the words of the family only, with
  // derivatives only for those with gradient densities.
  const bool derivatives = a.derivatives != 0;
  if (!sbcc_energy_available(a.method) ||
      (derivatives && !sbcc_gradient_available(a.method)))
    run_abort();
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
  const bool ccsd_based = a.method == M::ccsd || triples_word(a.method);
  if (a.method == M::cisd || ccsd_based) q.singles = &singles;
  if (ccsd_based) q.ccsd = &ccsd;
  bool converged = true;
  if (ccsd_based) {
    converged = sbcc_ccsd_solve(q);
    if (converged && triples_word(a.method)) {
      if (derivatives) converged = ccsd_triples_densities(a, q, t, s);
      else triples_step(a, t, false);
    }
    if (converged && derivatives && a.method == M::ccsd)
      converged = ccsd_densities(q, t, s.stored_ladder);
  }
  else if (a.method == M::cisd) {
    converged = sbcc_cisd_solve(q);
    if (converged && derivatives) sbcc_cisd_density(ci_density_records(t), ci_singles_records(t), q.n);
  }
  else if (a.method == M::mp3) {
    const sbcc_mp3_density_records md{rec::sb_Zvvooaa, rec::sb_Zvvoobb, rec::sb_Zvvooab,
                                      rec::sb_Dooa,    rec::sb_Doob,    rec::sb_Dvva,
                                      rec::sb_Dvvb};
    sbcc_mp3_energy(q.r, q.n, a.e_ref, a.e_out, derivatives ? &md : nullptr);
  }
  else if (a.method == M::ccd || fourth_order_word(a.method)) {
    converged = sbcc_ccd_solve(q);
    if (converged && derivatives && a.method == M::ccd)
      converged = ccd_densities(q, t, s.stored_ladder, {t.Rvvooaa, t.Rvvoobb, t.Rvvooab, nullptr},
                                true);
    if (converged && fourth_order_word(a.method)) converged = fourth_order_step(a, t, q, s);
  }
  else {
    converged = sbcc_cid_solve(q);
    if (converged && derivatives) {
      sbcc_cid_density(ci_density_records(t), q.n, s.stored_ladder);
      if (s.stored_ladder) cid_ladder_pairs(a, q.n);
    }
  }

  // Singles switch of the density transformation: off for the doubles-only
  // words.
  const int singles_switch = a.method == M::mp3 || a.method == M::cid || a.method == M::ccd ? 0 : 1;
  if (converged && derivatives) converged = derivative_tail(a, t, s, singles_switch);

  sbcc_free_start_records(d, s);
  return converged;
}

} // namespace talvero

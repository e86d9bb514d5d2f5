#include "correlation/incore/incore_driver.hpp"

#include "correlation/incore/incore_checks.hpp"
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_dispatch.hpp"
#include "correlation/incore/incore_integrals.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "numeric/records/record_operators.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local/orbital_localization.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

namespace {

// The starting zeroth-order operator of the MMP2 words in "voo", "vvv": the
// Fock blocks, and for MMP2J the virtual block of H + J (the operator
// whose virtual orbitals fourth order with rotated virtuals uses), i.e. the
// virtual Fock block less its exchange part.
void mmp2_start_operator(const icc_record_set& r, const icc_run_args& a, bool coulomb_virtuals) {
  const icc::sizes n(r.no, r.nv);
  icc::work_block w({n.oo, n.vv});
  icc::read(r.foo, w[0], n.oo);
  icc::read(r.fvv, w[1], n.vv);
  icc::write(r.voo, w[0], n.oo);
  icc::write(r.vvv, w[1], n.vv);
  if (!coulomb_virtuals || r.nv == 0) return;
  const int N = a.nbasis, v = r.nv;
  const icc::i64 packed = icc::i64(N) * (N + 1) / 2;
  icc::work_block m({packed, icc::i64(N) * v, icc::i64(N) * v, n.vv});
  rec_read_as(a.fock_j, m[0], packed);
  rec_read_as(a.orbitals, m[1], icc::i64(N) * v, icc::i64(N) * (a.ncore + r.no));
  mat_mult_blocked(m[0], m[1], m[2], N, N, v, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(m[1], m[2], m[3], v, N, v, 1.0, 0.0, -1, 1, 1);
  icc::write(r.vvv, m[3], n.vv);
}

} // namespace

double icc_run(const icc_run_args& a) {
  const std::string word(a.word);
  if (run_state.nproc != 1) {
    if (run_state.master)
      std::printf("\n theory R_%s: the in-core correlated methods run on one process only"
                  " (%d processes): start the job with mpiexec -n 1\n",
                  word.c_str(), run_state.nproc);
    run_stop_all();
  }
  if (a.word == "PT4SDQ") {
    std::printf("\n theory R_PT4SDQ: no method of this version computes it alone: its general"
                " zeroth-order operator is made by the words R_MMP2, R_MMP2J, R_MMP2(CCD) and"
                " R_MMP2C(CCD), which end with this fourth order\n");
    run_abort();
  }
  if (!icc_method_known(a.word)) {
    std::printf("\n theory R_%s: no in-core method is called %s\n", word.c_str(), word.c_str());
    run_abort();
  }
  // Local MP2 takes every basis function, projected off the occupied
  // space, as a virtual function.
  const bool projected = a.word == "LMP2";
  const int no = a.nocc, nv_orbitals = a.nbasis - a.ncore - a.nocc;
  const int nv = projected ? a.nbasis : nv_orbitals;
  if (no < 1 || nv_orbitals < 0) {
    std::printf("\n theory R_%s: %d occupied and %d virtual orbitals above %d core orbitals;"
                " nothing to correlate\n",
                word.c_str(), no, nv_orbitals, a.ncore);
    run_abort();
  }
  icc::say(" No=%2d, Nv=%2d\n", no, nv);
  const icc_record_set r = icc_default_records(no, nv);
  icc_create_records(r);
  icc_integral_sources in;
  // Localised orbitals: the occupied and the virtual columns each
  // Boys-localised in a copy of the orbitals.
  const bool localised = a.word.ends_with("_L") || a.word == "OLMP2" || projected;
  if (localised) {
    if (!a.dipoles.text) {
      std::printf("\n theory R_%s: the orbital localisation needs the dipole matrices\n",
                  word.c_str());
      run_abort();
    }
    const std::int64_t bytes = 8 * std::int64_t(a.nbasis) * a.nbasis;
    rec_alloc(rec::loc_Cno, bytes);
    rec_copy(rec::loc_Cno, a.orbitals, 0, 0, bytes);
    lri_localize_orbitals_boys(rec::loc_Cno, rec::loc_Coo, a.orbitals, a.dipoles, a.ncore, no,
                               a.nbasis);
    if (a.populations) a.populations(rec::loc_Cno, a.ncore, no);
    lri_localize_orbitals_boys(rec::loc_Cno, rec::loc_Cvv, a.orbitals, a.dipoles, a.ncore + no,
                               nv_orbitals, a.nbasis);
  }
  if (projected) {
    const std::int64_t nb = a.nbasis, packed = nb * (nb + 1) / 2;
    rec_alloc(rec::loc_Bmm, 8 * nb * nb);
    rec_alloc(rec::loc_Smm, 8 * packed);
    rec_alloc(rec::loc_Fmm, 8 * packed);
    orth_rec_complement_projector(a.overlap, a.fock, a.orbitals, rec::loc_Smm, rec::loc_Fmm,
                                  rec::loc_Bmm, a.nbasis, a.ncore + no);
    in.projected = rec::loc_Bmm;
  }
  // Rotated virtual orbitals: copies of the orbitals and their energies with
  // the virtual columns turned into the eigenvectors of H + J within the
  // virtual space; their energies go to "pt_ev".
  const bool mmp2 = a.word == "MMP2" || a.word == "MMP2J" || a.word == "MMP2(CCD)" ||
                    a.word == "MMP2C(CCD)";
  if (a.word == "MMP2J" && (!a.fock_j.text || !rec_exists(a.fock_j))) {
    std::printf("\n theory R_MMP2J: the SCF left no H + J matrix for the virtual block of the"
                " zeroth-order operator\n");
    run_abort();
  }
  const bool rotated = a.word == "PT4SDQ_V";
  if (rotated) {
    if (!a.fock_j.text || !rec_exists(a.fock_j) || !a.orbital_energies.text) {
      std::printf("\n theory R_PT4SDQ_V: the SCF left no H + J matrix to rotate the virtual"
                  " orbitals with\n");
      run_abort();
    }
    const std::int64_t nb = a.nbasis, bytes = 8 * nb * nb;
    rec_alloc(rec::pt_Ca, bytes);
    rec_copy(rec::pt_Ca, a.orbitals, 0, 0, bytes);
    rec_alloc(rec::pt_ea, 8 * nb);
    rec_copy(rec::pt_ea, a.orbital_energies, 0, 0, 8 * nb);
    eig_rec_subspace_diag(a.fock_j, rec::pt_Ca, nullptr, rec::pt_ea, a.nbasis, a.ncore + no, nv);
    rec_alloc(rec::pt_ev, 8 * nb);
    rec_copy(rec::pt_ev, rec::pt_ea, 0, 8 * std::int64_t(a.ncore + no), 8 * std::int64_t(nv));
  }
  in.orbitals = localised ? rec::loc_Cno : rotated ? rec::pt_Ca : a.orbitals;
  in.overlap = a.overlap;
  in.fock = a.fock;
  in.dipoles = a.dipoles;
  in.ao_integrals = a.ao_integrals;
  in.nbasis = a.nbasis;
  in.ncore = a.ncore;
  timer_op("In-Core Integrals", '-');
  icc_prepare_integrals(r, in);
  timer_op("In-Core Integrals", '+');
  if (mmp2) mmp2_start_operator(r, a, a.word == "MMP2J");
  // The energy array: excited-state words write position state.
  std::vector<double> E(static_cast<std::size_t>(std::max(a.state, 1) + 1), 0.0);
  icc_method_call call;
  call.records = r;
  call.word = a.word;
  call.energy = E.data();
  call.natoms = a.natoms;
  call.state = a.state;
  call.nstate = a.nstate;
  icc_run_method(call);
  const double energy = E[0];
  if (a.word == "MP4") {
    // MP4 forms no densities: the differences of its energy are shown for
    // information, beside the zero blocks it writes.
    icc::say("\n MP4 densities are not formed; the numerical derivatives below are"
             " shown for information\n");
    icc_check_stage(call, icc_check::doo | icc_check::dvv | icc_check::pvvoo |
                              icc_check::pvooo | icc_check::pvvvo);
  }
  // The derivative by the virtual orbital energies against their
  // differences.
  if (rotated) icc_check_stage(call, icc_check::xvv);
  // The derivatives by a zeroth-order operator that a solver wrote lie
  // above the records of this run.
  for (record_name<double> made : {r.xvv, r.xoo})
    if (rec_exists(made)) rec_free(made);
  if (rotated) {
    rec_free(rec::pt_ev);
    rec_free(rec::pt_ea);
    rec_free(rec::pt_Ca);
  }
  if (projected) {
    rec_free(rec::loc_Fmm);
    rec_free(rec::loc_Smm);
    rec_free(rec::loc_Bmm);
  }
  if (localised) {
    rec_free(rec::loc_Cvv);
    rec_free(rec::loc_Coo);
    rec_free(rec::loc_Cno);
  }
  icc_free_records(r);
  return energy;
}

} // namespace talvero

#include "correlation/incore/incore_dispatch.hpp"

#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/record_names.hpp"
#include "molecule/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace talvero {

namespace {

// Convergence threshold of the coupled-cluster amplitude solvers.
constexpr double kThreshold = 1e-10;

// Stage timers of the run (listed with the job's timers at its end).
constexpr const char* kAmplitudeTimer = "In-Core Amplitudes";
constexpr const char* kResponseTimer = "In-Core Response";
constexpr const char* kStateTimer = "In-Core States";

template <class F>
void timed(const char* name, F&& run) {
  timer_op(name, '-');
  run();
  timer_op(name, '+');
}

// A solver at its iteration limit has printed its not-converged line; its
// last iterate is no result, and nothing is built on it.
void stop_if_unconverged(std::string_view word) {
  if (!icc::take_unconverged()) return;
  std::printf("\n R_%.*s equations not converged: no result is reported\n",
              static_cast<int>(word.size()), word.data());
  std::fflush(stdout);
  run_stop_all();
}

struct context {
  const icc_record_set& r;
  const icc_method_call& call;
};

// The root state-1 of the no nv singlet states of CI singles.
int singles_root_incore(const context& x, const char* word) {
  const long long n = static_cast<long long>(x.r.no) * x.r.nv;
  const int root = x.call.state - 1;
  if (n == 0) {
    std::printf("\n %s: the reference has no single excitation (no virtual orbital): CI singles"
                " has no state\n",
                word);
    run_abort();
  }
  if (root < 0 || root >= n) {
    std::printf("\n %s: state=%d is not one of the %lld singlet states of CI singles;"
                " choose state=1 .. %lld\n",
                word, x.call.state, n, n);
    run_abort();
  }
  return root;
}

// CI singles takes root state-1 of its no nv states.
void run_cis(const context& x) {
  icc_solve_cis(x.r, x.call.energy, singles_root_incore(x, "R_CIS"));
}

// The effective Hamiltonians over the reference and the singles take state
// 0 .. no nv of their ascending spectrum (0 the lowest, as a rule the
// correlated ground state).
void check_extended_state(const context& x, const char* word) {
  const long long n = static_cast<long long>(x.r.no) * x.r.nv;
  if (x.call.state < 0 || x.call.state > n) {
    std::printf("\n R_%s: state=%d is not one of the %lld states of the reference and its"
                " single excitations; choose state=0 .. %lld (0 the lowest)\n",
                word, x.call.state, n + 1, n);
    run_abort();
  }
}

void run_cis2(const context& x) {
  check_extended_state(x, "CIS2");
  icc_solve_cis2(x.r, x.call.energy, x.call.state);
}

void run_cis3(const context& x) {
  check_extended_state(x, "CIS3");
  icc_solve_cis3(x.r, x.call.energy, x.call.state);
}

void run_cis3_n8(const context& x) {
  check_extended_state(x, "CIS3_N8");
  icc_solve_cis3_n8(x.r, x.call.energy, x.call.state);
}

// CIS with perturbative doubles and triples corrects CIS state state-1.
void run_cis2dt(const context& x) {
  icc_solve_cis2dt(x.r, x.call.energy, singles_root_incore(x, "R_CIS2DT"));
}

// CISDT finds nstate roots (the reference and its singles bound the guess)
// and returns root state (0 the lowest).
void run_cisdt(const context& x) {
  const long long most = static_cast<long long>(x.r.no) * x.r.nv + 1;
  if (x.call.nstate < 1 || x.call.nstate > most) {
    std::printf("\n R_CISDT: state=%d,%d asks for %d roots; the reference and its single"
                " excitations allow 1 .. %lld\n",
                x.call.state, x.call.nstate, x.call.nstate, most);
    run_abort();
  }
  if (x.call.state < 0 || x.call.state >= x.call.nstate) {
    std::printf("\n R_CISDT: state=%d,%d selects root %d, not one of the %d roots;"
                " choose state=0 .. %d (0 the lowest)\n",
                x.call.state, x.call.nstate, x.call.state, x.call.nstate, x.call.nstate - 1);
    run_abort();
  }
  icc_solve_cisdt(x.r, x.call.energy, x.call.nstate, x.call.state);
}

// Ionised CISD finds nstate ionised states (the occupied orbitals bound the
// guess) and returns ionised state state (1 the lowest), i.e. root state-1.
void run_cisdi(const context& x) {
  const int most = x.r.no;
  if (x.call.nstate < 1 || x.call.nstate > most) {
    std::printf("\n R_CISDI: state=%d,%d asks for %d ionised states; the %d occupied orbitals"
                " allow 1 .. %d\n",
                x.call.state, x.call.nstate, x.call.nstate, most, most);
    run_abort();
  }
  if (x.call.state < 1 || x.call.state > x.call.nstate) {
    std::printf("\n R_CISDI: state=%d,%d selects ionised state %d, not one of the %d states;"
                " choose state=1 .. %d (1 the lowest)\n",
                x.call.state, x.call.nstate, x.call.state, x.call.nstate, x.call.nstate);
    run_abort();
  }
  icc_solve_cisdi(x.r, x.call.energy, x.call.nstate, x.call.state - 1);
}

// The dressed CISD states are printed; the word defines no energy, so none
// is handed on as the result (the run stops once the states are shown).
void run_cisdsd_t(const context& x) {
  const long long most = static_cast<long long>(x.r.no) * x.r.nv + 1;
  if (x.call.nstate < 1 || x.call.nstate > most) {
    std::printf("\n R_CISDSD_T: state=%d,%d asks for %d states; the reference and its single"
                " excitations allow 1 .. %lld\n",
                x.call.state, x.call.nstate, x.call.nstate, most);
    run_abort();
  }
  icc_solve_cisdsd_t(x.r, x.call.nstate);
  stop_if_unconverged(x.call.word);
  std::printf("\n theory R_CISDSD_T stores no energy (CISD states on a correlated reference):"
              " no energy is reported\n");
  std::fflush(stdout);
  run_abort();
}

// The Fock fit of CIS is printed; the word defines no energy, so none is
// handed on as the result (the run stops once the fit is shown).
void run_hcis(const context& x) {
  icc_solve_hcis(x.r);
  std::printf("\n theory R_HCIS stores no energy (least-squares Fock fit of CIS): no energy is"
              " reported\n");
  std::fflush(stdout);
  run_abort();
}

// Local MP2: the descent's Hylleraas energy is the word's energy.
void run_lmp2(const context& x) {
  icc_solve_lmp2(x.r, rec::n_basis, x.call.energy, x.call.natoms);
  stop_if_unconverged(x.call.word);
}

// The MMP2 words: the zeroth-order operator, then fourth order with it.
void run_mmp2(const context& x) {
  icc_solve_mmp2(x.r);
  stop_if_unconverged(x.call.word);
  icc_solve_pt4sdq(x.r, x.call.energy);
}

// The fits to CCD start from the CCD amplitudes and densities.
void run_mmp2_ccd(const context& x) {
  icc_solve_ccd(x.r, x.call.energy, 1);
  stop_if_unconverged(x.call.word);
  icc_solve_mmp2_ccd(x.r);
  icc_solve_pt4sdq(x.r, x.call.energy);
}

void run_mmp2c_ccd(const context& x) {
  icc_solve_ccd(x.r, x.call.energy, 1);
  stop_if_unconverged(x.call.word);
  icc_solve_mmp2c_ccd(x.r);
  icc_solve_pt4sdq(x.r, x.call.energy);
}

// The excited and ionised states on CCSD: the ground-state amplitudes first
// (unless mode 1 says the records hold them), then state state into its
// slot, which becomes the result. An excited state is one of the no nv
// singlet CIS roots that start it, an ionised state one of the no Koopmans
// vectors.
void check_cc_state(const context& x, const char* word, long long most, const char* kind) {
  if (x.call.state < 1 || x.call.state > most) {
    std::printf("\n R_%s: state=%d is not one of the %lld %s; choose state=1 .. %lld"
                " (1 the lowest)\n",
                word, x.call.state, most, kind, most);
    run_abort();
  }
}

void run_ccsd_ground_state(const context& x) {
  if (x.call.mode != 0 && x.call.mode != -1) return;
  timed(kAmplitudeTimer, [&] { icc_solve_ccsd(x.r, kThreshold, x.call.energy); });
  stop_if_unconverged(x.call.word);
}

void run_ccsdsd(const context& x) {
  check_cc_state(x, "CCSDSD", static_cast<long long>(x.r.no) * x.r.nv,
                 "excited states started from the singlet states of CI singles");
  run_ccsd_ground_state(x);
  double* slot = x.call.energy + x.call.state;
  timed(kStateTimer,
        [&] { icc_solve_ccsdsd(x.r, kThreshold, slot, x.call.nstate, x.call.state); });
  stop_if_unconverged(x.call.word);
  if (x.call.mode == 0)
    timed(kResponseTimer,
          [&] { icc_response_ccsd(x.r, x.r.yvo, x.r.yvvoo, x.call.energy, 1); });
  x.call.energy[0] = *slot;
}

void run_ccsdsdi(const context& x) {
  check_cc_state(x, "CCSDSDI", x.r.no, "ionised states (one per occupied orbital)");
  run_ccsd_ground_state(x);
  double* slot = x.call.energy + x.call.state;
  timed(kStateTimer,
        [&] { icc_solve_ccsdsdi(x.r, kThreshold, slot, x.call.nstate, x.call.state); });
  stop_if_unconverged(x.call.word);
  x.call.energy[0] = *slot;
}

struct row {
  std::string_view word;
  void (*run)(const context&);
};

constexpr row kRows[] = {
    {"MP2", [](const context& x) { icc_solve_mp2(x.r, x.call.energy); }},
    {"OLMP2",
     [](const context& x) {
       icc_solve_mp2(x.r, x.call.energy);
       icc_solve_olmp2(x.r, x.call.energy);
     }},
    {"POOOO", [](const context& x) { icc_solve_poooo(x.r); }},
    {"POOOO_L", [](const context& x) { icc_solve_poooo(x.r); }},
    {"MP2_DIAG", [](const context& x) { icc_solve_mp2_diag(x.r, x.call.energy); }},
    {"MP2_DIAG_L", [](const context& x) { icc_solve_mp2_diag(x.r, x.call.energy); }},
    {"CIS", run_cis},
    {"CIS2", run_cis2},
    {"CIS3", run_cis3},
    {"CIS3_N8", run_cis3_n8},
    {"CIS2DT", run_cis2dt},
    {"CISDT", run_cisdt},
    {"CISDI", run_cisdi},
    {"CISDSD_T", run_cisdsd_t},
    {"HCIS", run_hcis},
    {"LMP2", run_lmp2},
    {"CC2", [](const context& x) { icc_solve_cc2(x.r, kThreshold, x.call.energy); }},
    {"MP3", [](const context& x) { icc_solve_mp3(x.r, x.call.energy); }},
    {"CID", [](const context& x) { icc_solve_cid(x.r, x.call.energy, 0); }},
    {"CID_MM", [](const context& x) { icc_solve_cid(x.r, x.call.energy, 1); }},
    {"MP4DQ", [](const context& x) { icc_solve_mp4dq(x.r, x.call.energy); }},
    {"MP4SDQ", [](const context& x) { icc_solve_mp4sdq(x.r, x.call.energy); }},
    {"CCD1", [](const context& x) { icc_solve_ccd1(x.r, x.call.energy, 1); }},
    {"CCD", [](const context& x) { icc_solve_ccd(x.r, x.call.energy, 0); }},
    {"CCD_MM", [](const context& x) { icc_solve_ccd(x.r, x.call.energy, 1); }},
    {"SCCD", [](const context& x) { icc_solve_sccd(x.r, x.call.energy); }},
    {"CCD4S", [](const context& x) { icc_solve_ccd4s(x.r, x.call.energy); }},
    {"CISD", [](const context& x) { icc_solve_cisd(x.r, x.call.energy); }},
    {"MP4", [](const context& x) { icc_solve_mp4(x.r, x.call.energy); }},
    {"PT4SDQ", [](const context& x) { icc_solve_pt4sdq(x.r, x.call.energy); }},
    {"PT4SDQ_V", [](const context& x) { icc_solve_pt4sdq_v(x.r, x.call.energy); }},
    {"MMP2", run_mmp2},
    {"MMP2J", run_mmp2},
    {"MMP2(CCD)", run_mmp2_ccd},
    {"MMP2C(CCD)", run_mmp2c_ccd},
    {"QCISD",
     [](const context& x) {
       timed(kAmplitudeTimer, [&] { icc_solve_qcisd(x.r, kThreshold, x.call.energy); });
       stop_if_unconverged(x.call.word);
       timed(kResponseTimer, [&] { icc_response_qcisd(x.r, 0); });
     }},
    {"CCSD",
     [](const context& x) {
       timed(kAmplitudeTimer, [&] { icc_solve_ccsd(x.r, kThreshold, x.call.energy); });
       stop_if_unconverged(x.call.word);
       timed(kResponseTimer, [&] { icc_response_ccsd(x.r, x.call.energy, 0); });
     }},
    {"CCSD_1",
     [](const context& x) {
       timed(kAmplitudeTimer, [&] { icc_solve_ccsd_1(x.r, kThreshold, x.call.energy); });
       stop_if_unconverged(x.call.word);
       timed(kResponseTimer, [&] { icc_response_ccsd_1(x.r, 0); });
     }},
    {"VQCISD",
     [](const context& x) {
       timed(kAmplitudeTimer, [&] { icc_solve_vqcisd(x.r, kThreshold, x.call.energy); });
     }},
    {"CCSDSD", run_ccsdsd},
    {"CCSDSDI", run_ccsdsdi},
    {"VCCSD",
     [](const context& x) {
       timed(kAmplitudeTimer, [&] { icc_solve_vccsd(x.r, kThreshold, x.call.energy); });
     }},
    {"SCCSD",
     [](const context& x) {
       timed(kAmplitudeTimer, [&] { icc_solve_sccsd(x.r, kThreshold, x.call.energy); });
     }},
};

const row* find_row(std::string_view word) {
  for (const row& w : kRows)
    if (w.word == word) return &w;
  return nullptr;
}

// dst = scale * the first n doubles of src (a new record).
void scaled_copy(record_name<double> dst, record_name<double> src, icc::i64 n, double scale) {
  icc::work_block w({n});
  icc::read(src, w[0], n);
  for (icc::i64 k = 0; k < n; ++k) w[0][k] *= scale;
  rec_alloc(dst, 8 * std::max<icc::i64>(n, 1));
  icc::write(dst, w[0], n);
}

// The ov Fock block and the six two-electron blocks scaled, in the order of
// creation; names replaced in r.
struct scaled_set {
  record_name<double> icc_record_set::*field;
  record_name<double> name;
};

constexpr scaled_set kScaled[] = {
    {&icc_record_set::fvo, rec::sFvo},     {&icc_record_set::roooo, rec::sRoooo},
    {&icc_record_set::rvooo, rec::sRvooo}, {&icc_record_set::rvovo, rec::sRvovo},
    {&icc_record_set::rvvoo, rec::sRvvoo}, {&icc_record_set::rvvvo, rec::sRvvvo},
    {&icc_record_set::rvvvv, rec::sRvvvv},
};

icc::i64 scaled_count(const icc_record_set& r, record_name<double> icc_record_set::*field) {
  const icc::sizes n(r.no, r.nv);
  if (field == &icc_record_set::fvo) return n.ov;
  if (field == &icc_record_set::roooo) return n.oooo;
  if (field == &icc_record_set::rvooo) return n.ooov;
  if (field == &icc_record_set::rvvvo) return n.ovvv;
  if (field == &icc_record_set::rvvvv) return n.vvvv;
  return n.oovv;
}

} // namespace

bool icc_method_known(std::string_view word) { return find_row(word) != nullptr; }

bool icc_run_method(const icc_method_call& call) {
  const row* w = find_row(call.word);
  if (!w) return false;
  icc_record_set r = call.records;
  const bool scaled = !(call.scale == 1.0);
  if (scaled)
    for (const scaled_set& s : kScaled) {
      scaled_copy(s.name, r.*s.field, scaled_count(r, s.field), call.scale);
      r.*s.field = s.name;
    }
  icc::take_unconverged();
  w->run(context{r, call});
  stop_if_unconverged(call.word);
  if (scaled) {
    // Records a solver created during the call lie above the copies.
    for (record_name<double> made : {r.xvv, r.xoo})
      if (rec_exists(made)) rec_free(made);
    for (auto s = std::rbegin(kScaled); s != std::rend(kScaled); ++s) rec_free(s->name);
  }
  return true;
}

} // namespace talvero

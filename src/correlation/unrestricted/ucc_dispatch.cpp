/*
 * Maps a method word of the U_ family to its checks, its work and record sizes and the call that
 * computes it. The table decides which words exist, while sizes and handlers are picked by
 * comparing words one by one, so a new method needs a table entry and matching branches in the
 * functions below. The driver checks the word and the states first, sizes the memory stack and the
 * record store from the same ucc_call values, and dispatches once the integral blocks are formed.
 */
#include "correlation/unrestricted/ucc_dispatch.hpp"

#include "correlation/unrestricted/ucc_cc.hpp"
#include "correlation/unrestricted/ucc_ccsdsd.hpp"
#include "correlation/unrestricted/ucc_ccsdsdi.hpp"
#include "correlation/unrestricted/ucc_cis.hpp"
#include "correlation/unrestricted/ucc_cis_corrections.hpp"
#include "correlation/unrestricted/ucc_cisd.hpp"
#include "correlation/unrestricted/ucc_cisdt.hpp"
#include "correlation/unrestricted/ucc_mp4.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace talvero {

namespace {

using K = ucc_word_kind;

// Pointers and spans handed out by the two lookup functions refer to this static array, so they
// stay valid for the whole run.
constexpr ucc_method_word kWords[] = {
    {"CISM", K::runs, "ucc_cism", false},
    {"CIS2", K::runs, "ucc_cis2", true},
    {"CID", K::runs, "ucc_cid", false},
    {"CIDAB", K::runs, "ucc_cidab", false},
    {"CCD", K::runs, "ucc_ccd", false},
    {"CCDAB", K::runs, "ucc_ccdab", false},
    {"CCDAA", K::runs, "ucc_ccdaa", false},
    {"CISD", K::runs, "ucc_cisd", false},
    {"CISDT", K::runs, "ucc_cisdt", false},
    {"MP4", K::runs, "ucc_mp4", true},
    {"CCSD", K::runs, "ucc_ccsd", false},
    {"CCSDSD", K::runs, "ucc_ccsdsd", false},
    {"CIS2DT", K::runs, "ucc_cis2dt", true},
    {"CISDI", K::runs, "ucc_cisdi", false},
    {"CCSDSDI", K::runs, "ucc_ccsdsdi", false},
    {"MP2_DIAG", K::driver_step, "ucc_mp2_pair_energies", true},
};

} // namespace

std::span<const ucc_method_word> ucc_method_words() { return kWords; }

const ucc_method_word* ucc_find_method(std::string_view word) {
  // w has to be a reference: the address returned is that of the table entry, not of a loop copy
  // that ends with its iteration.
  for (const ucc_method_word& w : kWords)
    if (w.word == word) return &w;
  return nullptr;
}

void ucc_check_method_word(std::string_view word, bool restricted_open_shell) {
  const std::string theory = "U_" + std::string(word);
  const ucc_method_word* w = ucc_find_method(word);
  if (!w) {
    if (run_state.master) {
      std::printf("\n theory %s: the unrestricted spin-orbital family has no method \"%s\";"
                  " its methods are",
                  theory.c_str(), std::string(word).c_str());
      for (const ucc_method_word& m : kWords) std::printf(" %s", std::string(m.word).c_str());
      std::printf(" (upper case, after \"U_\")\n");
    }
    run_stop_all();
  }
  // w is read here without a second null test, which relies on run_stop_all not returning for an
  // unknown word.
  if (w->perturbative && restricted_open_shell) {
    if (run_state.master)
      std::printf("\n theory %s: the perturbation energies of the U_ family take the diagonal"
                  " Fock elements only, which a restricted open-shell reference does not"
                  " diagonalise; use unrestricted orbitals (restrict=0 in $scf)\n",
                  theory.c_str());
    run_stop_all();
  }
}

void ucc_check_method_states(const ucc_call& c) {
  // The comparisons take the whole word, so CISD does not catch CISDT or CISDI. A word without a
  // line here passes with whatever s and N it carries.
  if (c.word == "CISD") ucc_check_cisd_states(c.d, c.N, c.s);
  if (c.word == "CISDT") ucc_check_cisd_states(c.d, c.N, c.s, "U_CISDT");
  if (c.word == "CISDI") ucc_check_cisdi_states(c.d, c.N, c.s);
  if (c.word == "CIS2DT") ucc_check_cis2dt_states(c.d, c.N);
}

int ucc_reference_cis_states(const ucc_call& c) {
  // CISD, CISDT and CIS(DT) count the reference among their states and
  // CISD(I) starts from the holes: their state counts may pass the number of
  // singles.
  if (c.word == "CISD" || c.word == "CISDT" || c.word == "CISDI" || c.word == "CIS2DT") {
    // The products are formed in 64 bits. With va=3, oa=2, vb=4, ob=1 there are 6 + 4 = 10
    // singles, so N=15 gives 10 CIS states and N=4 stays 4.
    const std::int64_t singles = std::int64_t(c.d.va) * c.d.oa + std::int64_t(c.d.vb) * c.d.ob;
    // The minimum is at most N, itself an int, so the cast loses nothing.
    return int(std::min<std::int64_t>(c.N, singles));
  }
  return c.N;
}

std::int64_t ucc_method_work_doubles(const ucc_call& c) {
  const ucc_method_word* w = ucc_find_method(c.word);
  // MP2_DIAG ends here with 0; the driver counts its space through ucc_mp2_work_doubles instead.
  if (!w || w->kind != K::runs) return 0;
  if (w->word == "CISM") return ucc_cism_work_doubles(c.d);
  if (w->word == "CCSD") return ucc_ccsd_work_doubles(c.d);
  if (w->word == "CCSDSD") return ucc_ccsdsd_work_doubles(c.d);
  if (w->word == "CCSDSDI") return ucc_ccsdsdi_work_doubles(c.d);
  if (w->word == "MP4") return ucc_mp4_work_doubles(c.d);
  if (w->word == "CIS2") return ucc_cis2_work_doubles(c.d);
  if (w->word == "CIS2DT") return ucc_cis2dt_work_doubles(c.d);
  if (w->word == "CISD") return ucc_cisd_work_doubles(c.d, c.N);
  if (w->word == "CISDI") return ucc_cisdi_work_doubles(c.d, c.N);
  if (w->word == "CISDT") return ucc_cisdt_work_doubles(c.d, c.N);
  // Reached by CID, CIDAB, CCD, CCDAB and CCDAA, which share one handler. A new word of kind runs
  // also lands here until it gets its own line above.
  return ucc_doubles_work_doubles(c.d);
}

std::int64_t ucc_method_scratch_record_doubles(const ucc_call& c) {
  const ucc_method_word* w = ucc_find_method(c.word);
  // The driver calls this while checking room, before records are created, and takes the larger of
  // this count and that of the transformation intermediates.
  if (!w || w->kind != K::runs || c.N < 1) return 0;
  if (w->word == "CISD") return ucc_cisd_record_doubles(c.d, c.N);
  if (w->word == "CISDT") return ucc_cisdt_record_doubles(c.d, c.N);
  if (w->word == "CISDI") return ucc_cisdi_record_doubles(c.d, c.N);
  return 0;
}

double ucc_dispatch_method(const ucc_call& c) {
  // With false only the test for an unknown word can act. The test of perturbative words against
  // the reference has to be made earlier with the real flag, as ucc_run does.
  ucc_check_method_word(c.word, false);
  using DK = ucc_doubles_kind;
  using DP = ucc_doubles_pairs;
  if (c.word == "CISM") return ucc_cism(c.d, c.N, c.s);
  if (c.word == "CID") return ucc_doubles_method(c.d, DK::cid, DP::all);
  if (c.word == "CIDAB") return ucc_doubles_method(c.d, DK::cid, DP::opposite);
  if (c.word == "CCD") return ucc_doubles_method(c.d, DK::ccd, DP::all);
  if (c.word == "CCDAB") return ucc_doubles_method(c.d, DK::ccd, DP::opposite);
  if (c.word == "CCDAA") return ucc_doubles_method(c.d, DK::ccd, DP::same);
  if (c.word == "CCSD") return ucc_ccsd(c.d);
  if (c.word == "CCSDSD") return ucc_ccsdsd(c.d, c.N, c.s);
  if (c.word == "CCSDSDI") return ucc_ccsdsdi(c.d, c.N);
  if (c.word == "MP4") return ucc_mp4(c.d);
  // The corrected singles spectra are printed; the energy stays the
  // reference's.
  if (c.word == "CIS2") {
    ucc_cis2(c.d);
    // The driver assigns this value over its MP2 energy, so a CIS2 run ends with 0.0 above the
    // reference.
    return 0.0;
  }
  if (c.word == "CIS2DT") {
    ucc_cis2dt(c.d, c.N);
    return 0.0;
  }
  if (c.word == "CISD") return ucc_cisd(c.d, c.N, c.s);
  if (c.word == "CISDI") return ucc_cisdi(c.d, c.N, c.s);
  if (c.word == "CISDT") return ucc_cisdt(c.d, c.N, c.s);
  // MP2_DIAG passes the word check and would end here, but ucc_run branches off before dispatching
  // it. A table word without a branch above would return 0.0 in the same way, with no message.
  return 0.0; // the words of the driver's own steps
}

} // namespace talvero

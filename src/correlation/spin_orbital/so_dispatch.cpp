/*
 * Turns a method word and a requested number of states into a driver call, followed for some words
 * by a second driver that continues from the first. A constant table ties each word to a method
 * index, a condition on NE and a follow-up kind; a separate driver table ties those indices to
 * functions, so a caller can pass its own set of drivers. Dispatch looks up the word, checks that
 * both stages have a function, runs the method driver and then the follow-up. The availability
 * test and the dispatch share the same two helpers, which must stay the single place where the
 * driver and the need for a follow-up are decided, or the check could pass for a stage that is
 * then called through a null pointer.
 */
#include "correlation/spin_orbital/so_dispatch.hpp"

#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_ci_products.hpp"
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_ccsdsd.hpp"
#include "correlation/spin_orbital/so_triples.hpp"
#include "correlation/spin_orbital_ionised/so_ip_drivers.hpp"

namespace talvero {

namespace {

using M = so_method;
using F = so_follow_up;
using S = so_states;

// One row per word, except CISD, whose two rows have complementary NE conditions so that exactly
// one matches for a given NE. The quoted driver names take no part in choosing a function here;
// that goes by the method and follow-up indices alone. A new row therefore also needs its index
// filled in make_default_drivers, or its word is not runnable with the default table. The closing
// text is given only for words whose output needs a caveat about energies.
constexpr so_method_word kWords[] = {
    {"MP2", M::mp2, S::any, F::none, "so_run_mp2", ""},
    {"CIS", M::cis, S::any, F::none, "so_run_cis", ""},
    {"CID", M::cid, S::any, F::none, "so_run_cid", ""},
    {"CISD", M::cisd, S::ne_one, F::none, "so_run_cisd", ""},
    {"CISD", M::cisd_states, S::ne_not_one, F::none, "so_run_cisd_states", ""},
    {"MP4_N8", M::mp4_n8, S::any, F::none, "so_run_mp4_n8", ""},
    {"MP4", M::mp4, S::any, F::none, "so_run_mp4", ""},
    {"MP4T", M::mp4t, S::any, F::none, "so_run_mp4t", "",
     "it prints the triples parts of the fourth- and fifth-order energies, not a total energy"},
    {"CCD", M::ccd, S::any, F::none, "so_ccd_run", ""},
    {"CCD_N8", M::ccd_n8, S::any, F::none, "so_ccd_n8_run", ""},
    {"CCSD_2", M::ccsd_2, S::any, F::ccsd_2_response, "so_ccsd_2_run", "so_ccsd_2_response_run"},
    {"CCSD", M::ccsd, S::any, F::ccsd_response, "so_ccsd_run", "so_ccsd_response_run"},
    {"CC2", M::cc2, S::any, F::cc2_excited, "so_cc2_run", "so_cc2_excited_run"},
    {"CCSD_N8", M::ccsd_n8, S::any, F::none, "so_ccsd_n8_run", "",
     "its E is that of one amplitude pass, not a converged CCSD energy"},
    {"CIS2", M::cis2, S::any, F::none, "so_run_cis2", "",
     "it prints the spectrum of its effective Hamiltonian, not a selected energy"},
    {"CIS2I", M::cis2i, S::any, F::none, "so_run_cis2i", "",
     "it prints the second-order spectrum of the one-hole states, not a selected energy"},
    {"CIS3", M::cis3, S::any, F::none, "so_run_cis3", ""},
    {"CIS2DT", M::cis2dt, S::any, F::none, "so_run_cis2dt", "",
     "it prints per-state corrections of CIS excitation energies, not a total energy"},
    {"CISDT1", M::cisdt1, S::any, F::none, "so_cisdt1", ""},
    {"CISDT", M::cisdt, S::any, F::none, "so_cisdt", ""},
    {"CISDTQ", M::cisdtq, S::any, F::none, "so_run_cisdtq", ""},
    {"CI12345", M::ci12345, S::any, F::none, "so_run_ci12345", ""},
    {"CIDD_N10", M::cidd_n10, S::any, F::none, "so_run_cidd_n10", ""},
    {"CIDD", M::cidd, S::any, F::none, "so_run_cidd", ""},
    {"CCSDT", M::ccsdt, S::any, F::none, "so_ccsdt", ""},
    {"CCSDT_N9", M::ccsdt_n9, S::any, F::none, "so_ccsdt_n9_run", ""},
    {"CISS", M::ciss, S::any, F::none, "so_run_ciss", "",
     "it prints corrected energies of the NE - 1 lowest CIS states, not a selected energy"},
    {"CISSD_N8", M::cissd_n8, S::any, F::none, "so_run_cissd_n8", "",
     "it prints the CIS+SD states, not a selected energy"},
    {"CISSD", M::cissd, S::any, F::none, "so_run_cissd", "",
     "it prints the CIS+SD states, not a selected energy"},
    {"CISSD1", M::cissd1, S::any, F::none, "so_run_cissd1", "",
     "it prints the CIS+SD states, not a selected energy"},
    {"CIDS", M::cids, S::any, F::none, "so_run_cids", "",
     "it prints the NE lowest dressed states, not a selected energy"},
    {"CISDSD_T", M::cisdsd_t, S::any, F::none, "so_run_cisdsd", "",
     "it prints the product-space states, not a selected energy"},
    {"CISDSD_T_N10", M::cisdsd_t_n10, S::any, F::none, "so_run_cisdsd_n10", "",
     "it prints the product-space states, not a selected energy"},
    {"CISDSD_T_P", M::cisdsd_t_p, S::any, F::none, "so_run_cisdsd_p", "",
     "it prints the product-space states, not a selected energy"},
    {"CISDSD_N10", M::cisdsd_n10, S::any, F::none, "so_run_cisdsd_n10", "",
     "it prints the product-space states, not a selected energy"},
    {"CISDSD", M::cisdsd, S::any, F::none, "so_run_cisdsd", "",
     "it prints the product-space states, not a selected energy"},
    {"CISDSD_P", M::cisdsd_p, S::any, F::none, "so_run_cisdsd_p", "",
     "it prints the product-space states, not a selected energy"},
    {"CCSDSD_N8", M::ccsdsd_n8, S::any, F::none, "so_ccsdsd_n8_run", ""},
    {"CCSDSD", M::ccsdsd, S::any, F::none, "so_ccsdsd_run", ""},
    {"CCSDSDI_N7", M::ccsdsdi_n7, S::any, F::ccsdsdi_n7, "so_ccsd_2_run", "so_run_ccsdsdi_n7"},
    {"CCSDSDI", M::ccsdsdi, S::any, F::ccsdsdi, "so_ccsd_2_run", "so_run_ccsdsdi"},
    {"CISDI", M::cisdi, S::any, F::none, "so_run_cisdi", "",
     "it prints the NE lowest ionisation energies, not a selected energy"},
    {"CISDTI", M::cisdti, S::any, F::none, "so_run_cisdti", "",
     "it prints the NE lowest ionisation energies, not a selected energy"},
    {"CISDTQI", M::cisdtqi, S::any, F::none, "so_run_cisdtqi", "",
     "it prints the NE lowest ionisation energies, not a selected energy"},
};

// The NE condition of a row. For CISD, NE = 1 selects the cisd row, while NE = 3, and also 0 or a
// negative value, selects cisd_states; the range of NE is not checked here.
bool states_match(so_states s, int NE) {
  switch (s) {
  case so_states::ne_one: return NE == 1;
  case so_states::ne_not_one: return NE != 1;
  default: return true;
  }
}

// Whether a second stage follows for this call. The CC2 follow-up depends on IE: with IE = 0 the
// word ends after its first driver, with IE = 2 the excited-state driver runs too. The other
// follow-ups run whatever IE is.
bool follow_up_runs(const so_method_word& w, int IE) {
  if (w.follow_up == so_follow_up::none) return false;
  return w.follow_up != so_follow_up::cc2_excited || IE > 0;
}

// The drivers that the CCSDSDI words share with CCSD_2 run under their own
// method index.
so_driver_fn driver_of(const so_method_word& w, const so_driver_table& t) {
  // The slots of these two methods in t.method are not read, so filling them has no effect, and
  // replacing the ccsd_2 driver changes all three words. What sets the words apart is the
  // follow-up stage.
  if (w.method == so_method::ccsdsdi_n7 || w.method == so_method::ccsdsdi)
    return t.method[std::size_t(so_method::ccsd_2)];
  return t.method[std::size_t(w.method)];
}

// Assignments go by enumerator, so their order is free and need not match that of kWords. The two
// CCSDSDI methods get no entry in t.method on purpose, since driver_of redirects them to ccsd_2;
// their own work is entered under t.follow_up.
so_driver_table make_default_drivers() {
  so_driver_table t;
  auto set = [&](so_method m, so_driver_fn f) { t.method[std::size_t(m)] = f; };
  set(so_method::mp2, so_run_mp2);
  set(so_method::cis, so_run_cis);
  set(so_method::cis2dt, so_run_cis2dt);
  set(so_method::cis2, so_run_cis2);
  set(so_method::ciss, so_run_ciss);
  set(so_method::cis3, so_run_cis3);
  set(so_method::cids, so_run_cids);
  set(so_method::cid, so_run_cid);
  set(so_method::cisd, so_run_cisd);
  set(so_method::cisd_states, so_run_cisd_states);
  set(so_method::mp4, so_run_mp4);
  set(so_method::mp4_n8, so_run_mp4_n8);
  set(so_method::mp4t, so_run_mp4t);
  set(so_method::ccd, so_ccd_run);
  set(so_method::ccd_n8, so_ccd_n8_run);
  set(so_method::ccsd, so_ccsd_run);
  set(so_method::ccsd_2, so_ccsd_2_run);
  t.follow_up[std::size_t(so_follow_up::ccsd_2_response)] = so_ccsd_2_response_run;
  t.follow_up[std::size_t(so_follow_up::ccsd_response)] = so_ccsd_response_run;
  set(so_method::ccsd_n8, so_ccsd_n8_run);
  set(so_method::ccsdsd_n8, so_ccsdsd_n8_run);
  set(so_method::ccsdsd, so_ccsdsd_run);
  set(so_method::cc2, so_cc2_run);
  set(so_method::ccsdt, so_ccsdt_run);
  set(so_method::ccsdt_n9, so_ccsdt_n9_run);
  set(so_method::cisdt, so_cisdt_run);
  set(so_method::cisdt1, so_cisdt1_run);
  set(so_method::cisdtq, so_run_cisdtq);
  set(so_method::ci12345, so_run_ci12345);
  set(so_method::cidd_n10, so_run_cidd_n10);
  set(so_method::cidd, so_run_cidd);
  set(so_method::cisdsd_n10, so_run_cisdsd_n10);
  set(so_method::cisdsd, so_run_cisdsd);
  set(so_method::cisdsd_t, so_run_cisdsd_t);
  set(so_method::cisdsd_t_n10, so_run_cisdsd_t_n10);
  set(so_method::cisdsd_p, so_run_cisdsd_p);
  set(so_method::cisdsd_t_p, so_run_cisdsd_t_p);
  set(so_method::cissd, so_run_cissd);
  set(so_method::cissd_n8, so_run_cissd_n8);
  set(so_method::cissd1, so_run_cissd1);
  set(so_method::cisdi, so_run_cisdi);
  set(so_method::cisdti, so_run_cisdti);
  set(so_method::cisdtqi, so_run_cisdtqi);
  set(so_method::cis2i, so_run_cis2i);
  t.follow_up[std::size_t(so_follow_up::ccsdsdi)] = so_run_ccsdsdi;
  t.follow_up[std::size_t(so_follow_up::ccsdsdi_n7)] = so_run_ccsdsdi_n7;
  t.follow_up[std::size_t(so_follow_up::cc2_excited)] = so_cc2_excited_run;
  return t;
}

} // namespace

std::span<const so_method_word> so_method_words() { return kWords; }

// The comparison is exact, including case. The loop does not stop at the first hit, so if two rows
// matched the same word and NE, the later one would win; the NE conditions of the CISD rows keep
// that from happening. The result points into the constant table, so it stays valid for the whole
// run and must not be freed, and it is null when no row matches.
const so_method_word* so_find_method(std::string_view word, int NE) {
  const so_method_word* found = nullptr;
  for (const so_method_word& w : kWords)
    if (w.word == word && states_match(w.states, NE)) found = &w;
  return found;
}

const so_driver_table& so_default_drivers() {
  // Built on the first call and shared afterwards; the language guarantees a single initialisation
  // even with concurrent first calls.
  static const so_driver_table t = make_default_drivers();
  return t;
}

bool so_method_available(const so_method_word& w, const so_driver_table& t, int IE) {
  if (!driver_of(w, t)) return false;
  // A missing follow-up counts only when it would run: a table without the CC2 excited-state
  // driver still offers CC2 at IE = 0, but not at IE = 1.
  return !follow_up_runs(w, IE) || t.follow_up[std::size_t(w.follow_up)] != nullptr;
}

so_dispatch_status dispatch_spin_orbital_method(std::string_view word, const so_call& call,
                                                const so_driver_table& drivers) {
  const so_method_word* w = so_find_method(word, call.NE);
  if (!w) return so_dispatch_status::unknown;
  // Both stages are checked before either starts, so a missing follow-up is reported at once and
  // not after the first driver has done its work.
  if (!so_method_available(*w, drivers, call.IE)) return so_dispatch_status::not_available;
  driver_of(*w, drivers)(call);
  if (follow_up_runs(*w, call.IE)) {
    so_call next = call;
    // IE counts states from one and the state field from zero: IE = 3 gives state = 2. The change
    // goes into a copy because the call is const, and follow_up_runs has already ensured IE > 0,
    // so the index cannot be negative.
    if (w->follow_up == so_follow_up::cc2_excited) next.state = call.IE - 1;
    drivers.follow_up[std::size_t(w->follow_up)](next);
  }
  // This status says that the stages were called and returned; it carries no result or convergence
  // information from them.
  return so_dispatch_status::ran;
}

} // namespace talvero

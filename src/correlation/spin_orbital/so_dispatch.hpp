// The method dispatcher of the spin-orbital family: the method words, the
// driver (or the driver and its follow-up) each one runs, and the table of
// the family's drivers.
#pragma once

#include "correlation/spin_orbital/so_records.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace talvero {

enum class so_method : std::uint8_t {
  mp2, cis, cid, cisd, cisd_states, mp4_n8, mp4, mp4t, ccd, ccd_n8, ccsd_2, ccsd, cc2,
  ccsd_n8, cis2, cis2i, cis3, cis2dt, cisdt1, cisdt, cisdtq, ci12345, cidd_n10, cidd, ccsdt,
  ccsdt_n9, ciss, cissd_n8, cissd, cissd1, cids, cisdsd_t, cisdsd_t_n10, cisdsd_t_p, cisdsd_n10,
  cisdsd, cisdsd_p, ccsdsd_n8, ccsdsd, ccsdsdi_n7, ccsdsdi, cisdi, cisdti, cisdtqi, count,
};

// The follow-up a method word runs after its driver.
enum class so_follow_up : std::uint8_t {
  none,
  ccsd_response,   // left vectors and densities of CCSD
  ccsd_2_response, // the same after the CCSD_2 amplitudes
  cc2_excited,     // the CC2 excited state IE - 1, only when IE > 0
  ccsdsdi_n7,      // ionised states after the CCSD_2 amplitudes
  ccsdsdi,
  count,
};

// The state selector of a word: "CISD" is two entries by NE.
enum class so_states : std::uint8_t { any, ne_one, ne_not_one };

struct so_method_word {
  std::string_view word;
  so_method method;
  so_states states = so_states::any;
  so_follow_up follow_up = so_follow_up::none;
  std::string_view driver;            // the function that runs it
  std::string_view follow_up_driver;  // and the follow-up's
  // Why the word gives no energy of its own (its driver leaves the slot
  // alone); empty when it stores one.
  std::string_view no_energy = {};
};

// The 44 entries in the order of comparison.
std::span<const so_method_word> so_method_words();

// The entry that the method word (exact, case-sensitive, whole text) with NE
// selects, or null.
const so_method_word* so_find_method(std::string_view word, int NE);

// What a driver receives: the record set, the energy slot, the counts and
// the state selectors (state: IE - 1 for the CC2 excited state).
struct so_call {
  so_record_set records;
  double* energy = nullptr;
  so_dims dims;
  int IE = 0, NE = 1;
  int state = 0;
  // The caller reads the density records a driver writes. The family's
  // entry frees them unread, so that a driver whose density is printed
  // nowhere need not solve the left vector that only its density needs.
  bool densities = false;
};

using so_driver_fn = void (*)(const so_call&);

// Drivers by method and follow-ups by kind; null: none (a table of the
// tests may leave some out).
struct so_driver_table {
  so_driver_fn method[std::size_t(so_method::count)] = {};
  so_driver_fn follow_up[std::size_t(so_follow_up::count)] = {};
};

// The family's drivers: every method word has its driver and follow-up.
const so_driver_table& so_default_drivers();

// Whether the word's driver and follow-up (as its IE asks) are in the table.
bool so_method_available(const so_method_word& w, const so_driver_table& t, int IE);

enum class so_dispatch_status : std::uint8_t {
  ran,           // the driver (and its follow-up) ran
  unknown,       // the word names no method of the family; nothing ran
  not_available, // a driver of the word is not in the table; nothing ran
};

// Runs the driver of the method word, then its follow-up.
so_dispatch_status dispatch_spin_orbital_method(std::string_view word, const so_call& call,
                                                const so_driver_table& drivers);

} // namespace talvero

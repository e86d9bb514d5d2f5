// The method words of the "U_" family and its method dispatcher.
#pragma once

#include "correlation/unrestricted/ucc_records.hpp"

#include <span>
#include <string_view>

namespace talvero {

enum class ucc_word_kind {
  driver_step,   // run by the driver itself (the MP2 pair analysis)
  runs,          // a handler of the dispatcher
};

struct ucc_method_word {
  std::string_view word;  // the method word after "U_", upper case
  ucc_word_kind kind;
  std::string_view owner; // the handler (and what it waits for) of a missing method
  bool perturbative;      // takes only the diagonal Fock elements
};

// The words in the order the family lists them.
std::span<const ucc_method_word> ucc_method_words();

// The entry of a method word (exact, case-sensitive), null for none.
const ucc_method_word* ucc_find_method(std::string_view word);

// Stops the run with a message, on every process, for a method word of no
// entry (listing the words) and for a perturbative word over a restricted
// open-shell reference (whose Fock blocks are not diagonal in either spin).
void ucc_check_method_word(std::string_view word, bool restricted_open_shell);

struct ucc_call {
  ucc_dims d;
  std::string_view word;
  int s = 0; // the selected state, 0 the lowest
  int N = 1; // the number of states
};

// Stops the run with a message naming the `state` key when the number of
// states or the selected state does not fit the method of the word.
void ucc_check_method_states(const ucc_call& c);

// The number of CIS energies of the reference that the driver prints: N, or
// at most the number of singles for the words whose states count otherwise.
int ucc_reference_cis_states(const ucc_call& c);

// Doubles of work space the handler of the word takes, and the doubles of
// the scratch records it adds while it runs.
std::int64_t ucc_method_work_doubles(const ucc_call& c);
std::int64_t ucc_method_scratch_record_doubles(const ucc_call& c);

// Runs the handler of the method word over the records of ucc_records() and
// returns its energy (above the reference).
double ucc_dispatch_method(const ucc_call& c);

} // namespace talvero

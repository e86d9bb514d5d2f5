// Words of the `control` group: the theory words that the evaluation
// routine and the method dispatchers take, with the stop for a word that
// none of them takes (a result labelled with a method that did not run
// would be a wrong result), and the words of the print option list.
#pragma once

#include <string>
#include <string_view>

namespace talvero {

// Master: the job's theory word as stored (the record "theory", upper
// case); a run without the record stops in the read.
std::string job_stored_theory();

// 1 when some route of the evaluation routine takes the upper-case word
// (whether or not its method is part of this version), else 0.
int job_theory_word_known(std::string_view word);

// Master: prints why the word is not taken and the words that are.
void job_print_unknown_theory(const char* word);

// Master: one warning line for each thing in the upper-case print option
// list that no step of the run reads: characters other than the words and
// their '+' / '-' joints, words that no report step knows, and MOLDEN
// without an orbital set to write (VECTORS, NATURAL or LOCALIZE) when the
// task runs no vibrational analysis. The run goes on.
void job_warn_print_options(const char* print, const char* task);

// Master: 1 when every '+' and '-' of the print option list stands before a
// word; else prints what is wrong and returns 0.
int job_print_options_joined(const char* print);

} // namespace talvero

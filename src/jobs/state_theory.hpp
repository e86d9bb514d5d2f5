// Whether the theory of the job computes the state that the control key
// `state` selects (state=s,N): the method table entry says how the word
// reads the key. A word that computes no state s (a ground-state word, or
// one that lists states and reports its ground state's energy) refuses an
// s other than 0 with one line naming the words that compute it, before
// any input beyond `control` is read, rather than report its ground state
// as state s.
#pragma once

#include <string>

namespace talvero {

// The refusal line of the theory word (upper case) for the selected state
// s, or empty when the word computes that state (or s is 0, or the word
// has no running entry: its own stop comes first).
std::string job_state_refusal(const std::string& theory, int selected);

// Collective: the master reads "theory" and "state"; a refused state is
// printed and every process stops (status 1).
void job_refuse_state_not_taken();

} // namespace talvero

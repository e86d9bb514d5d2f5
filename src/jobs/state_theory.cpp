// The one verdict on whether the job's theory computes the selected state.
#include "jobs/state_theory.hpp"

#include "jobs/control_words.hpp"
#include "methods/method_table.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cstdio>

namespace talvero {

std::string job_state_refusal(const std::string& theory, int selected) {
  const method_entry* e = method_find(theory);
  // The null test on e must come before e->status is read, since an unlisted word gives no entry.
  if (selected == 0 || !e || e->status != method_status::runs) return {};
  // Only how the word reads the key counts here; the size of selected is not compared with the
  // number of states.
  if (e->state_key == state_use::excited || e->state_key == state_use::roots) return {};
  const std::string instead(method_state_instead(*e));
  char line[768];
  // With state=2,5 a listed word is still refused: selected is 2, and the 5 plays no part.
  if (e->state_key == state_use::listed)
    std::snprintf(line, sizeof line,
                  " state=%d: theory %s reports the energy of its ground state (state=0,N lists N"
                  " states), so it has no result for state %d; %s",
                  selected, theory.c_str(), selected, instead.c_str());
  else
    std::snprintf(line, sizeof line,
                  " state=%d: theory %s computes its ground state (state 0) alone and has no"
                  " state %d; %s",
                  selected, theory.c_str(), selected, instead.c_str());
  // Returning std::string copies the text out of the local buffer; snprintf has cut it to 767
  // characters at most.
  return line;
}

void job_refuse_state_not_taken() {
  int refused = 0;
  if (run_state.master && rec_exists(rec::state)) {
    int state[3] = {0, 0, 0};
    rec_read_as(rec::state, state, 3);
    const std::string line = job_state_refusal(job_stored_theory(), state[0]);
    if (!line.empty()) {
      refused = 1;
      std::printf("\n%s\n", line.c_str());
      std::fflush(stdout);
    }
  }
  // Must stay outside the master's branch: the other processes hold 0 until this broadcast, and
  // all have to take the same turn below.
  message(&refused, 1, MSG_INT, 0, 'b');
  if (refused) run_stop_all();
}

} // namespace talvero

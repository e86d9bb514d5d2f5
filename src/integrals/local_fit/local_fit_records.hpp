// Consistency check of the stored local-fit three-centre records against
// the call that reads them. The readers walk the records sequentially and
// take every size from the bases and the atom lists, so records written for
// other bases, another owner table or other partner lists would be read out
// of step and give a wrong result without any sign. The header and the
// shell lists are therefore read once before the work and compared with
// what the call derives; any mismatch on any process stops the run with a
// message naming the record, the process and the reason.
//
// Index record (32-bit ints): header nS, nF, offA (nS + 1), offB (nF + 1),
// t, rows (nS, the first t used); then per row shell nA, listA (nS), nB,
// listB (nF). Half-transformed record: the same header; per row shell nB,
// listB (nF), then 2l+1 blocks of n_o TB doubles.
//
// What the records cannot tell is the dual flag of their writer: the
// caller must pass the one the writer used.
#pragma once

namespace talvero {

struct basis_rec;

// Collective. Checks the record `name` of each process (index layout when
// n_o < 0, half-transformed layout with n_o orbitals otherwise): the
// header against the two bases, the row shells against the shells of the
// atoms i with Kpr[i] equal to the process number (ascending), and each
// row's lists (ascending, in range, and for the index layout with Krr given
// every listed orbital shell on an atom of the row atom's partner list in
// Krr; without Krr every atom is a partner). Stops
// the run (run_abort) after the master has printed the first fault found.
void local_fit_check_records(const char* name, const basis_rec* orbital, const basis_rec* fit,
                             const int* Kpr, const int* Krr, int n_o);

// The partner atoms of row atom i: the entries of row i of Krr up to the
// first negative one or natom of them; returns their number.
int local_fit_partners(const int* Krr, int natom, int i, int* partners);

} // namespace talvero

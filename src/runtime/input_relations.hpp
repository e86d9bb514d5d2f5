// The relations of the input: values that each lie in their key's range but
// must also hold together (a first point and a last, a list and its count,
// occupations and the electrons, a fragment number and the fragments, a
// state and the states asked for). They stand in one table beside the key
// tables (inp_relations), which docs/input.md prints. The group reader keeps
// the values of every group it reads through a key table and checks each
// relation as soon as its groups are read and what it needs of the job is
// known; the job set-up tells the reader what the job has (inp_note_job)
// and the relations that waited for it are checked then.
#pragma once

#include "runtime/input_keys.hpp"

#include <span>
#include <string>
#include <vector>

namespace talvero {

// What the job has, as far as it is known; -1 while it is not.
struct InpJob {
  long long atoms = -1;      // N
  long long fragments = -1;  // fragments of the molecule (1 without a '/' line)
  long long electrons = -1;  // alpha and beta electrons outside the ECP cores
  long long alpha = -1;      // the alpha electrons of them
  // The Hamiltonian whose coefficients per primitive a basis library's
  // element carries (0 one, 1 two, 2 two for s and four for the others),
  // when its data do not fit the job's own.
  long long library = -1;
  long long basis = -1;      // functions of the orbital basis (Nbasis)
  long long valence = -1;    // valence-shell atomic orbitals of the basis
  long long states = -1;     // the number of states of `$control state` as the theory takes it
};

// What of the job a relation needs (bits).
enum : unsigned {
  INP_JOB_ATOMS = 1u,
  INP_JOB_FRAGMENTS = 2u,
  INP_JOB_ELECTRONS = 4u,
  INP_JOB_BASIS = 8u,
  INP_JOB_VALENCE = 16u,
  INP_JOB_STATES = 32u,
  INP_JOB_LIBRARY = 64u,
  INP_JOB_ALPHA = 128u,
};

// The values of the groups read so far, as their readers hold them after
// the read (the defaults where nothing was given).
class InpGroupValues {
 public:
  // The group of the table has been read (whether or not the input has it).
  bool read(const char* table) const;
  // Element k of the key; NaN when the reader binds no variable to it.
  double value(const char* table, const char* key, long long k = 0) const;
  // The elements the input gives (the leading ones any assignment reached).
  long long given(const char* table, const char* key) const;
  // The elements the reader holds.
  long long size(const char* table, const char* key) const;
  // A text key's value (upper case); empty when none is bound.
  std::string text(const char* table, const char* key) const;
};

// One relation. `check` gives an empty text when the values hold together,
// else what breaks with both values ("n(1) = 16 and n(2) = 1000000000 give
// 1000000016 points"); the refusal prints it with the relation's `holds`.
struct InpRelation {
  const char* table;   // the key table (its id) of the first key
  const char* key;     // the first key
  const char* other;   // the second key, or what of the job it is set against
  const char* holds;   // the relation as the documentation states it
  unsigned needs;      // what of the job it needs (INP_JOB_...), 0 for none
  const char* tables2; // a second table it reads (its id), or null
  std::string (*check)(const InpGroupValues&, const InpJob&);
  // An input, each value in its key's range, that breaks the relation: the
  // groups it adds to a small job of the first table's task (tests, fuzz).
  const char* breaking;
};

std::span<const InpRelation> inp_relations();

// The group reader, after it has read a group through its table: keeps the
// values of the table's numeric keys (values[r] the elements of key r,
// given[r] how many the input gave, texts[r] a text key's value; an empty
// vector and text for a key no variable is bound to) and checks the
// relations this completes. false: one is broken, its refusal printed.
bool inp_note_group_values(const InpGroupTable& table, const std::vector<std::vector<double>>& values,
                           const std::vector<long long>& given, const std::vector<std::string>& texts);
// The job set-up: what the job has so far (-1 fields keep what was known).
// Checks the relations that waited for it; false: one is broken, its
// refusal printed.
bool inp_note_job(const InpJob& job);
const InpJob& inp_job();
// Forgets every group and the job (tests).
void inp_reset_group_values();

// Whether the input (standard input) holds the group, without reading it.
bool inp_group_occurs(const char* group);

// The markdown of the relations table of docs/input.md.
std::string inp_relations_markdown();

// A request that the input sizes (an array, a list of points) of the given
// bytes, against the memory of process 0 (`$system memory`): false, with the
// refusal naming the key, its value and the figure, when it does not fit in
// half of it.
bool inp_request_fits(const char* group, const char* key, double value, double bytes,
                      const char* what);

} // namespace talvero

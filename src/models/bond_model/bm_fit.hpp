// The bond model's services for the least-squares parametrisation: textual
// parameter designators turned into pointers into a parameter record, and
// one molecule's results with their central-difference derivatives by
// groups of parameters.
#pragma once

#include "models/bond_model/bm_params.hpp"
#include "molecule/molecule_record.hpp"

#include <cstdint>

namespace talvero {

// One fitted parameter: the double it varies, the type label twice, six
// unused indices (-1) and the designator text.
struct bm_param_entry {
  double* p;
  int32_t label[2];
  int32_t unused[6];
  char text[32];
};
static_assert(sizeof(bm_param_entry) == 72);

// Parses "ea:e:<label>" designators (the constant atom energy ea[t][0] of
// the type with that label). Returns count when every entry parsed, -i at
// the first entry i that does not.
int bm_parse_designators(bm_param_entry* entries, bmdata_rec* record, int count);

// Step of a group: h max(1, max |p|) over its members, h for an empty group.
// The step is relative for members above 1 in magnitude and h itself
// below, the contract of the DM hook's dm_param_step too; the MM hook's
// step is absolute.
double bm_param_step(double h, const bm_param_entry* entries, const int* members, int count);

// Results of one molecule; null members are not wanted. block10 receives
// the dipole (3), the polarisability (6) and one value the model never
// writes; the N-value block and the pair block (N(N-1)/2) stay zero.
struct bm_param_results {
  double* energy = nullptr;
  double* gradient = nullptr; // 3N
  double* dipole_x = nullptr; // 9N
  double* hessian = nullptr;  // packed 3N
  double* block10 = nullptr;
  double* nblock = nullptr;
  double* pair = nullptr;
};

// The groups to differentiate: group g has the entry indices
// members[bounds[g] .. bounds[g+1]-1], each with the sign at the same
// position of signs (>= 1 moves with the group, <= 0 against it).
struct bm_param_groups {
  bm_param_entry* entries = nullptr;
  const int* members = nullptr;
  const int* signs = nullptr;
  const int* bounds = nullptr;
  const int* wanted = nullptr; // group indices, count of them
  int count = 0;
};

// Derivative outputs, one dense row per wanted group (null: not wanted).
struct bm_param_derivatives {
  double* energy = nullptr;   // count
  double* gradient = nullptr; // count x 3N
  double* dipole_x = nullptr; // count x 9N
  double* hessian = nullptr;  // count x packed 3N
  double* block10 = nullptr;  // count x 10
  double* nblock = nullptr;   // count x N
  double* pair = nullptr;     // count x N(N-1)/2
};

// Evaluates the molecule, then central differences of every wanted result
// by each wanted group with step bm_param_step; the parameters are
// restored exactly.
void bm_param_eval(const bm_param_results& out, const bm_param_derivatives& dout, double h,
                   const molecule_rec* mol, bmdata_rec* record, const bm_param_groups& groups,
                   int print);

} // namespace talvero

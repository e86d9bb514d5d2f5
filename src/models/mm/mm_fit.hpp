// The MM force field's services for the least-squares parametrisation:
// parameter designators resolved to doubles of a loaded "mmdata" record,
// one molecule's MM_1 results with their central-difference derivatives by
// fitted parameters, and the (empty) tabulation hook.
#pragma once

#include "models/mm/mm_params.hpp"
#include "models/qm_params/fit_param_rec.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Resolves the n designators in order. A designator's name reads
//   kind[type:connector:type...]field
// with 2 x arity - 1 items (types by the name their entry was written with,
// never an alias; connectors decimal integers), e.g. eb[O:1:H]b0 or qa[O]q.
// Fills value (the double field of the first matching entry) and q (the
// type numbers, each twice, -1 elsewhere). Returns n when all resolve, else
// -(i + 1) for the first designator i that does not (later ones are left
// as they are): any result other than n is a failure, and the failing
// position is -result - 1.
int mm_param_resolve(fit_param_rec* designators, mmdata_rec* record, int n);

// Value blocks of one molecule (null: not wanted; energy required). block10
// holds the dipole (3), the packed polarisability (6) and the dispersion
// value -sum c6_i (q_i - cq_i) (1). The point-pair block and the pair block
// are outputs MM_1 does not compute: they are zeroed, and so are their
// derivative rows.
struct mm_fit_outputs {
  double* energy = nullptr;
  double* gradient = nullptr;        // 3N
  double* dipole_x = nullptr;        // 9N: d dipole_c / d x_k at 3k + c
  double* hessian = nullptr;         // packed 3N x 3N
  double* block10 = nullptr;         // 10
  double* potentials = nullptr;      // g values at the points
  double* potential_pairs = nullptr; // g(g+1)/2, stays zero
  double* charges = nullptr;         // N equalised charges of the integer model
  double* pairs = nullptr;           // N(N-1)/2, stays zero
};

// Derivative blocks: one row per value of the matching output and one
// column per wanted parameter (count columns, element (value r, parameter j)
// at r count + j), the layout of the fit's derivative rows. energy null:
// only the values are evaluated; the others are used where both they and
// their value block are given.
struct mm_fit_derivatives {
  double* energy = nullptr;   // count
  double* gradient = nullptr; // 3N x count
  double* dipole_x = nullptr;
  double* hessian = nullptr;
  double* block10 = nullptr;
  double* potentials = nullptr;
  double* potential_pairs = nullptr;
  double* charges = nullptr;
  double* pairs = nullptr;
};

// The fitted parameters: parameter p has the designator indices
// members[bounds[p] .. bounds[p+1]-1], each with the sign at the same
// position of signs (>= 1 moves with the parameter, otherwise against it);
// the derivatives are taken by the count parameters listed in wanted.
struct mm_fit_groups {
  fit_param_rec* designators = nullptr;
  const int* members = nullptr;
  const int* signs = nullptr;
  const int* bounds = nullptr;
  const int* wanted = nullptr;
  int count = 0;
};

// Further inputs passed to the MM_1 driver.
struct mm_fit_inputs {
  const double* points = nullptr;  // 3g
  const double* target = nullptr;  // g target potentials of a charge refit, or null
  const double* weights = nullptr; // g refit weights
  const double* field = nullptr;   // uniform external field (3) or null
  int g = 0;
  int report = 0; // nonzero: the base evaluation prints the site report
};

// Evaluates MM_1 for the molecule (typed, with its bond lists) into out;
// with d.energy given also the central differences with the absolute step
// h: every designator of a parameter moves by +h and -h (against its sign:
// -h and +h) and returns to its value by the same additions, so the record
// is as before. Runs serially; every process calls it with the same data.
void mm_param_derivatives(double h, const mm_fit_outputs& out, const mm_fit_derivatives& d,
                          const molecule_rec* mol, mmdata_rec* record, const mm_fit_groups& groups,
                          const mm_fit_inputs& in);

// The tabulation hook of the fit: the MM force field tabulates nothing.
void mm_tabulate_stub(const mmdata_rec* record, const molecule_rec* const* molecules, int n);

} // namespace talvero

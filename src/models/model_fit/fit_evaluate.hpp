// Evaluation of one reference molecule of a parametrisation: the model's
// values of every fitted quantity in the residual layout (fit_reference.hpp)
// and, on request, their derivatives by the molecule's relevant parameters,
// dispatched on the model code to the model's own evaluation hook.
#pragma once

#include "models/model_fit/fit_input_groups.hpp"
#include "models/model_fit/fit_reference.hpp"
#include "models/qm_params/fit_param_rec.hpp"

#include <cstdint>

namespace talvero {

struct molecule_rec;
struct qmdata_rec;
struct qmctrl_rec;

// Model codes of the fitting task words.
enum : int {
  fit_model_mm0 = 1,
  fit_model_mm = 2,
  fit_model_im = 3,
  fit_model_bm = 5,
  fit_model_dm = 6,
  fit_model_qm = 8,
};

// The arguments of qm_fit_eval_molecule, in their order. values null: only
// count. derivs: one row of m doubles per value (null in derivative mode 0).
// model: the model's parameter record (mm0data_rec, mm data, imdata_rec,
// bmdata_rec, dm data or qmdata_rec by model code). Name i of params moves
// with the signed 1-based independent parameter index[i] (negative: the
// opposite way); names[j] .. names[j + 1] - 1 are the names of independent
// parameter j; relevant holds the m relevant independent parameters
// (0-based, ascending).
struct fit_eval_args {
  double* values = nullptr;
  double* derivs = nullptr;
  int* status = nullptr;
  const molecule_rec* molecule = nullptr;
  const fit_ref_rec* ref = nullptr;
  const fit_weight_rec* weights = nullptr;
  double d1 = 1e-4;
  void* model = nullptr;
  const void* model_control = nullptr;  // the QM model's run options (qmctrl_rec), or null
  fit_param_rec* params = nullptr;
  const int* index = nullptr;
  const int* names = nullptr;
  const int* relevant = nullptr;
  int m = 0;
  int nnames = 0;
  int model_code = 0;
  int deriv = 0;    // the molecule's derivative level 0, 1 or 2 (the layout follows ref->deriv_level)
  int flag_c = 0;   // mdf terms present
  int level = 0;    // extent of the minimal-basis terms, 0, 1 or 2
  int print = 0;    // print level minus one, not below 0
};

// The molecule's residual count; in evaluation mode the values (and the
// derivative rows when asked for) are zeroed and filled by the model's hook;
// blocks a model does not compute stay zero (a weight on one is refused at
// the set-up, see qm_fit_unavailable_block). A steric reference stops the
// run with a message, also when counting; so does the DM model at
// minimal-basis level 1. The BM and DM hooks take the relative step
// d1 max(1, |p|) of their own contract, the others the absolute step d1.
int qm_fit_eval_molecule(const fit_eval_args& a);

// A block of the residual layout that a model's hook does not compute: its
// name and the function that would have to provide it.
struct fit_unavailable_block {
  const char* what = nullptr;   // null: every asked-for block is computed
};

// The first block of one molecule that its weights ask for (positive weight,
// nonzero length in the layout of flag_c and level) and that the model's
// hook leaves at zero; model is the model's record (read for the QM model's
// number). Without such a block, what is null.
fit_unavailable_block qm_fit_unavailable_block(int model_code, const void* model, const fit_ref_rec& ref,
                                               const fit_weight_rec& w, int flag_c, int level);

// The task word of a model code ("MM0", "MM", "IM", "BM", "DM", "QM").
const char* qm_fit_model_word(int model_code);

// The QM model's hook: the block starts of the values and of the derivative
// rows (null for absent blocks), the molecule's reference data the model
// takes and the name maps. Derivatives by central differences with step d1.
struct qm_fit_qm_args {
  double* energy = nullptr;          // 1
  double* gradient = nullptr;        // 3N
  double* dipole_derivs = nullptr;   // 9N
  double* hessian = nullptr;         // packed 3N
  double* dipole = nullptr;          // 10: dipole 3, polarisability 6, C6 1
  double* charges = nullptr;         // N
  double* bonds = nullptr;           // N(N-1)/2
  double* mbf2 = nullptr;            // mbf2_blocks packed n x n
  double* esp = nullptr;             // M
  double* d_energy = nullptr;        // derivative rows of the same blocks
  double* d_gradient = nullptr;
  double* d_dipole_derivs = nullptr;
  double* d_hessian = nullptr;
  double* d_dipole = nullptr;
  double* d_charges = nullptr;
  double* d_bonds = nullptr;
  double* d_mbf2 = nullptr;
  double* d_esp = nullptr;
  int* status = nullptr;
  const molecule_rec* molecule = nullptr;
  qmdata_rec* record = nullptr;
  const qmctrl_rec* control = nullptr;  // the run options of an energy run, or null
  fit_param_rec* params = nullptr;
  const int* index = nullptr;
  const int* names = nullptr;
  const int* relevant = nullptr;
  int m = 0;
  double d1 = 1e-4;
  // From the reference record and the weight record.
  const double* points = nullptr;  // M x 3
  int M = 0;
  const double* o_values = nullptr;       // n per-function values
  const std::int32_t* basis_offsets = nullptr;  // N + 1 minimal-basis atom offsets
  int deriv = 0;        // the molecule's derivative level
  double ew = -1.0;
  double q = 0.0;
  double scf_value = 0.0;
  int scf_mode = 0;
  int n = 0;            // minimal-basis size
  int n_x = 0;          // extra functions
  int single = 1;
  int kw = 0;
  int d_order = 0;
  int mbf2_blocks = 0;  // (single ? 1 : 2) * (level >= 2 ? 2 : 1)
  int print = 0;
};
void qm_fit_eval_qm(const qm_fit_qm_args& a);

} // namespace talvero

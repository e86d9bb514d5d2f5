// The IM fragment model: a molecule as rigid instances of the templates of
// an imdata_rec. Atoms name their instance by the type label T:L#n
// (template T, template atom label L, instance n from 1). The energy is the
// sum of the template energies, a harmonic penalty for the atoms' deviation
// from the superposed template, and damped Coulomb, damped dispersion and
// exponential repulsion terms between the points of different instances.
#pragma once

#include "models/im_model/im_record.hpp"
#include "models/qm_params/fit_param_rec.hpp"

namespace talvero {

struct molecule_rec;

// Placement of one instance: template position y goes to R y + t, R the
// rotation of the unit quaternion (vector part first, scalar part last and
// not negative).
struct im_placement_rec {
  double t[3];
  double quat[4];
};

// One atom's key for the sort of the assignment.
struct im_atom_key {
  int template_atom;
  int templ;
  int instance;
};

// Orders two im_atom_key entries by instance, then template, then template
// atom (a qsort-style comparison).
int qm_im_atom_order(const void* a, const void* b);

// Assigns the N atoms (labels N x 32 bytes) to instances: sorted atom
// indices (N), the start of each instance in them (n_inst + 1) and each
// instance's template. Returns n_inst, or -1 when the labels do not describe
// complete instances of templates in the record. Outputs of at least N
// entries each.
int qm_im_assign_atoms(int* sorted, int* starts, int* templates, const int* z, const char* labels,
                       const imdata_rec* record, int N);

// Superposes the template atoms y (k x 3) onto the atoms x (k x 3).
void qm_im_fit_placement(im_placement_rec* out, const double* x, const double* y, int k);
// Placements of all instances of an assignment.
void qm_im_fit_placements(im_placement_rec* out, const double* coords, const int* sorted, const int* starts,
                          const int* templates, const imdata_rec* record, int n_inst);
// Positions R y + t of the template's points (npoint x 3).
void qm_im_place_points(double* out, const im_template_rec& templ, const im_placement_rec& place);

// h sum over the instance's atoms of |x_a - (R y_a + t)|^2.
double qm_im_deformation(const double* coords, const int* atoms, const im_template_rec& templ,
                         const im_placement_rec& place);
double qm_im_deformation_all(const double* coords, const int* sorted, const int* starts, const int* templates,
                             const im_placement_rec* places, const imdata_rec* record, int n_inst);

// Pair terms between the placed points P (of template ti) and Q (of tj),
// ti and tj the template indices.
double qm_im_pair_energy(const double* P, int ti, const double* Q, int tj, const imdata_rec* record);
double qm_im_pair_energy_all(const int* templates, const im_placement_rec* places, const imdata_rec* record,
                             int n_inst);

// Dipole (3) and potential at M points of the placed point charges.
void qm_im_dipole(double* dipole, const int* templates, const im_placement_rec* places,
                  const imdata_rec* record, int n_inst);
void qm_im_esp(double* values, const double* points, int M, const int* templates,
               const im_placement_rec* places, const imdata_rec* record, int n_inst);

// Radial functions of a point pair at distance r with exponent x.
double qm_im_damped_coulomb(double r, double x);     // (1 - e^(-x r))/r
double qm_im_damped_dispersion(double r, double x);  // f6(x r)/r^6
double qm_im_exp_repulsion(double r, double x);      // e^(-x r)

// Sum of the template energies / of the points' dispersion coefficients of
// a list of instances.
double qm_im_energy_sum(const int* templates, const imdata_rec* record, int n_inst);
double qm_im_c6_sum(const int* templates, const imdata_rec* record, int n_inst);

// The model's values for one geometry: energy, dipole (or null), C6 value
// (or null) and the potential at the M points (values null when M is 0).
// Labels that do not form complete instances stop the run.
void qm_im_energy(double* energy, double* dipole, double* c6, double* esp, const double* points, int M,
                  const double* coords, const int* z, const char* labels, const imdata_rec* record, int N);

// The IM evaluation of one reference molecule for the parametrisation.
// Value blocks null when absent; derivative blocks hold one row of m
// doubles per value (column j for relevant parameter j).
struct im_fit_eval_args {
  double* energy = nullptr;      // 1
  double* dipole = nullptr;      // 10: dipole 3, polarisability 6, C6 1
  double* esp = nullptr;         // M
  double* d_energy = nullptr;    // 1 x m
  double* d_dipole = nullptr;    // 10 x m
  double* d_esp = nullptr;       // M x m
  const molecule_rec* molecule = nullptr;
  imdata_rec* record = nullptr;
  // Name maps: name i moves with the signed 1-based independent parameter
  // index[i] (negative: the opposite way); names[p] .. names[p + 1] - 1 are
  // the names of independent parameter p (0-based).
  fit_param_rec* params = nullptr;
  const int* index = nullptr;
  const int* names = nullptr;
  const int* relevant = nullptr;  // m independent parameters, 0-based
  int m = 0;
  double d1 = 1e-4;
  const double* points = nullptr;  // M x 3
  int M = 0;
  int esp_mode = 0;
  int print = 0;
};
void qm_im_fit_evaluate(const im_fit_eval_args& a);

} // namespace talvero

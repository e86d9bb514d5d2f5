// Reader of a reference molecule's data file: the groups "steric", "esp",
// "mbf", "bond", "mdf", "energy", "e2r6", "geometry" and an optional charge
// group, turned into the molecule's fit_ref_rec together with what is
// derived from them once per run (gradient metric, minimal-basis vectors).
#pragma once

#include "models/model_fit/fit_input_groups.hpp"
#include "models/model_fit/fit_reference.hpp"

namespace talvero {

struct molecule_rec;

// The internal-coordinate evaluator and B-matrix product of the geometry
// layer, which sits beside this one: the job layer installs them (the
// directions of the coordinates of group "geometry" come from them).
struct fit_ic_services {
  int (*evaluate)(double* values, double* first, double* second, const double* coords,
                  const int* list) = nullptr;
  void (*bmatrix_multiply)(const double* first, double* x, double* q, const int* list,
                           int direction) = nullptr;
};

// Installs the services (on every process); returns the ones replaced.
fit_ic_services qm_fit_set_ic_services(const fit_ic_services& services);

// Fills ref from the file at path (opened on the master only) for the
// molecule (all processes). weights (or null) decides whether group "esp"
// is read (not when both its v and u weights are zero). charge_group: null
// for no charges, "" for populations from the minimal-basis vectors, else
// the group whose key q gives the atomic charges. valence_l: per atomic
// number the highest minimal-basis shell. delta: the Hessian damping of the
// gradient metric (<= 0: the projector onto internal motions). With
// broadcast set every process calls, and the master broadcasts the sizes and
// the values the evaluations need. ref->n_alpha and ref->n_beta are set by
// the caller before. Returns n, the minimal-basis size. A file that cannot
// be opened and any group read error stop the run.
int qm_fit_read_reference(const char* path, fit_ref_rec* ref, const molecule_rec* molecule,
                          const fit_weight_rec* weights, const char* charge_group,
                          const int* valence_l, double delta, int broadcast);

} // namespace talvero

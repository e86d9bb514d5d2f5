// Newton optimisation of the MOLDF objective over the atomic densities (the
// chargeless directions of D(Z)) and the rotations of the blocks U(Z,l),
// with a trust radius on the largest step component and a halving line
// search. Collective: every process calls it with the same controls; the
// master takes every decision and broadcasts it.
#pragma once

#include "analysis/mbf_moldf/moldf_objective.hpp"

namespace talvero {

struct mbf_moldf_opt_args {
  double* pairs = nullptr;               // fit pairs (work, 2 per molecule)
  const double* ref = nullptr;           // reference pairs (master)
  mbf_block_table* D = nullptr;
  mbf_block_table* U = nullptr;
  const mbf_moldf_set* s = nullptr;
  const std::vector<std::string>* names = nullptr; // master
  double trust = 0.0625;
  double tolerance = 9.5367431640625e-07;
  bool density_params = false;           // atomic-density parameters on
  bool rotation_params = false;          // rotation parameters on
  int iterations = 128;
  int trials = 16;                       // line-search trials
  int numeric = 0;                       // nonzero: central-difference Hessian, check lines
  int print = 0;
};

// Parameter counts of a stage: (Nd, Nr).
void mbf_moldf_param_counts(int* nd, int* nr, const mbf_moldf_set& s, bool density, bool rotation);

// Collective: F (on the master) and the gradient g (Nd + Nr, master) at the
// current U and D; pairs (2 per molecule) get the sums on the master. With
// only_z >= 0 only the molecules of nonzero weight with an atom of that
// element are evaluated (the others' pairs are 0).
double mbf_moldf_evaluate(double* g, double* pairs, const mbf_moldf_opt_args& a, int only_z = -1);

// The element of every parameter of a stage (Nd + Nr values).
std::vector<int> mbf_moldf_param_elements(const mbf_moldf_set& s, bool density, bool rotation);

// Collective: runs one stage; on return U and D hold the final parameters on
// every process.
void mbf_moldf_optimize(const mbf_moldf_opt_args& a);

} // namespace talvero

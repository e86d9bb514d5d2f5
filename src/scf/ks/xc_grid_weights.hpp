// What the fitted-density Kohn-Sham builds share: the grid stage (the grid
// rebuilt from the first fitted density when asked, the weights of its
// points computed in the first build and read back from "grid_W" later) and
// the addition of the exchange-correlation matrices to the Fock matrices.
#pragma once

#include "dft/functionals/functional_names.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct molecule_rec;
struct basis_rec;
struct grid_rec;

struct scf_xc_grid_args {
  const molecule_rec* mol = nullptr;
  basis_rec* fit = nullptr;
  grid_rec* grid = nullptr;
  const double* ca = nullptr;     // fitted alpha density coefficients
  const double* cb = nullptr;     // fitted beta density coefficients
  const double* atomic = nullptr; // fitted atomic reference densities
  functional_rec functional{};
  int closed = 0;
  bool first = false;  // the first build of the SCF
  bool adapt = false;  // rebuild the grid from the first fitted density
  bool report = false; // master prints the rebuilt grid's size line
};

// The arguments from a build's state: its molecule, fit basis, grid,
// atomic densities, first-build flag and settings (functional, grid_adapt).
template <class State>
scf_xc_grid_args scf_xc_grid_args_of(const State& st, const double* ca, const double* cb,
                                     int closed, bool report) {
  scf_xc_grid_args a;
  a.mol = st.mol;
  a.fit = st.fit;
  a.grid = st.grid;
  a.ca = ca;
  a.cb = cb;
  a.atomic = st.atomic.data();
  a.functional = st.set.functional;
  a.closed = closed;
  a.first = st.first;
  a.adapt = st.set.grid_adapt != 0;
  a.report = report;
  return a;
}

// Collective. Returns the weights of the grid's slot-0 points on the master
// (npoints[0] + 1 doubles) and a single zero elsewhere.
std::vector<double> scf_xc_grid_weights(const scf_xc_grid_args& a);

// Master: adds the packed potential matrices vxc (np doubles per spin; a
// single matrix serves both spins) to the Fock records fa and, unless
// closed, fb.
void scf_add_xc_potentials(const char* fa, const char* fb, const std::vector<double>& vxc,
                           std::int64_t np, int closed);

} // namespace talvero

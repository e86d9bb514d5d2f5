// Anharmonic corrections along normal modes: the energy is scanned along
// each selected mode by full evaluations, the one-dimensional potential is
// fitted by a natural cubic spline and the vibrational problem is solved in
// a basis of harmonic-oscillator functions. Everything learned is printed
// as "surf>" sections in the syntax of the input group `surface`, so that a
// run can be resumed from them.
#pragma once

#include <vector>

namespace talvero {

constexpr int kAnharmonicMaxPoints = 100;  // scanned points per mode
constexpr int kAnharmonicSamples = 51;     // samples of the fitted potential
constexpr int kAnharmonicBasis = 8;        // harmonic-oscillator functions
constexpr int kAnharmonicLevels = 4;       // levels reported per mode

// Normal modes of a Cartesian Hessian for the scan: F = 3 natom eigenvalues
// h of the mass-weighted Hessian after the rigid-body projection, ascending,
// the k rigid-body directions (and any |h| < 1e-12) set to 1000 so that they
// come last; r holds the Cartesian displacement vector of mode i at i*F.
struct AnharmonicModes {
  int F = 0;
  int nv = 0;  // F - k vibrational modes
  std::vector<double> h;
  std::vector<double> r;
};

// hessian: packed lower triangle (hartree/bohr^2); w: F values 1/sqrt(mass)
// in electron masses.
AnharmonicModes prop_anharmonic_modes(const double* coordinates, const double* hessian,
                                      const double* w, int natom);

// The potential of one mode tabulated from its scanned points (x ascending,
// energies v relative to the equilibrium) at kAnharmonicSamples points from
// -8 s to 8 s, s = 1/sqrt(omega), omega = sqrt(|h|), by the natural cubic
// spline (continued linearly beyond the points); and the packed
// kAnharmonicBasis-order Hamiltonian in the oscillator functions of omega.
// Takes 2 np doubles from the memory stack.
void prop_anharmonic_hamiltonian(double* H, double* xs, double* vs, const double* x,
                                 const double* v, int np, double h);

// Lowest kAnharmonicLevels eigenvalues e and their vectors C
// (kAnharmonicBasis values each) of a packed Hamiltonian (not changed).
void prop_anharmonic_levels(double* e, double* C, const double* H);

// Character plot of the points: a framed grid of 33 lines of 66 characters.
// A zero range puts the points in the middle; non-finite points are left
// out.
void prop_ascii_plot(const double* x, const double* y, int n);

// What the task dispatcher hands over: the energy evaluation (collective,
// writes "Energy"), the number of evaluations done so far (master) and
// whether the Hessian step left a complete "Hessian" record.
// Master: reads the groups `surface` as the scan will (their keys and the
// restart data) and stops the run on a fault in them; stores nothing.
void prop_check_surface_input();

struct AnharmonicDriver {
  void (*evaluate_energy)();
  int evaluations;
  bool hessian_ready;
};

// The ANHARMONIC task after the Hessian step; all processes call it.
void prop_anharmonic_corrections(const AnharmonicDriver& driver);

} // namespace talvero

// Nonlocal C6 correlation of a fitted density in the fit basis: the four
// local quantities of the four-quantity form projected on the fit functions
// (grid), taken to coefficients with the inverse fit-basis overlap, coupled
// through three kernel matrices of the fit basis; its energy, its fit-space
// potential and the two-index densities its gradient traces.
//
// Records: densities and potentials M doubles per spin; the inverse overlap
// is block 1 and the kernel matrices blocks 2, 3, 4 of their records (packed
// M x M blocks, block b at b M(M+1)/2 doubles); the output record holds d
// (4M: the projected moments d_0 .. d_3) and then e (4M: the projection of
// the scaled kernel products). Collective unless said.
#pragma once

#include "dft/functionals/functional_names.hpp"

namespace talvero {

struct ri_c6_records {
  const char* molecule = nullptr;
  const char* fit_basis = nullptr;
  const char* grid = nullptr;
  const char* weights = nullptr;
  const char* output = nullptr;  // null: nothing written
  const char* density_a = nullptr;
  const char* density_b = nullptr;
  const char* potential_a = nullptr;
  const char* potential_b = nullptr;
  const char* inverse_overlap = nullptr;
  const char* kernels = nullptr;
  int closed = 1;
};

// energy[0] = -3/8 d . (U d) over the four moment vectors (the C6 energy),
// energy[1] = -3/8 (sum of the entries of d_0)^2; adds the potential dE/drho
// to both potential records (master).
void ri_c6_fit_energy(const ri_c6_records& r, const functional_rec& f, double* energy);
// Master only: the kernel-gradient densities (blocks 2, 3, 4 of
// kernel_gradient, times -3/8) and the overlap-gradient density (block 1 of
// overlap_gradient) from the output record of the energy step.
void ri_c6_kernel_densities(const char* overlap_gradient, const char* kernel_gradient,
                            const char* output, int M);
// Adds the nuclear gradient of the C6 energy at fixed fit coefficients to
// gradient (3 natom, master): the grid term (weights, density and the
// functions e moving with the atoms), the inverse-overlap term and the
// kernel-metric terms, from the output record of the last energy step
// (their response through the fit coefficients is the caller's, through
// the potential that step added). a: the damping length of the kernel
// metrics. Collective.
void ri_c6_fit_gradient(const ri_c6_records& r, const functional_rec& f, double a,
                        double* gradient);

// Developer check of the potential: for every fit function i the master
// prints "v(%3d) = %13.10lf (%13.10lf)" with i + 1, the analytic v_i and v_i
// less the forward difference of the C6 energy with the step h = 2^-16 in
// the coefficient i of the density r.density_a (written to both spins of
// "da_tmp", "db_tmp"; r.potential_a/b, r.output and r.density_b are not
// used). A closed shell doubles the density, so the difference is divided
// by 2h; an open shell steps the alpha density alone and divides by h.
// M: the number of fit functions. Collective.
void ri_c6_potential_check(const ri_c6_records& r, const functional_rec& f, int M);

} // namespace talvero

// Model potentials that need no electrons: H0 (zero energy with a model
// Hessian), the 6-12 pair potential and the FREP intermolecular repulsion,
// whose element parameters the FREP reader stores.
#pragma once

#include "input/frep_input.hpp"
#include "runtime/record_name.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Record-level handlers; arguments are record names, mode 0 energy, 1
// gradient, 2 Hessian.
// Master only: "Energy" 0, "Gradient" zeros and the model Hessian, in every
// mode.
void job_h0_theory(const char* energy, const char* gradient, const char* hessian,
                   const char* molecule);
// Collective: E = sum over pairs of r^-12 - 2 r^-6 and its gradient (in
// every mode), the analytic Hessian for mode > 1; the work is dealt over the
// processes in pairs of 8-atom blocks and summed to the master, which writes
// the records.
void job_pair_potential_6_12(const char* energy, const char* gradient, const char* hessian,
                             const char* molecule, int mode);
// Master only: the repulsion between atoms of different fragments.
// "Gradient" is written in every mode (zeros in mode 0), "Hessian" for
// mode > 1.
void job_frep_theory(record_name<double> energy, record_name<double> gradient, record_name<double> hessian,
                     record_name<molecule_rec> molecule, record_name<mixed_layout> parameters, int mode);

// 6-12 kernels over atom blocks [first, first + count): the pairs j < i of
// one block, and every atom of one block against every atom of another.
// They add to *energy and to grad (3 per atom); x holds 3 per atom.
void job_lj_block_diagonal(double* energy, double* grad, const double* x, int first, int count);
void job_lj_block_pair(double* energy, double* grad, const double* x, int first1, int count1,
                       int first2, int count2);

// FREP repulsion: E = sum over pairs of different fragments of
// exp(-2 (r - (p(Z_i) + p(Z_j))/2)); mode > 0 also sets the gradient (3N),
// mode > 1 the packed Hessian (3N(3N+1)/2). Atomic numbers index p (0 .. 102).
void job_frep_repulsion(double* energy, double* grad, double* hessian, const double* x,
                        const int* z, const int* fragment, const double* p, int n, int mode);
// The same repulsion felt by one probe point from all atoms (each atom
// exp(-2 (r - p(Z_i)/2))): energy, gradient (3) and packed 3 x 3 Hessian (6).
void job_frep_probe_repulsion(double* energy, double* grad, double* hessian, const double* point,
                              const double* x, const int* z, const double* p, int n);

} // namespace talvero

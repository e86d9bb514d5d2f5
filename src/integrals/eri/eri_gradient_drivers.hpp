// Two-electron part of the nuclear gradient from a two-particle density held
// in the layout of the stored integral record (integrals/eri/eri_record.hpp):
//
//   dE2/dX = sum over the stored quartets (ab|cd) of f(abcd) sum over their
//            function quartets of G_abcd d(ab|cd)/dX,
//
// G the density values of the record's blocks and f = (1/2)^n the block
// weight, n counting c = d, a = b and (a, b) = (c, d). Each process reads its
// own record (the one the value stage wrote, values replaced by density
// elements) from the start; the bra pair of a block is (d, c), the ket pair
// (b, a), and the twelve derivatives of a quartet go to the atoms of d, c, b
// and a.
//
// Every driver is collective: (record name, gradient of 3 N_at doubles,
// atom-major, basis, integral threshold thr). The master's gradient is
// added to; the others' contributions are summed onto it at the end. Timer
// "Two-Electron Gradient" (started and stopped).
//
// Each driver reads the blocks in the grouping of its value twin: (atom, L)
// quartets merged into one density-contraction call (pair lists and kernel
// threshold 0.001 thr), the same with all (L, L') lists of an atom pair
// built at once, or one contracted shell quartet at a time (pair threshold
// thr / 1024, kernel threshold thr).
//
// A record that holds both orientations of its quartets (the layout of
// integral storage 2) would count them twice; the drivers detect it and
// stop the run with a message instead.
#pragma once

namespace talvero {

struct basis_rec;

void int2e_grad_stored_lblock(const char* name, double* gradient, const basis_rec* basis,
                              double thr);
void int2e_grad_stored_atompair(const char* name, double* gradient, const basis_rec* basis,
                                double thr);
void int2e_grad_stored_shellpair(const char* name, double* gradient, const basis_rec* basis,
                                 double thr);

// Scalar-relativistic twins: pair densities of the product and the 1/4
// weighted gradient product (lists with three extra orders, fourteen sets).
void int2e_grad_stored_lblock_rel(const char* name, double* gradient, const basis_rec* basis,
                                  double thr);
void int2e_grad_stored_atompair_rel(const char* name, double* gradient, const basis_rec* basis,
                                    double thr);

// sum over the stored quartets of f G . (ab|cd) (undifferentiated
// integrals, shell-pair lists), summed onto the master's *result (which it
// overwrites). Collective.
void int2e_energy_stored_shellpair(const char* name, double* result, const basis_rec* basis,
                                   double thr);

} // namespace talvero

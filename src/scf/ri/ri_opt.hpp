// Optimisation of the fit basis ("Basis2") for the molecule at hand: the
// exponents and contraction coefficients are varied to maximise the sum of
// the Coulomb-metric fitted exchange-type integrals (ij|ij) of Hartree-Fock
// orbitals, which minimises the total fitting error.
#pragma once

namespace talvero {

// RIOPT task, one process. A Hartree-Fock reference (theory "HF" for the
// time of the step) leaves its orbitals in "Ca"; the pairs are chosen from
// "theory" (RIHF: occupied pairs only; DFT: the "Ncore" core orbitals
// lumped into one term). Newton steps in the logarithms of the parameters
// with a finite-difference Hessian of analytic gradients and a trust
// radius 0.25, at most 32 iterations. Prints the progress, the error
// matrix, the scaled fit coefficients, the last Hessian and the optimised
// basis in the "bas>" form; writes no records. Without a fit basis the run
// stops with a message.
void ri_fit_basis_optimise();

} // namespace talvero

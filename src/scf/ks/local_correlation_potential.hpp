// Local correlation potential: the orbitals of one determinant whose density
// approaches a given (correlated) target density under a multiplicative
// potential. The orbitals minimise the penalty functional
//   F = E + w R,  R = Coulomb self-energy of the density error (per spin),
// E the model energy: with K = 1 Hartree-Fock (the potential found is a
// correlation potential), with K = 0 the one-determinant energy in the
// fixed Fermi-Amaldi Coulomb field (1 - 1/N) J[D_target] (the potential
// found is an exchange-correlation potential). The Fock matrix of F is
// h + G + w V with V = J[D - D_target]; as w grows the density error falls
// and w V tends to the local potential.
//
// Outer iterations: line search along the accumulated step (halving up to
// seven times), canonicalisation of the closed, open and virtual blocks,
// orbital gradient; inner iterations: preconditioned conjugate gradients on
// the Newton equations with the Hessian applied through response Coulomb
// (and exchange) builds of first-order densities.
//
// Collective: every process calls with the same scalars; the master reads
// and writes the records, prints and takes every decision, which it
// broadcasts.
#pragma once

#include "scf/record_names.hpp"

namespace talvero {

// The work records (defaults: the names the dispatchers use).
struct loc_corr_records {
  record_name<double> Da = rec::itDa;
  record_name<double> Db = rec::itDb;
  record_name<double> Fa = rec::itFa;
  record_name<double> Fb = rec::itFb;
  record_name<double> Va = rec::itVa;
  record_name<double> Vb = rec::itVb;
  record_name<double> Ua = rec::itUa;
  record_name<double> Ub = rec::itUb;
  record_name<double> Ha = rec::itHa;
  record_name<double> Hb = rec::itHb;
  record_name<double> Xa = rec::itXa;
  record_name<double> Xb = rec::itXb;
  record_name<double> Ya = rec::itYa;
  record_name<double> Yb = rec::itYb;
  record_name<double> C0a = rec::itC0a;
  record_name<double> C0b = rec::itC0b;
  record_name<double> G = rec::itG;
  record_name<double> X = rec::itX;
  record_name<double> Y = rec::itY;
};

struct loc_corr_args {
  record_name<double> H = rec::H;              // core Hamiltonian (packed)
  record_name<double> target_a = rec::Da;      // target spin densities (packed)
  record_name<double> target_b = rec::Db;
  record_name<double> orb_a = rec::Ca;         // start and final orbitals, energies
  record_name<double> orb_b = rec::Cb;
  record_name<double> eps_a = rec::ea;
  record_name<double> eps_b = rec::eb;
  // Stored-integral variant: every process's AO integral record.
  record_name<mixed_layout> eri = rec::VNNNN;
  // Density-fitted variant: three-index layout and values, inverse metric,
  // half-transformed records of the exchange.
  record_name<mixed_layout> layout = rec::IMNN;
  record_name<double> values = rec::VMNN;
  record_name<double> metric = rec::VMM;
  record_name<mixed_layout> half_a = rec::itVmna;
  record_name<mixed_layout> half_b = rec::itVmnb;
  loc_corr_records work;
  double e_nuc = 0.0;
  double w = 1.0;          // penalty weight
  double threshold = 1e-6; // largest orbital-gradient element accepted
  int Na = 0, Nb = 0, nbf = 0;
  int R = 1;               // restricted reference (one orbital set)
  int K = 1;               // 1: exact exchange in the model; 0: none
  int max_outer = 64;
  int max_inner = 25;
};

// What the last outer iteration found (master; zero elsewhere).
struct loc_corr_result {
  double F = 0.0, E = 0.0, Ra = 0.0, Rb = 0.0, g = 0.0;
  int iterations = 0;
  int converged = 0;
};

// Stored-integral variant. Leaves "itDa" and "itDb" (the final densities)
// on the record stack for the caller, freeing the other work records.
loc_corr_result loc_corr_potential(const loc_corr_args& a);

// Density-fitted variant (Coulomb and exchange from the fitted three-index
// records; the Hessian takes the Coulomb response only). Frees every record
// it creates.
loc_corr_result loc_corr_potential_ri(const loc_corr_args& a);

// The penalty weights of the dispatchers for the final weight wv: 4^m
// while 2 4^m <= wv (m <= 5), then wv itself unless six weights are taken.
int loc_corr_weights(double wv, double* weights);

} // namespace talvero

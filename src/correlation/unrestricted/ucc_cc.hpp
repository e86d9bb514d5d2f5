// Coupled-cluster and doubles CI handlers of the "U_" family: CCSD, CCD and
// CID with their density blocks, and the doubles methods over one kind of
// spin pair.
#pragma once

#include "correlation/unrestricted/ucc_blocks.hpp"

#include <cstdint>

namespace talvero {

struct ucc_iteration {
  int max_cycles = 128;
  double threshold = 1e-10; // on the norm of the shifted residual
  int diis_size = 8;        // 0: plain diagonal steps
};

struct ucc_solution {
  double energy = 0.0;
  bool converged = false;
  int cycles = 0;   // cycles run
  double g = 0.0;   // the last residual norm
};

// CCSD over the blocks b, amplitudes in t (ucc_sd_sizes_of(b.d).total()
// doubles, laid out as ucc_sd_at): singles t1 and doubles holding the
// doubles coefficients of exp(T) on the reference, t2 + the antisymmetrised
// pair product of the singles. Prints the iteration log; returns the energy
// above the reference.
ucc_solution ucc_ccsd_solve(const ucc_blocks& b, double* t, const ucc_iteration& it);

// The closing checks of CCSD: the overlap and the Hamiltonian coupling
// <U1 U2 Phi|(H - Eref)|T1 T2 Phi> (U the first-order amplitudes, T the
// amplitudes t as ucc_ccsd_solve leaves them), each by the singles route and
// by the doubles route. Prints "S12T12=" twice, then "E12T12=" twice.
struct ucc_ccsd_checks {
  double s12t12_singles = 0.0, s12t12_doubles = 0.0;
  double e12t12_singles = 0.0, e12t12_doubles = 0.0;
};
ucc_ccsd_checks ucc_ccsd_closing_checks(const ucc_blocks& b, const double* t);
// Doubles of work space of the closing checks.
std::int64_t ucc_ccsd_checks_work_doubles(const ucc_dims& d);

// The CCSD handler: reads the blocks, solves, stops the run with a message
// when the iteration does not converge, and returns the energy.
double ucc_ccsd(const ucc_dims& d);

// Doubles methods. kind: the CCD or CID equations; pairs: which spin pairs
// carry amplitudes.
enum class ucc_doubles_kind { ccd, cid };
enum class ucc_doubles_pairs { all, opposite, same };

struct ucc_doubles_densities {
  // Accumulators laid out as the blocks (same sizes): Doo, Dvv by spin, and
  // the two-particle blocks of the oooo, vvoo, vovo and vvvv classes (the
  // unused "ba" oooo, vvoo and vvvv blocks stay null).
  double* Doo[2]{};
  double* Dvv[2]{};
  double* P[kUccClasses][kUccSpins]{};
};

// Solves the doubles equations (CCD with its multipliers, or CID
// normalised) and, when dens is not null, adds to its accumulators the
// derivatives of the energy with respect to the elements of the matching
// blocks (the ab oooo, vvoo and vvvv ones a quarter of it). When t_out is
// not null it receives the converged doubles aa, bb, ab (CID: in
// intermediate normalisation). Prints the log.
ucc_solution ucc_doubles_solve(const ucc_blocks& b, ucc_doubles_kind kind, ucc_doubles_pairs pairs,
                               const ucc_iteration& it, const ucc_doubles_densities* dens,
                               double* t_out);

// The handlers of the words CCD, CID, CCDAB, CCDAA and CIDAB: solve, write
// the 17 density records, stop with a message on non-convergence, return
// the energy.
double ucc_doubles_method(const ucc_dims& d, ucc_doubles_kind kind, ucc_doubles_pairs pairs);

// Doubles of work space of the handlers (blocks, sets and subspace).
std::int64_t ucc_ccsd_work_doubles(const ucc_dims& d);
std::int64_t ucc_doubles_work_doubles(const ucc_dims& d);

} // namespace talvero

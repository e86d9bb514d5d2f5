// Term blocks that several residual assemblers of the room share. Internal.
#pragma once

#include "correlation/coupled_cluster/residual_records.hpp"

namespace talvero::ccs {

// The quadratic CCD block: G += the terms of U and V contracted through the
// work records Qvvoo, Qvv, Qoo and Qoooo into W (the CCD residual is the
// block of (T, vvoo, T); its left-hand equations take (Z, T, vvoo) and
// (vvoo, T, Z)).
struct quadratic_work {
  const char* Qvvoo;
  const char* Qvv;
  const char* Qoo;
  const char* Qoooo;
};
void quadratic_block(const char* G, const char* U, const char* V, const char* W,
                     const quadratic_work& q, int N, int Vn);

// Hole-hole ladder, the three ring terms with vvoo and vovo and, with a
// vvvv record, the particle-particle ladder of X, added into G.
void linear_doubles_terms(const char* G, const char* oooo, const char* vvoo, const char* vovo,
                          const char* vvvv, const char* X, int N, int V);

// The singles-and-doubles terms linear in (X1, X2) up to the orbital-energy
// part of the doubles (CISD, CCSD and the left-hand CCSD equations), added
// into r.G1 and r.G2; the CCSD form adds the hole ladder, the rings and the
// optional vvvv ladder.
void singles_linear_terms(const dcc_residual_records& r, const char* X1, const char* X2);
void ccsd_linear_terms(const dcc_residual_records& r, const char* X1, const char* X2);

} // namespace talvero::ccs

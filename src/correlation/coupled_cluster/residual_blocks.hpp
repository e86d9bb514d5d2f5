// Term blocks that several residual assemblers of the room share. Internal.
#pragma once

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

} // namespace talvero::ccs

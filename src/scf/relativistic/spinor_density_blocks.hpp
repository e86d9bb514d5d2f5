// Five real AO density blocks of four-component complex spinors, for the
// operator build of the four-component test SCF.
#pragma once

namespace talvero {

// Collective (every process passes the same a and c; products through
// mat_mult; only the master reads and writes records). coef: a spinors of
// 8c doubles each, components k = 1..4 of c interleaved (re, im)
// coefficients, C_k = R_k + i I_k (c x a). out: five packed c x c arrays of
// c(c+1)/2 doubles, D0 ... D4:
//   D0 = Re(C1 C1^H + C3 C3^H), D1 = Re(C2 C2^H + C4 C4^H)   packed symmetric,
//   D2 = Im(C4 C4^H - C2 C2^H), D3 = -Im(C2 C4^H + C4 C2^H),
//   D4 = Re(C4 C2^H - C2 C4^H)   packed antisymmetric with a zero diagonal
//   slot (storage code 2: slot y(y+1)/2 + x, x < y, holds element (x, y)).
void icc_spinor_density_blocks(const char* out, const char* coef, int a, int c);

} // namespace talvero

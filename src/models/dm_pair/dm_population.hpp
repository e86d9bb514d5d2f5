// Population term of the DM atom variables and the atom blocks along a line
// of the pair coordinates.
//
// Atom variables V (block-vector layout): one value per plain atom, a packed
// symmetric 4 x 4 per flagged atom. Targets z (one per atom), coefficients
// a1 (s share) and a2 (trace). Extension bits e: 0 means no atom variables;
// bit 8 fixes the trace (M = V + (z - Tr V)/4 I, derivatives traceless).
//   F_pop = sum_plain a2 (v - z)^2
//         + sum_flagged [ a1 (Tr M / 4 - M_ss) + a2 (Tr V - z)^2 ].
// Gradients are with respect to the packed parameters (an off-diagonal
// entry counts twice).
#pragma once

namespace talvero {

// F += F_pop; g (may be null) += dF_pop/dV. Nothing when e = 0 or n < 1.
void dm_block_pop_energy(double* F, double* g, const double* V, const double* z, const int* flags,
                         int n, double a1, double a2, int e);
// h += (d2F_pop/dV2) dV. Nothing when e = 0 or n < 1.
void dm_block_pop_hessvec(double* h, const double* V, const double* dV, const double* z,
                          const int* flags, int n, double a1, double a2, int e);

// The atom blocks along the line c_t + s d of the pair part of the
// atom-hybrid coordinates (angles of c fixed): adds per atom the blocks
// X0, X1, X2 of X(s) = X0 + s X1 + s^2/2 X2 (3 values per plain atom, 30
// per flagged atom), and with e nonzero (V - I)^2 to X0.
struct dm_blocks_line_args {
  const double* V;   // atom variables (read when e != 0)
  const double* c_t; // pair part of the coordinates
  const double* d;   // step over the pair part
  const double* c;   // whole coordinates (their hybrid angles are read)
  const double* R;   // positions
  const int* flags;
  int n;
  int e;
};
void dm_blocks_line(double* X, const dm_blocks_line_args& a);

} // namespace talvero

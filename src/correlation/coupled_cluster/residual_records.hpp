// Record names that the residual assemblers of the closed-shell distributed
// family read and write. One struct serves every assembler; each reads only
// the members its comment names (a null member is "no record").
#pragma once

namespace talvero {

struct dcc_residual_records {
  // Orbital energies ("ci.eo", "ci.ev"), or the Fock blocks "ci.Foo" and
  // "ci.Fvv" where an assembler takes a noncanonical flag.
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* Fvo = nullptr;
  // Integral records of the conventional transformation; vvvv null: the
  // caller adds the particle-particle ladder by another route.
  const char* oooo = nullptr;
  const char* vooo = nullptr;
  const char* vvoo = nullptr;
  const char* vovo = nullptr;
  const char* vvvo = nullptr;
  const char* vvvv = nullptr;
  // Amplitudes (singles, doubles), trial / left vectors and residuals.
  const char* T1 = nullptr;
  const char* T2 = nullptr;
  const char* Z1 = nullptr;
  const char* Z2 = nullptr;
  const char* G1 = nullptr;
  const char* G2 = nullptr;
  // Work records: oo, vv, vo replicated; oooo, vooo, vvoo, A, B distributed.
  const char* Qoo = nullptr;
  const char* Qvv = nullptr;
  const char* Qvo = nullptr;
  const char* Qoooo = nullptr;
  const char* Qvooo = nullptr;
  const char* Qvvoo = nullptr;
  const char* A = nullptr;
  const char* B = nullptr;
  int No = 0;
  int Nv = 0;
  // Nonzero: eo and ev hold the occupied and virtual Fock matrices.
  int noncanonical = 0;
};

} // namespace talvero

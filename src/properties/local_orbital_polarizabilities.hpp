// Uncoupled (orbital-energy-denominator) polarisabilities of localised
// occupied orbitals: per orbital a small polarisability tensor and a
// dipole-weighted mean excitation energy, for the pair energies of the
// local correlation methods.
#pragma once

namespace talvero {

// Record names and sizes. nbf basis functions, nc core orbitals, no
// localised occupied orbitals, nv = nbf - nc - no virtual orbitals.
struct prop_local_polarizability_input {
  const char* out;          // 7 no doubles: per orbital xx, xy, yy, xz, yz, zz; then the no b_i
  const char* local_energies; // no energies of the localised orbitals
  const char* energies;     // canonical orbital energies (virtuals from nc + no)
  const char* dipoles;      // three packed nbf x nbf matrices x, y, z
  const char* local_orbitals; // vectors of nbf coefficients, the localised ones from vector nc
  const char* orbitals;     // canonical orbitals, the virtual ones from vector nc + no
  int nbf, nc, no;
};

// Collective (the master reads, computes, prints and writes). With the
// transition dipoles M_k(a, i) = C_virt^T D_k C_loc and Z_k = M_k / (e_a - e_i):
// alpha_pq(i) = sum_a M_p(a, i) Z_q(a, i) and
// b_i = sum_k M_k . Z_k / sum_k Z_k . Z_k over the virtual orbitals. An
// orbital without dipole couplings gets a zero tensor and b_i = 0.
// Prints "b(i)=..." (i from 0) and the packed tensor per orbital.
void prop_local_orbital_polarizabilities(const prop_local_polarizability_input& in);

} // namespace talvero

// One-electron radial matrices of a spherical atom over the contracted
// shells of its shell set: overlap, kinetic energy, nuclear attraction (point
// or Gaussian nucleus), the Coulomb potential of a density of s Gaussians,
// the effective-core potential and powers of r, in non-relativistic,
// scalar-relativistic and Dirac (per-kappa) forms.
//
// Output layout. Per-l set: out[l], l = 0 ... lmax, a packed lower triangle
// of n_l(n_l + 1)/2 doubles (n_l = set->l_count[l]); element (a, b), a >= b,
// at a(a + 1)/2 + b, a and b the ranks of the two shells among the shells
// of angular momentum l. Per-kappa set (Dirac): out[b], b = 0 ... 2 lmax;
// block 0 is (l = 0, j = 1/2), block 2l - 1 (l, j = l - 1/2), block 2l
// (l, j = l + 1/2); block b has the size of l = (b + 1) / 2.
//
// Coefficient sets of the shell set: c1 scalar / large component (first j),
// c2 its small component, c3 and c4 the large and small components of the
// second j. Kernels marked "zeroes" clear their outputs first; the others add.
//
// Range: l + 1 <= 10 where the one-centre Coulomb function is used
// (Gaussian nucleus, density potential).
#pragma once

namespace talvero {

struct shell_set_rec;
struct ecp_atom_rec;

// Number of per-l (dirac == 0) or per-kappa (dirac != 0) blocks of a set.
int scf_atom_block_count(const shell_set_rec* set, int dirac);
// Packed size n(n + 1)/2 of block b (per-l or per-kappa as above).
int scf_atom_block_size(const shell_set_rec* set, int b, int dirac);

// mask[e], e < ne: bit l set when exponent e has a nonzero coefficient (in
// any of the four sets) in a shell of angular momentum l.
void scf_atom_exponent_masks(const shell_set_rec* set, unsigned* mask);

// Overlap (zeroes).
void scf_atom_overlap(double* const* out, const shell_set_rec* set);
// Overlap plus the small-component metric (zeroes).
void scf_atom_overlap_sr(double* const* out, const shell_set_rec* set);
// Per-kappa overlap (zeroes).
void scf_atom_overlap_dirac(double* const* out, const shell_set_rec* set);

// Kinetic energy (zeroes).
void scf_atom_kinetic(double* const* out, const shell_set_rec* set);
// Scalar-relativistic kinetic coupling of the two sets, speed of light c
// (zeroes).
void scf_atom_kinetic_sr(double* const* out, const shell_set_rec* set, double c);
// Per-kappa kinetic coupling (zeroes).
void scf_atom_kinetic_dirac(double* const* out, const shell_set_rec* set, double c);

// Attraction by a nucleus of charge Z: point nucleus for zeta == 0, else a
// normalised Gaussian charge of exponent zeta (adds).
void scf_atom_nuclear(double* const* out, const shell_set_rec* set, double Z, double zeta);
// The same with the small-component term (adds).
void scf_atom_nuclear_sr(double* const* out, const shell_set_rec* set, double Z, double zeta);
// Per-kappa nuclear attraction (zeroes).
void scf_atom_nuclear_dirac(double* const* out, const shell_set_rec* set, double Z,
                            double zeta);

// Coulomb potential of the density sum_m v[m] exp(-f[m] r^2), m < M
// (repulsive for positive weights; adds).
void scf_atom_density_potential(double* const* out, const shell_set_rec* set, const double* f,
                                const double* v, int M);
void scf_atom_density_potential_sr(double* const* out, const shell_set_rec* set,
                                   const double* f, const double* v, int M);
void scf_atom_density_potential_dirac(double* const* out, const shell_set_rec* set,
                                      const double* f, const double* v, int M);

// Effective-core potential (kind > 0) or the kinetic-energy correction
// 1/2 div(w grad) (kind <= 0) of the atom's record; nothing for a null
// record or an ECP without core electrons (adds).
void scf_atom_ecp_matrix(double* const* out, const shell_set_rec* set, const ecp_atom_rec* ecp);

// Matrices of r^a (zeroes).
void scf_atom_rpower(double* const* out, const shell_set_rec* set, int a);
// r^a with the small-component term (zeroes).
void scf_atom_rpower_sr(double* const* out, const shell_set_rec* set, int a);

// out[l][k] = <r^a> of orbital k < counts[l] of l, l = 0 ... ltop: column k
// of the n_l x n_l column-major matrix orbitals[l]. Uses the
// scalar-relativistic matrix when the set's Hamiltonian value is nonzero.
// Work space from the memory stack.
void scf_atom_radial_moments(double* const* out, const double* const* orbitals,
                             const shell_set_rec* set, const int* counts, int a, int ltop);

} // namespace talvero

// Model Hessian: a force-field-like Cartesian Hessian from atomic numbers
// and coordinates alone. Bond stretches, bends, out-of-plane terms and
// torsions, each weighted by exponentially decaying pair factors, so every
// atom pair within a generous cut-off contributes and no bonding pattern has
// to be assigned.
//
// Coordinates are N x 3 doubles in bohr, atom-major; coordinate 3a + p is
// component p of atom a. Packed matrices hold the lower triangle by rows:
// element (i, j), i >= j, at i(i+1)/2 + j.
#pragma once

namespace talvero {

// Element record of the model (the table holds elements 1 ... 102).
struct mm_ah {
  double alpha;       // exponent of the pair weights
  double r;           // reference radius (bohr)
  double s;           // stretch factor
  double b;           // bend factor
  double o;           // out-of-plane factor
  double t;           // torsion factor
  double cut_stretch; // cut-off radii r + 8, r + 4, r + 3
  double cut_bend;
  double cut_torsion;
};

// Element record of an atomic number: Z <= 0 is hydrogen, 1 ... 102 the
// element itself, Z >= 103 element 54 + ((Z - 86) mod 32).
const mm_ah* path_model_hessian_element(int z);

// H receives the packed 3N x 3N model Hessian (3N(3N+1)/2 doubles, zeroed
// first); z holds N atomic numbers. Work space from the memory stack; no
// messages.
void path_model_hessian(double* H, const double* coords, const int* z, int n);

// Per-atom element records and the three blocks of N half cut-off radii:
// (r + 8)/2, (r + 4)/2, (r + 3)/2.
void path_model_hessian_params(const mm_ah** elem, double* radii, const int* z, int n);

// Adds every term into H (zeroed by the caller) over the compressed-row
// neighbour lists (sorted, symmetric, each atom listing itself), whose pairs
// must include all pairs within the stretch cut-off.
void path_model_hessian_assemble(double* H, const double* coords, const mm_ah* const* elem,
                                 const int* list, const int* offsets, int n);

// Block adders into a packed matrix of order 3N.
// S: symmetric 3 x 3 block as (xx, yx, yy, zx, zy, zz); for a != b it goes
// to the rows of the larger atom and the columns of the smaller.
void path_mh_add_sym_block(double* H, const double* S, int a, int b, double x);
// M: full 3 x 3 block, row-major, rows of atom b and columns of atom a. For
// a = b the diagonal block receives x (M + M^T).
void path_mh_add_block(double* H, const double* M, int a, int b, double x);
// The a > b case of path_mh_add_block alone.
void path_mh_add_block_lower(double* H, const double* M, int a, int b, double x);

// Damped exponential weight of a distance: e^(-alpha d) for R <= 0; for
// R > 0 zero beyond R and smoothly taken to zero just before it.
double path_mh_damped_exp(double d, double alpha, double R);

// Term kernels. Blocks of the lower triangle of the atom-block matrix in
// kernel atom order; S_kk symmetric as six values, M_rc (r > c) row-major
// with rows of atom r. The distance weights are included, the force
// constant is not. Every block is overwritten.
struct mh_blocks3 {
  double s11[6], m21[9], s22[6], m31[9], m32[9], s33[6];
};
struct mh_blocks4 {
  double s11[6], m21[9], s22[6], m31[9], m32[9], s33[6], m41[9], m42[9], m43[9], s44[6];
};

// Stretch: S = w d d^T with the unnormalised d = x1 - x2.
void path_mh_stretch_block(double* S, const double* x1, const double* x2, double alpha, double R);
// Bend of the ends 1, 2 about the centre 3; (alpha1, R1) for the bond 3-1,
// (alpha2, R2) for 3-2. Rank one w/sin^2 g g^T (g the gradient of the bend
// cosine), or w times the second derivatives of the cosine when the bend is
// within 1e-6 of linear (sin^2) or folded.
void path_mh_bend_blocks(mh_blocks3& out, double alpha1, double alpha2, double R1, double R2,
                         const double* x1, const double* x2, const double* x3);
// Out-of-plane term of the neighbours 1, 2, 3 about the centre 4; bond k is
// 4-k. w (1 - P^2)^2 g g^T, P the normalised triple product.
void path_mh_oop_blocks(mh_blocks4& out, double alpha1, double alpha2, double alpha3, double R1,
                        double R2, double R3, const double* x1, const double* x2,
                        const double* x3, const double* x4);
// Torsion of the chain 1-3-4-2; bonds 1-3, 2-4 and 3-4. w g g^T, g the
// dihedral gradient times the squared sines of the two bond angles.
void path_mh_torsion_blocks(mh_blocks4& out, double alpha1, double alpha2, double alpha3,
                            double R1, double R2, double R3, const double* x1, const double* x2,
                            const double* x3, const double* x4);

// Developer checks: print the positions, k times the term's dense matrix
// and its eigenvalues and eigenvectors (order 9 or 12).
void path_mh_check_bend(const double* x1, const double* x2, const double* x3, double alpha1,
                        double alpha2, double R1, double R2, double k);
void path_mh_check_oop(const double* x1, const double* x2, const double* x3, const double* x4,
                       double alpha1, double alpha2, double alpha3, double R1, double R2,
                       double R3, double k);
void path_mh_check_torsion(const double* x1, const double* x2, const double* x3,
                           const double* x4, double alpha1, double alpha2, double alpha3,
                           double R1, double R2, double R3, double k);

// Matrix-free model Hessian over the MPI processes; both entries are
// collective and the master supplies coordinates, atomic numbers and
// vectors. The terms are shared out by the owner of their anchor atom.
//
// Master's Y (m vectors of 3N, one after another) = (H + lambda I) X; on
// the other processes Y is work space (null allowed).
void path_model_hessian_apply(double* Y, const double* X, const double* coords, const int* z,
                              int n, int m, double lambda);
// Conjugate gradients on (H + lambda I) x = -g: the master's x approximates
// the Newton step -(H + lambda I)^-1 g (callers wanting +(H + lambda I)^-1 g
// negate it). Stops when |alpha| times the largest atomic norm of the search
// direction is <= tol, or after maxit iterations; prints one line
// "i=%4d%c g=... d=..." at the end ('+' converged, ':' at the limit).
void path_model_hessian_solve(double* x, const double* g, const double* coords, const int* z,
                              int n, int maxit, double lambda, double tol);

// Neighbour lists of the three term kinds (stretch; bend; out-of-plane and
// torsion) and the owner process of every atom.
struct mh_term_lists {
  const int* list[3];
  const int* offsets[3];
  const int* owner;
};
// Adds this process's share of H X to Y (m vectors); no messages.
void path_model_hessian_apply_local(double* Y, const double* X, const double* coords,
                                    const mm_ah* const* elem, const mh_term_lists& lists, int n,
                                    int m);

// The model with per-type parameters (the MM0 force field's variant): the
// fields of each atom type and the three cut-off increments. Each routine
// adds its terms over all atoms into the packed H (not cleared).
struct mm0_hessian_type {
  double alpha_stretch, alpha_bend, alpha_torsion; // exponents (torsion: also out-of-plane)
  double s, b, o, t;                               // factors
  double r;                                        // radius (bohr)
  double r_torsion;                                // torsion cut-off radius
};
struct mm0_hessian_params {
  const mm0_hessian_type* types; // indexed by the atom types
  double g_stretch, g_bend, g_torsion;
};
void path_mm0_stretch_hessian(double* H, const double* coords, const int* types,
                              const mm0_hessian_params& param, int n);
void path_mm0_bend_hessian(double* H, const double* coords, const int* types,
                           const mm0_hessian_params& param, int n);
void path_mm0_torsion_oop_hessian(double* H, const double* coords, const int* types,
                                  const mm0_hessian_params& param, int n);

} // namespace talvero

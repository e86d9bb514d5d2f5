// Occupied-virtual rotation blocks and AO matrices: the first-order density
// of a rotation vector, the rotation blocks of AO matrices, and the
// orbital-energy (Fock-block) part of the orbital Hessian.
//
// Rotation vectors, column-major blocks with the virtual or open index
// running fastest: closed shell (R = 1, Na = Nb) T(a, i), nv x Na;
// restricted open shell (R = 1, Na > Nb) [T_co(t, i): no x Nb]
// [T_cv(a, i): nv x Nb] [T_ov(a, t): nv x no]; unrestricted (R = 0) the
// alpha block (ncol - Na) x Na, then the beta block (ncol - Nb) x Nb.
// Orbital records hold ncol columns of nbf from column first; packed AO
// matrices are packed symmetric nbf x nbf. Every process calls them; the
// master reads and writes the records.
#pragma once

namespace talvero {

// First-order densities of the rotation vector in vec_rec: out_a (and out_b
// for open shells) receive packed matrices.
void loc_rec_block_transform(const char* vec_rec, const char* orb_a, const char* orb_b,
                             const char* out_a, const char* out_b, int nbf, int first, int ncol,
                             int Na, int Nb, int R);

// Rotation blocks of the packed AO matrices in_a, in_b, written to vec_rec.
void loc_rec_block_transform_packed(const char* vec_rec, const char* orb_a, const char* orb_b,
                                    const char* in_a, const char* in_b, int nbf, int first,
                                    int ncol, int Na, int Nb, int R);

// Y (in vec_rec) += H0 X (X in x_rec): orbital-energy differences (nbf
// values of eps_a, eps_b from double first on), or for a restricted open
// shell the Fock blocks of the packed orbital-basis matrices mo_fock_a, _b.
void loc_rec_block_step(const char* vec_rec, const char* x_rec, const char* eps_a,
                        const char* eps_b, const char* mo_fock_a, const char* mo_fock_b, int first,
                        int nbf, int Na, int Nb, int R);

} // namespace talvero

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
#include "runtime/record_name.hpp"

namespace talvero {

// First-order densities of the rotation vector in vec_rec: out_a (and out_b
// for open shells) receive packed matrices.
void loc_rec_block_transform(record_name<double> vec_rec, record_name<double> orb_a, record_name<double> orb_b,
                             record_name<double> out_a, record_name<double> out_b, int nbf, int first, int ncol,
                             int Na, int Nb, int R);

// Rotation blocks of the packed AO matrices in_a, in_b, written to vec_rec.
void loc_rec_block_transform_packed(record_name<double> vec_rec, record_name<double> orb_a, record_name<double> orb_b,
                                    record_name<double> in_a, record_name<double> in_b, int nbf, int first,
                                    int ncol, int Na, int Nb, int R);

// Y (in vec_rec) += H0 X (X in x_rec): orbital-energy differences (nbf
// values of eps_a, eps_b from double first on), or for a restricted open
// shell the Fock blocks of the packed orbital-basis matrices mo_fock_a, _b.
void loc_rec_block_step(record_name<double> vec_rec, record_name<double> x_rec, record_name<double> eps_a,
                        record_name<double> eps_b, record_name<double> mo_fock_a, record_name<double> mo_fock_b, int first,
                        int nbf, int Na, int Nb, int R);

} // namespace talvero

// Block steps between the occupied-virtual rotation space and AO matrices,
// used by the Newton solver of the local correlation potential: the
// first-order density of a rotation vector, the occupied-virtual blocks of
// AO response matrices and the orbital-energy and Fock-block part of the
// orbital Hessian.
//
// Rotation vectors have the layout of scf_records.hpp (closed shell one
// virtual x occupied block; restricted open shell closed-open, closed-virtual
// and open-virtual blocks; unrestricted alpha then beta). Orbital records
// hold columns of nbf doubles; the window starts at column `first` (nbf
// columns). Every process calls the steps; the master reads and writes the
// records and the products are the collective mat_mult.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// First-order density change of the rotation vector of vec_rec (packed):
// closed shell sym(C_v T C_o^T) into out_a; unrestricted the same per spin
// into out_a and out_b; restricted open shell (orbitals of orb_a)
// r = C_open T_co + 1/2 C_v T_cv, b = C_v T_ov - C_c T_co^T,
// out_b = sym(C_c r^T), out_a = out_b + sym(C_open b^T). sym(M) = M + M^T.
void loc_rec_block_transform(record_name<double> vec_rec, record_name<double> orb_a, record_name<double> orb_b,
                             record_name<double> out_a, record_name<double> out_b, int nbf, int first, int ncol,
                             int Na, int Nb, int R);

// Occupied-virtual blocks of the packed AO matrices in_a, in_b written to
// vec_rec: closed shell C_v^T Y_a C_o; unrestricted per spin; restricted
// open shell [C_open^T Y_b C_c] [1/2 C_v^T (Y_a + Y_b) C_c] [C_v^T Y_a C_open].
void loc_rec_block_transform_packed(record_name<double> vec_rec, record_name<double> orb_a, record_name<double> orb_b,
                                    record_name<double> in_a, record_name<double> in_b, int nbf, int first,
                                    int ncol, int Na, int Nb, int R);

// Y (vec_rec) += H0 X (x_rec): (e_a - e_i) X(a, i) for a closed shell and
// per spin when unrestricted (orbital energies from element `first` of
// eps_a, eps_b); for a restricted open shell the Fock-block Hessian of the
// packed orbital-basis Fock matrices mo_fock_a, mo_fock_b.
void loc_rec_block_step(record_name<double> vec_rec, record_name<double> x_rec, record_name<double> eps_a,
                        record_name<double> eps_b, record_name<double> mo_fock_a, record_name<double> mo_fock_b,
                        int first, int nbf, int Na, int Nb, int R);

} // namespace talvero

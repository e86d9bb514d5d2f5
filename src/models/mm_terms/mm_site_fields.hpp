// Undamped electrostatics of all atom pairs through Cartesian multipoles.
// Every atom carries one Cartesian moment vector of orders 0..K (its charge
// and its site moments in Cartesian form), primitive Taylor moments: the
// potential of atom i is sum_l (-1)^|l| M_i[l] d^l (1/|r - r_i|). The fields
// returned at atom j are the Cartesian derivatives of orders 0..F of the
// potential of all other atoms at r_j. Components follow the order of the
// multipole tensors (mm0_tensors.hpp); per atom n(K) or n(F) of them,
// n(L) = (L+1)(L+2)(L+3)/6, concatenated in atom order.
#pragma once

namespace talvero {

// Largest field and moment orders of the component tables.
constexpr int MM_FIELD_ORDER_MAX = 4;
constexpr int MM_MOMENT_ORDER_MAX = 3;

// One pair: adds the derivatives of atom i's potential at r_j (orders
// 0..Fj) to fields_j and those of atom j's potential at r_i (orders 0..Fi)
// to fields_i. Orders as above; allocation-free.
void mm_cartesian_pair_fields(double* fields_j, double* fields_i, const double* Mj,
                              const double* Mi, const double* rj, const double* ri, int Fj,
                              int Fi, int Kj, int Ki);

// Adds to the field vector the contributions of every pair j < i whose atom
// i is owned by the calling process (owners[i] equal to its rank). The
// caller zeroes the fields first and sums the processes' partial vectors.
// Orders outside 0..MM_FIELD_ORDER_MAX / 0..MM_MOMENT_ORDER_MAX stop the run.
void mm_cartesian_site_fields(double* fields, const double* moments, const double* positions,
                              const int* field_orders, const int* moment_orders,
                              const int* owners, int n);

} // namespace talvero

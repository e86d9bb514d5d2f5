// The system-wide order of Cartesian exponent triples (a, b, c) of total
// degree 0 ... L, their integer codes a + d*b + d*d*c and the inverse table
// from code to list position.
#pragma once

namespace talvero {

// Writes the (L+1)(L+2)(L+3)/6 triples of degrees 0 ... L, three ints each;
// nothing when L < 0.
void spf_cart_powers_list(int* list, int L);
// code[i] = a_i + d*b_i + d*d*c_i for every triple of the list of degree L;
// nothing when L < 0.
void spf_cart_powers_encode(int* code, const int* list, int d, int L);
// table (d^3 ints) = -1, then table[code of triple i] = i.
void spf_cart_powers_index(int* table, const int* list, int d, int L);

} // namespace talvero

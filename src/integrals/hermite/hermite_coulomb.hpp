// McMurchie-Davidson auxiliary table R_tuv of a radial operator, its
// contraction with Hermite coefficient blocks, the odd-order sign flip and
// fixed-length dot products over component blocks.
//
// Table layout: a dense 41 x 41 x 41 array, entry (t, u, v) at
// t + 41u + 1681v (the code of the triple in the Cartesian tables, so the
// index of a sum of two components is the sum of their indices). A work block
// of HERMITE_WORK_DOUBLES holds the 41 starting values followed by the table.
//
// Component block: all (t, u, v) with t + u + v <= L in the global triple
// order, order l occupying entries l(l+1)(l+2)/6 ... (l+1)(l+2)(l+3)/6 - 1.
#pragma once

#include <cstdint>

namespace talvero {

inline constexpr int HERMITE_MAX_ORDER = 40;
inline constexpr int HERMITE_TABLE_DOUBLES = 41 * 41 * 41;
inline constexpr int HERMITE_WORK_DOUBLES = 41 + HERMITE_TABLE_DOUBLES;

// Fills table with R^0_tuv for all t + u + v <= n from the scaled radial
// derivatives sequence[m] = R^m_000 (m = 0 ... n) and vector = (X, Y, Z).
// Entries with t + u + v > n are left as they were. An order outside
// 0 ... 40 stops the run with a message.
void irec_hermite_r(double* table, const double* sequence, const double* vector, int n);

// Uses the AVX2 build of the levels up to 8 of irec_hermite_r when on and
// the processor has it; both builds do the same operations, so the tables
// agree bit for bit. Returns whether the AVX2 build is in use; process-wide,
// not to be switched while tables are built.
bool irec_hermite_wide(bool on);

// irec_hermite_r for one order n fixed beforehand: the same tables bit for
// bit, built without the order's tests and dispatch on every call (orders up
// to 8 straight-line, in the build irec_hermite_wide chose when the kernel
// was taken). Taken once for a run of tables of one order.
using irec_hermite_fn = void (*)(double* table, const double* sequence, const double* vector);
// The kernel of order n; an order outside 0 ... 40 stops the run with a
// message.
irec_hermite_fn irec_hermite_kernel(int n);

// The levels 9 ... n of irec_hermite_r (the table holding level 8); nothing
// when n < 9.
void irec_hermite_r_tail(double* table, const double* sequence, const double* vector, int n);

// out[i] += sum_{k < nterms} w[k]*table[idx[i] + idx[k]], i = 0 ... count-1;
// each sum formed in increasing k and then added to out[i]. idx holds at
// least max(count, nterms) entries; nterms >= 1.
void irec_gather_dot(double* out, const double* table, const double* w, const int* idx,
                     int count, int nterms);

// Negates the entries of odd total order l <= min(L, 21) of a component
// block (an exact sign-bit flip); nothing when L <= 0.
void irec_negate_odd(double* block, int L);

// Dot products of fixed length n_L = (L+1)(L+2)(L+3)/6, L = 0 ... 22.
using irec_dot_fn = double (*)(const double* a, const double* b);
extern const irec_dot_fn irec_dot_kernels[23];

// Four of those at once against one vector: out[r] = dot(a + r stride, b),
// r = 0 ... 3, each equal bit for bit to irec_dot_kernels[L](a + r stride, b).
using irec_dot4_fn = void (*)(double* out, const double* a, std::int64_t stride, const double* b);
extern const irec_dot4_fn irec_dot4_kernels[23];

// out[r] = sum_{k < n} a[r stride + k] b[k], r = 0 ... 3 (one), each sum
// formed in increasing k from a[0] b[0] (the order of irec_gather_dot);
// n >= 1.
void irec_dot4_sequential(double* out, const double* a, std::int64_t stride, const double* b,
                          int n);
void irec_dot4_sequential_one(double* out, const double* a, const double* b, int n);

double irec_dot_l0(const double* a, const double* b);
double irec_dot_l1(const double* a, const double* b);
double irec_dot_l2(const double* a, const double* b);
double irec_dot_l3(const double* a, const double* b);
double irec_dot_l4(const double* a, const double* b);
double irec_dot_l5(const double* a, const double* b);
double irec_dot_l6(const double* a, const double* b);
double irec_dot_l7(const double* a, const double* b);
double irec_dot_l8(const double* a, const double* b);
double irec_dot_l9(const double* a, const double* b);
double irec_dot_l10(const double* a, const double* b);
double irec_dot_l11(const double* a, const double* b);
double irec_dot_l12(const double* a, const double* b);
double irec_dot_l13(const double* a, const double* b);
double irec_dot_l14(const double* a, const double* b);
double irec_dot_l15(const double* a, const double* b);
double irec_dot_l16(const double* a, const double* b);
double irec_dot_l17(const double* a, const double* b);
double irec_dot_l18(const double* a, const double* b);
double irec_dot_l19(const double* a, const double* b);
double irec_dot_l20(const double* a, const double* b);
double irec_dot_l21(const double* a, const double* b);
double irec_dot_l22(const double* a, const double* b);

} // namespace talvero

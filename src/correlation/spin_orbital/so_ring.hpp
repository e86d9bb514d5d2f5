// The ring products shared by the doubles kernels of the spin-orbital
// family, formed as matrix products of sorted copies.
#pragma once

#include "correlation/spin_orbital/so_records.hpp"

#include "runtime/memory_stack.hpp"

namespace talvero {

// True when B(b,a,i,j) = -B(a,b,i,j) and B(a,b,j,i) = -B(a,b,i,j) hold
// bitwise at every element of the vvoo array B.
bool so_exactly_antisymmetric(const double* B, so_dims d);
// That property, found once by a caller that hands the same array to several
// kernels (the overloads taking it skip their own test; it must be the
// result of so_exactly_antisymmetric on that array).
enum class so_antisymmetry : bool { general = false, exact = true };
inline so_antisymmetry so_antisymmetry_of(const double* B, so_dims d) {
  return so_exactly_antisymmetric(B, d) ? so_antisymmetry::exact : so_antisymmetry::general;
}

// P(ab, ij) = X(a,b,i,j) over the pairs a < b, i < j of a vvoo array X, at
// ab + Nv(Nv-1)/2 ij with ab = a + b(b-1)/2 and ij = i + j(j-1)/2.
void so_pack_pairs(const double* X, double* P, so_dims d);
// X(a,b,i,j) += P(ab, ij) with the signs of an antisymmetric array at its
// four images (b,a,i,j), (a,b,j,i), (b,a,j,i); each element of X takes one
// term, so the sums are those of the unpacked array.
void so_add_pairs(double* X, const double* P, so_dims d);

// S(a,b,i,j) += x sum_mc [B(a,c,i,m) Q(c,m,b,j) + B(c,b,i,m) Q(c,m,a,j)
//                        + B(a,c,m,j) Q(c,m,b,i) + B(c,b,m,j) Q(c,m,a,i)]
// for every element, B a vvoo array and Q a vovo array (Q(c,m,a,i) at
// c + Nv (m + No (a + Nv i))). Takes two vvoo temporaries.
void so_add_ring_products(double* S, const double* B, const double* Q, double x, so_dims d);
void so_add_ring_products(double* S, const double* B, const double* Q, double x,
                          so_antisymmetry b, so_dims d);

// The ladder integrals over index pairs that the linear doubles terms take
// on an exactly antisymmetric T2: Rp(cd, ab) = 1/2 [Rvvvv(c,d,a,b) -
// Rvvvv(d,c,a,b)] over the pairs c < d, a < b and Ro(mn, ij) = 1/2
// [Roooo(m,n,i,j) - Roooo(n,m,i,j)] over m < n, i < j. They depend on the
// blocks only, so a solver forms them once for all its products.
struct so_ladder_pairs {
  MemDoubles Rp, Ro;
  so_ladder_pairs(const double* Roooo, const double* Rvvvv, so_dims d);
};
// so_t2_residual_t2_linear_unringed with the pair ladders of ladder (formed
// from the same Roooo and Rvvvv) on an exactly antisymmetric T2.
void so_t2_residual_t2_linear_unringed(double* R2, const double* T2, const double* Foo,
                                       const double* Fvv, const double* Roooo,
                                       const double* Rvvvv, const so_ladder_pairs& ladder,
                                       so_dims d);

// The two phases of so_sd_bilinear_terms_full_unringed(S1, S2, Es, T1, T2,
// Z2, Fvo, Rvooo, Rvvvo, x): the intermediates that depend on T1, T2 and the
// blocks only, and their application to Z2. A caller whose T1 and T2 stay
// fixed over many left vectors forms them once; form and apply in a row are
// bitwise the kernel. Es (see the kernel) is formed with them.
struct so_sd_bilinear_intermediates {
  // As named in the kernel; Qs, Ts, Rs and Rx are the sorted copies of
  // Qvooo, T2 and Rvooo that its matrix products take.
  MemDoubles Qvooo, Qs, q1, q2, Ts, Rs, Rx, Goo, Gvv, Eo, Ep, e1, e2, Es, H, C;
  double sigma2 = 0.0;
  // Qvooo was formed over the pairs e < f (T2 exactly antisymmetric).
  bool paired = false;
  explicit so_sd_bilinear_intermediates(so_dims d);
};
void so_sd_bilinear_full_form(so_sd_bilinear_intermediates& q, const double* T1, const double* T2,
                              const double* Fvo, const double* Rvooo, const double* Rvvvo,
                              so_dims d);
void so_sd_bilinear_full_apply(double* S1, double* S2, const so_sd_bilinear_intermediates& q,
                               const double* T1, const double* T2, const double* Z2,
                               const double* Fvo, const double* Rvooo, const double* Rvvvo,
                               double x, so_dims d);
void so_sd_bilinear_full_apply(double* S1, double* S2, const so_sd_bilinear_intermediates& q,
                               const double* T1, const double* T2, const double* Z2,
                               const double* Fvo, const double* Rvooo, const double* Rvvvo,
                               double x, so_antisymmetry z2, so_dims d);

// The two phases of so_sd_bilinear_terms_vvoo(S1, S2, T1, T2, Z1, V, x): the
// traces and one-index intermediates of T1, T2 and V, and their application
// to Z1. Form and apply in a row are bitwise the kernel.
struct so_sd_bilinear_vvoo_intermediates {
  MemDoubles Roo, Rvv, q1;
  double sigma = 0.0;
  explicit so_sd_bilinear_vvoo_intermediates(so_dims d);
};
void so_sd_bilinear_vvoo_form(so_sd_bilinear_vvoo_intermediates& q, const double* T1,
                              const double* T2, const double* V, so_dims d);
void so_sd_bilinear_vvoo_apply(double* S1, double* S2, const so_sd_bilinear_vvoo_intermediates& q,
                               const double* T1, const double* T2, const double* Z1,
                               const double* V, double x, so_dims d);

// The two phases of so_vo_add_vo_vo_vvoo_vvoo(X, U, Vs, D, E, s): the oo
// and vo intermediates and the sorted oooo intermediate of U, Vs and D (two
// of each, at the pass times their size), and their application through E.
// Form and apply in a row are bitwise the kernel.
struct so_vo_vo_vvoo_intermediates {
  MemDoubles Q, W, Ps;
  explicit so_vo_vo_vvoo_intermediates(so_dims d);
};
void so_vo_vo_vvoo_form(so_vo_vo_vvoo_intermediates& q, const double* U, const double* Vs,
                        const double* D, so_dims d);
void so_vo_vo_vvoo_apply(double* X, const so_vo_vo_vvoo_intermediates& q, const double* U,
                         const double* Vs, const double* E, double s, so_dims d);

// The two phases of so_t2_residual_quadratic(R2, A, B, V, x): the
// intermediates that depend on A and V only (Q(cm, ai) = 1/2 sum_dn
// V(c,d,m,n) A(a,d,i,n), Y(mn, ij) = 1/2 sum_cd V(c,d,m,n) A(c,d,i,j), the
// traces Xoo, Xvv of Q and sigma = tr Xoo), and their application to B. A
// caller whose A and V stay fixed over many products forms them once; form
// and apply in a row are bitwise the kernel.
struct so_quadratic_intermediates {
  MemDoubles Q, Y, Xoo, Xvv;
  double sigma = 0.0;
  // Y is held over the pairs m < n, i < j only when A and V were exactly
  // antisymmetric.
  bool packed_y = false;
  explicit so_quadratic_intermediates(so_dims d);
};
void so_quadratic_form(so_quadratic_intermediates& q, const double* A, const double* V,
                       so_dims d);
void so_quadratic_apply(double* R2, const so_quadratic_intermediates& q, const double* B,
                        double x, so_dims d);
// The apply phase with the ring products weighted by rings (none at 0).
void so_quadratic_apply_weighted(double* R2, const so_quadratic_intermediates& q,
                                 const double* B, double x, double rings, so_dims d);
void so_quadratic_apply_weighted(double* R2, const so_quadratic_intermediates& q,
                                 const double* B, double x, double rings, so_antisymmetry b,
                                 so_dims d);
// The intermediates Y, Xoo, Xvv and sigma without Q, the traces formed
// directly: with so_quadratic_apply_weighted(..., 0.0) and
// so_quadratic_rings they split so_t2_residual_quadratic into its one-index
// and ladder part and its ring part.
void so_quadratic_form_one_index(so_quadratic_intermediates& q, const double* A,
                                 const double* V, so_dims d);
// The ring part of so_t2_residual_quadratic(R2, A, B, V, x), added to R2.
// With V antisymmetric in both index pairs it is symmetric in A and B: the
// ring products are 1/2 W(B) W(V) W(A)^T over the sorted copies W(X)(ai, cm)
// = X(a,c,i,m), W(V) is a symmetric matrix, and the four signed index pairs
// they are read at are closed under transposition. So f(A, B) + f(B, A)
// takes one ring evaluation of weight two.
void so_quadratic_rings(double* R2, const double* A, const double* B, const double* V, double x,
                        so_dims d);
// so_quadratic_rings with A = xs [X^Y], the antisymmetrised outer product
// of the vo arrays X and Y that so_vvoo_add_vo_outer(A, X, Y, xs) forms,
// without forming A.
void so_quadratic_rings_outer(double* R2, const double* X, const double* Y, double xs,
                              const double* B, const double* V, double x, so_dims d);

// The ring intermediates that so_add_ring_products takes, so that rings with
// the same B add their Q first and take one product. Q(cm, ai) = 1/2 sum_dn
// V(c,d,m,n) A(a,d,i,n), the Q of so_quadratic_rings(R2, A, B, V, x) =
// so_add_ring_products(R2, B, Q, x);
void so_ring_intermediate(double* Q, const double* A, const double* V, so_dims d);
// Q(cm, bj) = -Rvovo(c,j,b,m), the rings of the linear doubles terms;
void so_linear_ring_intermediate(double* Q, const double* Rvovo, so_dims d);
// the Q of so_quadratic_rings_outer(R2, X, Y, xs, B, V, x), whose rings are
// so_add_ring_products(R2, B, Q, xs x / 2).
void so_outer_ring_intermediate(double* Q, const double* X, const double* Y, const double* V,
                                so_dims d);
// so_add_ring_products(S, B, Q, x) with B = xs [X^Y] (so_vvoo_add_vo_outer of
// the vo arrays X and Y), not formed: products of No^2 Nv^2 No, not of
// (No Nv)^3.
void so_add_ring_products_outer(double* S, const double* X, const double* Y, double xs,
                                const double* Q, double x, so_dims d);

// so_t2_residual_t1_nonlinear_unringed (so_kernels.hpp) with the property
// of its doubles argument T known.
void so_t2_residual_t1_nonlinear_unringed(double* R2, double* P, const double* A,
                                          const double* T, const double* F, const double* V,
                                          const double* U, double x, so_antisymmetry t,
                                          so_dims d);
// The same with the pairs of U (the same U) formed by the caller, or null.
void so_t2_residual_t1_nonlinear_unringed(double* R2, double* P, const double* A,
                                          const double* T, const double* F, const double* V,
                                          const double* U, double x, so_antisymmetry t,
                                          const so_vvvo_pairs* pairs, so_dims d);

// C(p, q) = sum_r A(r, p) B(r, q) for A stored r x p and B stored r x q
// (column-major): the contraction of two arrays over their leading indices.
void so_contract_leading(const double* A, const double* B, double* C, std::int64_t p,
                         std::int64_t r, std::int64_t q);

// C = A^T B for the K x K sorted copies A(em, ai) = X(e,a,m,i) and B(em, bj)
// = Y(e,b,m,j) of vvoo arrays X and Y (K = Nv No); where both conserve spin
// exactly (d.noa, d.nva known) by its three nonzero blocks.
void so_contract_vovo_copies(const double* A, const double* B, double* C, so_dims d);
// C = A^T B for such a copy A (K x K) and the copy B(em, il) = Rvooo(e,i,m,l)
// of a vooo array (K x No^2), the same way.
void so_contract_vovo_vooo_copies(const double* A, const double* B, double* C, so_dims d);

// C = A^T B for the No^2 x K copies A(lk, aj) = D(a,l,j,k) of a vooo array D
// and B(lk, bi) = Rvooo(b,k,i,l), the same way.
void so_contract_oovo_copies(const double* A, const double* B, double* C, so_dims d);

// C(p, q) = x sum_b sum_r A(r, p, b) B(r, q, b) for A stored r x p and B
// stored r x q per block b (blocks of r p and r q elements, n of them).
void so_contract_leading_blocks(const double* A, const double* B, double* C, std::int64_t p,
                                std::int64_t r, std::int64_t q, std::int64_t n, double x);

// Q(ck, ij) = sum_ef U(e,f,c,k) T(e,f,i,j) for a vvvo U and a vvoo T; with
// T exactly antisymmetric (antisymmetric true) over the pairs e < f with
// U(e,f) - U(f,e) and for the pairs i < j only, a quarter of the products.
void so_contract_vvvo_doubles(const double* U, const double* T, double* Q, bool antisymmetric,
                              so_dims d);
// The differences U(e,f,c,k) - U(f,e,c,k) over the pairs e < f of a vvvo
// U, at ef + Nv(Nv-1)/2 ck (ef = e + f(f-1)/2), that the contraction takes on
// an exactly antisymmetric T; a solver forms them once for all its steps.
struct so_vvvo_pairs {
  MemDoubles Up;
  so_vvvo_pairs(const double* U, so_dims d);
};
// so_contract_vvvo_doubles(U, T, Q, true) with the pairs of U formed.
void so_contract_vvvo_doubles(const so_vvvo_pairs& U, const double* T, double* Q, so_dims d);

// C = beta C + alpha op(A) op(B), column-major, op(A) m x k, op(B) k x n;
// trans marks an operand stored transposed (k x m for A, n x k for B).
void so_matmul(const double* A, bool transA, const double* B, bool transB, double* C,
               std::int64_t m, std::int64_t k, std::int64_t n, double alpha, double beta);

} // namespace talvero

// Block-sparsity penalty of orbital columns: a sum over the atom-block
// segments x_A of a column of a function of s_A = x_A . x_A, pushing each
// orbital onto few atoms. Kernels work on one column of N = offs[nb]
// values and add into accumulators the caller has prepared.
//
// Forms, chosen by the caller from the sign of c:
// - group (c <= 0): t |x_A| = t sqrt(s_A), t = a;
// - smooth (c > 0): phi(s) = a s / sqrt(s + c) when b == 0, else
//   (a/b)(1 - exp(-b s / sqrt(s + c))), which saturates at a/b.
// At a zero segment the group form has no gradient; its kernels shrink
// what the caller has accumulated in G there instead (G -> G (1 - t/|G|)
// when |G| > t), so the result depends on the terms added before the call.
#pragma once

namespace talvero {

// *f += sum of t |x_A|; G_A += t x_A/|x_A| (or the zero-segment shrinkage).
void mbfx_group_penalty_value_grad(double* f, double* G, const double* x, const int* offs, int nb,
                                   double t);
// G += the group gradient and H += its Hessian applied to v (at a zero
// segment the shrinkage of G and its derivative applied to H).
void mbfx_group_penalty_hessvec(double* G, double* H, const double* x, const double* v,
                                const int* offs, int nb, double t);
// *f += sum of phi(s_A); G_A += 2 phi'(s_A) x_A.
void mbfx_smooth_penalty_value_grad(double* f, double* G, const double* x, const int* offs, int nb,
                                    double a, double b, double c);
// G_A += 2 phi' x_A; H_A += 2 phi' v_A + 4 phi'' (x_A . v_A) x_A.
void mbfx_smooth_penalty_hessvec(double* G, double* H, const double* x, const double* v,
                                 const int* offs, int nb, double a, double b, double c);

// The kernels over m columns (stride N): smooth when c > 0, else group with
// t = a. Nothing when m < 1.
void mbfx_penalty_hessvec_columns(double* G, double* H, const double* X, const double* V,
                                  const int* offs, int nb, int m, double a, double b, double c);
void mbfx_penalty_value_grad_columns(double* f, double* G, const double* X, const int* offs,
                                     int nb, int m, double a, double b, double c);

} // namespace talvero

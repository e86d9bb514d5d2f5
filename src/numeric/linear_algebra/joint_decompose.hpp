// Joint decomposition of a set of symmetric matrices into common rank-one
// terms: R_P ~ sum_l C_P,l v_l v_l^T with unit vectors v_l shared by every
// matrix P. Each iteration adds the leading eigenvectors of the residual
// moment G = sum_P E_P E_P (E_P the residual of R_P) as new terms and
// refits all coefficients by least squares, so the residual never grows;
// matrices that share an eigenbasis (with distinct moments) are reproduced
// in one iteration.
#pragma once

namespace talvero {

struct joint_decomposition {
  int terms = 0;            // rank-one terms kept
  int iterations = 0;       // iterations run
  double residual = 0.0;    // sqrt(sum_P ||E_P||_F^2) after the last refit
  double largest_mode = 0.0; // sqrt of the largest eigenvalue of G: bounds every ||E_P||_2
};

// count packed n x n matrices (matrix P at P n(n+1)/2): at most 32
// iterations and at most L terms (never more than n(n+1)/2, the dimension
// of the symmetric matrices); stops when sqrt of the largest eigenvalue of
// G is at most threshold or no new direction remains. Prints per
// iteration "iter=%d L=%d", "vv:" (eigenvalues of G, ascending), "q:"
// (smallest and largest eigenvalue of the term overlap (v_k.v_l)^2) and
// "f:" (residual norm and largest residual element); at the end "C:" (the
// coefficient norm sqrt(sum_P C_P,l^2) of each term).
joint_decomposition mat_joint_decompose_incore(const double* packed, int count, int n, int L,
                                               double threshold);

// The same over the first count n(n+1)/2 doubles of a record (single
// process).
joint_decomposition mat_joint_decompose(const char* name, int count, int n, int L,
                                        double threshold);

} // namespace talvero

// Diagonal-block purification of a packed minimal-basis density and the
// comparison of the local occupied spaces of atom neighbourhoods. Serial
// (master only); prints on standard output.
//
// D packed n x n over nblk atom blocks (n = off[nblk]). Neighbour lists in
// compressed form: the neighbours of atom i are nlist[noff[i]] ..
// nlist[noff[i+1]-1], ascending, the atom itself included.
#pragma once

namespace talvero {

// Every diagonal block D_AA becomes sum_j t_j v_j v_j^T, v_j the eigenvectors
// of S_A = sum over k != A of D_kA^T D_kA (eigenvalues q_j), t_j = 1/2 -+
// sqrt(1/4 - q_j) (1/2 when q_j >= 1/4) on the side of 1/2 of v_j^T D_AA v_j.
// Prints "q(A)", "C(A)", "p(A)" and "D(A)" per block.
void oos_purify_diagonal_blocks(double* D, const int* off, int nblk);

// listA (nA blocks) and listB (nB blocks) ascending; R holds cR vectors of
// length hA (the functions of the blocks of listA in list order), S cS
// vectors of length hB. Returns N, the number of functions of the blocks in
// both lists; when N > 0 and P is given, P gets the cR vectors of R and Q
// the cS vectors of S restricted to those blocks (length N, ascending block
// order). P null only counts.
int oos_common_block_rows(double* P, double* Q, const double* R, const double* S, const int* off,
                          const int* listA, const int* listB, int cR, int cS, int nA, int nB);

// Per atom the eigenvalues of D over its neighbourhood, the count no of the
// leading ones >= thr and the gap after them ("nc= no= d="); per atom pair
// sharing blocks the eigenvalues of the overlap of their local occupied
// spaces on the shared functions ("ij= N= p:"). A neighbourhood without an
// eigenvalue >= thr stops the run with a message.
void oos_local_occupied_overlaps(const double* D, const int* off, const int* nlist,
                                 const int* noff, int nblk, double thr);

} // namespace talvero

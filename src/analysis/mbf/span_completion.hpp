// Span completion: inside the span of an S-orthonormal reference set O (for
// example the SCF orbitals, occupied first), the subspace that best
// represents the span of trial functions P: the leading reference vectors
// kept, the combinations of the following ones that overlap most with
// span(P) added (singular vectors of the overlap), P projected onto the
// result and orthonormalised block by block. Collective; data on the master.
#pragma once

namespace talvero {

// X (n x e) from P (n x e): reference columns 0..b-1 kept, e - b
// combinations of columns b..b+c-1 added. Prints "sv:", "Cv:", "su:", "Cu:"
// (only when combinations are added) and "sm:", the squared S-norms of the
// projected targets. R (count blocks) are the blocks of the final
// orthonormalisation. Nothing when e < 1.
void mbf_span_completion(double* X, const double* P, const double* O, const double* S,
                         const int* R, int count, int n, int e, int b, int c);

// X (n x m) from P (n x m) with O an n x n reference set whose first k
// columns are kept: the m - k leading singular directions of the others are
// added, and each further one of squared singular value >= 1e-10. With x >
// 0 the m directions of largest x <P-projector> + h are chosen from that
// space. c1, c2: first- and second-class block counts of the final
// orthonormalisation (c1 may be null).
void mbf_span_completion_shifted(double x, double* X, const double* P, const double* O,
                                 const double* S, const double* h, const int* c1, const int* c2,
                                 int count, int n, int m, int k);

} // namespace talvero

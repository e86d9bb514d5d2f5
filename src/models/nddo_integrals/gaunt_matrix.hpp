// The coupling (Gaunt) coefficients of three real harmonics arranged as the
// matrices the two-centre block forms use: G(L; a, b) with 2L+1 rows (order
// M of degree L) and (2a+1)(2b+1) columns (pa + (2a+1) pb), and its sum of
// squares N(L; a, b). Degrees up to 9 (the coupling table), as long as
// (2L+1)(2a+1)(2b+1) <= 13 * 13 * 19.
#pragma once

namespace talvero {

constexpr int NDDO_MAX_COUPLED_DEGREE = 9;
constexpr int NDDO_GAUNT_CAPACITY = 13 * 13 * 19;

struct nddo_gaunt_matrix {
  int rows = 0, cols = 0;
  double norm2 = 0.0;
  double v[NDDO_GAUNT_CAPACITY];
  double operator()(int M, int col) const { return v[M + rows * col]; }
};

// G(L; a, b); degrees outside those limits stop the run with a message.
void nddo_gaunt_build(nddo_gaunt_matrix* g, int L, int a, int b);

} // namespace talvero

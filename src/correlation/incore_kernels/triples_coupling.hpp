// Closed-shell triples arrays X3[i][j][k][a][b][c] (o, o, o, v, v, v; c
// fastest): the single spin block in which (i, a) belongs to one spin and
// (j, b), (k, c) to the other, antisymmetric under j <-> k and under b <-> c.
// The kernels that couple triples with singles, doubles and triples, the
// denominator update, the triples product, and the singles of a triples
// array contracted with doubles. All add into their first argument.
#pragma once

namespace talvero {

// Z3 += X1[i][a] (T2[j][k][b][c] - T2[j][k][c][b]) + X1[j][b] T2[i][k][a][c]
//     - X1[j][c] T2[i][k][a][b] + X1[k][c] T2[i][j][a][b] - X1[k][b] T2[i][j][a][c].
void ick_t3_from_t1_t2_product(double* Z3, const double* X1, const double* T2, int o, int v);

// Z3 += s times the expression of ick_t3_from_t1_t2_product with T in place of T2.
void ick_t3_add_t1_t2_antisym(double* Z3, const double* X, const double* T, int o, int v,
                              double s);

// The triples-doubles block: the singles-doubles product with Fvo as the
// singles, eight three-virtual (Rvvvo) and eight occupied (Rvooo) products.
void ick_t3_residual_from_t2(double* Z3, const double* T2, const double* Fvo, const double* Rvooo,
                             const double* Rvvvo, int o, int v);

// The triples-triples block: the Fock terms (each skipped when its block is
// null), the virtual ladders, the rings and the occupied ladders.
void ick_t3_residual_t3_linear(double* Z3, const double* X3, const double* Foo, const double* Fvv,
                               const double* Roooo, const double* Rvovo, const double* Rvvoo,
                               const double* Rvvvv, int o, int v);

// The doubles-triples block: doubles from a triples array.
void ick_t2_residual_from_t3(double* R2, const double* X3, const double* Fvo, const double* Rvooo,
                             const double* Rvvvo, int o, int v);

// T3 += R3 / (Foo_ii + Foo_jj + Foo_kk - Fvv_aa - Fvv_bb - Fvv_cc + shift),
// then every element is replaced by its antisymmetric part under j <-> k and
// b <-> c: (X_jkbc - X_jkcb - X_kjbc + X_kjcb) / 4 (zero for j = k or b = c).
void ick_t3_update_denominators(double* T3, const double* R3, const double* Foo, const double* Fvv,
                                int o, int v, double shift);

// E = sum_ijkabc [(Y_abc + Y_cab + Y_bca)(X_abc + X_cab + X_bca)/18
//     + Y_abc X_abc / 2] over the cyclic orders of the virtual indices;
// stored in *E and returned.
double ick_energy_t3_closed(const double* X, const double* Y, double* E, int o, int v);

// R[i][a] += (s/4) sum_klbc of eleven products of T (o, o, v, v) with the
// triples array Z (singles of a triples intermediate).
void ick_t1_from_t3_t2(double* R, const double* T, const double* Z, int o, int v, double s);

} // namespace talvero

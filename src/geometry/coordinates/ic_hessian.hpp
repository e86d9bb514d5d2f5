// Hessian operations over redundant internal coordinates with the Hessian
// kept in Cartesian form (packed lower triangles, n = 3N): internal
// Hessian-vector products, transport of the Cartesian Hessian to a new
// geometry, model force constants and the projection onto coordinate pairs.
#pragma once

namespace talvero {

// One empirical force constant per coordinate of the list.
void ic_model_force_constants(const int* list, const double* coords, const int* Z, double* out);

// y = H_q v from the Cartesian Hessian Hx and gradient gx at the geometry
// with derivatives B, D2 (inverse_metric, when given, a packed inverse of
// the metric replacing its solves).
void ic_hessian_vector_product(double* y, const double* v, const double* Hx, const double* gx,
                               const double* inverse_metric, const double* coords,
                               const double* B, const double* D2, const double* W,
                               const int* list, int n, int count);

// Values and derivatives of the list at one geometry.
struct ic_geometry_derivs {
  const double* q;
  const double* B;
  const double* D2;
};

// H_new (packed n) for the new geometry from H_old at the old one; X the
// packed pseudo-inverse of B^T W B at the old geometry.
void ic_hessian_transport(double* H_new, const double* H_old, const double* gx, const double* X,
                          const ic_geometry_derivs& old_geometry,
                          const ic_geometry_derivs& new_geometry, const double* W,
                          const int* list, int n, int count);

// out (packed count) += w_p w_q sum_ab Q_q(b)^T A_ba P_p(a).
void ic_project_cartesian_matrix(double* out, const double* A, const double* Q, const double* P,
                                 const double* w, const int* list, int n, int count);

// Full internal Hessian H_q (packed count) and gradient g_q.
void ic_hessian_transform_test(double* Hq, double* gq, const double* Hx, const double* gx,
                               const double* X, const double* B, const double* D2,
                               const double* W, const int* list, int n, int count);

} // namespace talvero

// Points on an isodensity surface rho = f: line searches that move a point
// onto the surface, the local frame (principal tangents t1, t2 and outward
// normal n = -g/|g|) with the principal curvatures k1 <= k2 (a sphere of
// radius R gives -1/R), the same for whole point sets spread over the
// processes, and the surface of rays from a molecular centre with its area
// and enclosed volume.
//
// Each routine exists for the electron density of a packed density matrix D
// over a basis and for the model density of the theory FREP,
// rho_m(x) = sum over atoms k of exp(-2 (|x - R_k| - r_Z / 2)), r_Z entry Z
// of the radius table (103 doubles).
//
// Line-search modes: 0 along the density gradient; 1 along the fixed axis u;
// 2 along the ray u; -1 within the plane through the point perpendicular to
// u. Site codes of point sets: 1 on an axis (mode 1), 2 in a mirror plane
// (mode -1), anything else free (mode 0). Point sets: points 3n, frames 9n
// (rows t1, t2, n), curvatures 2n doubles.
#pragma once

namespace talvero {

struct basis_rec;

// Model density, gradient and (when H is not null) packed Hessian at x.
void prop_model_density_at_point(double* rho, double* g, double* H, const double* x,
                                 const double* coords, const int* z, const double* radii, int natom);

// Moves x onto rho = f; 1 on success, 0 when the iteration limit is reached.
// grad (optional) receives the last density gradient. small: null, or the
// small-component copy of the basis of a relativistic density
// (prop_small_density_at_point).
int prop_isodensity_line_search(double* x, const double* u, double* grad, const basis_rec* basis,
                                const basis_rec* small, const double* D, int mode, double f,
                                double a, double tolerance, int maxit, int print);
int prop_isodensity_line_search_model(double* x, const double* u, const double* coords,
                                      const int* z, const double* radii, int natom, double f,
                                      double tolerance, int mode, int maxit, int print);

void prop_isodensity_local_frame(double* frame, double* k, const double* x, const basis_rec* basis,
                                 const double* D, double a);
void prop_isodensity_local_frame_model(double* frame, double* k, const double* x,
                                       const double* coords, const int* z, const double* radii,
                                       int natom);

// Collective: points from the master, results summed onto the master; the
// failure count (also on every process) is returned.
int prop_isodensity_project_points(double* points, double* frames, double* curvatures,
                                   const double* directions, const int* sites, const double* D,
                                   double tolerance, const basis_rec* basis, const double* fa,
                                   int n, int maxit);
// Master only.
int prop_isodensity_project_points_model(double* points, double* frames, double* curvatures,
                                         const double* directions, const int* sites,
                                         const double* coords, double f, double tolerance,
                                         const int* z, const double* radii, int natom, int n,
                                         int maxit);

// Collective: n rays (a Lebedev count) from the centroid of the nuclei,
// turned onto the principal axes, each searched inwards from 12 bohr beyond
// the outermost nucleus; up to three passes that move the centre to the
// area-weighted centroid of the surface. The master writes the record
// (7n doubles: points, area elements, outward unit normals). fa = (f, a).
// four != 0: the density of a relativistic Hamiltonian, with its small
// components.
void prop_isodensity_surface(const char* molecule, const char* basis, const char* density,
                             const char* output, const double* fa, int n, double tolerance,
                             double threshold, int four);

// Area and volume of a star-shaped surface from rays: points x_i on rays
// from o with solid-angle weights w (summing to 4 pi) and unit normals;
// area elements go to `areas`. A ray whose normal is perpendicular to it
// takes the element of its sphere, w r^2. Returns the area; volume out.
double prop_isodensity_area_volume(double* areas, double* volume, const double* points,
                                   const double* normals, const double* w, const double* o, int n);

} // namespace talvero

// Molecular electrostatic potential (nuclei and electron density) and its
// gradient at points, point charges added to a one-electron matrix, and the
// potential-derived atomic charges with the charge a closed surface
// encloses.
//
// Value records of n points: the potential at each point (n doubles), then,
// with level 1, its gradient point by point (3n doubles: x, y, z of point 1,
// then point 2 ...). Points records: coordinates (3n, bohr), area weights
// (n), outward unit normals (3n).
#pragma once
#include "runtime/input_keys.hpp"
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Key d of `$espmap`, read alike by the SCF's group and by task POTENTIAL.
inline constexpr InpKeySpec kEspmapSurfaceKey =
    inp_real("d", 2)
        .in(inp_above_to(0, 1))
        .in(inp_at_most(1e6))
        .def("1e-4, 0")
        .means("the isodensity value of the surface (electrons per bohr^3), and the exponent of"
               " the Gaussian that projects the density (0 or less: the plain density)");

// out += for each point the block of U = -sum_a Z_a/|p - R_a| and its
// derivatives with respect to the point up to level (0, 1 or 2): U; dU/dx,
// dU/dy, dU/dz; d2U/dx2, d2U/dy2, d2U/dz2, d2U/dxdy, d2U/dxdz, d2U/dydz
// (1, 4 or 10 doubles, point-major). A point on a nucleus gets nothing from
// that nucleus. Local.
void prop_nuclear_potential_at_points(double* out, const double* points, const double* coords,
                                      const double* charges, int level, int n, int natom);

// Writes the potential (and for level >= 1 its gradient) of the molecule
// with the density at the n points of the points record into the output
// record (n or 4n doubles). relativistic is passed to the integral routine.
// Collective; timer "electrostatic potential".
void prop_esp_at_points(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> density,
                        record_name<mixed_layout> points, record_name<double> output, int n, double threshold, int level,
                        int relativistic);

// Adds the potential-energy integrals of the n point charges (charges
// record) at the points to the packed one-electron matrix record and their
// repulsion with the nuclei to *energy (master's). Collective; timer
// "electrostatic potential".
void prop_add_point_charges(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> matrix,
                            record_name<mixed_layout> points, record_name<double> charges, double* energy,
                            double threshold, int n, int relativistic);

// Gauss's law on a closed surface: -(1/(4 pi)) sum_i w_i (grad V_i . n_i);
// n < 1 gives -0.
double prop_gauss_enclosed_charge(const double* gradient, const double* normals,
                                  const double* weights, int n);

// Master only (the others return at once): the enclosed charge (with
// print_charge), the potential-derived charges on the atoms with the
// residual and the potential at every point, and the geometry with the
// points carrying first the potential, then the residual. The value record
// holds 4n doubles (potential and gradient).
void prop_esp_charge_report(const char* molecule, const char* points, const char* values, int n,
                            int print_charge);

// Potential map on the isodensity surface of "D": the group `espmap` (d, n),
// the points into "iso_rwg", potential and gradient into "iso_v", the "esp>"
// section and the charge report. Collective.
void prop_espmap_isodensity();

} // namespace talvero

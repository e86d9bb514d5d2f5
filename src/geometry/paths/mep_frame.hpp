// Phases shared by the minimum-energy path drivers (Cartesian and internal):
// the starting structures, the printed sets of structures, the evaluation of
// one path point and the transport of a point's Hessian model to its new
// position. Master-only unless marked collective.
#pragma once

namespace talvero {

struct molecule_rec;

// The settings of the minimum-energy path drivers ("Opt.*" records): points,
// mass weighting, the climbing and free-end switches, tolerance, the trust
// radii (largest, smallest, first), exact Hessians, the step limit, the
// interpolation coordinates and the grid adaptation.
struct path_mep_settings {
  int N = 7, massw = 1, maximize = 1, minimize[2] = {1, 1}, exact = 0, max_steps = 128, nk = 0,
      grid = 0;
  double tol = 1e-4, trust[3] = {0.125, 0.015625, 0.03125};
};

// Reads the settings; with_point_roles also the mass weighting and the
// climbing and free-end switches (the perpendicular driver has none).
void path_mep_read_settings(path_mep_settings& s, bool with_point_roles);

// The opening of a path driver: prints the heading, loads "Molecule" and the
// atom, coordinate and point counts, and stops a path of fewer than 3 points
// or one whose `matrices` dense step matrices over the coordinates of
// `variable_points` points would take more than 4 GB.
struct path_mep_opening {
  molecule_rec* mol = nullptr;
  int A = 0, n = 0;
};
path_mep_opening path_mep_open(int N, int variable_points, int matrices);

// Fills X (N points of 3A doubles) from "Path.N0"/"Path.X0": N input
// structures are superimposed one onto the previous with the weights wx (3A,
// atom a's at 3a); otherwise the first and the last input structure are the
// ends and the interior is interpolated (the nk coordinates of "Opt.K" when
// nk >= 1, else generated from both ends). Fewer than two structures stop
// the run.
void path_mep_read_structures(double* X, const double* wx, const molecule_rec* mol, int N, int nk);

// For every point its "mol>" group (the molecule's own form), with
// path_groups its Cartesian "path>" group, and its coordinate block.
void path_mep_print_structures(molecule_rec* mol, const double* X, int N, int path_groups);

// Master, after the cycles of a path that did not converge in them: the
// line that says so; the job then ends with status 1.
void path_mep_report_unconverged(int cycles);

// Collective: evaluates point k of "Path.X" (mol, the master's loaded
// molecule, takes its coordinates and is stored as "Molecule"; adapt goes to
// "grid_adapt") in mode 2 with exact, else 1, and writes its energy and
// gradient as entry k of "Path.E" and "Path.G" (with exact its Hessian into
// "Path.H").
void path_mep_evaluate_point(molecule_rec* mol, int k, int n, int exact, int adapt);

// Carries the packed Hessian model H of one point (n Cartesian coordinates)
// from its old position, where the coordinates of the list (count, weights w)
// have the B matrix Bold and the metric pseudo-inverse W (packed), to xnew:
// H <- P^T (W H W) P with P = Bold^T diag(w) B(xnew). Prints "H(%2d):" with k
// and H before and after.
void path_mep_transport_hessian(double* H, const double* W, const double* Bold, const double* xnew,
                                const double* w, const int* list, int n, int count, int k);

} // namespace talvero

// Self-check of numerical integration on a molecular grid: how well the
// quadrature over the points reproduces the analytic overlap matrix and the
// two-electron integrals written as (pq|rs) = integral of chi_p chi_q V_rs,
// V_rs the electrostatic potential of chi_r chi_s. Three forms of the
// two-electron quadrature are compared: the plain one and two corrected
// with the overlap matrices (their weighted products reproduce S exactly).
#pragma once

#include "runtime/record_name.hpp"

#include <cstdint>

namespace talvero {

struct basis_rec;
struct molecule_rec;

// Grid source of the check.
enum grid_potential_check_mode : int {
  GRID_CHECK_MOLECULAR = -1,  // the molecular grid record, rebuilt adaptively
  GRID_CHECK_DESCRIPTOR = 0,  // an atomic radial-grid descriptor built from `gtest`
  GRID_CHECK_STORED = 1,      // a stored radial-grid descriptor record
};

struct grid_potential_check_request {
  int mode = GRID_CHECK_DESCRIPTOR;
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  // The grid record (mode -1) or the stored descriptor (mode 1); unused in
  // mode 0.
  const char* grid = nullptr;
  // Packed density of the run (halved for the grid construction); null
  // for none.
  const char* density = nullptr;
};

// Settings of the input group `gtest` (defaults of the check).
struct grid_check_settings {
  int type = 0;                               // descriptor from exponents when nonzero
  double e[2] = {5.960464477539063e-08, 0.0}; // accuracy e, factor of e2
  double au = 0.0;                            // parameter of the angular refinement
  double dr = -1.0;                           // radial step (not above 0: default)
  int nr = 0;                                 // extra radial points of type 0
  int m = -1024;                              // batch size; sign selects the scheme
  int kw = -1;                                // point-generation / refinement option
  int prn = 0;                                // print level
};

// Empty when the settings can run; otherwise the line that says why (it
// names the key).
const char* grid_check_settings_fault(const grid_check_settings& s);

// Master, at input time: reads and checks `gtest`; a group that cannot run
// stops the run with its message.
void test_check_gtest_input();

// Doubles the master keeps for the two-electron quadrature of N functions
// over nw points: NPP + 2 NP nw with all points at once (batch <= 0),
// NPP + 2 NP batch otherwise.
std::int64_t grid_check_quadrature_doubles(int n, std::int64_t nw, std::int64_t batch);

// 0.91 when -log2 e <= 4.2, else 0.91 + 0.0608 (-log2 e - 4.2)^1.59.
double grid_default_radial_step(double e);

// Collective: reads `gtest` on the master, then runs the check on the grid
// of the mode. Prints the header, per pass the point counts, the "dS:"
// line and one "dR:" line per quadrature variant. A refused setting or a
// quadrature that does not fit the memory left stops every process with
// status 1.
void test_potential_integrals_grid(const grid_potential_check_request& request);

} // namespace talvero

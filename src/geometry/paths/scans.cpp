// SCAN and STRETCH: constrained optimisations repeated with changed targets
// for the fixed internal coordinates of the `optimize` group. The master
// keeps the bookkeeping; every process runs the same optimisations, kept in
// step by the broadcasts of the point count and of the done flag.
#include "geometry/geometry_jobs.hpp"
#include "geometry/paths/path_helpers.hpp"
#include "geometry/record_names.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// The next constrained optimisation may start from the energy it already has.
void mark_energy_known() {
  if (!rec_exists(rec::haveE)) return;
  const int known = -1;
  rec_write_as(rec::haveE, &known, 1, 2);
}

double read_energy() {
  double e = 0;
  rec_read_as(rec::Energy, &e, 1);
  return e;
}

} // namespace

void path_scan_task() {
  int points = 0, nf = 0;
  Vec rfix;
  if (run_state.master) {
    rec_read_as(rec::Opt_Nfix, &nf, 1);
    rec_read_as(rec::Opt_points, &points, 1);
    rfix.assign(2 * static_cast<std::size_t>(nf), 0.0);
    if (nf > 0) rec_read_as(rec::Opt_Rfix, rfix.data(), 2L * nf);
  }
  message(&points, 1, MSG_INT, 0, 'b');

  Vec s, E, X;
  int natom = 0;
  for (int k = 0; k < points; ++k) {
    if (run_state.master) {
      // A single point stays at the start values.
      const double sk = points > 1 ? double(k) / (points - 1) : 0.0;
      s.push_back(sk);
      Vec target(static_cast<std::size_t>(nf));
      for (int f = 0; f < nf; ++f) target[f] = (1 - sk) * rfix[f] + sk * rfix[nf + f];
      if (nf > 0) rec_write_as(rec::Opt_Rfix, target.data(), nf);
    }
    opt_optimize_geometry();
    if (run_state.master) {
      E.push_back(read_energy());
      molecule_rec* mol = mol_load(0, rec::Molecule);
      natom = mol->natom;
      X.insert(X.end(), mol->coords, mol->coords + 3 * natom);
      mem(mol, 0, -1);
      mark_energy_known();
    }
  }
  if (!run_state.master) return;

  std::printf("\n Scan Structures:\n");
  molecule_rec* mol = mol_load(0, rec::Molecule);
  for (int k = 0; k < points; ++k) {
    std::printf("SCAN> n=%2d, s=%8.6lf, E=%15.8lf\n", k, s[k], E[k]);
    std::copy(X.begin() + 3L * natom * k, X.begin() + 3L * natom * (k + 1), mol->coords);
    out_write_molecule_group(stdout, mol, "SCAN>", 0);
    out_print_molecule(mol->z, mol->coords, natom, 0);
  }
  mem(mol, 0, -1);
  path_print_energy_profile(s.data(), E.data(), nullptr, points);
  std::fflush(stdout);
}

namespace {

// The best point below the target (highest energy), the best point above it
// (lowest energy) and the last point that is neither.
struct StretchBracket {
  bool have_lo = false, have_hi = false, have_other = false;
  double r_lo = 0, e_lo = 0, r_hi = 0, e_hi = 0, r_o = 0, e_o = 0;

  void add(double r, double e, double target) {
    if (e < target) {
      if (!have_lo || e > e_lo) {
        if (have_lo) r_o = r_lo, e_o = e_lo, have_other = true;
        r_lo = r, e_lo = e, have_lo = true;
      } else {
        r_o = r, e_o = e, have_other = true;
      }
    } else {
      if (!have_hi || e < e_hi) {
        if (have_hi) r_o = r_hi, e_o = e_hi, have_other = true;
        r_hi = r, e_hi = e, have_hi = true;
      } else {
        r_o = r, e_o = e, have_other = true;
      }
    }
  }

  // Secant step toward the target; zero when the two energies coincide
  // (no slope to follow), which ends the search.
  double step(double e, double target) const {
    double r1 = 0, e1 = 0, r2 = 0, e2 = 0;
    if (have_lo && have_hi)
      r1 = r_lo, e1 = e_lo, r2 = r_hi, e2 = e_hi;
    else if (have_lo)
      r1 = r_lo, e1 = e_lo, r2 = r_o, e2 = e_o;
    else
      r1 = r_hi, e1 = e_hi, r2 = r_o, e2 = e_o;
    if (e2 == e1) return 0;
    return (target - e) * (r2 - r1) / (e2 - e1);
  }
};

} // namespace

void path_stretch_task() {
  int limit = 12;
  int nf = 0;
  double target = 0, r = 0, r2 = 0, tmax = 0.125, dtol = 0.01;
  Vec rfix;
  // The others wait for the master's settings, so that its stop ends every
  // process.
  run_master_only([&] {
    rec_read_as(rec::Opt_en, &target, 1);
    rec_read_as(rec::Opt_Nfix, &nf, 1);
    double trust[3] = {0.125, 0, 0}, tol[2] = {1e-4, 0.01};
    rec_read_as(rec::Opt_trust, trust, 3);
    rec_read_as(rec::Opt_tolerance, tol, 2);
    tmax = trust[0];
    dtol = tol[1];
    if (nf < 1) {
      std::printf("\n STRETCH needs a fixed coordinate (fix=) in the optimize group\n");
      run_abort();
    }
    rfix.assign(2 * static_cast<std::size_t>(nf), 0.0);
    rec_read_as(rec::Opt_Rfix, rfix.data(), 2L * nf);
    r = rfix[0];
    r2 = rfix[nf];
    if (std::abs(r2 - r) <= 1e-6) r2 = r + 0.25 * tmax;
  });
  message(&limit, 1, MSG_INT, 0, 'b');

  StretchBracket bracket;
  int done = 0;
  for (int i = 0; i < limit; ++i) {
    opt_optimize_geometry();
    if (run_state.master) {
      const double e = read_energy();
      mark_energy_known();
      bracket.add(r, e, target);
      double dr = i == 0 ? r2 - r : bracket.step(e, target);
      if (std::abs(dr) > tmax) dr = std::copysign(tmax, dr);
      done = std::abs(dr) <= dtol;
      std::printf("\n\n Point=%d: e=%11.8lf r=%11.8lf dr=%11.8lf\n\n", i, e - target, r, dr);
      std::fflush(stdout);
      if (!done) {
        r += dr;
        rec_write_as(rec::Opt_Rfix, &r, 1);
      }
    }
    message(&done, 1, MSG_INT, 0, 'b');
    if (done) break;
  }
  if (run_state.master && !done) {
    std::printf("\n the stretch has not reached the target energy in %d points: the last point"
                " above is\n no result\n", limit);
    opt_note_unconverged_search();
  }
}

} // namespace talvero

// STERIC: the last atom of the molecule is a probe placed at given points
// around the other atoms; the interaction energy (energy minus a reference)
// and the gradient on the probe are recorded at each point, and point
// charges on the other atoms are fitted to the energies.
#include "analysis/charges/point_charge_fit.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

constexpr int kMaxPoints = 5810;

struct ProbeMap {
  int range[2] = {0, 0}; // n points, first point evaluated
  double e0 = 0;
  std::vector<double> r, w, v, g;
};

// Master: the map's settings; false (after the message) when they cannot
// run.
constexpr InpKeySpec kStericKeys[] = {
    inp_int("n").in(inp_span(0, kMaxPoints)).def("0").means("the number of probe points"),
    inp_int("i").in(inp_span(0, kMaxPoints)).def("0").means("the first point evaluated (0 to n)"),
    inp_real("e").in(inp_span(-1e6, 1e6)).def("0").unit("hartree").means("the reference energy"),
    inp_real("r", 3 * kMaxPoints).in(inp_span(-1e4, 1e4)).def("0").unit("bohr").means(
        "the probe positions"),
    inp_real("w", kMaxPoints).in(inp_span(-1e6, 1e6)).def("0").means("the weights of the points"),
    inp_real("v", kMaxPoints).in(inp_span(-1e6, 1e6)).def("0").means("values at the points"),
    inp_real("g", 3 * kMaxPoints).in(inp_span(-1e6, 1e6)).def("0").means(
        "gradients at the points"),
};

bool read_map(ProbeMap& p, const molecule_rec* mol) {
  p.r.assign(3 * kMaxPoints, 0.0);
  p.w.assign(kMaxPoints, 0.0);
  p.v.assign(kMaxPoints, 0.0);
  p.g.assign(3 * kMaxPoints, 0.0);
  if (inp_read_group(stdin, inp_table_steric,
                     {{"n", &p.range[0]},
                      {"i", &p.range[1]},
                      {"e", &p.e0},
                      {"r", p.r.data()},
                      {"w", p.w.data()},
                      {"v", p.v.data()},
                      {"g", p.g.data()}}) != 0)
    run_abort();
  const int n = p.range[0], first = p.range[1];
  if (n < 0 || n > kMaxPoints || first < 0 || first > n) {
    std::printf("\n $steric n = %d i = %d? from 0 to %d points, the first evaluated from 0 to n\n",
                n, first, kMaxPoints);
    return false;
  }
  if (mol->natom < 2) {
    std::printf("\n STERIC needs a probe atom (the last) and at least one other atom\n");
    return false;
  }
  // Without points, or with every weight 0, the fit has nothing to fit and
  // its tables would be zeros.
  if (n == 0) {
    std::printf("\n STERIC maps the probe over given points: give their number and positions in"
                " $steric n= r= (three coordinates per point, bohr) with the fit weights w=\n");
    return false;
  }
  if (std::all_of(p.w.begin(), p.w.begin() + n, [](double w) { return w == 0.0; })) {
    std::printf("\n $steric: the charge fit weighs the %d points by w=, and every weight is 0:"
                " give w= (one weight per point; 1 for each weighs them alike)\n",
                n);
    return false;
  }
  std::printf("\n\n Steric: N=%d E0=%11.8lf\n", n, p.e0);
  std::fflush(stdout);
  return true;
}

// After the evaluation at point k: the interaction energy and the gradient
// on the probe.
void record_point_probe_map(ProbeMap& p, const molecule_rec* mol, int k) {
  const int n3 = 3 * mol->natom;
  std::vector<double> G(n3);
  double E = 0;
  rec_read_as(rec::Energy, &E, 1);
  rec_read_as(rec::Gradient, G.data(), n3);
  double* g = p.g.data() + 3 * k;
  for (int c = 0; c < 3; ++c) g[c] = G[n3 - 3 + c];
  p.v[k] = E - p.e0;
  std::printf("steric> v(%4d)=%12.9lf g(%5d)=%12.9lf,%12.9lf,%12.9lf\n", k + 1, p.v[k], 3 * k + 1,
              g[0], g[1], g[2]);
  std::fflush(stdout);
}

} // namespace

void path_steric_task() {
  ProbeMap p;
  molecule_rec* mol = nullptr;
  int refused = 0;
  if (run_state.master) {
    mol = mol_load(0, rec::Molecule);
    refused = read_map(p, mol) ? 0 : 1;
  }
  message(&refused, 1, MSG_INT, 0, 'b');
  if (refused) run_stop_all();
  message(p.range, 2, MSG_INT, 0, 'b');
  for (int k = p.range[1]; k < p.range[0]; ++k) {
    if (run_state.master) {
      double* probe = mol->coords + 3 * (mol->natom - 1);
      for (int c = 0; c < 3; ++c) probe[c] = p.r[3 * k + c];
      mol_store(rec::Molecule, mol);
      out_print_molecule(mol->z, mol->coords, mol->natom, 0);
    }
    opt_job_evaluate(1);
    if (run_state.master) record_point_probe_map(p, mol, k);
  }
  // Charges on the atoms other than the probe that reproduce the
  // interaction energies; they are printed, not stored.
  if (run_state.master) {
    prop_fit_point_charges(nullptr, p.v.data(), p.r.data(), p.w.data(), mol->coords, mol->charge,
                           p.range[0], mol->natom - 1);
    mem(mol, 0, -1);
  }
}

const InpGroupTable inp_table_steric = inp_group_table("steric", "steric", "STERIC", kStericKeys);

} // namespace talvero

// Local MP2 over projected basis functions: orbital domains from the atomic
// populations of the self-exchange integrals, pair domains, the
// pair-diagonal estimate and the preconditioned descent inside the domains.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

using icc::i64;

void icc_lmp2_atom_domains(double* q, double* m, const double* d, const int* off, int natoms,
                           int o, double threshold) {
  const i64 v = off[natoms];
  for (i64 i = 0; i < o; ++i) {
    double s = 0.0;
    for (i64 mu = 0; mu < v; ++mu) s += d[i * v + mu];
    for (int A = 0; A < natoms; ++A) {
      double p = 0.0;
      for (int mu = off[A]; mu < off[A + 1]; ++mu) p += d[i * v + mu];
      const double x = s != 0.0 ? p / s : 0.0;
      q[i * natoms + A] = x;
      for (int mu = off[A]; mu < off[A + 1]; ++mu) m[i * v + mu] = x > threshold ? 1.0 : 0.0;
    }
  }
}

namespace {

// Prints RT = E(T, R), GT = E(T, G) with G = R + A T, and their sum, the
// Hylleraas value; returns the sum.
double hylleraas_lines(const double* T, const double* R, double* G, const double* Foo,
                       const double* Fvv, const double* Svv, int o, int v) {
  const icc::sizes n(o, v);
  icc::copy(G, R, n.oovv);
  ick_t2_fock_action_metric(G, T, Foo, Fvv, Svv, o, v);
  double rt = 0.0, gt = 0.0;
  ick_energy_t2_closed(T, R, &rt, o, v);
  ick_energy_t2_closed(T, G, &gt, o, v);
  icc::say("RT=%22.15e\n", rt);
  icc::say("GT=%22.15e\n", gt);
  icc::say("E =%22.15e\n", rt + gt);
  return rt + gt;
}

} // namespace

void icc_solve_lmp2(const icc_record_set& r, record_name<int> nbasis, double* energy,
                    int natoms) {
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  std::vector<int> off(static_cast<std::size_t>(natoms) + 1, 0);
  if (natoms < 1 || !rec_exists(nbasis)) {
    std::printf("\n R_LMP2: the atom offsets of the basis functions are missing\n");
    run_abort();
  }
  rec_read(nbasis, 0, off.data(), 4 * (i64(natoms) + 1));
  if (off[natoms] != v) {
    std::printf("\n R_LMP2: the atoms hold %d basis functions, the virtual space %d\n",
                off[natoms], v);
    run_abort();
  }
  icc::work_block w({n.oo, n.vv, n.vv, n.oovv, n.oovv, n.oovv, n.oovv, n.ov, n.ov,
                     i64(o) * natoms});
  double *Foo = w[0], *Fvv = w[1], *Svv = w[2], *R = w[3], *T = w[4], *G = w[5], *W = w[6];
  double *m = w[7], *d = w[8], *q = w[9];
  icc::read(r.foo, Foo, n.oo);
  icc::read(r.fvv, Fvv, n.vv);
  icc::read(r.svv, Svv, n.vv);
  icc::read(r.rvvoo, R, n.oovv);
  ick_t2_extract_iiaa(d, R, o, v);
  icc_lmp2_atom_domains(q, m, d, off.data(), natoms, o, 0.25);
  ick_pair_domain_mask(W, m, o, v);
  // One line per atom, one column per orbital.
  std::vector<double> qa(static_cast<std::size_t>(o) * natoms);
  for (int A = 0; A < natoms; ++A)
    for (int i = 0; i < o; ++i) qa[std::size_t(A) * o + i] = q[i64(i) * natoms + A];
  icc::say("qro:\n");
  out_print_matrix(qa.data(), natoms, -o, 0);
  // The semicanonical pair-diagonal estimate.
  icc::zero(T, n.oovv);
  ick_lmp2_pair_precondition(T, R, W, Foo, Fvv, Svv, o, v);
  hylleraas_lines(T, R, G, Foo, Fvv, Svv, o, v);
  const lmp2_descent s = ick_lmp2_iterate(T, R, Foo, Fvv, Svv, W, o, v);
  const double e = hylleraas_lines(T, R, G, Foo, Fvv, Svv, o, v);
  // The descent takes at most 8 steps; its last |xz| measures the energy
  // still to be gained, so 1e-8 is accepted with a note.
  const double left = std::fabs(s.xz);
  if (s.flat) {
    icc::say(" LMP2: the search direction of step %d has no finite, nonzero curvature; the"
             " descent stops\n",
             s.steps);
    icc::not_converged("LMP2", s.steps, left);
  } else if (!s.converged && left > 1e-8) {
    icc::not_converged("LMP2", s.steps, left);
  } else if (!s.converged) {
    icc::say(" LMP2: descent ended after %d steps with |xz|=%.1e\n", s.steps, left);
  }
  *energy = e;
}

} // namespace talvero

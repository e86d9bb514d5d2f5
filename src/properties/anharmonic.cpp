// Anharmonic corrections along normal modes: mode preparation, the energy
// scan in both directions of every selected mode, the spline fit of the
// potential and the oscillator-basis levels.
#include "properties/anharmonic.hpp"
#include "properties/property_jobs.hpp"

#include "molecule/curve_frames.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/splines.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "properties/record_names.hpp"
#include "properties/vibrations.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Hartree to cm^-1, used for printed values only; the calculation itself stays in atomic units.
constexpr double kToWavenumber = 219474.6;
constexpr double kHartreeToKcal = 627.5095515769344;
// Eigenvalue given to near-zero modes. It must exceed every real eigenvalue, so that the ascending
// sort puts those modes behind the vibrations.
constexpr double kRigidMarker = 1000.0;
constexpr double kZeroEigenvalue = 1e-12;
constexpr double kEnoughLevel = 6.5;  // harmonic levels at which a direction ends
constexpr int kMaxSteps = 7;          // points per direction
constexpr double kHalfWidth = 8.0;    // sampled range in units of s

// H <- (1 - v v^T) H (1 - v v^T) for a unit vector v; H packed lower.
void project_out(double* H, const double* v, int n) {
  std::vector<double> Hv(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // Only the lower triangle is stored, so an off-diagonal element serves both row i and row j
      // of the product, and a diagonal one must count once.
      const double h = H[static_cast<i64>(i) * (i + 1) / 2 + j];
      Hv[i] += h * v[j];
      if (j != i) Hv[j] += h * v[i];
    }
  double vHv = 0.0;
  for (int i = 0; i < n; ++i) vHv += v[i] * Hv[i];
  // Expands the two-sided projection into H - v (Hv)^T - (Hv) v^T + (v^T H v) v v^T. Hv and vHv
  // must be complete before this loop, because it changes H in place.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      H[static_cast<i64>(i) * (i + 1) / 2 + j] += -v[i] * Hv[j] - Hv[i] * v[j] + v[i] * v[j] * vHv;
}

// --- the `surface` groups -------------------------------------------------

// Index of point j (from 0) of mode i (from 0) in the x and vx keys: the
// printed index 100 (i + 1) + (j + 1), counted from 1.
i64 point_slot(int i, int j) { return static_cast<i64>(kAnharmonicMaxPoints) * (i + 1) + j; }

// Contents of the input group with its defaults. nv = -1 means that the modes come from the
// Hessian, and nx = 0 means that a mode has no stored points.
struct SurfaceInput {
  std::vector<int> mv;
  int nv = -1;
  double vo = 0.0;
  std::vector<double> h, r;
  std::vector<int> nx;
  std::vector<double> x, vx;
};

// The key names must match those bound in read_surface, and the stated sizes must match the arrays
// allocated there.
constexpr InpKeySpec kSurfaceKeys[] = {
    inp_int("mv").sized("3 N").def("0 (all modes)").means(
        "mode numbers (from 1) to treat; a first value of 0 selects all modes; the list ends at the"
        " first value outside 1 ... 3N"),
    inp_int("nv").in(inp_span(1, kInpInf)).or_(inp_only(-1), "from the Hessian").limits(
        "1 to 3N, or -1 (the modes from the Hessian)").def("-1").means("number of vibrational modes"),
    inp_real("vo").in(inp_span(-1e6, 1e6)).def("0").unit("hartree").means(
        "energy at the equilibrium geometry"),
    inp_real("h").sized("3 N").in(inp_span(-1e3, 1e3)).def("0").unit("au").means(
        "eigenvalue of each mode (squared frequency)"),
    inp_real("r").sized("3N x 3N").in(inp_span(-1e6, 1e6)).def("0").means(
        "Cartesian displacement vector of each mode, 3N values per mode"),
    inp_int("nx").sized("3 N").limits("0, or 2 to 100").def("0").means(
        "number of scanned points stored for each mode (0, or 2 to 100)"),
    inp_real("x").sized("100 (3N + 1)").in(inp_span(-1e4, 1e4)).def("0").means(
        "scanned displacements; point j of mode i is element 100 i + j"),
    inp_real("vx").sized("100 (3N + 1)").in(inp_span(-1e6, 1e6)).def("0").unit("hartree").means(
        "energies relative to `vo` at those points"),
};

// Sizes every array from F = 3 x atoms before the reader fills it, so keys missing from the input
// keep the defaults set here.
SurfaceInput read_surface(int F) {
  SurfaceInput s;
  s.mv.assign(F, 0);
  s.h.assign(F, 0.0);
  s.r.assign(static_cast<size_t>(F) * F, 0.0);
  s.nx.assign(F, 0);
  // One block of points more than there are modes, because mode numbers in the keys start at 1:
  // the first block stays unused, and the last point of mode F falls on the last slot.
  const int slots = kAnharmonicMaxPoints * (F + 1);
  s.x.assign(slots, 0.0);
  s.vx.assign(slots, 0.0);
  if (inp_read_group(stdin, inp_table_surface,
                     {{"mv", s.mv.data(), F},
                      InpBind("nv", &s.nv).within(-kInpInf, F),
                      {"vo", &s.vo},
                      {"h", s.h.data(), F},
                      {"r", s.r.data(), F * F},
                      {"nx", s.nx.data(), F},
                      {"x", s.x.data(), slots},
                      {"vx", s.vx.data(), slots}}) != 0)
    run_abort();  // the reader has printed the fault
  return s;
}

// Restart data that cannot describe a scan stops the run.
void check_surface(const SurfaceInput& s, int F) {
  // Rejects nv = 0 as well, which lies between the marker -1 and the valid range.
  if (s.nv != -1 && (s.nv < 1 || s.nv > F)) {
    std::printf("\n $surface: nv=%d? (-1: modes from the Hessian, else 1 to %d)\n", s.nv, F);
    run_abort();
  }
  for (int i = 0; i < F; ++i) {
    if (s.nx[i] == 0) continue;
    if (s.nx[i] < 2 || s.nx[i] > kAnharmonicMaxPoints) {
      std::printf("\n $surface: nx(%d)=%d? (0, or 2 to %d points)\n", i + 1, s.nx[i],
                  kAnharmonicMaxPoints);
      run_abort();
    }
    // The spline divides by the spacing of neighbouring points, so they must strictly increase.
    // The negated comparison also catches NaN.
    for (int j = 1; j < s.nx[i]; ++j)
      if (!(s.x[point_slot(i, j)] > s.x[point_slot(i, j - 1)])) {
        std::printf("\n $surface: the points x of mode %d are not ascending\n", i + 1);
        run_abort();
      }
  }
  // Modes from the Hessian replace h and r later, so only eigenvalues supplied by the input need
  // the test below.
  if (s.nv == -1) return;
  // A zero eigenvalue would give omega = 0 and an infinite step in prepare.
  for (int i = 0; i < s.nv; ++i)
    if (s.h[i] == 0.0) {
      std::printf("\n $surface: h(%d)=0? every one of the nv modes needs its eigenvalue\n",
                  i + 1);
      run_abort();
    }
}

// --- master state of the task ----------------------------------------------

struct ModeScan {
  // Harmonic frequency in hartree; the absolute value lets an imaginary mode be scanned with a
  // real step.
  double omega = 0.0;  // sqrt(|h|)
  double step = 0.0;   // s = 1/sqrt(omega)
  double length = 0.0; // |r|
  // Displacements in ascending order and energies relative to vo. The equilibrium point is stored
  // as (0, 0).
  std::vector<double> x, v;
};

// Filled by prepare on the master only. On other processes it keeps its defaults, so they must
// take counts and decisions from broadcasts, not from here.
struct Task {
  // Working molecule whose coordinates the scan overwrites; prop_anharmonic_corrections releases
  // it at the end.
  molecule_rec* mol = nullptr;
  int F = 0;
  int nv = 0;
  double vo = 0.0;
  // Copy of the starting coordinates, from which each scan point is built.
  std::vector<double> equilibrium;
  std::vector<double> h;
  std::vector<double> r;
  std::vector<bool> selected;
  std::vector<ModeScan> modes;
  // Modes before this index already have their points from the input.
  int first_scan = 0;
};

// Writes the modes in the syntax of the input group behind a "surf>" prefix. The r index runs
// through all modes: with F = 9, mode 2 starts at r(10).
void print_modes_section(const Task& t) {
  std::printf("\n\nsurf>$surface\nsurf> Nv=%2d\n", t.nv);
  const int F = t.F;
  for (int i = 0; i < t.nv; ++i) {
    const double* r = &t.r[static_cast<i64>(i) * F];
    std::printf("surf> h(%2d)=%15.8e\nsurf> r(%4d)=%15.8e %15.8e %15.8e\n", i + 1, t.h[i],
                F * i + 1, r[0], r[1], r[2]);
    // F is a multiple of 3, so every row is a complete atom triple.
    for (int c = 3; c < F; c += 3)
      std::printf("surf>         %15.8e %15.8e %15.8e\n", r[c], r[c + 1], r[c + 2]);
  }
  std::printf("surf>$end\n");
}

void print_reference_energy(double vo) {
  std::printf("\n\nsurf>$surface\nsurf> vo=%17.10e\nsurf>$end\n\n\n", vo);
}

// Master: everything before the first evaluation.
Task prepare(const AnharmonicDriver& driver) {
  Task t;
  std::printf("\n ==============================================\n Anharmonic Corrections to "
              "Vibrational Energies\n ==============================================\n");
  t.mol = mol_load(0, rec::Molecule);
  const int na = t.mol->natom;
  const int F = 3 * na;
  t.F = F;
  t.equilibrium.assign(t.mol->coords, t.mol->coords + F);
  std::vector<double> w(F);
  const double D = prop_amu_to_electron_masses();
  // The inverse square root of the mass in electron masses, repeated for the three coordinates of
  // an atom through c / 3. These factors mass-weight the Hessian and later turn its eigenvectors
  // into Cartesian displacements.
  for (int c = 0; c < F; ++c) w[c] = 1.0 / std::sqrt(t.mol->mass[c / 3] * D);

  SurfaceInput s = read_surface(F);
  check_surface(s, F);
  t.selected.assign(F, s.mv[0] == 0);
  // The list stops at the first number outside 1 to F: mv = 3, 5, 0, 7 selects modes 3 and 5 only.
  if (s.mv[0] != 0)
    for (int k = 0; k < F && s.mv[k] >= 1 && s.mv[k] <= F; ++k) t.selected[s.mv[k] - 1] = true;

  const bool from_hessian = s.nv == -1;
  if (from_hessian) {
    if (!driver.hessian_ready) {
      std::printf("\n no complete Hessian: the normal modes for the scan need all the steps "
                  "of the Hessian, or nv, h and r in $surface\n");
      run_abort();
    }
    // Must be read before any displaced geometry is evaluated, since each evaluation leaves its
    // own energy in this record.
    rec_read_as(rec::Energy, &s.vo, 1);
    std::vector<double> H(static_cast<size_t>(F) * (F + 1) / 2);
    rec_read_as(rec::Hessian, H.data(), static_cast<i64>(H.size()));
    AnharmonicModes m = prop_anharmonic_modes(t.equilibrium.data(), H.data(), w.data(), na);
    // nv excludes the rigid-body modes, which sit at the end of h and r, so using the first nv
    // entries is enough from here on.
    s.nv = m.nv;
    s.h = std::move(m.h);
    s.r = std::move(m.r);
  }
  t.nv = s.nv;
  t.vo = s.vo;
  t.h = s.h;
  t.r = s.r;
  print_modes_section(t);
  // The energy of the Hessian step is the reference of every scan: a run
  // resumed from the sections needs it.
  if (from_hessian) print_reference_energy(t.vo);

  t.modes.resize(t.nv);
  for (int i = 0; i < t.nv; ++i) {
    ModeScan& m = t.modes[i];
    m.omega = std::sqrt(std::fabs(t.h[i]));
    // Length unit of the harmonic oscillator, used as the scan spacing. For h = 1e-4, omega is
    // 0.01 hartree (2194.7 cm^-1) and the step is 10.
    m.step = std::sqrt(1.0 / m.omega);
    const double* r = &t.r[static_cast<i64>(i) * F];
    // Converts a step along the mode into a Cartesian distance for the printout; the displacement
    // itself uses r unscaled.
    m.length = std::sqrt(std::inner_product(r, r + F, r, 0.0));
    std::printf(" mode %2d: harmonic frequency = %7.2lf%c cm^-1\n", i + 1,
                m.omega * kToWavenumber, t.h[i] < 0.0 ? 'i' : ' ');
  }
  // scan_mode reads its vector back from this record at element i * F, so the layout must stay one
  // mode after another.
  rec_write_as(rec::ZMode, t.r.data(), static_cast<i64>(F) * F);

  // Finished modes of an earlier run keep their points.
  int i = 0;
  // Only an unbroken run of modes from the first one is taken over. With nx = 5, 0, 7 the loop
  // stops at the second mode, and the points of the third are not used.
  for (; i < t.nv && s.nx[i] > 0; ++i) {
    t.modes[i].x.assign(s.x.begin() + point_slot(i, 0), s.x.begin() + point_slot(i, s.nx[i]));
    t.modes[i].v.assign(s.vx.begin() + point_slot(i, 0), s.vx.begin() + point_slot(i, s.nx[i]));
  }
  t.first_scan = i;
  return t;
}

// Collective: the energy at the equilibrium geometry becomes vo.
void evaluate_equilibrium(Task& t, const AnharmonicDriver& driver) {
  const int one = 1, zero = 0;
  if (run_state.master) {
    std::printf("\n Energy at Equilibrium Geometry:");
    rec_write_as(rec::grid_adapt, &one, 1);
  }
  // Called by every process, so it stays outside the master branches. The molecule record still
  // holds the equilibrium geometry, as no scan has stored a displaced one yet.
  driver.evaluate_energy();
  if (!run_state.master) return;
  rec_read_as(rec::Energy, &t.vo, 1);
  print_reference_energy(t.vo);
  rec_write_as(rec::grid_adapt, &zero, 1);
}

void print_mode_points(int i, const ModeScan& m) {
  const int n = static_cast<int>(m.x.size());
  std::printf("\n\nsurf>$surface\nsurf> nx(%2d)=%2d\n", i + 1, n);
  for (int j = 0; j < n; ++j) {
    // Back to the index used in the input, counted from 1: the third point of mode 2 has i = 1 and
    // j = 2, slot 202, and is printed as 203.
    const int k = static_cast<int>(point_slot(i, j)) + 1;
    std::printf("surf>  x(%4d)=%15.8e  vx(%4d)=%17.10e\n", k, m.x[j], k, m.v[j]);
  }
  std::printf("surf>$end\n\n");
  for (int j = 0; j < n; ++j)
    std::printf(" x = %10.6lf  E = %11.8lf (%10.3lf cm^-1)\n", m.x[j], m.v[j],
                m.v[j] * kToWavenumber);
  prop_ascii_plot(m.x.data(), m.v.data(), n);
}

// Collective: both directions of mode i; on the master its points.
void scan_mode(Task& t, int i, const AnharmonicDriver& driver) {
  // Walks outward from equilibrium, first in the negative and then in the positive direction. The
  // master builds geometries and judges energies; the other processes join each evaluation and
  // follow the broadcast stop flag.
  const int F = t.F;
  std::vector<double> r;
  ModeScan* m = nullptr;
  if (run_state.master) {
    r.resize(F);
    rec_read_as(rec::ZMode, r.data(), F, static_cast<i64>(i) * F);
    m = &t.modes[i];
  }
  std::vector<double> side_x[2], side_v[2];
  for (int d = 0; d < 2; ++d) {
    const double sign = d == 0 ? -1.0 : 1.0;
    // Starts at 1 because the energy at zero displacement is vo by definition and is added after
    // the loops.
    for (int k = 1;; ++k) {
      int stop = 0;
      if (run_state.master) {
        const double q = sign * m->step * k;
        // Each geometry starts from the saved equilibrium, so rounding does not accumulate from
        // point to point.
        for (int c = 0; c < F; ++c) t.mol->coords[c] = t.equilibrium[c] + q * r[c];
        // The evaluation takes no geometry argument, so the displaced molecule has to be in the
        // record before it is called.
        mol_store(rec::Molecule, t.mol);
        std::printf("\n\n mode %2d: cartesian displacement = %12.9lf\n\n", i + 1, m->length * q);
      }
      driver.evaluate_energy();
      if (run_state.master) {
        double E = 0.0;
        rec_read_as(rec::Energy, &E, 1);
        const double dE = E - t.vo;
        // Energy above the minimum in units of omega plus one half, so that level n corresponds to
        // state n. A purely harmonic mode gives 0.5 + k^2 / 2, that is 1.0, 2.5, 5.0 and 8.5, and
        // ends at the fourth step.
        const double level = (0.5 * m->omega + dE) / m->omega;
        std::printf("\n\n Energy = %11.8lf (%10.3lf cm^-1) = %5.2lf harmonic levels\n", dE,
                    dE * kToWavenumber, level);
        side_x[d].push_back(sign * m->step * k);
        side_v[d].push_back(dE);
        if (level > kEnoughLevel) {
          std::printf(" enough.\n");
          stop = 1;
        } else if (k >= kMaxSteps) {
          std::printf(" point number limit reached.\n");
          stop = 1;
        }
      }
      // Every process must leave the loop at the same step; otherwise some would enter a
      // collective evaluation that the others skip.
      message(&stop, 1, MSG_INT, 0, 'b');
      if (stop) break;
    }
  }
  if (!run_state.master) return;
  // The negative side was gathered from the centre outward, so it is reversed: -s, -2s, -3s
  // becomes -3s, -2s, -s. With the centre and the positive side appended, x is ascending as the
  // spline needs.
  m->x.assign(side_x[0].rbegin(), side_x[0].rend());
  m->v.assign(side_v[0].rbegin(), side_v[0].rend());
  m->x.push_back(0.0);
  m->v.push_back(0.0);
  m->x.insert(m->x.end(), side_x[1].begin(), side_x[1].end());
  m->v.insert(m->v.end(), side_v[1].begin(), side_v[1].end());
  print_mode_points(i, *m);
}

// Master: the oscillator-basis levels of the selected modes and the
// zero-point energies.
void report_levels(const Task& t) {
  constexpr int nb = kAnharmonicBasis;
  constexpr int np = kAnharmonicSamples;
  constexpr int packed = nb * (nb + 1) / 2;
  // Space for every mode, selected or not, so that a mode's matrix is found at i * packed. The
  // first loop fills the matrices and the second diagonalises them.
  std::vector<double> H(static_cast<size_t>(t.nv) * packed, 0.0);
  // The first np values are positions and the next np potentials, so the matrix printer can show
  // them as two columns.
  std::vector<double> xv(2 * np);
  for (int i = 0; i < t.nv; ++i) {
    if (!t.selected[i]) continue;
    const ModeScan& m = t.modes[i];
    std::printf(" mode %2d:\n", i + 1);
    // The fit needs at least two points. A selected mode has them either from the input, where
    // check_surface demands two, or from scan_mode, which stores at least three.
    prop_anharmonic_hamiltonian(&H[static_cast<i64>(i) * packed], xv.data(), xv.data() + np,
                                m.x.data(), m.v.data(), static_cast<int>(m.x.size()), t.h[i]);
    std::printf("x,v:\n");
    out_print_matrix(xv.data(), np, 2, 0);
    prop_ascii_plot(xv.data(), xv.data() + np, np);
    std::printf("H:\n");
    out_print_matrix(&H[static_cast<i64>(i) * packed], nb, 0, 0);
  }
  double anharmonic = 0.0, harmonic = 0.0;
  for (int i = 0; i < t.nv; ++i) {
    if (!t.selected[i]) continue;
    const double omega = t.modes[i].omega;
    const double* Hi = &H[static_cast<i64>(i) * packed];
    std::printf(" mode %2d:\n", i + 1);
    if (t.h[i] < 0.0)
      std::printf(" imaginary frequency: the basis functions are those of %.2lf cm^-1\n",
                  omega * kToWavenumber);
    std::printf("H:\n");
    out_print_matrix(Hi, nb, 0, 0);
    double e[kAnharmonicLevels], C[kAnharmonicLevels * nb];
    prop_anharmonic_levels(e, C, Hi);
    std::printf("e:\n");
    out_print_matrix(e, 1, kAnharmonicLevels, 0);
    std::printf("C:\n");
    out_print_matrix(C, nb, kAnharmonicLevels, 0);
    for (int n = 0; n < kAnharmonicLevels; ++n)
      std::printf(" %2d: e = %8.2lf (%8.2lf)\n", n, e[n] * kToWavenumber,
                  (n + 0.5) * kToWavenumber * omega);
    // Sums the lowest level of each selected mode as the zero-point energy, next to omega / 2 for
    // the harmonic one. A mode with negative h enters the harmonic sum with the frequency of its
    // absolute value.
    anharmonic += e[0];
    harmonic += 0.5 * omega;
  }
  std::printf("\n Anharmonic = %10.7lf au = %10.5lf kcal/mol\n   Harmonic = %10.7lf au = %10.5lf "
              "kcal/mol\n Difference = %10.7lf au = %10.5lf kcal/mol",
              anharmonic, anharmonic * kHartreeToKcal, harmonic, harmonic * kHartreeToKcal,
              anharmonic - harmonic, (anharmonic - harmonic) * kHartreeToKcal);
  std::printf("\n");
}

} // namespace

// Removes rigid-body motion from the Hessian, mass-weights and diagonalises it, then returns the
// modes as Cartesian displacements in ascending order of eigenvalue. All F modes are returned, but
// nv counts just the vibrations.
AnharmonicModes prop_anharmonic_modes(const double* coordinates, const double* hessian,
                                      const double* w, int natom) {
  AnharmonicModes m;
  const int F = 3 * natom;
  m.F = F;
  if (F < 1) return m;
  // Room for three translations and three rotations; k is the number found. With F = 9 and k = 6,
  // nv is 3.
  std::vector<double> rigid(6 * static_cast<size_t>(F), 0.0);
  const int k = mol_rigid_body_modes(rigid.data(), coordinates, F);
  m.nv = F - k;
  const i64 packed = static_cast<i64>(F) * (F + 1) / 2;
  std::vector<double> H(hessian, hessian + packed);
  // Done before the mass-weighting because the rigid vectors are Cartesian; project_out also
  // relies on each having unit length.
  for (int v = 0; v < k; ++v) project_out(H.data(), &rigid[static_cast<i64>(v) * F], F);
  for (int i = 0; i < F; ++i)
    for (int j = 0; j <= i; ++j) H[static_cast<i64>(i) * (i + 1) / 2 + j] *= w[i] * w[j];

  std::vector<double> lambda(F), e(static_cast<size_t>(F) * F);
  // Gives mass-weighted eigenvectors; the loop below multiplies them by w to obtain displacements,
  // which are therefore no longer of unit length.
  eig_jacobi(H.data(), e.data(), lambda.data(), F, 0);
  for (int j = 0; j < F; ++j) {
    double* r = &e[static_cast<i64>(j) * F];
    for (int c = 0; c < F; ++c) r[c] *= w[c];
    // The first largest-magnitude component is made positive.
    int big = 0;
    // The strict comparison keeps the first of equal magnitudes, which fixes the sign when two
    // components tie.
    for (int c = 1; c < F; ++c)
      if (std::fabs(r[c]) > std::fabs(r[big])) big = c;
    if (r[big] < 0.0)
      for (int c = 0; c < F; ++c) r[c] = -r[c];
    // Projected-out modes come back as tiny values of either sign. For example, -1e-4, 1e-17, 2e-4
    // sorts to -1e-4, 2e-4, 1000, and no returned eigenvalue is zero.
    if (std::fabs(lambda[j]) < kZeroEigenvalue) lambda[j] = kRigidMarker;
  }
  std::vector<int> order(F);
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices, so each vector can be copied along with its eigenvalue. Stability keeps equal
  // values, such as several marked modes, in their earlier order.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return lambda[a] < lambda[b]; });
  m.h.resize(F);
  m.r.resize(static_cast<size_t>(F) * F);
  for (int j = 0; j < F; ++j) {
    m.h[j] = lambda[order[j]];
    std::copy_n(&e[static_cast<i64>(order[j]) * F], F, &m.r[static_cast<i64>(j) * F]);
  }
  return m;
}

// Fits a spline through the scanned points, samples it on an even grid and builds the matrix in
// the oscillator basis belonging to |h|. For a negative h the basis is thus still real, while the
// sampled potential carries the true shape.
void prop_anharmonic_hamiltonian(double* H, double* xs, double* vs, const double* x,
                                 const double* v, int np, double h) {
  const double b = std::fabs(h);
  // Equals the step of ModeScan, so the grid scales with the scan spacing.
  const double s = std::sqrt(1.0 / std::sqrt(b));
  const int intervals = np - 1;
  std::vector<double> y2(np, 0.0);
  spf_spline_second_derivs(x, v, y2.data(), intervals);
  constexpr int n = kAnharmonicSamples;
  for (int j = 0; j < n; ++j) {
    // Runs from -8s at j = 0 to +8s at j = n - 1, symmetric about zero. A scan reaches at most 7s
    // on a side, so the outermost samples lie beyond its points and depend on how spf_spline_value
    // continues the curve.
    xs[j] = (2.0 * j + 1.0 - n) * kHalfWidth * s / (n - 1);
    vs[j] = spf_spline_value(x, v, y2.data(), intervals, xs[j]);
  }
  spf_ho_hamiltonian(H, xs, vs, n, kAnharmonicBasis, b);
}

void prop_anharmonic_levels(double* e, double* C, const double* H) {
  constexpr int nb = kAnharmonicBasis;
  double A[nb * (nb + 1) / 2], V[nb * nb], w[nb];
  // eig_jacobi gets a copy because the caller's H is const.
  std::copy_n(H, nb * (nb + 1) / 2, A);
  eig_jacobi(A, V, w, nb, 0);
  // Taking the leading entries as the lowest levels relies on eig_jacobi returning ascending
  // eigenvalues. Each vector occupies nb consecutive values in V and in C.
  std::copy_n(w, kAnharmonicLevels, e);
  std::copy_n(V, kAnharmonicLevels * nb, C);
}

void prop_ascii_plot(const double* x, const double* y, int n) {
  // A row is 65 visible characters plus the newline, so row l starts at l * 66 and the whole frame
  // prints as one string.
  constexpr int kLines = 33, kWidth = 66;
  std::string grid;
  grid.reserve(kLines * kWidth);
  const std::string edge = " " + std::string(63, '-') + " \n";
  const std::string inner = "|" + std::string(63, ' ') + "|\n";
  grid += edge;
  for (int l = 1; l < kLines - 1; ++l) grid += inner;
  grid += edge;
  double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0;
  // Stays false when no point is finite; the empty frame is then printed.
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    if (!any) {
      xmin = xmax = x[i];
      ymin = ymax = y[i];
      any = true;
    }
    xmin = std::min(xmin, x[i]);
    xmax = std::max(xmax, x[i]);
    ymin = std::min(ymin, y[i]);
    ymax = std::max(ymax, y[i]);
  }
  for (int i = 0; any && i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    // Maps x to columns 0 to 64 with rounding, never reaching the newline in column 65: for x from
    // -2 to 2, x = 1 falls on column 48. If all x are equal, the middle column avoids a division
    // by zero.
    const int c = xmax > xmin ? static_cast<int>(64.0 * (x[i] - xmin) / (xmax - xmin) + 0.5) : 32;
    const int r = ymax > ymin ? static_cast<int>(32.0 * (y[i] - ymin) / (ymax - ymin) + 0.5) : 16;
    // Row 0 of the text is the top, so the largest y goes there and the smallest to row 32.
    grid[static_cast<size_t>(32 - r) * kWidth + c] = '*';
  }
  std::fputs(grid.c_str(), stdout);
}

// Runs the task in order: the master prepares, all processes evaluate the reference and the scans,
// and the master reports. Every process must call it, since the broadcasts and evaluations are
// collective.
void prop_anharmonic_corrections(const AnharmonicDriver& driver) {
  Task t;
  int counts[3] = {0, 0, 0};  // nv, first mode to scan, evaluations done
  if (run_state.master) {
    t = prepare(driver);
    counts[0] = t.nv;
    counts[1] = t.first_scan;
    counts[2] = driver.evaluations;
  }
  message(counts, 3, MSG_INT, 0, 'b');
  const int nv = counts[0];
  const int first = counts[1];

  // The reference is computed only when modes remain to be scanned and the driver has made no
  // evaluation yet. Both conditions use broadcast values, so all processes take the same branch.
  if (first < nv && counts[2] == 0) evaluate_equilibrium(t, driver);
  if (run_state.master) {
    const int zero = 0;
    // Also covers the case where evaluate_equilibrium was skipped, so the scans start with this
    // record at 0.
    rec_write_as(rec::grid_adapt, &zero, 1);
  }
  for (int i = first; i < nv; ++i) {
    // t.selected is empty away from the master, so the master test must come first.
    int selected = run_state.master && t.selected[i] ? 1 : 0;
    message(&selected, 1, MSG_INT, 0, 'b');
    if (selected) scan_mode(t, i, driver);
  }
  if (!run_state.master) return;
  report_levels(t);
  std::fflush(stdout);
  mem(t.mol, 0, -1);
}

// Runs the same reading and checks as the task itself but keeps nothing, so faulty input stops the
// run before any energy is evaluated.
void prop_check_surface_input() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int F = 3 * mol->natom;
  check_surface(read_surface(F), F);
  mem(mol, 0, -1);
}

const InpGroupTable inp_table_surface =
    inp_group_table("surface", "surface", "ANHARMONIC (scans of an earlier run)", kSurfaceKeys);

} // namespace talvero

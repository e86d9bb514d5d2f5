// Task DYNAMIC1P: every process runs its own quench-dynamics trajectory on
// the MM0 or QM model surface from a slightly shifted start; the relaxed
// snapshots are freed of duplicates on each process and then over all
// processes, and the master prints the survivors by ascending energy.
#include "models/mm/mm_dynamics.hpp"
#include "models/model_jobs.hpp"
#include "models/record_names.hpp"
#include "molecule/geometry_classes.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/input_relations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Runs in phases that the processes go through together: the master reads and checks the input,
// the values are broadcast, each process integrates its own trajectory, and the snapshots go to
// the master for the last comparison and the printing. The message calls are collective, or paired
// between a sender and the master, so the processes have to reach them in matching order. The
// array counts, one slot per process, serves as work space first for lost steps and then for
// snapshot numbers.
struct DynamicSettings {
  double t[2] = {100.0, 0.0};
  double e[3] = {-1.0, -1.0, -1.0};
  double dt = 0.1;
  double v = -1.0;
  double r = -1.0;
  int nt = 100;
  int nit = 32;
  int print = 1;
  char file[129] = {};
};

// True when the file-name format takes exactly an integer and then a double
// (flags, width and precision allowed; "%%" is a percent sign).
bool file_format_ok(const char* f) {
  // seen is the number of conversions accepted so far: at 0 the next must be an integer, at 1 a
  // real. For example "%03d_%.6f.xyz" passes, while "%f" as the first conversion is refused.
  int seen = 0;
  for (const char* c = f; *c; ++c) {
    if (*c != '%') continue;
    if (c[1] == '%') {
      ++c;
      continue;
    }
    ++c;
    while (*c && std::strchr("-+ #0", *c)) ++c;
    while (std::isdigit(static_cast<unsigned char>(*c))) ++c;
    if (*c == '.') {
      ++c;
      while (std::isdigit(static_cast<unsigned char>(*c))) ++c;
    }
    // The l is let through before the real only: %lf means the same as %f to printf, whereas %ld
    // would ask for a long where an int is passed.
    if (seen == 1 && *c == 'l') ++c;
    // strchr also finds the terminating zero, so a format that ends inside a conversion has to be
    // refused before the tests below.
    if (!*c) return false;
    const bool want_int = seen == 0;
    if (want_int ? !std::strchr("di", *c) : !std::strchr("fFeEgG", *c)) return false;
    if (++seen > 2) return false;
  }
  return true;
}

// Keeps the frames (n doubles each) and energies of the distinct geometries
// at the front, in order; returns their number.
int compact_unique(double* frames, double* energies, const int* z, int natom, int count) {
  if (count <= 1) return count;
  std::vector<int> keep(count);
  const i64 n = 3 * static_cast<i64>(natom);
  const int m = mol_unique_geometries(frames, z, keep.data(), natom, count, 1e-8);
  for (int k = 0; k < m; ++k) {
    if (keep[k] == k) continue;
    // Moving forward is right while keep ascends, since keep[k] is then not below k and no frame
    // is overwritten before it is read: keep = 0, 2, 3 puts frame 2 in slot 1 and frame 3 in slot
    // 2.
    std::memmove(frames + k * n, frames + keep[k] * n, 8 * n);
    energies[k] = energies[keep[k]];
  }
  return m;
}

// Every process: when some trajectory met a step whose numbers are not
// finite, the master names each such process and step and every process
// stops. counts is P ints of work space.
void stop_lost_trajectories(int* counts, int P, int lost, double dt) {
  std::fill(counts, counts + P, 0);
  // Each process fills just its own slot, so the sum gathers the values. The shift by one makes 0
  // mean not lost (lost = -1) and keeps a loss at step 0 visible as 1; the time printed takes the
  // shift off again.
  counts[run_state.rank] = lost + 1;
  message(counts, P, MSG_INT, 0, '+');
  int any = 0;
  if (run_state.master)
    for (int q = 0; q < P; ++q)
      if (counts[q] > 0) {
        std::printf("\n DYNAMIC1P: the trajectory of process %d reached energies, forces or"
                    " positions that are not finite numbers at step %d (t=%.4lf): the time step"
                    " dt=%g (or the programme's energies e) is too large for this surface; lower"
                    " it\n",
                    q, counts[q], (counts[q] - 1) * dt, dt);
        any = 1;
      }
  std::fflush(stdout);
  // The master alone sets any, so it is broadcast to make the processes take the same branch.
  message(&any, 1, MSG_INT, 0, 'b');
  if (any) run_stop_all();
}

// Sums the one-slot contributions in place; the job afterwards reads the summed counts on the
// master to size and place what it receives.
void print_counts(int* counts, int P) {
  message(counts, P, MSG_INT, 0, '+');
  if (run_state.master) {
    std::printf(" No=");
    out_print_int_matrix(counts, 1, P, 0);
  }
}

constexpr InpKeySpec kDynamicMmKeys[] = {
    inp_real("t", 2).limits("0 or more, finite (at most 1e9 steps of dt)").def("100, 0").means(
        "the length of the run; the second value is printed only"),
    inp_real("e", 3).limits("energies whose total over the atoms is finite (below 0: the default)").def(
        "-1, -1, -1").unit("hartree").means(
        "the energies per atom above the lowest met: at the start (below 0: 0.003) and at the end"
        " of the programme (below 0: the first); the third is printed only"),
    inp_real("dt").limits("above 0").def("0.1").means("time step"),
    inp_real("v").def("-1 (none)").unit("bohr^3").means("the volume of the confining sphere"),
    inp_real("r").def("-1 (none)").unit("bohr").means("its radius (instead of `v`)"),
    inp_int("nt").limits("1 or more").def("100").means(
        "a snapshot is taken every nt steps and relaxed"),
    inp_int("nit").limits("0 or more").def("32").means(
        "the Newton iterations that relax a snapshot (an unrelaxed one is not kept)"),
    inp_int("print").def("1").means(
        "the trajectory's lines (process 0): 0 none; nonzero a line per step and per relaxation"
        " iteration; above 1 also each snapshot before its relaxation"),
    inp_text("file", 128).def("-").means(
        "file-name format of the structures (an integer and then a real conversion)"),
};

} // namespace

const InpGroupTable inp_table_dynamic_mm =
    inp_group_table("dynamic", "dynamic-mm", "DYNAMIC1P (the MM and MM0 surfaces)", kDynamicMmKeys);

void opt_dynamic_parallel_job() {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  const int N = mol->natom, P = run_state.nproc, p = run_state.rank;
  const i64 n = 3 * static_cast<i64>(N);

  int is_qm = 0;
  // A refusal on the master stops every process, not through an abort.
  run_master_only([&] {
    char theory[65] = {};
    rec_read(rec::theory, 0, theory, 64);
    if (std::strcmp(theory, "QM") == 0)
      is_qm = 1;
    else if (std::strcmp(theory, "MM0") != 0) {
      std::printf("\n DYNAMIC1P runs on theory MM0 or QM, not '%s'\n", theory);
      run_abort();
    }
  });
  // Only the master has read the theory name; the others need the result to load the same kind of
  // parameters and to join the matching broadcasts.
  message(&is_qm, 1, MSG_INT, 0, 'b');
  mm_quench_model model;
  qmdata_rec* qm = nullptr;
  qmctrl_rec* ctrl = nullptr;
  mm0data_rec* mm0 = nullptr;
  if (is_qm) {
    qm = qm_load_param_blob(rec::qmdata);
    ctrl = static_cast<qmctrl_rec*>(mem(nullptr, QMCTRL_BYTES, 1));
    if (run_state.master) rec_read(rec::qmctrl, 0, ctrl, QMCTRL_BYTES);
    message(ctrl, QMCTRL_BYTES, MSG_CHAR, 0, 'b');
  } else {
    mm0 = static_cast<mm0data_rec*>(mem(nullptr, sizeof(mm0data_rec), 1));
    if (run_state.master) rec_read_as(rec::mm0data, mm0, 1);
    message(mm0, static_cast<int>(sizeof(mm0data_rec)), MSG_CHAR, 0, 'b');
  }

  DynamicSettings s;
  int Nt = 0;
  run_master_only([&] {
    if (inp_read_group(stdin, inp_table_dynamic_mm,
                       {{"t", s.t},
                        {"e", s.e},
                        {"dt", &s.dt},
                        {"v", &s.v},
                        {"r", &s.r},
                        {"nt", &s.nt},
                        {"nit", &s.nit},
                        {"print", &s.print},
                        {"file", s.file, 128}}) != 0)
      run_abort();
    // The negated test refuses a dt that is not a number as well, and it comes first, so the
    // quotient is not formed with dt = 0. The limit of 1e9 steps keeps Nt within an int.
    if (!(s.dt > 0.0) || !std::isfinite(s.t[0]) || s.t[0] < 0.0 || s.nt < 1 || s.nit < 0 ||
        s.t[0] / s.dt > 1e9) {
      std::printf("\n dynamic: dt must be positive, t finite and not negative (at most 1e9"
                  " steps), nt at least 1 and nit not negative (dt=%g t=%g nt=%d nit=%d)\n",
                  s.dt, s.t[0], s.nt, s.nit);
      run_abort();
    }
    if (s.file[0] && !file_format_ok(s.file)) {
      std::printf("\n dynamic: file '%s' must hold an integer and then a real conversion\n",
                  s.file);
      run_abort();
    }
    if (s.r > 0.0)
      s.v = 4.1887902047863905 * s.r * s.r * s.r;
    else if (s.v > 0.0)
      // 3 v / (4 pi), or v / (4 pi / 3) where 3 v is beyond the doubles.
      s.r = std::cbrt(std::isfinite(3.0 * s.v) ? 3.0 * s.v / 12.566370614359172
                                               : s.v / 4.1887902047863905);
    else {
      // Without a radius or a volume, the sphere grows with the molecule: 10 atoms give 10 +
      // cbrt(3000) = 24.4 bohr.
      s.r = 10.0 + std::cbrt(300.0 * N);
      s.v = 4.1887902047863905 * s.r * s.r * s.r;
    }
    // The defaults are filled in per atom before the loop below turns them into totals, and e[0]
    // comes first because the others copy it: for 10 atoms the default 0.003 becomes 0.03.
    if (s.e[0] < 0.0) s.e[0] = 0.003;
    if (s.e[1] < 0.0) s.e[1] = s.e[0];
    if (s.e[2] < 0.0) s.e[2] = s.e[0];
    for (double& x : s.e) {
      if (!std::isfinite(x * N)) {
        std::printf("\n dynamic: e=%g per atom times the %d atoms is not a finite number; give"
                    " energies per atom that are\n",
                    x, N);
        run_abort();
      }
      x *= N;
    }
    // Counts both end points: t = 100 and dt = 0.1 give 1001.25, cut to 1001 steps from time 0 to
    // 100. The extra 0.25 absorbs rounding in the quotient.
    Nt = static_cast<int>(s.t[0] / s.dt + 1.25);
    // Every process keeps a frame of its trajectory every nt steps.
    const double frames = std::ceil(static_cast<double>(Nt) / s.nt);
    char what[160];
    std::snprintf(what, sizeof what, "%.0f frames of 3N + 1 doubles, one every nt = %d of the %d"
                  " steps", frames, s.nt, Nt);
    if (!inp_request_fits("dynamic", "nt", s.nt, 8.0 * frames * (3.0 * N + 1.0), what)) run_abort();
    std::printf("\n\n Dynamics:\n e=%10.8lf,%10.8lf,%10.8lf\n t=%10.1lf,%10.1lf\n"
                " dt=%8.6lf Nt=%d,%d r=%8.6lf\n",
                s.e[0], s.e[1], s.e[2], s.t[0], s.t[1], s.dt, Nt, s.nt, s.r);
    std::fflush(stdout);
  });
  // The broadcasts follow one order on all processes. print and file stay behind, as the master is
  // the one that uses them.
  message(&s.dt, 1, MSG_DOUBLE, 0, 'b');
  message(s.t, 2, MSG_DOUBLE, 0, 'b');
  message(s.e, 3, MSG_DOUBLE, 0, 'b');
  message(&s.r, 1, MSG_DOUBLE, 0, 'b');
  message(&Nt, 1, MSG_INT, 0, 'b');
  message(&s.nt, 1, MSG_INT, 0, 'b');
  message(&s.nit, 1, MSG_INT, 0, 'b');

  // Process p shifts coordinate p - 1, so P must not exceed n; two atoms allow 6 processes.
  if (n < P) {
    if (run_state.master)
      std::printf("\n DYNAMIC1P: the %d processes start from geometries shifted in one coordinate"
                  " each, and the molecule has only %lld coordinates; run it on at most %lld"
                  " processes\n",
                  P, static_cast<long long>(n), static_cast<long long>(n));
    run_stop_all();
  }
  // Rounded up, since step 0 is a snapshot too: 1001 steps with nt = 100 give 11 frames, the
  // largest number mm_dynamics can keep.
  const int F = (Nt + s.nt - 1) / s.nt;
  double* X = mem_take_doubles(n);
  double* V = mem_take_doubles(n);
  double* frames = mem_take_doubles(std::max<i64>(F * n, 1));
  double* energies = mem_take_doubles(std::max(F, 1));
  auto* counts = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(P), 1));
  std::memcpy(X, mol->coords, 8 * n);
  // Process 0 keeps the input geometry; the shift gives each of the others a start of its own.
  if (p > 0) X[p - 1] += 0.001;
  std::fill(V, V + n, 0.0);

  model.z = mol->z;
  model.type_names = mol->type_name;
  model.klist = mol->bond_list;
  model.kmult = mol->bond_mult;
  model.mm0 = mm0;
  model.qm = qm;
  model.qmctrl = ctrl;
  model.charge = mol->frag_charge[0];
  model.multiplicity = mol->frag_mult[0];
  model.K = mol->list_width;
  model.theory = is_qm;

  timer_op("dynamics", '0');
  timer_op("dynamics", '-');
  // Zero tells mm_dynamics that no energy has been met yet.
  double Emin = 0.0;
  int m = 0;
  mm_dynamics_args a;
  a.minima = frames;
  a.minima_energy = energies;
  a.X = X;
  a.V = V;
  a.Emin = &Emin;
  a.count = &m;
  a.R = s.r;
  a.E0 = s.e[0];
  a.E1 = s.e[1];
  a.dt = s.dt;
  a.threshold = 1e-8;
  a.model = &model;
  a.n = N;
  a.nsteps = Nt;
  a.interval = s.nt;
  a.maxit = s.nit;
  a.print = run_state.master ? s.print : 0;
  int lost = -1;
  a.lost = &lost;
  mm_dynamics(a);
  timer_op("dynamics", '+');
  timer_op("dynamics", 'r');
  stop_lost_trajectories(counts, P, lost, s.dt);

  timer_op("unique", '0');
  timer_op("unique", '-');
  std::fill(counts, counts + P, 0);
  counts[p] = m;
  print_counts(counts, P);
  m = compact_unique(frames, energies, mol->z, N, m);
  std::fill(counts, counts + P, 0);
  counts[p] = m;
  print_counts(counts, P);

  // The master gathers every process's distinct snapshots in process order.
  int M = 0;
  double* all = nullptr;
  double* all_e = nullptr;
  if (run_state.master) {
    for (int q = 0; q < P; ++q) M += counts[q];
    all = mem_take_doubles(std::max<i64>(M * n, 1));
    all_e = mem_take_doubles(std::max(M, 1));
    std::memcpy(all, frames, 8 * n * m);
    std::memcpy(all_e, energies, 8 * static_cast<i64>(m));
    i64 at = m;
    for (int q = 1; q < P; ++q) {
      // A process without snapshots sends nothing, so the receive must be skipped as well. The
      // rest arrive as frames, then energies, matching the sends below: counts 3, 0, 2 put the
      // frames of process 2 at slot 3.
      if (counts[q] == 0) continue;
      message_long(all + at * n, counts[q] * n, MSG_DOUBLE, q, 'r');
      message(all_e + at, counts[q], MSG_DOUBLE, q, 'r');
      at += counts[q];
    }
  } else if (m > 0) {
    message_long(frames, m * n, MSG_DOUBLE, 0, 's');
    message(energies, m, MSG_DOUBLE, 0, 's');
  }
  timer_op("unique", '+');
  timer_op("unique", 'r');

  // The structures and their files, written while the others wait: a file
  // that cannot be written stops every process.
  run_master_only([&] {
    std::printf(" No=%d\n", M);
    M = compact_unique(all, all_e, mol->z, N, M);
    std::printf(" No=%d\n", M);
    std::vector<int> order(M);
    std::iota(order.begin(), order.end(), 0);
    // Indices are sorted instead of frames; equal energies keep the process order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return all_e[x] < all_e[y]; });
    const double lowest = M > 0 ? all_e[order[0]] : 0.0;
    for (int k = 0; k < M; ++k) {
      const int j = order[k];
      const double E = all_e[j];
      // The group writer takes its coordinates from mol, so the loaded geometry is overwritten; it
      // is not needed again.
      std::memcpy(mol->coords, all + j * n, 8 * n);
      std::printf(" E=%15.10lf DE=%13.10lf\n", E, E - lowest);
      out_print_molecule(mol->z, mol->coords, N, 0);
      out_write_molecule_group(stdout, mol, "MOL>", 1);
      std::printf("MOL> E=%15.10lf\n", E);
      if (s.file[0]) {
        char name[160];
        const int len = std::snprintf(name, sizeof name, s.file, k + 1, E);
        // snprintf returns the full length even when it cuts the text, so a cut name is not used.
        // The structure itself has been printed already and just its file is skipped.
        if (len < 0 || len > 128) {
          std::printf(" > the name of structure %d is longer than 128 characters\n", k + 1);
          continue;
        }
        std::printf(" > %s\n", name);
        OutputFile file(name, " structure file '%s'?");
        out_write_molecule_group(file.stream(), mol, "", 1);
        file.close();
      }
    }
    std::fflush(stdout);
    mem(all, 0, -1);
  });
  // The releases run in the reverse order of allocation. V, frames, energies and counts have no
  // release of their own, so X must remain the first block taken in this group.
  mem(X, 0, -1);
  if (mm0) mem(mm0, 0, -1);
  if (ctrl) mem(ctrl, 0, -1);
  if (qm) mem(qm, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero

// Distributed and linear-scaling NDDO drivers over the block machinery.
#include "models/nddo_sparse/drivers.hpp"

#include "models/nddo/atom_setup.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_sparse/density_minimize.hpp"
#include "models/nddo_sparse/reference_energy.hpp"
#include "models/nddo_sparse/sparse_kernels.hpp"
#include "models/nddo_sparse/sparse_scf.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace talvero {

namespace {

// Distance limit handed to each pair-list build of these drivers, in the same unit as the
// coordinates. The estimate-based pruning then works on the list that this limit produces, so a
// pair missing from that list is not brought back later.
constexpr double kNeighbourDistance = 40.0; // bohr

// Every builder of these drivers is called by all processes at once, so
// a missing one stops the run collectively with its name.
template <class Fn>
void require(const Fn& fn, const char* what) {
  // Call this on all processes, even where only the master will use the builder. A check made on
  // the master alone would let the others run on into the next collective call.
  if (!fn) {
    const std::string text = std::string(what) +
                             ": no theory word of this version reaches the sparse NDDO drivers;"
                             " theory=nddo1 runs the NDDO models";
    run_not_available(text.c_str());
  }
}

// Per-atom setup results with their totals. The offset arrays have one entry more than there are
// atoms, so the o functions of atom i are o_offset[i] up to but not including o_offset[i + 1], and
// the last atom needs no special case.
struct AtomCounts {
  std::vector<const nddo_atom_type_rec*> elements;
  std::vector<int> electrons, o_offset, o_count, v_offset, v_count;
  int ne = 0, no = 0, nv = 0;
  long long nff = 0;
};

// The out struct only carries pointers into the vectors of c, so every vector gets its final
// length before its data() is taken. Resizing one between here and the setup call would leave the
// setup writing through a stale pointer. The totals come back by value and are copied afterwards.
AtomCounts atom_counts(const nddo_driver_molecule& mol, const nddo_data_rec* data) {
  const int N = static_cast<int>(mol.Z.size());
  AtomCounts c;
  c.elements.assign(N, nullptr);
  c.electrons.assign(N, 0);
  c.o_offset.assign(N + 1, 0);
  c.o_count.assign(N, 0);
  c.v_offset.assign(N + 1, 0);
  c.v_count.assign(N, 0);
  nddo_atom_setup_out out;
  out.elements = c.elements.data();
  out.electrons = c.electrons.data();
  out.o_offset = c.o_offset.data();
  out.o_count = c.o_count.data();
  out.v_offset = c.v_offset.data();
  out.v_count = c.v_count.data();
  nddo_atom_setup(out, data, mol.Z.data(), N);
  c.ne = out.total_electrons;
  c.no = out.total_o;
  c.nv = out.total_v;
  c.nff = out.packed_one_centre;
  return c;
}

// Electron counts of a driver; a molecule without atoms, or electrons that
// the multiplicity or the functions cannot hold, stop the run.
nddo_spin_counts checked_spin_counts(const nddo_driver_molecule& mol, const AtomCounts& c) {
  // ne already has the charge removed and serves the tests and the message. The helper below
  // subtracts the charge itself, so it must get the neutral count c.ne.
  const int ne = c.ne - mol.charge;
  const nddo_spin_counts s = nddo_driver_spin_counts(c.ne, mol.charge, mol.multiplicity);
  // The parity test is needed because the integer division in the helper hides a mismatch: 8
  // electrons with multiplicity 2 give 8 - 2 + 1 = 7, which is odd, and the run stops. One
  // electron with multiplicity 4 passes the parity test with -2 but gives Nb = -1, so the sign is
  // tested too.
  if (mol.multiplicity < 1 || ne < 0 || (ne - mol.multiplicity + 1) % 2 != 0 || s.Nb < 0 || s.Na > c.no) {
    if (run_state.master)
      std::printf("\n %d valence electrons in %d functions do not fit multiplicity %d\n", ne, c.no,
                  mol.multiplicity);
    run_abort();
  }
  return s;
}

void require_atoms(const nddo_driver_molecule& mol) {
  // The coordinates are a flat array of x, y, z per atom, so their length must be exactly three
  // times the atom count. The drivers call this before atom_counts, so the setup never sees an
  // empty molecule.
  if (mol.Z.empty() || mol.xyz.size() != 3 * mol.Z.size()) {
    if (run_state.master) std::printf("\n the NDDO driver needs a molecule with atoms\n");
    run_abort();
  }
}

void flush_master() {
  if (run_state.master) std::fflush(stdout);
}

// Reset, start, work, stop, report: every timer step of the drivers.
template <class Work>
void timed(const char* name, Work&& work) {
  timer_op(name, '0');
  timer_op(name, '-');
  work();
  timer_op(name, '+');
  timer_op(name, 'r');
}

// The result points into the lists and owns nothing. Use it only while they live, and build it
// again after any further pruning.
std::vector<const int*> list_pointers(const nddo_pair_lists& lists) {
  std::vector<const int*> p(lists.natom());
  for (int i = 0; i < lists.natom(); ++i) p[i] = lists.list(i);
  return p;
}

} // namespace

nddo_spin_counts nddo_driver_spin_counts(int valence_electrons, int charge, int multiplicity) {
  nddo_spin_counts s;
  // Nb takes half of what remains once the multiplicity - 1 unpaired electrons are set aside, and
  // Na gets those on top. With 8 valence electrons, charge 1 and multiplicity 2, Nb = (8 - 1 - 2 +
  // 1) / 2 = 3 and Na = 2 + 3 - 1 = 4, together 7. Inputs are not checked here; the drivers go
  // through checked_spin_counts.
  s.Nb = (valence_electrons - charge - multiplicity + 1) / 2;
  s.Na = multiplicity + s.Nb - 1;
  return s;
}

// Sums the E0 term of every atom and the point-charge repulsion nval * nval / distance, with j < i
// so that each pair counts once. It uses no communication and no distance limit, and the atoms
// must have distinct positions because the distance is a divisor.
double nddo_driver_core_energy(std::span<const double> xyz,
                               std::span<const nddo_atom_type_rec* const> elements) {
  const int N = static_cast<int>(elements.size());
  double e = 0;
  for (int i = 0; i < N; ++i) {
    e += elements[i]->E0;
    for (int j = 0; j < i; ++j) {
      const double dx = xyz[3 * i] - xyz[3 * j], dy = xyz[3 * i + 1] - xyz[3 * j + 1],
                   dz = xyz[3 * i + 2] - xyz[3 * j + 2];
      e += elements[i]->nval * elements[j]->nval / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  return e;
}

// ---------------------------------------------------------------- sparse

void nddo_run_sparse(const nddo_sparse_run_args& args, const nddo_driver_molecule& mol,
                     const nddo_data_rec* data, const nddo_sparse_builders& b) {
  const int N = static_cast<int>(mol.Z.size());
  const int P = run_state.nproc;
  // Tested before any setup work, so a restart request without a record name stops at once and not
  // after the pair lists have been built.
  if (args.read_orbitals && args.orbital_record.text == nullptr) {
    if (run_state.master) std::printf("\n reading the starting orbitals needs a record name\n");
    run_abort();
  }
  require_atoms(mol);
  AtomCounts c = atom_counts(mol, data);
  // The basis of this driver is the o functions.
  const nddo_spin_counts spin = checked_spin_counts(mol, c);
  const int Na = spin.Na, Nb = spin.Nb;
  const int Nf = c.no;
  const std::vector<int>& F = c.o_offset;
  if (run_state.master) {
    std::printf("\n Nr=%d Na=%d Nb=%d Nf=%d Nff=%lld\n", N, Na, Nb, Nf, c.nff);
    std::fflush(stdout);
  }
  nddo_pair_lists lists = nddo_pair_list_build(mol.xyz, kNeighbourDistance);
  require(b.pair_estimate, "pair estimate of the neighbour-list pruning");
  // Pruning has to come before the costs, owners and counts below. They are all derived from the
  // lists, and the block arrays are allocated from those counts, so a list changed later would no
  // longer match its storage.
  nddo_pair_list_prune(lists, mol.xyz, b.pair_estimate, args.threshold);
  const std::vector<std::int64_t> cost = nddo_pair_list_cost(F, lists);
  const std::vector<int> owners = nddo_balance_owners(cost);
  std::vector<std::int64_t> nh_counts, nv1_counts, nv2_counts;
  const std::int64_t nh = nddo_sparse_h_counts(&nh_counts, F, lists, owners);
  const std::int64_t nv1 = nddo_sparse_v_counts(&nv1_counts, F, lists, owners, 0);
  const std::int64_t nv2 = nddo_sparse_v_counts(&nv2_counts, F, lists, owners, 1);
  if (run_state.master) {
    std::puts("krr:");
    const std::vector<const int*> ptr = list_pointers(lists);
    out_print_marked_strings(ptr.data(), lists.M.data(), N, N);
    std::puts(" nh,nv1,nv2:");
    // Three rows of P + 1 columns: one column per process and a last one from entry P of each
    // count array. The printer takes int, so the 64-bit counts are narrowed for display only; the
    // allocations use the 64-bit values.
    std::vector<int> table(static_cast<std::size_t>(3) * (P + 1));
    for (int p = 0; p <= P; ++p) {
      table[p] = static_cast<int>(nh_counts[p]);
      table[(P + 1) + p] = static_cast<int>(nv1_counts[p]);
      table[2 * (P + 1) + p] = static_cast<int>(nv2_counts[p]);
    }
    out_print_int_matrix(table.data(), P + 1, 3, 0);
    // Compares half of the full Nf x Nf matrix with the last entry of the one-electron counts. For
    // Nf = 100 and a count of 1250 it prints 5000 / 1250 = 4.0, so larger numbers mean a sparser
    // system.
    std::printf(" sparse=%4.1lf\n", 0.5 * Nf * static_cast<double>(Nf) / static_cast<double>(nh_counts[P]));
    std::fflush(stdout);
  }
  const nddo_reference_input ref{mol.xyz, c.elements, b.table, lists, owners};
  // Declared outside the timed step because it lives on: the E0 step sets it, the SCF receives its
  // address, and the master hands the final value to the caller.
  double energy = 0;
  timed("E0", [&] {
    energy = nddo_pair_reference_energy(ref);
    if (run_state.master) std::printf(" E0 = %12.8lf\n", energy);
    flush_master();
  });
  // Dense orbitals exist on the master only. Elsewhere both vectors stay empty but are still
  // passed to the collective calls, so code using them must not index them without testing for the
  // master.
  std::vector<double> C, eps;
  if (run_state.master) {
    C.assign(static_cast<std::size_t>(Nf) * Nf, 0.0);
    eps.assign(Nf, 0.0);
  }
  std::vector<double> metric(nh), core(nh), near(nv1), far(nv2);
  const nddo_sparse_layout lay{F, lists, owners};
  if (args.read_orbitals) {
    if (run_state.master)
      rec_read(args.orbital_record, 0, C.data(), static_cast<std::int64_t>(C.size() * sizeof(double)));
  } else {
    // Start orbitals come from diagonalising the matrix built with mode -1. Its sparse blocks are
    // distributed, so they are first moved into a packed triangle on the master. All processes
    // must enter the transfer and the eigensolver, although packed has a length only on the
    // master.
    timed("C", [&] {
      require(b.h_build, "one-electron blocks of the sparse NDDO driver");
      b.h_build(core, -1, lay);
      std::vector<double> packed;
      if (run_state.master) packed.assign(static_cast<std::size_t>(Nf) * (Nf + 1) / 2, 0.0);
      nddo_sparse_dense_transfer(packed, core, lay, 0);
      eig_sym_mpi(packed.data(), C.data(), eps.data(), Nf);
    });
  }
  std::vector<double> occ;
  if (run_state.master) {
    occ.assign(Nf, 0.0);
    nddo_spherical_occupations(occ.data(), c.elements.data(), N);
  }
  timed("H", [&] {
    require(b.h_build, "one-electron blocks of the sparse NDDO driver");
    b.h_build(metric, 0, lay);
    b.h_build(core, 1, lay);
  });
  timed("V1", [&] {
    require(b.v1_build, "near-pair two-electron blocks of the sparse NDDO driver");
    b.v1_build(near, lay);
  });
  timed("V2", [&] {
    require(b.v2_build, "far-pair two-electron blocks of the sparse NDDO driver");
    b.v2_build(far, lay);
  });
  // The SCF limits are fixed here: 1e-7 for convergence and 64 for the iteration limit. The
  // caller's args.threshold does not reach the SCF; it only steers the pruning of the pair lists.
  nddo_sparse_scf_args scf;
  scf.metric = metric;
  scf.core = core;
  scf.near = near;
  scf.far = far;
  scf.occupations = occ;
  scf.C = C;
  scf.orbital_energies = eps;
  scf.energy = &energy;
  scf.threshold = 1e-7;
  scf.Na = Na;
  scf.Nb = Nb;
  scf.limit = 64;
  nddo_scf_sparse(scf, lay);
  if (run_state.master && args.energy) *args.energy = energy;
  // Allocated at full length on every process, since each one passes it to the derivative steps.
  // Every step gets this same array, beginning with the reference part, and only the master copies
  // it out at the end.
  std::vector<double> gradient(3 * static_cast<std::size_t>(N), 0.0);
  timed("E0x", [&] { nddo_pair_reference_gradient(gradient, ref); });
  timed("Hx", [&] {
    require(b.h_gradient, "one-electron block gradients of the sparse NDDO driver");
    b.h_gradient(metric, gradient, 0, lay);
    b.h_gradient(core, gradient, 1, lay);
  });
  timed("V1x", [&] {
    require(b.v1_gradient, "near-pair two-electron gradients of the sparse NDDO driver");
    b.v1_gradient(near, gradient, lay);
  });
  timed("V2x", [&] {
    require(b.v2_gradient, "far-pair two-electron gradients of the sparse NDDO driver");
    b.v2_gradient(far, gradient, lay);
  });
  if (run_state.master) {
    // An empty span means the caller wants no gradient; otherwise it must have room for three
    // values per atom. Orbitals are written whenever a record name is given, so a run that started
    // from that record replaces its contents with the current C.
    if (!args.gradient.empty()) std::copy(gradient.begin(), gradient.end(), args.gradient.begin());
    if (args.orbital_record.text)
      rec_write(args.orbital_record, 0, C.data(), static_cast<std::int64_t>(C.size() * sizeof(double)));
  }
}

// -------------------------------------------------------- linear scaling

int nddo_box_grid::box_of(const double* x) const {
  int k[3];
  for (int a = 0; a < 3; ++a)
    k[a] = std::clamp(static_cast<int>((x[a] - origin[a]) / r), 0, count[a] - 1);
  return k[0] + count[0] * (k[1] + count[1] * k[2]);
}

nddo_box_grid nddo_box_grid_build(std::span<const double> xyz, double r) {
  nddo_box_grid g;
  g.r = r;
  const std::size_t N = xyz.size() / 3;
  for (int a = 0; a < 3; ++a) {
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < N; ++i) {
      const double v = xyz[3 * i + a];
      lo = i == 0 ? v : std::min(lo, v);
      hi = i == 0 ? v : std::max(hi, v);
    }
    // Adding 1.1 before truncation makes the boxes reach past the atoms by more than a tenth of r.
    // An extent of 20 with r = 8 gives 2.5 + 1.1 = 3.6, so 3 boxes span 24. A flat or single-atom
    // direction has extent 0 and still gets one box.
    g.count[a] = static_cast<int>((hi - lo) / r + 1.1);
    // Centres the boxes on the molecule, so the spare width is split evenly between both ends.
    g.origin[a] = 0.5 * (hi + lo) - 0.5 * g.count[a] * r;
  }
  return g;
}

nddo_box_assignment nddo_box_assign(const nddo_box_grid& grid, std::span<const double> xyz) {
  const int N = static_cast<int>(xyz.size() / 3), A = grid.boxes();
  nddo_box_assignment a;
  a.box_of_atom.resize(N);
  // Counting sort: the counts go one slot too high, so the running sum turns start into first
  // positions. Atoms in boxes 1, 0, 1 give start = 0, 1, 3 and the atom order 1, 0, 2. An empty
  // box simply has two equal neighbouring entries.
  a.start.assign(A + 1, 0);
  for (int i = 0; i < N; ++i) {
    a.box_of_atom[i] = grid.box_of(&xyz[3 * i]);
    ++a.start[a.box_of_atom[i] + 1];
  }
  for (int k = 0; k < A; ++k) a.start[k + 1] += a.start[k];
  a.atoms.resize(N);
  // A separate copy of the start positions is advanced while placing atoms, so that start itself
  // remains valid for the caller.
  std::vector<int> next(a.start.begin(), a.start.end() - 1);
  for (int i = 0; i < N; ++i) a.atoms[next[a.box_of_atom[i]]++] = i; // stable
  return a;
}

void nddo_box_sizes(std::span<int> box_electrons, std::span<int> box_offset, std::span<int> box_count,
                    std::span<const int> atom_electrons, std::span<const int> o_offset,
                    std::span<const int> box_of_atom) {
  // The counts are accumulated with +=, so old contents must be cleared first. box_offset must be
  // one entry longer than box_count; its last entry becomes the total number of functions.
  std::fill(box_electrons.begin(), box_electrons.end(), 0);
  std::fill(box_count.begin(), box_count.end(), 0);
  for (std::size_t a = 0; a < box_of_atom.size(); ++a) {
    box_electrons[box_of_atom[a]] += atom_electrons[a];
    box_count[box_of_atom[a]] += o_offset[a + 1] - o_offset[a];
  }
  box_offset[0] = 0;
  for (std::size_t k = 0; k < box_count.size(); ++k) box_offset[k + 1] = box_offset[k] + box_count[k];
}

std::vector<std::vector<int>> nddo_box_pair_pattern(const nddo_pair_lists& lists,
                                                    const nddo_box_assignment& boxes, int nbox) {
  const int P = run_state.nproc;
  std::vector<std::vector<int>> rows(nbox);
  std::vector<int> merged, tmp;
  // Rows are dealt out cyclically: with three processes, rank 1 builds rows 1, 4, 7 and so on. The
  // other rows stay empty here, which the summation further down relies on.
  for (int i = run_state.rank; i < nbox; i += P) {
    merged.clear();
    for (int e = boxes.start[i]; e < boxes.start[i + 1]; ++e) {
      const int a = boxes.atoms[e];
      tmp.clear();
      // set_union needs both inputs ascending and keeps the result ascending without duplicates,
      // so atoms seen by several members of the box appear once. The full list length M is used
      // because the row needs neighbours on both sides of the diagonal.
      std::set_union(merged.begin(), merged.end(), lists.list(a), lists.list(a) + lists.M[a],
                     std::back_inserter(tmp));
      merged.swap(tmp);
    }
    std::vector<int>& row = rows[i];
    for (int a : merged) {
      const int box = boxes.box_of_atom[a];
      // Ascending atoms do not mean ascending boxes, so each box is looked up and inserted at its
      // sorted place. That gives the ascending, duplicate-free column list that the block pattern
      // expects.
      const auto at = std::lower_bound(row.begin(), row.end(), box);
      if (at == row.end() || *at != box) row.insert(at, box);
    }
  }
  // Counts, then the rows in one array at their running offsets.
  std::vector<int> count(nbox, 0);
  for (int i = 0; i < nbox; ++i) count[i] = static_cast<int>(rows[i].size());
  // A sum lands on the master only, so each one is followed by a broadcast. Every row has a
  // nonzero contribution from at most one process, which makes the sum act as a merge. The counts
  // must go first, since all processes need the same offsets before the columns can be placed.
  message(count.data(), nbox, MSG_INT, 0, '+');
  message(count.data(), nbox, MSG_INT, 0, 'b');
  std::vector<int> start(nbox + 1, 0);
  for (int i = 0; i < nbox; ++i) start[i + 1] = start[i] + count[i];
  std::vector<int> all(start[nbox], 0);
  for (int i = run_state.rank; i < nbox; i += P) std::copy(rows[i].begin(), rows[i].end(), all.begin() + start[i]);
  message(all.data(), start[nbox], MSG_INT, 0, '+');
  message(all.data(), start[nbox], MSG_INT, 0, 'b');
  for (int i = 0; i < nbox; ++i) rows[i].assign(all.begin() + start[i], all.begin() + start[i + 1]);
  return rows;
}

// out sets the number of entries, and index needs at least as many. Box owners 2, 0 with atom
// boxes 0, 0, 1 give atom owners 2, 2, 0.
void nddo_index_gather_int(std::span<int> out, std::span<const int> values, std::span<const int> index) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = values[index[i]];
}

nddo_density_result nddo_run_linear_scaling(const nddo_driver_molecule& mol, const nddo_data_rec* data,
                             const nddo_linear_scaling_builders& b) {
  const int N = static_cast<int>(mol.Z.size());
  require_atoms(mol);
  AtomCounts c = atom_counts(mol, data);
  const nddo_spin_counts spin = checked_spin_counts(mol, c);
  if (run_state.master) {
    std::printf("\n Nr = %d  No = %d,%d  Nf = %d\n", N, spin.Na, spin.Nb, c.no);
    std::fflush(stdout);
  }
  nddo_box_grid grid;
  // Only the master builds the grid and assigns the atoms. The others receive the counts, size
  // their arrays from them and then receive the assignment, so a differently rounded coordinate
  // cannot put an atom into different boxes on different processes. The width r is not sent, as
  // only the master's assignment uses it.
  if (run_state.master) {
    grid = nddo_box_grid_build(mol.xyz, 8.0);
    std::printf(" box: %d*%d*%d = %d, r = %6.3lf\n", grid.count[0], grid.count[1], grid.count[2],
                grid.boxes(), grid.r);
    std::fflush(stdout);
  }
  message(grid.origin, 3, MSG_DOUBLE, 0, 'b');
  message(grid.count, 3, MSG_INT, 0, 'b');
  const int A = grid.boxes();
  nddo_box_assignment boxes;
  if (run_state.master) {
    boxes = nddo_box_assign(grid, mol.xyz);
  } else {
    boxes.box_of_atom.assign(N, 0);
    boxes.atoms.assign(N, 0);
    boxes.start.assign(A + 1, 0);
  }
  message(boxes.box_of_atom.data(), N, MSG_INT, 0, 'b');
  message(boxes.atoms.data(), N, MSG_INT, 0, 'b');
  message(boxes.start.data(), A + 1, MSG_INT, 0, 'b');
  std::vector<int> box_electrons(A), box_offset(A + 1), box_count(A);
  nddo_box_sizes(box_electrons, box_offset, box_count, c.electrons, c.o_offset, boxes.box_of_atom);
  const std::vector<std::int64_t> weight(box_count.begin(), box_count.end());
  const std::vector<int> box_owner = nddo_balance_owners(weight);
  std::vector<int> atom_owner(N);
  // Each atom row goes to the owner of its box. An atom block (a, b) with b <= a is then already
  // on the process that holds the matching box row, and only the mirrored blocks may need to
  // travel.
  nddo_index_gather_int(atom_owner, box_owner, boxes.box_of_atom);
  nddo_pair_lists lists = nddo_pair_list_build(mol.xyz, kNeighbourDistance);
  // The estimate is optional in this driver: without it the lists keep every pair the distance
  // limit admits, which gives more blocks but no stop.
  if (b.pair_estimate) nddo_pair_list_prune(lists, mol.xyz, b.pair_estimate, 1e-20);
  const std::vector<std::vector<int>> box_rows = nddo_box_pair_pattern(lists, boxes, A);
  if (run_state.master) {
    std::puts("kxx:");
    std::vector<const int*> ptr(A);
    std::vector<int> cnt(A);
    for (int k = 0; k < A; ++k) {
      ptr[k] = box_rows[k].data();
      cnt[k] = static_cast<int>(box_rows[k].size());
    }
    out_print_marked_strings(ptr.data(), cnt.data(), A, A);
    std::fflush(stdout);
  }
  std::vector<std::vector<int>> atom_rows(N);
  // Only the first L[i] neighbours are taken, those up to atom i itself, because the atom matrix
  // stores one triangle. The box rows come from the full lists and hold both triangles.
  for (int i = 0; i < N; ++i) atom_rows[i].assign(lists.list(i), lists.list(i) + lists.L[i]);
  const nddo_block_pattern atom_pattern = nddo_block_pattern::from_rows(c.o_count, atom_owner, atom_rows);
  const nddo_block_pattern box_pattern = nddo_block_pattern::from_rows(box_count, box_owner, box_rows);
  // A block matrix keeps a pointer to its pattern and no copy. Both patterns must therefore stay
  // alive, and unchanged, as long as the matrices are in use; passing a temporary would leave the
  // pointer dangling.
  nddo_block_matrix atom_h(atom_pattern), box_h(box_pattern);
  require(b.h_build, "one-electron blocks of the linear-scaling NDDO driver");
  b.h_build(atom_h, -1);
  nddo_dist_block_from_atom_blocks(box_h, atom_h, boxes.atoms, boxes.start);
  return nddo_density_minimize(box_h, box_electrons, spin.Na);
}

// -------------------------------------------------------------- screened

nddo_pair_screen nddo_pair_screen_table(std::span<const double> xyz, const nddo_pair_estimate& estimate,
                                        double threshold) {
  nddo_pair_lists lists = nddo_pair_list_build(xyz, kNeighbourDistance);
  require(estimate, "pair screening estimate of the screened NDDO drivers");
  nddo_pair_list_prune(lists, xyz, estimate, threshold);
  return lists;
}

// Counts integrals per atom i so the owners can be balanced before anything is computed. part1
// mirrors the loops of nddo_fock_pair_table. For two paired atoms with one function each, before
// is 0, 1, 3, and part1 is 1 and 5: the total of 6 is the number of distinct pairs among three
// function pairs.
nddo_pair_work nddo_pair_work_estimate(std::span<const int> o_offset, std::span<const int> v_offset,
                                       const nddo_pair_screen& pairs) {
  const int N = pairs.natom(), P = run_state.nproc;
  auto n = [&](int a) { return static_cast<std::int64_t>(o_offset[a + 1] - o_offset[a]); };
  auto nv = [&](int a) { return static_cast<std::int64_t>(v_offset[a + 1] - v_offset[a]); };
  // low[k] = sum over l <= k paired with k of n(k) n(l); before[i] its sum over k < i.
  std::vector<std::int64_t> before(N + 1, 0);
  std::int64_t strict = 0; // sum over pairs d < k of n(k) n(d)
  for (int k = 0; k < N; ++k) {
    std::int64_t low = 0;
    for (int e = 0; e < pairs.L[k]; ++e) low += n(k) * n(pairs.list(k)[e]);
    before[k + 1] = before[k] + low;
    // Removing n(k)^2 takes away the pair of k with itself. This needs every atom to be present in
    // its own list.
    strict += low - n(k) * n(k);
  }
  nddo_pair_work w;
  w.part1.assign(N, 0);
  w.part2.assign(N, 0);
  for (int i = run_state.rank; i < N; i += P) {
    std::int64_t running = 0, p1 = 0, all = 0;
    for (int e = 0; e < pairs.L[i]; ++e) {
      const int j = pairs.list(i)[e];
      // running must include j before it is used, since for k = i the inner index l goes up to and
      // including j. The neighbours have to be ascending for this partial sum to match the loop in
      // the Fock build.
      running += n(j);
      p1 += n(j) * (before[i] + n(i) * running);
    }
    for (int e = 0; e < pairs.M[i]; ++e) all += n(pairs.list(i)[e]);
    w.part1[i] = n(i) * p1;
    w.part2[i] = nv(i) * all * strict;
  }
  // Each process filled only its own cyclic entries and left the rest zero, so sum and broadcast
  // give all processes the same table. Owners computed from it therefore agree without further
  // exchange.
  for (std::vector<std::int64_t>* v : {&w.part1, &w.part2}) {
    message(v->data(), N, MSG_LONG, 0, '+');
    message(v->data(), N, MSG_LONG, 0, 'b');
  }
  w.work.resize(N);
  for (int i = 0; i < N; ++i) w.work[i] = w.part1[i] + w.part2[i];
  return w;
}

// The block of atom i holds its own packed triangle plus a rectangle for every lower neighbour.
// With 4 functions on i and lower neighbours of 1 and 4 functions, that is 4 * 5 / 2 + 4 * 5 = 30.
// The last entry of loads is the sum over all processes.
nddo_pair_blocks nddo_balance_pair_blocks(const nddo_pair_screen& pairs, std::span<const int> o_offset) {
  const int N = pairs.natom(), P = run_state.nproc;
  nddo_pair_blocks r;
  r.size.assign(N, 0);
  for (int i = 0; i < N; ++i) {
    const std::int64_t ni = o_offset[i + 1] - o_offset[i];
    std::int64_t before = 0;
    for (int e = 0; e < pairs.L[i]; ++e) {
      const int j = pairs.list(i)[e];
      if (j < i) before += o_offset[j + 1] - o_offset[j];
    }
    r.size[i] = ni * (ni + 1) / 2 + ni * before;
  }
  r.owner = nddo_balance_owners(r.size);
  r.loads.assign(P + 1, 0);
  for (int i = 0; i < N; ++i)
    if (r.owner[i] >= 0) r.loads[r.owner[i]] += r.size[i];
  for (int p = 0; p < P; ++p) r.loads[P] += r.loads[p];
  return r;
}

namespace {

// Index into a packed lower triangle, the same for either argument order: (2, 1) and (1, 2) both
// give 2 * 3 / 2 + 1 = 4. The cast comes before the product so that large indices are not
// multiplied as int.
std::size_t pk(int a, int b) {
  return a >= b ? static_cast<std::size_t>(a) * (a + 1) / 2 + b : static_cast<std::size_t>(b) * (b + 1) / 2 + a;
}

// Inverse square root of a packed symmetric positive definite matrix (n x n,
// column-major out).
std::vector<double> inverse_sqrt(std::vector<double> packed, int n) {
  std::vector<double> V(static_cast<std::size_t>(n) * n), w(n), R(static_cast<std::size_t>(n) * n, 0.0);
  eig_sym(packed.data(), V.data(), w.data(), n);
  for (int k = 0; k < n; ++k) {
    if (!(w[k] > 0)) {
      std::printf("\n overlap of the NDDO functions not positive definite (eigenvalue %g)\n", w[k]);
      run_abort();
    }
    const double f = 1.0 / std::sqrt(w[k]);
    const double* v = &V[static_cast<std::size_t>(k) * n];
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r) R[r + static_cast<std::size_t>(c) * n] += f * v[r] * v[c];
  }
  return R;
}

// Off-diagonal elements are stored once but occur twice in the full product, hence the factor 2.
// For A = (1, 2, 3) and B = (1, 1, 1) in packed form the result is 1 + 2 * 2 + 3 = 8.
double packed_trace_product(std::span<const double> A, std::span<const double> B, int n) {
  double t = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) t += (i == j ? 1.0 : 2.0) * A[pk(i, j)] * B[pk(i, j)];
  return t;
}

// C = A^T B A (packed n, A n x n column-major) or A B A^T.
std::vector<double> packed_congruence(std::span<const double> B, std::span<const double> A, int n, bool transpose_first) {
  std::vector<double> T(static_cast<std::size_t>(n) * n, 0.0), C(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  // The accessor swaps the indices of A, so one pair of loops serves both products. B is
  // symmetric, so the result is too, and only its lower triangle is computed.
  auto a = [&](int r, int c) { return transpose_first ? A[r + static_cast<std::size_t>(c) * n] : A[c + static_cast<std::size_t>(r) * n]; };
  // T = B op(A): T(r, c) = sum_k B(r, k) a(k, c).
  for (int c = 0; c < n; ++c)
    for (int k = 0; k < n; ++k) {
      const double x = a(k, c);
      if (x == 0) continue;
      for (int r = 0; r < n; ++r) T[r + static_cast<std::size_t>(c) * n] += B[pk(r, k)] * x;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = 0;
      for (int k = 0; k < n; ++k) v += a(k, i) * T[k + static_cast<std::size_t>(j) * n];
      C[pk(i, j)] = v;
    }
  return C;
}

} // namespace

// Builds Coulomb and exchange matrices from the integrals each process owns. Da and Db are read on
// the master only, and J, Ka and Kb are written there only, so other processes may pass empty
// spans. In the closed case Db and Kb are not touched. Ka and Kb come out negative, ready to be
// added to a Fock matrix.
void nddo_fock_pair_table(std::span<double> J, std::span<double> Ka, std::span<double> Kb,
                          std::span<const double> Da, std::span<const double> Db,
                          std::span<const double> integrals, const nddo_pair_table_layout& lay, int closed) {
  const int N = lay.pairs.natom();
  const int n = lay.o_offset[N];
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<double> da(np), db(closed ? 0 : np), j(np, 0.0), ka(np, 0.0), kb(closed ? 0 : np, 0.0);
  if (run_state.master) {
    std::copy(Da.begin(), Da.begin() + static_cast<std::ptrdiff_t>(np), da.begin());
    if (!closed) std::copy(Db.begin(), Db.begin() + static_cast<std::ptrdiff_t>(np), db.begin());
  }
  message_long(da.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, 'b');
  if (!closed) message_long(db.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, 'b');
  // A closed shell has equal spin densities, so the alpha one stands in for beta and the Coulomb
  // lines below need no second form.
  const std::vector<double>& dbeta = closed ? da : db;
  const int* F = lay.o_offset.data();
  // Running position in the integral array. The values must be stored in exactly this loop order
  // over the owned atoms, because nothing else links a value to its indices.
  std::size_t at = 0;
  for (int i = 0; i < N; ++i) {
    if (lay.owner[i] != run_state.rank) continue;
    for (int e = 0; e < lay.pairs.L[i]; ++e) {
      const int jj = lay.pairs.list(i)[e];
      for (int k = 0; k <= i; ++k)
        for (int f = 0; f < lay.pairs.L[k]; ++f) {
          const int l = lay.pairs.list(k)[f];
          // Breaking out, and not just skipping, is right only because the lists are ascending.
          // For k = i the bound is jj, so each pair of atom pairs is visited once.
          if (l > (k < i ? k : jj)) break;
          // Each coincidence of atoms makes the function loops visit the same integral twice, and
          // a factor 0.5 offsets it. With one atom and one function all three apply, c = 1/8.
          // Closed shell with density D and integral G: j collects 2 * 2D * G/8 = DG/2, and the
          // two doublings below make it 2DG, while ka goes from -DG/2 to -DG.
          double c = 1.0;
          if (i == jj) c *= 0.5;
          if (k == l) c *= 0.5;
          if (i == k && jj == l) c *= 0.5;
          for (int p = F[i]; p < F[i + 1]; ++p)
            for (int q = F[jj]; q < F[jj + 1]; ++q)
              for (int r = F[k]; r < F[k + 1]; ++r)
                for (int s = F[l]; s < F[l + 1]; ++s) {
                  // Stops a read beyond the array. A longer array is accepted: the orthonormal
                  // driver sizes it for part1 plus part2, while this loop consumes only the part1
                  // amount, which must therefore come first.
                  if (at >= integrals.size()) {
                    std::printf("\n pair-table integrals shorter than their layout\n");
                    run_abort();
                  }
                  const double g = c * integrals[at++];
                  j[pk(p, q)] += (da[pk(r, s)] + dbeta[pk(r, s)]) * g;
                  j[pk(r, s)] += (da[pk(p, q)] + dbeta[pk(p, q)]) * g;
                  ka[pk(p, r)] -= da[pk(q, s)] * g;
                  ka[pk(p, s)] -= da[pk(q, r)] * g;
                  ka[pk(q, r)] -= da[pk(p, s)] * g;
                  ka[pk(q, s)] -= da[pk(p, r)] * g;
                  if (!closed) {
                    kb[pk(p, r)] -= db[pk(q, s)] * g;
                    kb[pk(p, s)] -= db[pk(q, r)] * g;
                    kb[pk(q, r)] -= db[pk(p, s)] * g;
                    kb[pk(q, s)] -= db[pk(p, r)] * g;
                  }
                }
        }
    }
  }
  // An off-diagonal element is reached from both index orders but shares one packed slot, whereas
  // a diagonal one is reached once, so it is doubled to match.
  for (int p = 0; p < n; ++p) {
    j[pk(p, p)] *= 2;
    ka[pk(p, p)] *= 2;
    if (!closed) kb[pk(p, p)] *= 2;
  }
  // The Coulomb sum runs over both (r, s) and (s, r), but the loops add each stored pair once;
  // this factor supplies the other half. Exchange needs no such factor.
  for (double& x : j) x *= 2;
  message_long(j.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, '+');
  message_long(ka.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, '+');
  if (!closed) message_long(kb.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    std::copy(j.begin(), j.end(), J.begin());
    std::copy(ka.begin(), ka.end(), Ka.begin());
    if (!closed) std::copy(kb.begin(), kb.end(), Kb.begin());
  }
}

// Fills T, column-major of order n_o + n_v, so that T^T S T is the unit matrix. The o functions
// are orthonormalised among themselves, and the v functions are first cleared of their o part. For
// one function each with overlap 0.6: P = 1 - 0.36 = 0.64, Z = 1.25, and the element above it is
// -0.75.
void nddo_orthonormalize_full(std::span<double> T, std::span<const double> S, int n_o, int n_v) {
  if (!run_state.master) return;
  const int m = n_o + n_v;
  std::vector<double> Soo(static_cast<std::size_t>(n_o) * (n_o + 1) / 2);
  // The o functions come first in S, so their packed triangle has the same indices in the larger
  // matrix and can be copied directly.
  for (int i = 0; i < n_o; ++i)
    for (int j = 0; j <= i; ++j) Soo[pk(i, j)] = S[pk(i, j)];
  const std::vector<double> X = inverse_sqrt(Soo, n_o);
  std::fill(T.begin(), T.end(), 0.0);
  for (int c = 0; c < n_o; ++c)
    for (int r = 0; r < n_o; ++r) T[r + static_cast<std::size_t>(c) * m] = X[r + static_cast<std::size_t>(c) * n_o];
  if (n_v == 0) return;
  // A = X S_ov, Y' = X A, P = S_vv - A^T A.
  std::vector<double> A(static_cast<std::size_t>(n_o) * n_v, 0.0), Yp(A.size(), 0.0);
  for (int v = 0; v < n_v; ++v)
    for (int k = 0; k < n_o; ++k) {
      const double sov = S[pk(n_o + v, k)];
      for (int r = 0; r < n_o; ++r) A[r + static_cast<std::size_t>(v) * n_o] += X[r + static_cast<std::size_t>(k) * n_o] * sov;
    }
  for (int v = 0; v < n_v; ++v)
    for (int k = 0; k < n_o; ++k)
      for (int r = 0; r < n_o; ++r)
        Yp[r + static_cast<std::size_t>(v) * n_o] += X[r + static_cast<std::size_t>(k) * n_o] * A[k + static_cast<std::size_t>(v) * n_o];
  std::vector<double> P(static_cast<std::size_t>(n_v) * (n_v + 1) / 2), d(n_v);
  for (int a = 0; a < n_v; ++a)
    for (int b = 0; b <= a; ++b) {
      double x = S[pk(n_o + a, n_o + b)];
      for (int k = 0; k < n_o; ++k) x -= A[k + static_cast<std::size_t>(a) * n_o] * A[k + static_cast<std::size_t>(b) * n_o];
      P[pk(a, b)] = x;
    }
  for (int a = 0; a < n_v; ++a) {
    // The diagonal of P is the squared length of a v function after its o part is removed. Zero or
    // less means nothing independent is left, and the reciprocal root below would not exist.
    if (!(P[pk(a, a)] > 0)) {
      std::printf("\n v function %d lies in the span of the o functions\n", a + 1);
      run_abort();
    }
    d[a] = 1.0 / std::sqrt(P[pk(a, a)]);
  }
  // Scaling gives P a unit diagonal before it is diagonalised. The same factors d must be put back
  // in Z below, or the columns would not be normalised.
  for (int a = 0; a < n_v; ++a)
    for (int b = 0; b <= a; ++b) P[pk(a, b)] *= d[a] * d[b];
  const std::vector<double> M = inverse_sqrt(P, n_v);
  // Z = D M at (n_o, n_o); Y = -Y' Z above it.
  for (int c = 0; c < n_v; ++c)
    for (int a = 0; a < n_v; ++a) {
      const double z = d[a] * M[a + static_cast<std::size_t>(c) * n_v];
      T[(n_o + a) + static_cast<std::size_t>(n_o + c) * m] = z;
      for (int r = 0; r < n_o; ++r) T[r + static_cast<std::size_t>(n_o + c) * m] -= Yp[r + static_cast<std::size_t>(a) * n_o] * z;
    }
}

double nddo_scf_orthonormal(const nddo_orthonormal_scf_args& a, const nddo_pair_table_layout& lay) {
  const int n = a.n_o;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  const bool closed = a.Na == a.Nb;
  const bool master = run_state.master;
  double E = 0;
  // The master's energy enters with the core part already in it, and the electronic part is added
  // on top. The value behind the pointer is neither read nor written on the other processes.
  if (master) E = *a.energy;
  // Every process takes part in the orthonormalisation with a buffer of
  // the full size; the master's copy counts.
  std::vector<double> V(static_cast<std::size_t>(n) * n, 0.0);
  if (master) std::copy(a.U.begin(), a.U.begin() + static_cast<std::ptrdiff_t>(V.size()), V.begin());
  // A separate copy serves as the input, so the orthonormalisation does not read from the array it
  // writes.
  const std::vector<double> W = V;
  orth_gram_schmidt_mpi(V.data(), W.data(), n, n);
  if (master) std::copy(V.begin(), V.end(), a.U.begin());
  // Densities of the lowest orbitals, back in the atomic functions.
  auto density = [&](int occ) {
    std::vector<double> D(np, 0.0);
    if (!master) return D;
    for (int k = 0; k < occ; ++k) {
      const double* u = &a.U[static_cast<std::size_t>(k) * n];
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) D[pk(i, j)] += u[i] * u[j];
    }
    return packed_congruence(D, a.X, n, false);
  };
  const std::vector<double> Da = density(a.Na), Db = closed ? std::vector<double>{} : density(a.Nb);
  std::vector<double> J(master ? np : 0), Ka(master ? np : 0), Kb(master && !closed ? np : 0);
  nddo_fock_pair_table(J, Ka, Kb, Da, Db, a.integrals, lay, closed ? 1 : 0);
  if (master) {
    // H may cover o and v functions together. Its first np packed elements are exactly the o
    // block, since the o rows come first.
    const std::span<const double> Hoo = a.H.first(np);
    std::vector<double> Fa(np), Fb;
    for (std::size_t k = 0; k < np; ++k) Fa[k] = Hoo[k] + J[k] + Ka[k];
    if (closed) {
      // With equal spins the energy is tr D(F + H), where D is the density of one spin. The half
      // in the open-shell form is absent because both spins contribute the same amount.
      E += packed_trace_product(Da, Fa, n) + packed_trace_product(Da, Hoo, n);
    } else {
      Fb.resize(np);
      for (std::size_t k = 0; k < np; ++k) Fb[k] = Hoo[k] + J[k] + Kb[k];
      E += 0.5 * (packed_trace_product(Da, Fa, n) + packed_trace_product(Db, Fb, n) +
                  packed_trace_product(Da, Hoo, n) + packed_trace_product(Db, Hoo, n));
    }
    *a.energy = E;
    std::printf(" It=%3d: E=%18.12lf g=%12.10lf\n", 0, E, 0.0);
    std::fflush(stdout);
  }
  message(&E, 1, MSG_DOUBLE, 0, 'b');
  return E;
}

void nddo_run_orthonormal(double* energy, const nddo_driver_molecule& mol, const nddo_data_rec* data,
                          double threshold, const nddo_screened_builders& b) {
  require_atoms(mol);
  const AtomCounts c = atom_counts(mol, data);
  const nddo_spin_counts spin = checked_spin_counts(mol, c);
  const int n_o = c.no, n_v = c.nv, m = n_o + n_v;
  double E = 0;
  if (run_state.master) E = nddo_driver_core_energy(mol.xyz, c.elements);
  const nddo_pair_screen pairs = nddo_pair_screen_table(mol.xyz, b.pair_estimate, threshold);
  const nddo_pair_work work = nddo_pair_work_estimate(c.o_offset, c.v_offset, pairs);
  const std::vector<int> owner = nddo_balance_owners(work.work);
  // The length of this process's integral array: the work of its own atoms, part1 and part2
  // together.
  std::int64_t local = 0;
  for (int i = 0; i < pairs.natom(); ++i)
    if (owner[i] == run_state.rank) local += work.work[i];
  const bool master = run_state.master;
  const std::size_t pm = static_cast<std::size_t>(m) * (m + 1) / 2;
  std::vector<double> U(master ? static_cast<std::size_t>(n_o) * n_o : 0), e(master ? n_o : 0),
      S(master ? pm : 0), H(master ? pm : 0), T(master ? static_cast<std::size_t>(m) * m : 0),
      X(master ? static_cast<std::size_t>(n_o) * n_o : 0);
  timed("C", [&] {
    // Checked on all processes although the master alone calls the builder, so a missing one stops
    // everybody. The H step below relies on this check and does not repeat it.
    require(b.orbital_build, "start Hamiltonian of the orthonormal-basis NDDO driver");
    // The front of H serves as scratch space for the start matrix of the o functions. The H step
    // passes the whole array to the builder again, so it must stay after this one.
    if (master) b.orbital_build(std::span<double>(H).first(static_cast<std::size_t>(n_o) * (n_o + 1) / 2), 0, -1);
    eig_sym_mpi(H.data(), U.data(), e.data(), n_o);
  });
  timed("H", [&] {
    if (master) {
      b.orbital_build(S, 1, 0);
      b.orbital_build(H, 1, 1);
    }
  });
  std::vector<double> integrals(static_cast<std::size_t>(local));
  const nddo_pair_table_layout lay{c.o_offset, pairs, owner};
  timed("V", [&] {
    require(b.two_electron_build, "screened two-electron integrals of the orthonormal-basis NDDO driver");
    b.two_electron_build(integrals, lay);
  });
  timed("B", [&] { nddo_orthonormalize_full(T, S, n_o, n_v); });
  // Takes the o block out of T. A plain copy would not do, because the columns of T are m apart
  // and those of X only n_o.
  if (master)
    for (int col = 0; col < n_o; ++col)
      for (int r = 0; r < n_o; ++r) X[r + static_cast<std::size_t>(col) * n_o] = T[r + static_cast<std::size_t>(col) * m];
  nddo_orthonormal_scf_args a;
  a.H = H;
  a.integrals = integrals;
  a.X = X;
  a.U = U;
  a.energy = &E;
  a.Na = spin.Na;
  a.Nb = spin.Nb;
  a.n_o = n_o;
  nddo_scf_orthonormal(a, lay);
  if (master && energy) *energy = E;
}

void nddo_run_unrestricted(double* energy, std::span<double> gradient, std::span<double> dipole,
                           const nddo_driver_molecule& mol, const nddo_data_rec* data, double threshold,
                           const nddo_screened_builders& b) {
  const int N = static_cast<int>(mol.Z.size());
  require_atoms(mol);
  const AtomCounts c = atom_counts(mol, data);
  const nddo_spin_counts spin = checked_spin_counts(mol, c);
  if (run_state.master) {
    std::printf("\n Nr=%d Na=%d Nb=%d Nf=%d Nff=%lld\n", N, spin.Na, spin.Nb, c.no, c.nff);
    std::fflush(stdout);
  }
  const nddo_pair_screen pairs = nddo_pair_screen_table(mol.xyz, b.pair_estimate, threshold);
  const nddo_pair_blocks blocks = nddo_balance_pair_blocks(pairs, c.o_offset);
  if (run_state.master) {
    std::printf(" NV=%lld\n", static_cast<long long>(c.nff * blocks.loads[run_state.nproc]));
    if (energy) *energy = nddo_driver_core_energy(mol.xyz, c.elements);
    std::fill(gradient.begin(), gradient.end(), 0.0);
    std::fill(dipole.begin(), dipole.end(), 0.0);
    std::fflush(stdout);
  }
  const bool master = run_state.master;
  const int n = c.no;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<double> U(master ? static_cast<std::size_t>(n) * n : 0), e(master ? n : 0), H(master ? np : 0),
      S(master ? np : 0), W1(master ? np : 0), W2(master ? np : 0);
  timed("C", [&] {
    require(b.orbital_build, "start Hamiltonian of the rotation-SCF NDDO driver");
    // S temporarily holds the start matrix here and goes to the eigensolver through a writable
    // pointer. The H step calls the builder for it again with mode 0, so the two steps cannot
    // change places.
    if (master) b.orbital_build(S, 0, -1);
    eig_sym_mpi(S.data(), U.data(), e.data(), n);
  });
  const nddo_pair_block_layout lay{c.o_offset, pairs, blocks.owner, c.nff};
  std::vector<double> integrals(static_cast<std::size_t>(nddo_pair_block_count(lay, run_state.rank)));
  timed("H", [&] {
    if (master) {
      b.orbital_build(H, 0, 1);
      b.orbital_build(S, 0, 0);
    }
  });
  timed("V", [&] {
    require(b.pair_block_build, "pair-block two-electron integrals of the rotation-SCF NDDO driver");
    b.pair_block_build(integrals, lay);
  });
  double E = master ? nddo_driver_core_energy(mol.xyz, c.elements) : 0.0;
  // Has the length of the integral array because it shares its layout: the gradient builder
  // receives gamma together with the same lay.
  std::vector<double> gamma(integrals.size());
  nddo_unrestricted_scf_args a;
  a.H = H;
  a.S = S;
  a.integrals = integrals;
  a.U = U;
  a.e = e;
  a.W1 = W1;
  a.W2 = W2;
  a.gamma = gamma;
  a.energy = &E;
  a.tolerance = 1e-8;
  a.Na = spin.Na;
  a.Nb = spin.Nb;
  a.limit = 64;
  nddo_scf_unrestricted(a, lay);
  if (master && energy) *energy = E;
  std::vector<double> g(3 * static_cast<std::size_t>(N), 0.0);
  if (master) nddo_driver_core_gradient(g, mol.xyz, c.elements);
  timed("Hx", [&] {
    require(b.gradient_build, "one-electron derivative terms of the rotation-SCF NDDO driver");
    if (master) {
      b.gradient_build(W1, g, 0);
      b.gradient_build(W2, g, 1);
    }
  });
  timed("Vx", [&] {
    require(b.pair_block_gradient, "two-electron derivative terms of the rotation-SCF NDDO driver");
    // A separate zeroed array keeps the reduction to the two-electron terms alone. The master's g
    // already holds the core and one-electron parts, which must be added once and not pass through
    // the sum.
    std::vector<double> local(g.size(), 0.0);
    b.pair_block_gradient(gamma, local, lay);
    message(local.data(), static_cast<int>(local.size()), MSG_DOUBLE, 0, '+');
    if (master)
      for (std::size_t k = 0; k < g.size(); ++k) g[k] += local[k];
  });
  if (master) {
    if (!gradient.empty()) std::copy(g.begin(), g.end(), gradient.begin());
    std::fill(dipole.begin(), dipole.end(), 0.0);
  }
}

} // namespace talvero

// Evaluation of one reference molecule: the residual layout, the dispatch
// on the model code and the adapters that map the layout's blocks onto each
// model hook's own outputs; the QM model's hook by central differences.
#include "models/model_fit/fit_evaluate.hpp"

#include "models/bond_model/bm_fit.hpp"
#include "models/im_model/im_model.hpp"
#include "models/dm/dm_fit.hpp"
#include "models/mm/mm_fit.hpp"
#include "models/mm0/mm0_writers.hpp"
#include "models/model_fit/fit_helpers.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <deque>
#include <vector>

namespace talvero {

namespace fit_evaluate_impl {

using i64 = std::int64_t;

// Start of a value block (null when absent) and of its derivative rows.
inline double* value_at(double* values, int offset) { return values && offset >= 0 ? values + offset : nullptr; }
// Each layout value owns m consecutive doubles, one per parameter group, so a block at offset 4
// with m = 3 has its rows from derivs + 12. The product is formed in 64 bits because values times
// groups can pass the range of int.
inline double* rows_at(double* derivs, int offset, int m) {
  return derivs && offset >= 0 ? derivs + static_cast<i64>(offset) * m : nullptr;
}

// Dense rows of one value per group (group g at g * len + c) into the
// layout's rows of m doubles (value c at c * m + g).
void rows_from_groups(double* rows, const std::vector<double>& groups, int len, int m) {
  // An absent block has null rows and is skipped before either array is touched.
  if (rows == nullptr) return;
  // This is a transposition: with len = 3 and m = 2, value 0 of group 1 is read from groups[3] and
  // stored in rows[1], next to value 0 of group 0.
  for (int g = 0; g < m; ++g)
    for (int c = 0; c < len; ++c) rows[static_cast<i64>(c) * m + g] = groups[static_cast<i64>(g) * len + c];
}

// The derivative rows of hooks that write one dense row per parameter
// group: a zeroed buffer per present block, moved into the layout's rows of
// m doubles once the hook has run. Nothing when no derivatives are wanted.
class group_rows {
 public:
  group_rows(double* derivs, int m) : derivs_(derivs), m_(m) {}
  // When this is false, add() stores no blocks, so to_layout() has nothing to copy and never forms
  // an address from a null derivs_.
  bool wanted() const { return derivs_ != nullptr && m_ > 0; }
  // The buffer of the block at offset with len values; null when the block
  // is absent, empty or no derivatives are wanted.
  double* add(bool present, int offset, int len) {
    // The caller passes the null on to the hook in place of a derivative buffer.
    if (!wanted() || !present) return nullptr;
    // The buffer holds m_ rows of len values. It starts at zero, so whatever the hook leaves
    // untouched reaches the layout as a zero derivative.
    blocks_.push_back({offset, len, std::vector<double>(static_cast<std::size_t>(m_) * len, 0.0)});
    // A block with len 0 is still recorded but yields null, and its later copy loops over no
    // values.
    return blocks_.back().rows.empty() ? nullptr : blocks_.back().rows.data();
  }
  // Call this only after the hook has returned: earlier it would copy the zeros the buffers start
  // with. The rows in the layout are overwritten, not added to.
  void to_layout() const {
    for (const block& b : blocks_) rows_from_groups(rows_at(derivs_, b.offset, m_), b.rows, b.len, m_);
  }

 private:
  // Group g's values start at g * len in rows; offset counts values in the layout, not doubles in
  // the derivative array.
  struct block {
    int offset, len;
    std::vector<double> rows;
  };
  double* derivs_;
  int m_;
  std::deque<block> blocks_;  // stable buffers while blocks are added
};

// The hook writes straight into the layout, as its rows already have m doubles per value. Only
// energy, dipole and potential blocks are connected; any other block in the layout keeps the zeros
// set by qm_fit_eval_molecule, and gaps_of has to list the matching categories.
void eval_im(const fit_eval_args& a, const fit_layout& L) {
  const fit_ref_rec& ref = *a.ref;
  im_fit_eval_args h;
  h.energy = value_at(a.values, L.energy);
  h.dipole = value_at(a.values, L.dipole);
  // Without reference points the block is withheld, whatever offset the layout gives it; the
  // derivative rows below follow the same test so that both are present or both absent.
  h.esp = ref.M > 0 ? value_at(a.values, L.esp) : nullptr;
  h.d_energy = rows_at(a.derivs, L.energy, a.m);
  h.d_dipole = rows_at(a.derivs, L.dipole, a.m);
  h.d_esp = ref.M > 0 ? rows_at(a.derivs, L.esp, a.m) : nullptr;
  h.molecule = a.molecule;
  h.record = static_cast<imdata_rec*>(a.model);
  h.params = a.params;
  h.index = a.index;
  h.names = a.names;
  h.relevant = a.relevant;
  h.m = a.m;
  h.d1 = a.d1;
  h.points = ref.points.empty() ? nullptr : ref.points.data();
  h.M = ref.M;
  h.esp_mode = ref.esp_mode;
  h.print = a.print;
  qm_im_fit_evaluate(h);
}

void eval_mm0(const fit_eval_args& a, const fit_layout& L) {
  // The parameter array is handed over through a reinterpret_cast below, so both records need the
  // same stride. This catches a change in size only; a change to the order or type of fields in
  // one record must be made in the other too.
  static_assert(sizeof(mm0_param_desc) == sizeof(fit_param_rec));
  const fit_ref_rec& ref = *a.ref;
  const molecule_rec* mol = a.molecule;
  const int m = a.m;
  // Name ranges [range[2p], range[2p+1]) of the independent parameters
  // up to the largest relevant one.
  int top = 0;
  // With no relevant parameters top stays 0 and the range table is empty.
  for (int j = 0; j < m; ++j) top = std::max(top, a.relevant[j] + 1);
  std::vector<int> range(2 * static_cast<std::size_t>(top));
  // The shared end points of a.names are written out as pairs: names {0, 2, 5} with top = 2
  // becomes {0, 2, 2, 5}. a.names must therefore hold at least top + 1 entries.
  for (int p = 0; p < top; ++p) {
    range[2 * p] = a.names[p];
    range[2 * p + 1] = a.names[p + 1];
  }
  mm0_param_derivative_args h;
  h.energy = value_at(a.values, L.energy);
  h.gradient = value_at(a.values, L.gradient);
  h.dipole_derivs = value_at(a.values, L.dipole_derivs);
  h.hessian = value_at(a.values, L.hessian);
  h.block = value_at(a.values, L.dipole);
  h.potentials = ref.M > 0 ? value_at(a.values, L.esp) : nullptr;
  h.bond_orders = value_at(a.values, L.bonds);
  h.step = a.d1;
  // The adapters can test this pair directly, because qm_fit_eval_molecule clears derivs when
  // there are no groups and m when there are no derivatives.
  if (a.derivs != nullptr && m > 0) {
    h.dE = rows_at(a.derivs, L.energy, m);
    h.dG = rows_at(a.derivs, L.gradient, m);
    h.dX = rows_at(a.derivs, L.dipole_derivs, m);
    h.dH = rows_at(a.derivs, L.hessian, m);
    h.dF = rows_at(a.derivs, L.dipole, m);
    h.dP = ref.M > 0 ? rows_at(a.derivs, L.esp, m) : nullptr;
    h.dB = rows_at(a.derivs, L.bonds, m);
  }
  h.coords = mol->coords;
  h.z = mol->z;
  h.type_names = mol->type_name;
  h.klist = mol->bond_list;
  h.kmult = mol->bond_mult;
  // The charge is the first fragment entry, or 0 for a molecule without a fragment array.
  h.charge = mol->frag_charge ? mol->frag_charge[0] : 0;
  h.K = mol->list_width;
  h.natoms = mol->natom;
  h.record = static_cast<mm0data_rec*>(a.model);
  h.descriptors = reinterpret_cast<mm0_param_desc*>(a.params);
  h.signed_number = a.index;
  // The hook reads this local table through a raw pointer, so the vector has to stay alive until
  // the call below returns.
  h.range = range.data();
  h.listed = a.relevant;
  h.n = m;
  h.points = ref.points.empty() ? nullptr : ref.points.data();
  h.B = ref.M;
  h.level = ref.esp_mode == 2 ? 2 : 1;
  h.print = a.print;
  mm0_param_derivatives(h);
}

void eval_bm(const fit_eval_args& a, const fit_layout& L) {
  // Same stride condition as for the MM0 records: a.params is reinterpreted as an array of the
  // hook's own entry type.
  static_assert(sizeof(bm_param_entry) == sizeof(fit_param_rec));
  const int m = a.m;
  bm_param_results out;
  out.energy = value_at(a.values, L.energy);
  out.gradient = value_at(a.values, L.gradient);
  out.dipole_x = value_at(a.values, L.dipole_derivs);
  out.hessian = value_at(a.values, L.hessian);
  out.block10 = value_at(a.values, L.dipole);
  out.nblock = value_at(a.values, L.charges);
  out.pair = value_at(a.values, L.bonds);
  // An identity list: the names in a.params already lie in group order, so a.names can bound
  // positions in members directly. With names {0, 2, 5}, group 1 covers members 2 to 4, which are
  // parameters 2 to 4. A negative name count gives an empty list.
  std::vector<int> members(std::max(a.nnames, 0));
  for (int i = 0; i < a.nnames; ++i) members[i] = i;
  bm_param_groups groups;
  groups.entries = reinterpret_cast<bm_param_entry*>(a.params);
  groups.members = members.data();
  groups.signs = a.index;
  groups.bounds = a.names;
  groups.wanted = a.relevant;
  groups.count = m;
  // The hook's derivatives come as one dense row per group.
  group_rows R(a.derivs, m);
  // The lengths given here must equal what the hook writes per group, since each buffer has
  // exactly m times that many doubles.
  bm_param_derivatives d;
  d.energy = R.add(L.energy >= 0, L.energy, 1);
  d.gradient = R.add(L.gradient >= 0, L.gradient, L.n_gradient);
  d.dipole_x = R.add(L.dipole_derivs >= 0, L.dipole_derivs, L.n_dipole_derivs);
  d.hessian = R.add(L.hessian >= 0, L.hessian, L.n_hessian);
  d.block10 = R.add(L.dipole >= 0, L.dipole, 10);
  d.nblock = R.add(L.charges >= 0, L.charges, L.n_charges);
  d.pair = R.add(L.bonds >= 0, L.bonds, L.n_bonds);
  bm_param_eval(out, d, a.d1, a.molecule, static_cast<bmdata_rec*>(a.model), groups, a.print);
  // Until this runs the derivatives exist only in the buffers of R, and leaving it out would
  // return the zero rows set by the caller.
  R.to_layout();
}

// Unlike the BM and DM adapters this one needs no intermediate buffers, because the hook is given
// the layout's rows themselves.
void eval_mm(const fit_eval_args& a, const fit_layout& L) {
  const fit_ref_rec& ref = *a.ref;
  const int m = a.m;
  mm_fit_outputs out;
  out.energy = value_at(a.values, L.energy);
  out.gradient = value_at(a.values, L.gradient);
  out.dipole_x = value_at(a.values, L.dipole_derivs);
  out.hessian = value_at(a.values, L.hessian);
  out.block10 = value_at(a.values, L.dipole);
  out.potentials = ref.M > 0 ? value_at(a.values, L.esp) : nullptr;
  out.potential_pairs = value_at(a.values, L.esp_pairs);
  out.charges = value_at(a.values, L.charges);
  out.pairs = value_at(a.values, L.bonds);
  mm_fit_derivatives d;
  if (a.derivs != nullptr && m > 0) {
    d.energy = rows_at(a.derivs, L.energy, m);
    d.gradient = rows_at(a.derivs, L.gradient, m);
    d.dipole_x = rows_at(a.derivs, L.dipole_derivs, m);
    d.hessian = rows_at(a.derivs, L.hessian, m);
    d.block10 = rows_at(a.derivs, L.dipole, m);
    d.potentials = ref.M > 0 ? rows_at(a.derivs, L.esp, m) : nullptr;
    d.potential_pairs = rows_at(a.derivs, L.esp_pairs, m);
    d.charges = rows_at(a.derivs, L.charges, m);
    d.pairs = rows_at(a.derivs, L.bonds, m);
  }
  std::vector<int> members(std::max(a.nnames, 0));
  for (int i = 0; i < a.nnames; ++i) members[i] = i;
  mm_fit_groups groups;
  groups.designators = a.params;
  groups.members = members.data();
  groups.signs = a.index;
  groups.bounds = a.names;
  groups.wanted = a.relevant;
  groups.count = m;
  mm_fit_inputs in;
  in.points = ref.points.empty() ? nullptr : ref.points.data();
  in.g = ref.M;
  // Any positive print level is reduced to 1 for this hook.
  in.report = a.print > 0 ? 1 : 0;
  mm_param_derivatives(a.d1, out, d, a.molecule, static_cast<mmdata_rec*>(a.model), groups, in);
}

void eval_dm(const fit_eval_args& a, const fit_layout& L) {
  const fit_ref_rec& ref = *a.ref;
  const int m = a.m;
  // Multipoles and their response are asked for only when the layout has the block, the reference
  // has G > 0 and the orders are present. The same flag governs the values, the ranks passed in
  // and, through the null outputs, the derivatives.
  const bool exports = L.mdf >= 0 && ref.G > 0 && !ref.mdf_orders.empty();
  dm_fit_outputs out;
  out.energy = value_at(a.values, L.energy);
  out.gradient = value_at(a.values, L.gradient);
  out.hessian = value_at(a.values, L.hessian);
  out.dipole_x = value_at(a.values, L.dipole_derivs);
  out.block10 = value_at(a.values, L.dipole);
  out.potentials = ref.M > 0 ? value_at(a.values, L.esp) : nullptr;
  out.populations = value_at(a.values, L.charges);
  out.multipoles = exports ? value_at(a.values, L.mdf) : nullptr;
  out.response = exports ? value_at(a.values, L.mdf_pairs) : nullptr;
  out.pair_values = value_at(a.values, L.bonds);
  // The hook's derivatives come as one dense row per designator.
  group_rows R(a.derivs, m);
  dm_fit_derivatives d;
  // Presence is taken from the value pointers and not from the offsets, so a block withheld above,
  // such as the potentials when M is 0, gets no derivative buffer either.
  d.energy = R.add(out.energy != nullptr, L.energy, 1);
  d.gradient = R.add(out.gradient != nullptr, L.gradient, L.n_gradient);
  d.hessian = R.add(out.hessian != nullptr, L.hessian, L.n_hessian);
  d.dipole_x = R.add(out.dipole_x != nullptr, L.dipole_derivs, L.n_dipole_derivs);
  d.block10 = R.add(out.block10 != nullptr, L.dipole, 10);
  d.potentials = R.add(out.potentials != nullptr, L.esp, L.n_esp);
  d.populations = R.add(out.populations != nullptr, L.charges, L.n_charges);
  d.multipoles = R.add(out.multipoles != nullptr, L.mdf, L.n_mdf);
  d.response = R.add(out.response != nullptr, L.mdf_pairs, L.n_mdf_pairs);
  d.pair_values = R.add(out.pair_values != nullptr, L.bonds, L.n_bonds);
  std::vector<int> members(std::max(a.nnames, 0));
  for (int i = 0; i < a.nnames; ++i) members[i] = i;
  dm_fit_groups groups;
  groups.entries = a.params;
  groups.members = members.data();
  groups.signs = a.index;
  groups.bounds = a.names;
  groups.wanted = a.relevant;
  groups.count = m;
  dm_fit_inputs in;
  in.export_ranks = exports ? ref.mdf_orders.data() : nullptr;
  in.status = a.status;
  in.points = ref.points.empty() ? nullptr : ref.points.data();
  in.n_points = ref.M;
  in.print = a.print > 0 ? 1 : 0;
  dm_param_eval(out, d, a.molecule, static_cast<dmdata_rec*>(a.model), groups, a.d1, in);
  R.to_layout();
}

// The adapter only translates pointers and settings; the differencing is done in qm_fit_eval_qm,
// which takes rows of m doubles per value as in the layout.
void eval_qm(const fit_eval_args& a, const fit_layout& L) {
  const fit_ref_rec& ref = *a.ref;
  const int m = a.m;
  qm_fit_qm_args h;
  h.energy = value_at(a.values, L.energy);
  h.gradient = value_at(a.values, L.gradient);
  h.dipole_derivs = value_at(a.values, L.dipole_derivs);
  h.hessian = value_at(a.values, L.hessian);
  h.dipole = value_at(a.values, L.dipole);
  h.charges = value_at(a.values, L.charges);
  h.bonds = value_at(a.values, L.bonds);
  h.mbf2 = value_at(a.values, L.mbf2);
  h.esp = ref.M > 0 ? value_at(a.values, L.esp) : nullptr;
  if (a.derivs != nullptr && m > 0) {
    h.d_energy = rows_at(a.derivs, L.energy, m);
    h.d_gradient = rows_at(a.derivs, L.gradient, m);
    h.d_dipole_derivs = rows_at(a.derivs, L.dipole_derivs, m);
    h.d_hessian = rows_at(a.derivs, L.hessian, m);
    h.d_dipole = rows_at(a.derivs, L.dipole, m);
    h.d_charges = rows_at(a.derivs, L.charges, m);
    h.d_bonds = rows_at(a.derivs, L.bonds, m);
    h.d_mbf2 = rows_at(a.derivs, L.mbf2, m);
    h.d_esp = ref.M > 0 ? rows_at(a.derivs, L.esp, m) : nullptr;
  }
  h.status = a.status;
  h.molecule = a.molecule;
  h.record = static_cast<qmdata_rec*>(a.model);
  h.control = static_cast<const qmctrl_rec*>(a.model_control);
  h.params = a.params;
  h.index = a.index;
  h.names = a.names;
  h.relevant = a.relevant;
  h.m = m;
  h.d1 = a.d1;
  h.points = ref.points.empty() ? nullptr : ref.points.data();
  h.M = ref.M;
  h.ew = ref.ew;
  h.q = ref.q;
  h.o_values = ref.o_values.empty() ? nullptr : ref.o_values.data();
  h.basis_offsets = ref.basis_offsets.empty() ? nullptr : ref.basis_offsets.data();
  // The weights are optional; without them the two SCF settings keep the defaults of
  // qm_fit_qm_args.
  if (a.weights) {
    h.scf_value = a.weights->scf_value;
    h.scf_mode = a.weights->scf_mode;
  }
  h.deriv = ref.deriv_level;
  h.n = ref.n;
  h.n_x = ref.n_x;
  h.single = ref.single;
  h.kw = ref.kw;
  h.d_order = ref.d_order;
  // A count of 0 switches off the Fock and density work in the hook together with its check of the
  // basis size, so it must be 0 whenever the layout has no such block.
  h.mbf2_blocks = L.mbf2 >= 0 && ref.n > 0 ? L.mbf2_blocks : 0;
  h.print = a.print;
  qm_fit_eval_qm(h);
}

} // namespace fit_evaluate_impl

// A call with null values only returns the layout's length, for sizing the arrays; a later call
// with the same reference, flag_c and level fills them. Values need that many doubles and derivs
// that many times m. The evaluation clears both, then one adapter writes its blocks.
int qm_fit_eval_molecule(const fit_eval_args& a) {
  using namespace fit_evaluate_impl;
  const fit_ref_rec& ref = *a.ref;
  if (ref.esp_mode < 0) {
    // Counting reaches every process at once: the master alone says why,
    // and they all stop together; an evaluation is the owner's alone.
    if (run_state.master || a.values != nullptr)
      std::printf("\n steric reference data cannot be fitted (%d points)\n", ref.M);
    if (a.values == nullptr) run_stop_all();
    run_abort();
  }
  const fit_layout L = qm_fit_layout(ref, a.flag_c, a.level);
  if (a.values == nullptr) return L.count;
  // Adapters fill only the blocks their model can give, so the rest must read as zero and not as
  // leftovers from an earlier molecule.
  std::fill(a.values, a.values + L.count, 0.0);
  const int m = a.derivs != nullptr ? a.m : 0;
  if (a.derivs != nullptr) std::fill(a.derivs, a.derivs + static_cast<i64>(L.count) * m, 0.0);
  // The adapters get a copy in which derivs and m agree: either both ask for derivatives or
  // neither does.
  fit_eval_args b = a;
  b.m = m;
  if (m == 0) b.derivs = nullptr;
  switch (a.model_code) {
  case fit_model_mm0: eval_mm0(b, L); break;
  case fit_model_mm: eval_mm(b, L); break;
  case fit_model_im: eval_im(b, L); break;
  case fit_model_bm: eval_bm(b, L); break;
  case fit_model_dm:
    // Only an evaluation gets here; a counting call at level 1 has already returned its length.
    if (a.level == 1) {
      std::printf("\n the DM model fits minimal-basis levels 0 and 2 only, not level 1\n");
      run_abort();
    }
    eval_dm(b, L);
    break;
  case fit_model_qm: eval_qm(b, L); break;
  default:
    std::printf("\n no parametrisation for model code %d\n", a.model_code);
    run_abort();
  }
  return L.count;
}

namespace fit_evaluate_qm_impl {

using i64 = std::int64_t;

// The blocks the QM hook fills, one after another in a flat buffer.
struct qm_flat {
  // The pointer out does double duty as the destination of the block and as the key by which at()
  // finds its place in the flat buffer.
  struct part {
    double* out;
    double* rows;
    i64 len;
    i64 at;
  };
  std::vector<part> parts;
  i64 size = 0;
  void add(double* out, double* rows, i64 len) {
    // Absent and empty blocks take no space, so later code can run over parts without testing for
    // them.
    if (out == nullptr || len <= 0) return;
    // Blocks are packed without gaps: for two atoms with energy and gradient present, the energy
    // sits at 0, the gradient at 1 to 6, and the next block starts at 7.
    parts.push_back({out, rows, len, size});
    size += len;
  }
  i64 at(const double* out) const {
    for (const part& p : parts)
      if (p.out == out) return p.at;
    // A block that was never added is reported as -1, which ptr in qm_hook_evaluate turns into a
    // null output.
    return -1;
  }
};

// One evaluation of the QM model into the flat buffer.
void qm_hook_evaluate(double* flat, const qm_flat& F, const qm_fit_qm_args& a, int* status, int print) {
  const molecule_rec* mol = a.molecule;
  const int N = mol->natom;
  // Blocks that the chosen model leaves unwritten are then zero in both displaced runs as well,
  // and their differences come out as 0.
  std::fill(flat, flat + F.size, 0.0);
  // Translates an output address of the caller into the matching place in flat. The same arguments
  // can thus serve the central and the displaced runs without the latter overwriting the caller's
  // values.
  auto ptr = [&](const double* block) -> double* {
    const i64 at = block ? F.at(block) : -1;
    return at >= 0 ? flat + at : nullptr;
  };
  // Length of one packed triangle, 10 for n = 4.
  const i64 t = static_cast<i64>(a.n) * (a.n + 1) / 2;
  const int spins = a.single ? 1 : 2;
  std::vector<double> fock, density;
  const int fock_blocks = a.mbf2_blocks > 0 ? spins : 0;
  if (fock_blocks > 0) fock.assign(2 * t, 0.0);
  // Blocks beyond the Fock ones are densities: with single set, a count of 1 means Fock only and 2
  // means Fock and density; otherwise the counts are 2 and 4. The copy at the end writes twice
  // spins triangles when densities are present, so the count must provide room for them.
  if (a.mbf2_blocks > spins) density.assign(2 * t, 0.0);
  qm_energy_args e;
  e.energy = ptr(a.energy);
  e.gradient = a.deriv >= 1 ? ptr(a.gradient) : nullptr;
  double* dip = ptr(a.dipole);
  e.dipole = dip;
  // Second derivatives are requested only from models that have them analytically; otherwise the
  // blocks keep their zeros. gaps_of uses the same two tests to refuse a positive weight on them.
  if (a.deriv >= 2 && qm_has_analytic_hessian(a.record)) {
    e.hessian = ptr(a.hessian);
    e.dipole_derivs = ptr(a.dipole_derivs);
  }
  // The dipole takes the first three doubles of its block of ten, and the polarisability starts
  // right after it.
  if (a.deriv >= 2 && dip && qm_has_analytic_polarizability(a.record)) e.polarizability = dip + 3;
  e.atom_values = ptr(a.charges);
  e.bond_orders = ptr(a.bonds);
  e.fock_out = fock.empty() ? nullptr : fock.data();
  e.fock_out_len = fock.empty() ? 0 : t;
  e.density_out = density.empty() ? nullptr : density.data();
  e.density_transform = a.d_order == 3 ? 3 : 0;
  e.status = status;
  e.coords = mol->coords;
  e.z = mol->z;
  e.q = a.record;
  e.natoms = N;
  e.charge = mol->frag_charge ? mol->frag_charge[0] : 0;
  e.multiplicity = mol->frag_mult ? mol->frag_mult[0] : 1;
  // The spin treatment of an energy run (the run options' restrict rule),
  // unless the minimal-basis blocks fix it by their count.
  qmctrl_rec defaults;
  qm_scf_option_defaults(&defaults);
  const qmctrl_rec& ctrl = a.control ? *a.control : defaults;
  e.ctrl = &ctrl;
  // When Fock blocks are wanted, the reference's single flag decides, since the number of
  // triangles copied out must match the spin treatment of the run.
  e.closed = fock_blocks > 0 ? (a.single ? 1 : 0) : (qm_restricted(ctrl, e.multiplicity) ? 1 : 0);
  e.driver_mode = a.scf_mode;
  if (a.ew > 0.0) e.smear_width = a.ew;
  e.electron_offset = a.q;
  // Start occupations are passed only in SCF mode -4 and only for a single-set reference with a
  // non-empty basis.
  if (a.scf_mode == -4 && a.o_values && a.n > 0 && a.single) e.start_occupations = a.o_values;
  e.print = print;
  double energy = 0.0;
  // The energy always gets a destination, even if the caller did not ask for that block.
  if (e.energy == nullptr) e.energy = &energy;
  qm_energy(e);
  if (double* out = a.mbf2_blocks > 0 ? ptr(a.mbf2) : nullptr) {
    // Fock triangles come first and densities follow; block_uses relies on this order when it
    // splits the length. Only the first of the two allocated triangles is copied when single is
    // set.
    std::copy(fock.begin(), fock.begin() + spins * t, out);
    if (!density.empty()) {
      double* d = out + spins * t;
      std::copy(density.begin(), density.begin() + spins * t, d);
      // For d_order 0 the diagonal blocks are cleared in the copied densities, once per spin.
      if (a.d_order == 0 && a.basis_offsets)
        for (int s = 0; s < spins; ++s) qm_zero_diag_blocks(d + s * t, a.basis_offsets, N);
    }
  }
}

// Every name of independent parameter p set to saved + delta (saved - delta
// for a name tied with a negative index).
void qm_hook_set(const qm_fit_qm_args& a, int p, const std::vector<double>& saved, double delta) {
  // Values are set from saved and never from their current state, so going from +h to -h does not
  // accumulate. With saved 1.5 and delta 0.01, a name with a negative index becomes 1.49 and the
  // others 1.51. Entries of saved count from the start of the group's range.
  for (int i = a.names[p]; i < a.names[p + 1]; ++i)
    *a.params[i].value = saved[i - a.names[p]] + (a.index[i] < 0 ? -delta : delta);
}

} // namespace fit_evaluate_qm_impl

// Runs the model once for the values, then twice per relevant parameter for the derivatives, so m
// parameters cost 2m + 1 evaluations. Parameters are changed in place through their value pointers
// and put back after each pair; nothing else may use them meanwhile.
void qm_fit_eval_qm(const qm_fit_qm_args& a) {
  using namespace fit_evaluate_qm_impl;
  const int N = a.molecule->natom;
  // The block lengths below rest on a.n, so a differing basis has to stop the run before any
  // buffer is sized.
  if (a.mbf2_blocks > 0) {
    const int nb = qm_count_functions(a.molecule->z, a.record, N);
    if (nb != a.n) {
      std::printf("\n the minimal basis of the reference has %d functions, the QM model %d\n", a.n, nb);
      run_abort();
    }
  }
  const i64 n3 = 3 * static_cast<i64>(N);
  const i64 t = static_cast<i64>(a.n) * (a.n + 1) / 2;
  // Lengths must agree with the layout behind the output pointers. For three atoms these are 9
  // gradient, 27 dipole derivative and 45 packed Hessian values, with 3 bond orders.
  qm_flat F;
  F.add(a.energy, a.d_energy, 1);
  F.add(a.gradient, a.d_gradient, n3);
  F.add(a.dipole_derivs, a.d_dipole_derivs, 3 * n3);
  F.add(a.hessian, a.d_hessian, n3 * (n3 + 1) / 2);
  F.add(a.dipole, a.d_dipole, 10);
  F.add(a.charges, a.d_charges, N);
  F.add(a.bonds, a.d_bonds, static_cast<i64>(N) * (N - 1) / 2);
  F.add(a.mbf2, a.d_mbf2, a.mbf2_blocks * t);
  F.add(a.esp, a.d_esp, a.M);
  std::vector<double> flat(F.size), plus(F.size), minus(F.size);
  int local_status = 0;
  int* status = a.status ? a.status : &local_status;
  // Paths that never fail leave the word alone: it starts at 0.
  *status = 0;
  qm_hook_evaluate(flat.data(), F, a, status, a.print);
  // Values are handed over before the status is examined, so the caller receives them even when
  // the run reports a failure.
  for (const qm_flat::part& p : F.parts) std::copy(flat.begin() + p.at, flat.begin() + p.at + p.len, p.out);
  bool rows = false;
  for (const qm_flat::part& p : F.parts) rows = rows || p.rows != nullptr;
  if (!rows || a.m <= 0) return;
  const int m = a.m;
  // The rows are cleared ahead of the status test, so that a failed central run returns zero
  // derivatives instead of old contents.
  for (const qm_flat::part& p : F.parts)
    if (p.rows) std::fill(p.rows, p.rows + p.len * m, 0.0);
  if (*status != 0) return;
  const double h = a.d1;
  // Displaced runs print only from level 2 upwards, and then at level 1.
  const int quiet = a.print > 1 ? 1 : 0;
  std::vector<double> saved;
  for (int j = 0; j < m; ++j) {
    const int p = a.relevant[j];
    saved.clear();
    // The values are saved per name, because tied names may hold different numbers.
    for (int i = a.names[p]; i < a.names[p + 1]; ++i) saved.push_back(*a.params[i].value);
    qm_hook_set(a, p, saved, h);
    // The displaced runs get a null status, so the caller's word describes the central run alone.
    qm_hook_evaluate(plus.data(), F, a, nullptr, quiet);
    qm_hook_set(a, p, saved, -h);
    qm_hook_evaluate(minus.data(), F, a, nullptr, quiet);
    // Newest first, for names that share a value.
    for (int i = a.names[p + 1] - 1; i >= a.names[p]; --i) *a.params[i].value = saved[i - a.names[p]];
    // Central difference over the full distance 2h: 2.004 and 1.996 with h = 0.001 give 4. All
    // names of the group moved together, so this is the derivative with respect to the shared
    // parameter, with negatively tied names counted in the opposite direction.
    for (const qm_flat::part& q : F.parts)
      if (q.rows)
        for (i64 c = 0; c < q.len; ++c) q.rows[c * m + j] = (plus[q.at + c] - minus[q.at + c]) / (2 * h);
  }
}


namespace fit_evaluate_refusal_impl {

// Weight categories in the order of fit_weight_rec::w.
enum : int { e, g, r, h, q, a, c6, v, u, p, c, cc, b, f, d, ff, zz, count };

struct block_use {
  const char* what;
  int length;  // in the molecule's layout
};

// What each weight category weights and its length in the layout.
void block_uses(block_use* out, const fit_ref_rec& ref, int flag_c, int level) {
  const fit_layout L = qm_fit_layout(ref, flag_c, level);
  const int sets = ref.single ? 1 : 2;
  const int t = ref.n * (ref.n + 1) / 2;
  // Takes the Fock share of the block, and what is left of n_mbf2 is density: with n = 4 and
  // single set, 20 values split into 10 and 10, while 10 values leave a density length of 0.
  const int fock = L.mbf2 >= 0 ? sets * t : 0;
  out[e] = {"energy", 1};
  out[g] = {"nuclear gradient", L.n_gradient};
  out[r] = {"dipole", 3};
  out[h] = {"nuclear Hessian", L.n_hessian};
  out[q] = {"dipole derivatives", L.n_dipole_derivs};
  out[a] = {"polarisability", 6};
  // A reference value of exactly 0 counts as no C6 reference, so a weight on it is never refused.
  out[c6] = {"C6 coefficient", ref.c6 != 0.0 ? 1 : 0};
  out[v] = {"electrostatic potential values", L.n_esp};
  out[u] = {"electrostatic potential pairs", L.n_esp_pairs};
  out[p] = {"atom charges", L.n_charges};
  out[c] = {"multipole values", L.n_mdf};
  out[cc] = {"multipole response", L.n_mdf_pairs};
  out[b] = {"bond orders", L.n_bonds};
  out[f] = {"minimal-basis Fock blocks", fock};
  out[d] = {"minimal-basis density blocks", L.n_mbf2 - fock};
  out[ff] = {"minimal-basis R blocks", L.n_mbf_r};
  out[zz] = {"minimal-basis Z blocks", L.n_mbf_z};
}

// The categories each adapter of qm_fit_eval_molecule leaves at zero.
struct model_gaps {
  bool missing[count];
};

// This table has to follow the adapters: when one of them gains or loses a block, its list must
// change as well, or a weight would be refused needlessly or act on zeros.
model_gaps gaps_of(int model_code, const void* model, const fit_ref_rec& ref, const fit_weight_rec& w) {
  // Everything starts as available; the lists below only add gaps.
  model_gaps m{{}};
  auto none = [&m](std::initializer_list<int> list) {
    for (int k : list) m.missing[k] = true;
  };
  switch (model_code) {
  case fit_model_im:
    // Polarisability and C6 are not listed although the adapter names no separate output for them:
    // they are counted with the dipole block.
    none({g, h, q, u, p, c, cc, b, f, d, ff, zz});
    break;
  case fit_model_mm0:
    none({p, c, cc, f, d, ff, zz});
    break;
  case fit_model_bm:
    none({c6, v, u, p, c, cc, b, f, d, ff, zz});
    break;
  case fit_model_mm:
    none({u, c, cc, b, f, d, ff, zz});
    break;
  case fit_model_dm:
    none({c6, u, f, d, ff, zz});
    // Matches the exports flag in eval_dm, which withholds both blocks when there are no orders.
    if (ref.mdf_orders.empty()) none({c, cc});
    break;
  case fit_model_qm: {
    none({c6, v, u, c, cc, ff, zz});
    const auto* set = static_cast<const qmdata_rec*>(model);
    // Without a model record only the fixed gaps above can be stated, as the further ones depend
    // on its options.
    if (set != nullptr) {
      const int number = set->options.model;
      // Model 0 and the DIIS path give no dipole, the DIIS path no
      // derivatives at all; the one-electron model's plain core and the
      // SCF-free paths no second derivatives.
      const bool diis = (number == 1 && w.scf_mode != 0) || w.scf_mode == -4;
      if (number == 0 || diis) none({r});
      if (diis) none({g, h, q, a});
      if (!qm_has_analytic_hessian(set)) none({h, q});
      if (!qm_has_analytic_polarizability(set)) none({a});
    }
    break;
  }
  // An unknown code reports no gaps here; qm_fit_eval_molecule stops on it.
  default: break;
  }
  return m;
}

} // namespace fit_evaluate_refusal_impl

fit_unavailable_block qm_fit_unavailable_block(int model_code, const void* model, const fit_ref_rec& ref,
                                               const fit_weight_rec& w, int flag_c, int level) {
  using namespace fit_evaluate_refusal_impl;
  block_use uses[count];
  block_uses(uses, ref, flag_c, level);
  const model_gaps m = gaps_of(model_code, model, ref, w);
  // A gap matters only if its category has a positive weight and the reference gives it some
  // length. The first hit in enum order is returned, so with several gaps only one is named.
  for (int k = 0; k < count; ++k)
    if (m.missing[k] && w.w[k] > 0.0 && uses[k].length > 0) return {uses[k].what};
  return {};
}

// The words are string literals, so the caller must not free them; an unknown code gives "?" and
// not null, which keeps the result printable.
const char* qm_fit_model_word(int model_code) {
  switch (model_code) {
  case fit_model_mm0: return "MM0";
  case fit_model_mm: return "MM";
  case fit_model_im: return "IM";
  case fit_model_bm: return "BM";
  case fit_model_dm: return "DM";
  case fit_model_qm: return "QM";
  default: return "?";
  }
}

} // namespace talvero

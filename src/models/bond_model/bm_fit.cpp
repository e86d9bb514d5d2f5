// Parameter designators and parameter derivatives of the bond model.
#include "models/bond_model/bm_fit.hpp"

#include "models/bond_model/bm_energy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

// Fills the entries in order and stops at the first bad one, so the entries before it already hold
// their pointers and labels. The pointers lead into the record itself, which therefore has to stay
// in place for as long as the entries are used.
int bm_parse_designators(bm_param_entry* entries, bmdata_rec* record, int count) {
  for (int i = 0; i < count; ++i) {
    bm_param_entry& e = entries[i];
    // The text field may fill all its 32 bytes without a terminating zero, so it is copied into a
    // buffer one byte longer and closed there before the string functions see it.
    char text[sizeof e.text + 1];
    std::memcpy(text, e.text, sizeof e.text);
    text[sizeof e.text] = 0;
    // Room for the two characters the scan may store and the closing zero.
    char letters[3] = {0, 0, 0};
    int label = 0;
    // The scan must deliver both the letters and the number. "ea:e:6" gives "e" and 6 and passes;
    // "ea:ab:6" also scans but fails the comparison with "e"; "ea:abc:6" stops after two letters,
    // where a colon is expected.
    if (std::strncmp(text, "ea:", 3) != 0 ||
        std::sscanf(text, "ea:%2[^:]:%d", letters, &label) != 2 || std::strcmp(letters, "e") != 0)
      return -i;
    // The label in the text is not the array index: it is looked up among the record's types, and
    // a negative result means no type carries it.
    const int t = bm_type_index(record, label);
    if (t < 0) return -i;
    // Element 0 is the first field of the ea record, the constant atom energy. Writing through
    // this pointer changes the record that bm_energy reads.
    e.p = &record->ea[t][0];
    e.label[0] = e.label[1] = label;
    std::fill(e.unused, e.unused + 6, -1);
  }
  return count;
}

// The largest magnitude starts at 1, which gives the floor of the step. With h = 0.001, members
// 0.5 and -40 give 0.04, while 0.5 alone gives 0.001. One step serves the whole group, so a single
// difference quotient is the derivative along the joint shift.
double bm_param_step(double h, const bm_param_entry* entries, const int* members, int count) {
  double largest = 1;
  for (int k = 0; k < count; ++k) largest = std::max(largest, std::fabs(*entries[members[k]].p));
  return h * largest;
}

namespace {

// The flat result vector: energy, gradient, Hessian, dipole derivatives,
// the 10-value block, then the N-value and pair blocks when wanted.
struct Layout {
  // Offsets into the flat vector, counted in doubles; the energy has none because it sits at 0.
  std::size_t gradient, hessian, dipole_x, block10, nblock, pair, size;
};

// Each offset is the previous one plus that block's length. For two atoms with both optional
// blocks: gradient 1, Hessian 7, dipole derivatives 28, block of ten 46, N-value block 56, pair
// block 58, size 59. The Hessian and dipole derivatives keep their room even when they are not
// computed, so the offsets do not depend on that choice.
Layout layout(int n, bool nblock, bool pair) {
  const std::size_t n3 = 3 * static_cast<std::size_t>(n);
  Layout l{};
  l.gradient = 1;
  l.hessian = l.gradient + n3;
  l.dipole_x = l.hessian + n3 * (n3 + 1) / 2;
  l.block10 = l.dipole_x + 3 * n3;
  l.nblock = l.block10 + 10;
  // An unwanted block has length zero, and the next offset then coincides with its own.
  l.pair = l.nblock + (nblock ? n : 0);
  l.size = l.pair + (pair ? static_cast<std::size_t>(n) * (n > 0 ? n - 1 : 0) / 2 : 0);
  return l;
}

// Runs the model once with its outputs pointed into the flat vector. The energy and gradient are
// computed on every call; the Hessian and dipole derivatives only on request, since a null pointer
// makes the model skip them. Whatever is skipped keeps the caller's fill, so the vector has to be
// zeroed beforehand.
void evaluate(double* flat, const Layout& l, bool hessian, bool dipole_x, const molecule_rec* mol,
              const bmdata_rec* record, int print) {
  bm_outputs o;
  o.energy = flat;
  o.gradient = flat + l.gradient;
  o.hessian = hessian ? flat + l.hessian : nullptr;
  o.dipole_x = dipole_x ? flat + l.dipole_x : nullptr;
  o.dipole = flat + l.block10;
  // The six values follow the three of the dipole, which leaves the tenth value of the block
  // untouched.
  o.polar = flat + l.block10 + 3;
  bm_energy(o, mol->coords, mol->z, record, mol->frag_charge[0], mol->natom, print);
}

// A null destination stands for a result that is not wanted, which spares the callers a test per
// block.
void copy_or_skip(double* dst, const double* src, std::size_t count) {
  if (dst) std::copy(src, src + count, dst);
}

} // namespace

// Evaluates once at the given parameters and then twice per wanted group, so the cost is 1 + 2
// count energy runs. The record is changed in place between the runs and must not be read by other
// code at the same time.
void bm_param_eval(const bm_param_results& out, const bm_param_derivatives& d, double h,
                   const molecule_rec* mol, bmdata_rec* record, const bm_param_groups& groups,
                   int print) {
  const int n = mol->natom;
  // One layout serves the plain results and the derivatives, so an optional block gets room as
  // soon as either side asks for it.
  const Layout l = layout(n, out.nblock || d.nblock, out.pair || d.pair);
  const std::size_t n3 = 3 * static_cast<std::size_t>(n), nh = n3 * (n3 + 1) / 2;
  const std::size_t npair = l.size - l.pair;
  std::vector<double> flat(l.size, 0.0);
  evaluate(flat.data(), l, out.hessian != nullptr, out.dipole_x != nullptr, mol, record, print);
  if (out.energy) *out.energy = flat[0];
  copy_or_skip(out.gradient, flat.data() + l.gradient, n3);
  copy_or_skip(out.hessian, flat.data() + l.hessian, nh);
  copy_or_skip(out.dipole_x, flat.data() + l.dipole_x, 3 * n3);
  copy_or_skip(out.block10, flat.data() + l.block10, 10);
  // The model has no output for this block or the pair block, so the zeros are written directly.
  if (out.nblock) std::fill(out.nblock, out.nblock + n, 0.0);
  if (out.pair) std::fill(out.pair, out.pair + npair, 0.0);
  const bool any =
      d.energy || d.gradient || d.dipole_x || d.hessian || d.block10 || d.nblock || d.pair;
  // Leaving here means the groups are not looked at, and their pointers may stay null when only
  // plain results are wanted.
  if (!any) return;
  // The buffers are allocated once and reused by all groups.
  std::vector<double> plus(l.size), minus(l.size), saved;
  // w numbers the output rows and g the group: with wanted = {4, 1}, row 0 holds the derivatives
  // for group 4 and row 1 those for group 1.
  for (int w = 0; w < groups.count; ++w) {
    const int g = groups.wanted[w];
    const int begin = groups.bounds[g], end = groups.bounds[g + 1];
    const int* members = groups.members + begin;
    const int* signs = groups.signs + begin;
    const int size = end - begin;
    saved.resize(size);
    // The values are saved before the first shift, because both shifts and the restoration start
    // from them.
    for (int k = 0; k < size; ++k) saved[k] = *groups.entries[members[k]].p;
    // The step is taken from the unshifted values and held for both sides; recomputing it after a
    // shift could give unequal steps and spoil the central difference.
    const double step = bm_param_step(h, groups.entries, members, size);
    // Sets each member from its saved value instead of adding to the current one, so the second
    // call lands at saved minus step without undoing the first. A member with sign 1 goes up while
    // one with sign -1 goes down by the same amount; a sign of 0 counts as against.
    auto shift = [&](double sense) {
      for (int k = 0; k < size; ++k)
        *groups.entries[members[k]].p = saved[k] + (signs[k] >= 1 ? sense : -sense) * step;
    };
    shift(1);
    // The vector still holds the quotients of the previous group. Clearing both vectors makes the
    // values the model does not write cancel to zero in the difference.
    std::fill(plus.begin(), plus.end(), 0.0);
    // Printing is off for the shifted runs, so only the first evaluation reports.
    evaluate(plus.data(), l, d.hessian != nullptr, d.dipole_x != nullptr, mol, record, 0);
    shift(-1);
    std::fill(minus.begin(), minus.end(), 0.0);
    evaluate(minus.data(), l, d.hessian != nullptr, d.dipole_x != nullptr, mol, record, 0);
    // Copying the saved values back restores them bit for bit, which adding the step again would
    // not guarantee. It also has to happen before the next group, which may share members with
    // this one.
    for (int k = 0; k < size; ++k) *groups.entries[members[k]].p = saved[k];
    // The quotient replaces the plus side in place. Energies of -1.998 and -2.002 with step 0.001
    // give 0.004 * 0.5 / 0.001 = 2.
    for (std::size_t k = 0; k < l.size; ++k) plus[k] = (plus[k] - minus[k]) * 0.5 / step;
    if (d.energy) d.energy[w] = plus[0];
    // The null test comes before the row offset is added, so copy_or_skip still receives a null
    // pointer for an unwanted result instead of an offset from null.
    copy_or_skip(d.gradient ? d.gradient + w * n3 : nullptr, plus.data() + l.gradient, n3);
    copy_or_skip(d.hessian ? d.hessian + w * nh : nullptr, plus.data() + l.hessian, nh);
    copy_or_skip(d.dipole_x ? d.dipole_x + w * 3 * n3 : nullptr, plus.data() + l.dipole_x, 3 * n3);
    copy_or_skip(d.block10 ? d.block10 + w * 10 : nullptr, plus.data() + l.block10, 10);
    // The source range exists whenever this output is wanted, because the same pointer made the
    // layout reserve the block.
    copy_or_skip(d.nblock ? d.nblock + w * static_cast<std::size_t>(n) : nullptr,
                 plus.data() + l.nblock, static_cast<std::size_t>(n));
    // With this output wanted, npair is N(N-1)/2, which is also the stride between rows; for a
    // single atom it is 0 and nothing is copied.
    copy_or_skip(d.pair ? d.pair + w * npair : nullptr, plus.data() + l.pair, npair);
  }
}

} // namespace talvero

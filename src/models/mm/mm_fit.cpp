// Parametrisation services of the MM force field: designator resolution
// and central-difference derivatives of the MM_1 results.
#include "models/mm/mm_fit.hpp"

#include "models/mm/mm_drivers.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

// Splits the designator text into the kind name, its 2 x arity - 1 items
// and the field name; false on any grammar fault.
struct mm_fit_designator_text {
  char kind[32] = {};
  char items[7][32] = {};
  char field[32] = {};
};

bool mm_fit_split_kind(const char* text, mm_fit_designator_text& t, const char*& rest) {
  const char* open = std::strchr(text, '[');
  if (!open || open == text || open - text >= 32) return false;
  std::memcpy(t.kind, text, static_cast<std::size_t>(open - text));
  rest = open + 1;
  return true;
}

// Reads n items separated by ':' and closed by ']' after rest; rest then
// points after the ']'.
bool mm_fit_split_items(const char*& rest, int n, mm_fit_designator_text& t) {
  for (int i = 0; i < n; ++i) {
    const char* end = rest;
    while (*end && *end != ':' && *end != ']') ++end;
    if (!*end || end - rest >= 32) return false;
    const bool last = i == n - 1;
    if (last != (*end == ']')) return false;
    std::memcpy(t.items[i], rest, static_cast<std::size_t>(end - rest));
    t.items[i][end - rest] = '\0';
    rest = end + 1;
  }
  return true;
}

bool mm_fit_read_connector(const char* item, int32_t& value) {
  if (!*item) return false;
  char* end = nullptr;
  const long v = std::strtol(item, &end, 10);
  if (*end || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Resolves one designator in place; false when it does not resolve.
bool mm_fit_resolve_one(fit_param_rec& p, mmdata_rec* record) {
  std::fill(std::begin(p.q), std::end(p.q), -1);
  char text[33] = {};
  std::memcpy(text, p.name, 32);
  mm_fit_designator_text t;
  const char* rest = nullptr;
  if (!mm_fit_split_kind(text, t, rest)) return false;
  int k = 0;
  std::optional<mm_kind_desc> kind;
  for (;; ++k) {
    kind = mm_param_kind(record, k);
    if (!kind) return false;
    if (std::strcmp(kind->name, t.kind) == 0) break;
  }
  const int nitems = 2 * kind->arity - 1;
  if (!mm_fit_split_items(rest, nitems, t)) return false;
  int32_t parsed[7] = {};
  for (int i = 0; i < nitems; ++i) {
    if (i % 2 == 0) {
      // Only the name the entry was written with: an alias has its own
      // name entry, which no entry refers to.
      const int ref = mm_type_find(record, t.items[i], 0);
      if (ref < 0) return false;
      parsed[i] = ref;
      p.q[i] = p.q[i + 1] = record->names[ref].number;
    } else if (!mm_fit_read_connector(t.items[i], parsed[i])) {
      return false;
    }
  }
  // The field is addressed as a double: an int field has no double to move.
  const int field = kind->field_index(rest);
  if (field < 0 || field >= kind->ndouble) return false;
  for (int j = 0; j < *kind->count; ++j) {
    const int32_t* refs = kind->entry_refs(j);
    if (std::equal(parsed, parsed + nitems, refs)) {
      p.value = kind->entry_values(j) + field;
      return true;
    }
  }
  return false;
}

// Offsets of the blocks in one work vector of all evaluated outputs.
struct mm_fit_work_layout {
  long long energy = 0, block10 = 1, gradient = 11, dipole_x = -1, hessian = -1, potentials = -1,
            charges = -1, size = 0;
};

long long mm_fit_len(long long n3, long long g, int which) {
  switch (which) {
  case 0: return n3;                 // gradient
  case 1: return 3 * n3;             // dipole_x
  case 2: return n3 * (n3 + 1) / 2;  // hessian
  case 3: return g;                  // potentials
  case 4: return g * (g + 1) / 2;    // potential pairs
  case 5: return n3 / 3;             // charges
  default: return n3 / 3 * (n3 / 3 - 1) / 2; // pairs
  }
}

void mm_fit_zero(double* p, long long n) {
  if (p && n > 0) std::fill(p, p + n, 0.0);
}

// The driver arguments of one evaluation; outputs left null are not
// computed.
struct mm_fit_call {
  double* energy = nullptr;
  double* block10 = nullptr;
  double* gradient = nullptr;
  double* dipole_x = nullptr;
  double* hessian = nullptr;
  double* potentials = nullptr;
  double* charges = nullptr;
};

void mm_fit_run(const mm_fit_call& c, const mm_molecule_view& m, mmdata_rec* record,
                const mm_fit_inputs& in, int charge, int report) {
  mm_driver_mm1_io io;
  io.energy = c.energy;
  if (c.block10) {
    io.dipole = c.block10;
    io.polarisability = c.block10 + 3;
    io.dispersion_sum = c.block10 + 9;
  }
  io.gradient = c.gradient;
  io.dipole_x = c.dipole_x;
  io.hessian = c.hessian;
  const bool points = in.g > 0 && in.points;
  io.potentials = points ? c.potentials : nullptr;
  io.target = points ? in.target : nullptr;
  io.weights = points ? in.weights : nullptr;
  io.points = points ? in.points : nullptr;
  io.g = points ? in.g : 0;
  io.equalised = c.charges;
  io.field = in.field;
  io.total_charge = charge;
  io.report = report;
  mm_driver_mm1(io, m, record);
}

} // namespace

int mm_param_resolve(fit_param_rec* designators, mmdata_rec* record, int n) {
  for (int i = 0; i < n; ++i)
    if (!mm_fit_resolve_one(designators[i], record)) return -(i + 1);
  return n;
}

void mm_param_derivatives(double h, const mm_fit_outputs& out, const mm_fit_derivatives& d,
                          const molecule_rec* mol, mmdata_rec* record, const mm_fit_groups& groups,
                          const mm_fit_inputs& in) {
  const mm_molecule_view m = mm_molecule_view_of(*mol);
  const int charge = mol->frag_charge ? mol->frag_charge[0] : 0;
  const long long n3 = 3LL * m.n, g = in.g > 0 && in.points ? in.g : 0;
  mm_fit_zero(out.potential_pairs, mm_fit_len(n3, g, 4));
  mm_fit_zero(out.pairs, mm_fit_len(n3, g, 6));
  mm_fit_zero(out.block10, 10);
  mm_fit_zero(out.potentials, g);
  mm_fit_zero(out.charges, m.n);
  mm_fit_run({out.energy, out.block10, out.gradient, out.dipole_x, out.hessian, out.potentials,
              out.charges},
             m, record, in, charge, in.report);
  if (!d.energy) return;

  // Which blocks are differentiated and where they lie in a work vector.
  const int count = groups.count;
  auto wanted = [](const double* value, const double* deriv) { return value && deriv; };
  mm_fit_work_layout w;
  long long at = 11;
  auto place = [&](bool on, long long len) {
    if (!on) return -1LL;
    const long long o = at;
    at += len;
    return o;
  };
  w.gradient = place(wanted(out.gradient, d.gradient), n3);
  w.dipole_x = place(wanted(out.dipole_x, d.dipole_x), 3 * n3);
  w.hessian = place(wanted(out.hessian, d.hessian), mm_fit_len(n3, g, 2));
  w.potentials = place(wanted(out.potentials, d.potentials) && g > 0, g);
  w.charges = place(wanted(out.charges, d.charges), m.n);
  w.size = at;
  const bool block10 = wanted(out.block10, d.block10);

  mm_fit_zero(d.energy, count);
  const double* value_blocks[] = {out.gradient, out.dipole_x, out.hessian, out.potentials,
                                  out.potential_pairs, out.charges, out.pairs};
  double* deriv_blocks[] = {d.gradient, d.dipole_x, d.hessian, d.potentials, d.potential_pairs,
                            d.charges, d.pairs};
  for (int b = 0; b < 7; ++b)
    if (value_blocks[b]) mm_fit_zero(deriv_blocks[b], mm_fit_len(n3, g, b) * count);
  if (out.block10) mm_fit_zero(d.block10, 10LL * count);

  std::vector<double> A(static_cast<std::size_t>(w.size)), B(A.size()), saved;
  auto at_of = [](std::vector<double>& v, long long o) { return o < 0 ? nullptr : v.data() + o; };
  auto call_of = [&](std::vector<double>& v) {
    return mm_fit_call{v.data(), block10 ? v.data() + 1 : nullptr, at_of(v, w.gradient),
                       at_of(v, w.dipole_x), at_of(v, w.hessian), at_of(v, w.potentials),
                       at_of(v, w.charges)};
  };
  const mm_fit_call callA = call_of(A), callB = call_of(B);
  auto store = [&](double* dst, long long offset, long long len, int j) {
    if (!dst || offset < 0) return;
    for (long long r = 0; r < len; ++r) dst[r * count + j] = A[offset + r];
  };

  for (int j = 0; j < count; ++j) {
    const int p = groups.wanted[j];
    const int lo = groups.bounds[p], hi = groups.bounds[p + 1];
    // The fields are saved and put back as they were: the additions alone
    // need not return a double to its value in rounded arithmetic.
    saved.resize(static_cast<std::size_t>(std::max(hi - lo, 0)));
    for (int k = lo; k < hi; ++k) saved[k - lo] = *groups.designators[groups.members[k]].value;
    auto shift = [&](double f) {
      for (int k = lo; k < hi; ++k)
        *groups.designators[groups.members[k]].value += groups.signs[k] >= 1 ? f : -f;
    };
    shift(h);
    std::fill(A.begin(), A.end(), 0.0);
    mm_fit_run(callA, m, record, in, charge, 0);
    shift(-2.0 * h);
    std::fill(B.begin(), B.end(), 0.0);
    mm_fit_run(callB, m, record, in, charge, 0);
    for (int k = hi - 1; k >= lo; --k) *groups.designators[groups.members[k]].value = saved[k - lo];

    const double scale = 0.5 / h;
    for (std::size_t i = 0; i < A.size(); ++i) A[i] = (A[i] - B[i]) * scale;
    d.energy[j] = A[0];
    if (block10) store(d.block10, 1, 10, j);
    store(d.gradient, w.gradient, n3, j);
    store(d.dipole_x, w.dipole_x, 3 * n3, j);
    store(d.hessian, w.hessian, mm_fit_len(n3, g, 2), j);
    store(d.potentials, w.potentials, g, j);
    store(d.charges, w.charges, m.n, j);
  }
}

void mm_tabulate_stub(const mmdata_rec*, const molecule_rec* const*, int) {}

} // namespace talvero

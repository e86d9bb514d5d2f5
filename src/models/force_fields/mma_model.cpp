// Theory MMA: pair forms, pair searches and the theory entry.
#include "models/force_fields/mma_model.hpp"

#include "models/record_names.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

// Adds g d to grad_i and subtracts it from grad_j.
inline void add_pair_gradient(double* grad_i, double* grad_j, const double* d, double g) {
  // d runs from j to i, so g stands for (dE/dr)/r. Equal and opposite contributions keep the sum
  // of all gradients at zero.
  for (int c = 0; c < 3; ++c) {
    grad_i[c] += g * d[c];
    grad_j[c] -= g * d[c];
  }
}

// Leaves pos_i - pos_j in d and returns the squared length, so that callers can test the cut-off
// before taking any square root.
inline double pair_r2(double* d, const double* pos_i, const double* pos_j) {
  d[0] = pos_i[0] - pos_j[0];
  d[1] = pos_i[1] - pos_j[1];
  d[2] = pos_i[2] - pos_j[2];
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// s^k by repeated multiplication (k >= 1).
inline double int_power(double s, int k) {
  // The loop does not run for k = 1, which returns s itself; k = 0 would also return s, not 1.
  double p = s;
  for (int i = 1; i < k; ++i) p *= s;
  return p;
}

// The polynomial forms with exponents (a, b): E = c_high s^a - c_low s^b,
// g = g_high s^(a-1) - g_low s^(b-1).
template <int A, int B>
int poly_pair(double* energy, double* grad_i, double* grad_j, const double* pos_i,
              const double* pos_j, const mm0_mma_pair* e) {
  double d[3];
  const double r2 = pair_r2(d, pos_i, pos_j);
  // At the cut-off s is zero, and since both exponents exceed 1, energy and gradient reach zero
  // there without a jump.
  if (r2 >= e->rc2) return 0;
  // s grows as the atoms approach: 0 at the cut-off, 1 at the contact distance (rc2 = r0^2 + w)
  // and rc2/w for coinciding atoms.
  const double s = (e->rc2 - r2) * e->inv_w;
  const double sb1 = int_power(s, B - 1);
  // Builds s^(A-1) from the lower power already at hand: for (50, 7), s^43 times s^6 gives s^49.
  // One more factor s in the energy line completes both exponents.
  const double sa1 = int_power(s, A - B) * sb1;
  *energy += e->c_high * sa1 * s - e->c_low * sb1 * s;
  add_pair_gradient(grad_i, grad_j, d, e->g_high * sa1 - e->g_low * sb1);
  return 1;
}

// The first cell of a coordinate along one axis, clamped to the grid.
inline int cell_of(double x, double lo, double inv_h, int n) {
  // The shift by a quarter makes the first cell 0.75 h wide, and the clamp lets the last one take
  // in what lies beyond it. With an extent of 1.8 h there are 2 cells, and an atom at 1.8 h gets
  // trunc(2.05) = 2, clamped to 1. Cells between the ends keep the full width h, so atoms two
  // cells apart along an axis are out of range.
  const int c = static_cast<int>((x - lo) * inv_h + 0.25);
  return std::clamp(c, 0, n - 1);
}

// The cell itself and 13 of its 26 neighbours. Of two opposite offsets only one is listed, so each
// pair of adjacent cells is met from one side only; adding an opposite would count its pairs
// twice.
constexpr int kNeighbourOffsets[14][3] = {
    {0, 0, 0},  {1, 0, 0},  {0, 1, 0},  {0, 0, 1},  {1, 1, 0},   {-1, 1, 0},  {1, 0, 1},
    {-1, 0, 1}, {0, 1, 1},  {0, -1, 1}, {1, 1, 1},  {-1, 1, 1},  {1, -1, 1},  {-1, -1, 1}};

} // namespace

int mm0_mma_pair_hertz(double* energy, double* grad_i, double* grad_j, const double* pos_i,
                       const double* pos_j, const mm0_mma_pair* e) {
  double d[3];
  const double r2 = pair_r2(d, pos_i, pos_j);
  // With rc2 = r0^2 this return also keeps x = r0 - r from going negative, which would make its
  // square root NaN.
  if (r2 >= e->rc2) return 0;
  const double r = std::sqrt(r2);
  const double x = e->r0 - r;
  const double root = std::sqrt(x);
  *energy += e->u * x * x * root;
  // 2^-256 keeps the factor finite for two atoms on one point.
  add_pair_gradient(grad_i, grad_j, d, -2.5 * e->u * x * root / (r + 0x1p-256));
  return 1;
}

// The entry must have been set up with the same exponents, because its coefficients and its width
// depend on them. For (50, 7) the cut-off is about 2.33 r0.
int mm0_mma_pair_p7(double* energy, double* grad_i, double* grad_j, const double* pos_i,
                    const double* pos_j, const mm0_mma_pair* entry) {
  return poly_pair<50, 7>(energy, grad_i, grad_j, pos_i, pos_j, entry);
}

// Needs an entry set up for (30, 4), whose cut-off is about 1.89 r0.
int mm0_mma_pair_p4(double* energy, double* grad_i, double* grad_j, const double* pos_i,
                    const double* pos_j, const mm0_mma_pair* entry) {
  return poly_pair<30, 4>(energy, grad_i, grad_j, pos_i, pos_j, entry);
}

// The order of the two types does not matter: types 3 and 1 both ways give 1 + 3 * 4 / 2 = entry
// 7.
const mm0_mma_pair* mm0_mma_entry(const mma_data_rec* record, int ti, int tj) {
  const int lo = std::min(ti, tj), hi = std::max(ti, tj);
  return &record->pair[lo + hi * (hi + 1) / 2];
}

void mm0_mma_type_indices(int* type_index, const int* atomic_number, const mma_data_rec* record,
                          int n) {
  // The clamp keeps k inside type_code, and so each index valid as a subscript of the per-type
  // counts and of the pair table.
  const int ntype = std::clamp(record->ntype, 0, MMA_MAX_TYPES);
  for (int i = 0; i < n; ++i) {
    type_index[i] = 0;
    for (int k = 0; k < ntype; ++k)
      if (record->type_code[k] == atomic_number[i]) {
        type_index[i] = k;
        break;
      }
  }
}

double mm0_mma_max_cutoff(double* h, const int* type_index, const mma_data_rec* record, int n) {
  int count[MMA_MAX_TYPES] = {};
  for (int i = 0; i < n; ++i) ++count[type_index[i]];
  double best = 0.0;
  for (int j = 0; j < MMA_MAX_TYPES; ++j)
    for (int i = 0; i <= j; ++i) {
      // With one atom of type 0 and two of type 1, the pairs (0, 1) and (1, 1) count but (0, 0)
      // does not. Leaving out absent pairs keeps the cells as small as the atoms allow.
      const bool present = i < j ? count[i] > 0 && count[j] > 0 : count[i] > 1;
      if (present) best = std::max(best, mm0_mma_entry(record, i, j)->rc);
    }
  *h = best;
  return best;
}

void mm0_mma_sum_all_pairs(double* energy, double* grad, const double* pos, const int* type,
                           const mma_data_rec* record, mm0_mma_pair_fn pair, int n) {
  *energy = 0.0;
  // The pair functions only add to what they find, so the whole gradient must be cleared first.
  std::fill(grad, grad + 3 * static_cast<std::int64_t>(n), 0.0);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j)
      pair(energy, grad + 3 * j, grad + 3 * i, pos + 3 * j, pos + 3 * i,
           mm0_mma_entry(record, type[i], type[j]));
}

void mm0_mma_sum_cell_pairs(double* energy, double* grad, const double* pos, const int* type,
                            const mma_data_rec* record, mm0_mma_pair_fn pair, int n) {
  *energy = 0.0;
  std::fill(grad, grad + 3 * static_cast<std::int64_t>(n), 0.0);
  double h = 0.0;
  mm0_mma_max_cutoff(&h, type, record, n);
  // No pair of present types has a positive cut-off: the sum has no terms.
  if (!(h > 0.0) || n < 2) return;

  double lo[3], hi[3];
  for (int c = 0; c < 3; ++c) lo[c] = hi[c] = pos[c];
  for (int i = 1; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], pos[3 * i + c]);
      hi[c] = std::max(hi[c], pos[3 * i + c]);
    }
  const double inv_h = 1.0 / h;
  double dims[3], cells = 1.0;
  for (int c = 0; c < 3; ++c) {
    // The counts stay doubles until their product has been tested, since a wide box could overflow
    // an integer. An extent of 10.3 h gives 11 cells.
    dims[c] = std::trunc((hi[c] - lo[c]) * inv_h + 1.0);
    cells *= dims[c];
  }
  // A grid whose offsets would not fit in the free memory stack (a small
  // cut-off over a wide box) is not built: the all-pairs sum gives the same
  // result.
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  const double free_ints = static_cast<double>(left) / 8.0;
  // cells + n + 1 is the number of ints taken below. The second bound also keeps each dimension
  // within an int for the casts.
  if (cells + n + 1.0 > free_ints || cells > 1.0e9) {
    mm0_mma_sum_all_pairs(energy, grad, pos, type, record, pair, n);
    return;
  }
  const int nx = static_cast<int>(dims[0]), ny = static_cast<int>(dims[1]),
            nz = static_cast<int>(dims[2]);
  const std::int64_t ncell = static_cast<std::int64_t>(nx) * ny * nz;
  // One block holds the n sorted atom indices followed by the ncell + 1 cell starts, so a single
  // release frees both.
  auto* block = static_cast<int*>(mem(nullptr, 4 * (n + ncell + 1), 1));
  int* sorted = block;
  int* start = block + n;
  std::fill(start, start + ncell + 1, 0);
  auto linear = [&](int i) {
    const int ix = cell_of(pos[3 * i], lo[0], inv_h, nx);
    const int iy = cell_of(pos[3 * i + 1], lo[1], inv_h, ny);
    const int iz = cell_of(pos[3 * i + 2], lo[2], inv_h, nz);
    return ix + static_cast<std::int64_t>(nx) * (iy + static_cast<std::int64_t>(ny) * iz);
  };
  // Counting sort: counts go one place up, so that the running sum turns start[c] into the first
  // slot of cell c. Cells with 2, 0 and 3 atoms give 0, 2, 2, 5.
  for (int i = 0; i < n; ++i) ++start[linear(i) + 1];
  for (std::int64_t c = 0; c < ncell; ++c) start[c + 1] += start[c];
  // Atoms in increasing index order within each cell.
  for (int i = 0; i < n; ++i) sorted[start[linear(i)]++] = i;
  // Filling moved each start to the end of its cell (2, 2, 5, 5 in the example above). Shifting up
  // by one restores 0, 2, 2, 5; it must run downwards so that no value is overwritten before it is
  // copied.
  for (std::int64_t c = ncell; c > 0; --c) start[c] = start[c - 1];
  start[0] = 0;

  for (int iz = 0; iz < nz; ++iz)
    for (int iy = 0; iy < ny; ++iy)
      for (int ix = 0; ix < nx; ++ix) {
        const std::int64_t c = ix + nx * (iy + static_cast<std::int64_t>(ny) * iz);
        if (start[c] == start[c + 1]) continue;
        for (const auto& off : kNeighbourOffsets) {
          const int jx = ix + off[0], jy = iy + off[1], jz = iz + off[2];
          // The box is not periodic: a neighbour outside the grid holds no atoms.
          if (jx < 0 || jx >= nx || jy < 0 || jy >= ny || jz < 0 || jz >= nz) continue;
          const std::int64_t m = jx + nx * (jy + static_cast<std::int64_t>(ny) * jz);
          if (start[m] == start[m + 1]) continue;
          const bool same = m == c;
          for (int a = start[c]; a < start[c + 1]; ++a) {
            const int i = sorted[a];
            // Within one cell b stays below a, which takes each pair once and never an atom with
            // itself; between two cells all combinations are needed.
            const int bend = same ? a : start[m + 1];
            for (int b = same ? start[c] : start[m]; b < bend; ++b) {
              const int j = sorted[b];
              pair(energy, grad + 3 * i, grad + 3 * j, pos + 3 * i, pos + 3 * j,
                   mm0_mma_entry(record, type[i], type[j]));
            }
          }
        }
      }
  mem(block, 0, -1);
}

void mm0_mma_evaluate(const char* energy_record, const char* gradient_record, const char*, int) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  auto* data = static_cast<mma_data_rec*>(mem(nullptr, sizeof(mma_data_rec), 1));
  if (run_state.master) rec_read_as(rec::mma_data, data, 1);
  // Only the master has read the record; the others need it too, so that all processes reach the
  // same decision in the checks below.
  message(data, static_cast<int>(sizeof(mma_data_rec)), MSG_CHAR, 0, 'b');
  const int n = mol->natom;
  auto* type = static_cast<int*>(mem(nullptr, 4 * static_cast<std::int64_t>(std::max(n, 1)), 1));
  mm0_mma_type_indices(type, mol->z, data, n);
  if (data->search != 1 && data->search != 2) run_abort();
  // A contact distance that is not positive (or a value that is not a
  // number) would make every pair term NaN: stop on every process.
  const int T = std::clamp(data->ntype, 1, MMA_MAX_TYPES);
  // Pairs are packed by the larger type index, so T types fill the first T(T+1)/2 entries, 6 for T
  // = 3. T is at least 1 because atoms get type 0, and thus entry 0, even when no type is listed.
  for (int k = 0; k < T * (T + 1) / 2; ++k)
    if (!(data->pair[k].r0 > 0.0) || !std::isfinite(data->pair[k].r0) ||
        !std::isfinite(data->pair[k].u)) {
      if (run_state.master)
        std::printf("\n mm: pair %d needs a positive contact distance r and a finite u\n",
                    k + 1);
      run_stop_all();
    }
  // search is known to be 1 or 2 here. Both sums share one signature and clear their outputs
  // themselves.
  const auto sum = data->search == 2 ? mm0_mma_sum_all_pairs : mm0_mma_sum_cell_pairs;
  const mm0_mma_pair_fn pair = data->form == 2   ? mm0_mma_pair_p4
                               : data->form == 0 ? mm0_mma_pair_hertz
                                                 : mm0_mma_pair_p7;
  if (run_state.master) {
    double energy = 0.0;
    double* grad = mem_take_doubles(3 * static_cast<std::int64_t>(std::max(n, 1)));
    sum(&energy, grad, mol->coords, type, data, pair, n);
    rec_write(energy_record, 0, &energy, sizeof energy);
    rec_write(gradient_record, 0, grad, 24 * static_cast<std::int64_t>(n));
    mem(grad, 0, -1);
  }
  // Released in the reverse of the order in which they were taken, as the memory stack expects.
  mem(type, 0, -1);
  mem(data, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero

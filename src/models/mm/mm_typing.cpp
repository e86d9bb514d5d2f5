// Atom typing by fragment templates.
#include "models/mm/mm_typing.hpp"

#include "integrals/one_electron/rotation_search_helpers.hpp"
#include "models/mm/mm_sites.hpp"
#include "models/model_parameters.hpp"
#include "molecule/molecule_output.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace talvero {

namespace {

// Bonded pairs by a cell list: cells of at least the largest pair radius of
// the elements present, so that a bonded partner lies in the atom's cell or
// one of its 26 neighbours; per atom its partners in increasing order (the
// order of the plain all-pairs test). Linear in the atoms.
struct distance_bond_lists {
  // Partners of atom i stand at partner[offsets[i]] up to, not including, partner[offsets[i + 1]].
  // An atom without bonds has two equal offsets.
  std::vector<int> offsets; // N + 1
  std::vector<int> partner;
};

// Sorts the atoms into cells by counting, then tests each atom only against the members of its own
// and the adjacent cells. The scan runs from every atom, so a bond is found from each of its ends
// and the lists are directed.
distance_bond_lists find_distance_bonds(const int* z, const double* coords,
                                        const double* pair_radius, int n) {
  auto in_table = [](int e) { return e >= 0 && e <= MMFRAG_MAX_Z; };
  auto bonded = [&](int i, int j) {
    // The range check comes before the table lookup, so an element number outside the table gives
    // an atom without bonds instead of an index outside pair_radius.
    if (!in_table(z[i]) || !in_table(z[j])) return false;
    const double R = pair_radius[mm_element_pair(z[i], z[j])];
    double r2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double d = coords[3 * i + k] - coords[3 * j + k];
      r2 += d * d;
    }
    // The test on R itself matters because squaring hides a sign: R = -2 would accept a distance
    // of 1, and R = 0 would bond two atoms at the same position. A non-finite coordinate makes the
    // comparison false.
    return r2 <= R * R && R > 0.0;
  };
  distance_bond_lists out;
  out.offsets.assign(static_cast<std::size_t>(n) + 1, 0);
  // The offsets are all zero already, so every early return hands back valid empty lists.
  if (n < 2) return out;

  bool present[MMFRAG_MAX_Z + 1] = {};
  for (int i = 0; i < n; ++i)
    if (in_table(z[i])) present[z[i]] = true;
  // Only pairs of elements that occur in the molecule count, so a large radius of an absent
  // element does not enlarge the cells.
  double rmax = 0.0;
  for (int a = 0; a <= MMFRAG_MAX_Z; ++a)
    for (int b = 0; b <= a && present[a]; ++b)
      if (present[b]) rmax = std::max(rmax, pair_radius[mm_element_pair(a, b)]);
  if (!(rmax > 0.0) || !std::isfinite(rmax)) return out;

  // Bounding box of the finite positions (an atom with a non-finite
  // coordinate bonds to nothing and sits in the first cell).
  auto finite = [&](int i) {
    return std::isfinite(coords[3 * i]) && std::isfinite(coords[3 * i + 1]) &&
           std::isfinite(coords[3 * i + 2]);
  };
  double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.0, 0.0, 0.0};
  // The first finite atom sets both bounds. Without this flag the box would stretch to the origin
  // for a molecule that lies far from it.
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (!finite(i)) continue;
    for (int k = 0; k < 3; ++k) {
      const double x = coords[3 * i + k];
      lo[k] = any ? std::min(lo[k], x) : x;
      hi[k] = any ? std::max(hi[k], x) : x;
    }
    any = true;
  }
  // The margin keeps a pair at exactly the radius within neighbouring
  // cells whatever the rounding of the cell coordinates; a sparse cluster
  // gets larger cells, so that the cells stay about as many as the atoms.
  double h = rmax * (1.0 + 1e-6);
  int dims[3] = {1, 1, 1};
  // Doubles h until the grid has at most 2n + 8 cells. With n = 10 the limit is 28: an extent of
  // 100 along x at h = 3 needs 34 cells, so h becomes 6, which gives 17 and is accepted when y and
  // z have one cell each. Growing h never breaks the neighbour rule, since h stays at least rmax.
  const double max_cells = 2.0 * n + 8.0;
  for (;;) {
    double total = 1.0;
    for (int k = 0; k < 3; ++k) {
      const double cells = std::floor((hi[k] - lo[k]) / h) + 1.0;
      // The count is converted to int only when it is below the limit, so the conversion cannot
      // overflow. The -1 marks an axis with too many cells, and the factor max_cells + 1 then
      // forces another doubling.
      dims[k] = std::isfinite(cells) && cells < max_cells ? static_cast<int>(cells) : -1;
      total *= dims[k] > 0 ? cells : max_cells + 1.0;
    }
    if (total <= max_cells) break;
    if (!std::isfinite(h * 2.0)) {
      // When h can no longer be doubled, a single cell holds all atoms. The search becomes the
      // all-pairs test, slower but with the same result.
      dims[0] = dims[1] = dims[2] = 1;
      break;
    }
    h *= 2.0;
  }
  const int ncell = dims[0] * dims[1] * dims[2];
  std::vector<int> cell(n, 0), cell_start(static_cast<std::size_t>(ncell) + 1, 0);
  std::vector<int> xyz(3 * static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    if (finite(i))
      for (int k = 0; k < 3; ++k) {
        const double c = std::floor((coords[3 * i + k] - lo[k]) / h);
        // The clamp keeps the index inside the grid after rounding, and puts every atom into cell
        // 0 when the grid has collapsed to a single cell.
        xyz[3 * i + k] = static_cast<int>(std::clamp(c, 0.0, double(dims[k] - 1)));
      }
    cell[i] = (xyz[3 * i + 2] * dims[1] + xyz[3 * i + 1]) * dims[0] + xyz[3 * i];
    // Counting one place higher lets the running sum below turn counts into starts: cells with 2,
    // 0 and 3 atoms give cell_start 0, 2, 2, 5.
    ++cell_start[cell[i] + 1];
  }
  for (int c = 0; c < ncell; ++c) cell_start[c + 1] += cell_start[c];
  // fill is a separate copy of the starts because it advances with every atom placed, while
  // cell_start must stay intact for the scan.
  std::vector<int> members(n), fill(cell_start.begin(), cell_start.end() - 1);
  for (int i = 0; i < n; ++i) members[fill[cell[i]]++] = i;

  out.partner.reserve(static_cast<std::size_t>(n) * 4);
  for (int i = 0; i < n; ++i) {
    const int* c = &xyz[3 * i];
    // Kept as an index and not as an iterator, because push_back may move the storage.
    const std::size_t first = out.partner.size();
    // The ranges are clipped to the grid. An index outside them would wrap into a cell of another
    // row or layer, or leave the arrays.
    for (int cz = std::max(0, c[2] - 1); cz <= std::min(dims[2] - 1, c[2] + 1); ++cz)
      for (int cy = std::max(0, c[1] - 1); cy <= std::min(dims[1] - 1, c[1] + 1); ++cy)
        for (int cx = std::max(0, c[0] - 1); cx <= std::min(dims[0] - 1, c[0] + 1); ++cx) {
          const int b = (cz * dims[1] + cy) * dims[0] + cx;
          for (int m = cell_start[b]; m < cell_start[b + 1]; ++m) {
            const int j = members[m];
            if (j != i && bonded(i, j)) out.partner.push_back(j);
          }
        }
    // The cells deliver partners in cell order, so this atom's own stretch is sorted to restore
    // increasing atom numbers.
    std::sort(out.partner.begin() + static_cast<std::ptrdiff_t>(first), out.partner.end());
    out.offsets[i + 1] = static_cast<int>(out.partner.size());
  }
  return out;
}

} // namespace

// The search runs in full on both passes. The filling pass places the partners by the caller's
// offsets, so it needs the same atoms, coordinates and radii as the counting pass, and a partner
// array of at least the returned size.
int mm_distance_bonds(int* partner, int* offsets, int* counts, const int* z,
                      const double* coords, const double* pair_radius, int n) {
  const distance_bond_lists b = find_distance_bonds(z, coords, pair_radius, n);
  if (!partner) {
    if (counts)
      for (int i = 0; i < n; ++i) counts[i] = b.offsets[i + 1] - b.offsets[i];
    if (offsets) std::copy(b.offsets.begin(), b.offsets.end(), offsets);
    return b.offsets[n];
  }
  for (int i = 0; i < n; ++i)
    std::copy(b.partner.begin() + b.offsets[i], b.partner.begin() + b.offsets[i + 1],
              partner + offsets[i]);
  return offsets[n];
}

namespace {

bool has_bond(const mm_bond_graph& g, int a, int b) {
  for (int e = g.offsets[a]; e < g.offsets[a + 1]; ++e)
    if (g.partner[e] == b) return true;
  return false;
}

// Position of the bond a -> b in the directed lists, or -1.
int bond_position(const int* partner, const int* offsets, int a, int b) {
  for (int e = offsets[a]; e < offsets[a + 1]; ++e)
    if (partner[e] == b) return e;
  return -1;
}

// The code selects the geometric test, and callers use only the sign of the result. For 1 or -1 it
// is a handedness that flips when two of the atoms P1, P2, P3 are swapped. For other codes it has
// the sign of the cosine of the dihedral angle P0-P1-P2-P3: positive on the cis side, negative on
// the trans side.
double dot_cross(const double* p0, const double* p1, const double* p2, const double* p3,
                 int code) {
  auto sub = [](const double* a, const double* b, double* o) {
    for (int k = 0; k < 3; ++k) o[k] = a[k] - b[k];
  };
  auto cross = [](const double* a, const double* b, double* o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
  };
  double u[3], v[3], w[3], x[3], y[3];
  // Example: P0 at the origin and P1, P2, P3 at unit distance along x, y and z give +1. Swapping
  // P2 and P3 gives -1.
  if (code == 1 || code == -1) {
    // Signed volume ((P2 - P0) x (P3 - P0)) . (P1 - P0).
    sub(p2, p0, u);
    sub(p3, p0, v);
    sub(p1, p0, w);
    cross(u, v, x);
    return x[0] * w[0] + x[1] * w[1] + x[2] * w[2];
  }
  // (V x W) . (U x V), U = P0 - P1, V = P1 - P2, W = P2 - P3.
  sub(p0, p1, u);
  sub(p1, p2, v);
  sub(p2, p3, w);
  // Example: (0,1,0), (0,0,0), (1,0,0), (1,1,0) is a cis arrangement and gives +1. Moving the last
  // point to (1,-1,0) makes it trans and gives -1.
  cross(v, w, x);
  cross(u, v, y);
  return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
}

// Keeps (compacted, in order) the matches that violate none of the
// template's sign conditions; returns their number.
int filter_by_signs(int* matches, const mm_fragment& f, const double* coords, int count) {
  const int n = f.natom;
  int kept = 0;
  for (int m = 0; m < count; ++m) {
    const int* match = matches + n * m;
    bool ok = true;
    for (int c = 0; c < f.ncond && ok; ++c) {
      const int* q = f.cond[c];
      // A zero code marks an entry without a condition.
      if (q[4] == 0) continue;
      const double v = dot_cross(coords + 3 * match[q[0]], coords + 3 * match[q[1]],
                                 coords + 3 * match[q[2]], coords + 3 * match[q[3]], q[4]);
      // Only the sign of the code enters this comparison: a value of 2 under code -1 gives -2 and
      // rejects the match. An exact zero, such as four coplanar atoms in the volume test, passes
      // under either sign, while a NaN fails.
      ok = v * q[4] >= 0.0;
    }
    if (!ok) continue;
    if (kept != m) std::memmove(matches + n * kept, match, sizeof(int) * n);
    ++kept;
  }
  return kept;
}

} // namespace

// Backtracking search without recursion. Position p runs over the template atoms in breadth-first
// order, so each atom after the first has a parent that is already placed and draws its candidates
// from the bonds of the parent's image. Symmetry is not removed: a centre with three equivalent
// neighbours gives 3 x 2 x 1 = 6 embeddings of the same atoms, which mm_claim_matches sorts out
// later.
int mm_fragment_embeddings(std::vector<int>& matches, const mm_bond_graph& g,
                           const mm_fragment& f) {
  const int n = f.natom;
  int order[MMFRAG_MAX_ATOMS], parent[MMFRAG_MAX_ATOMS];
  order[0] = 0;
  // A traversal that reaches fewer than n atoms leaves some without a parent, so the search cannot
  // run on this template.
  if (int1e_graph_bfs_order(order, parent, f.nbr, f.nbr_start, n) < n) return -1;
  // Marks the molecule atoms in the current partial assignment, so that two template atoms never
  // share an image.
  std::vector<char> used(g.n, 0);
  int assign[MMFRAG_MAX_ATOMS];
  int next[MMFRAG_MAX_ATOMS]; // next candidate index per position
  int found = 0;
  auto candidates = [&](int p, int& begin, int& end) {
    if (p == 0) {
      begin = 0, end = g.n;
    } else {
      // The parent is a position in the search order and not a template atom number, as assign is
      // indexed by position.
      const int a = assign[parent[p]];
      begin = g.offsets[a], end = g.offsets[a + 1];
    }
  };
  auto candidate = [&](int p, int k) { return p == 0 ? k : g.partner[k]; };
  int p = 0;
  int begin, end;
  candidates(0, begin, end);
  next[0] = begin;
  while (p >= 0) {
    candidates(p, begin, end);
    bool placed = false;
    while (next[p] < end) {
      // The index advances before the tests, so neither a rejected candidate nor one returned to
      // by backtracking is tried twice.
      const int c = candidate(p, next[p]++);
      const int a = order[p];
      // The bond range is compared with all bonds of the molecule atom, including those that lead
      // out of the template. This lets a template demand, for example, exactly four neighbours
      // without listing them.
      if (used[c] || g.z[c] != f.element[a] || g.counts[c] < f.bond_range[a][0] ||
          g.counts[c] > f.bond_range[a][1])
        continue;
      assign[p] = c;
      used[c] = 1;
      placed = true;
      break;
    }
    if (!placed) {
      // No candidate is left here, so the search steps back and frees the atom of the previous
      // position before that one moves on. Stepping back from position 0 ends the loop.
      if (--p >= 0) used[assign[p]] = 0;
      continue;
    }
    if (p + 1 < n) {
      ++p;
      int b2, e2;
      candidates(p, b2, e2);
      // The candidate index restarts on every descent, because the parent may have a different
      // image than last time.
      next[p] = b2;
      continue;
    }
    // All positions assigned: every template bond must be a molecule bond.
    int image[MMFRAG_MAX_ATOMS];
    // Turns search order into template atom order, which the sign conditions, the owned flags and
    // the labels rely on.
    for (int q = 0; q < n; ++q) image[order[q]] = assign[q];
    bool ok = true;
    for (int a = 0; a < n && ok; ++a)
      for (int e = f.nbr_start[a]; e < f.nbr_start[a + 1] && ok; ++e)
        ok = has_bond(g, image[a], image[f.nbr[e]]);
    if (ok) {
      matches.insert(matches.end(), image, image + n);
      ++found;
    }
    // Frees the last atom but keeps p, so the next round tries the following candidate at the same
    // position.
    used[assign[p]] = 0;
  }
  return found;
}

// The order of the matches decides, since the first one to reach free atoms takes them. Atoms the
// template does not own are ignored here, so they may overlap with other matches. For the six
// equivalent embeddings of a centre with three owned neighbours the marks are "+.....".
int mm_claim_matches(int* matches, int* claims, const int* owned, int n, int count, int first,
                     bool verbose) {
  int accepted = 0;
  for (int m = 0; m < count; ++m) {
    const int* match = matches + n * m;
    // The value -2 means that no owner has been seen yet. It differs from the -1 of an unclaimed
    // atom.
    int nowned = 0, nfree = 0, owner = -2;
    bool same = true;
    for (int a = 0; a < n; ++a) {
      if (!owned[a]) continue;
      ++nowned;
      const int c = claims[match[a]];
      if (c < 0) {
        ++nfree;
      } else {
        if (owner == -2) owner = c;
        if (c != owner) same = false;
      }
    }
    char mark = '?';
    // Also true for a template that owns no atoms (0 == 0): its matches are all accepted and claim
    // nothing.
    if (nfree == nowned) {
      for (int a = 0; a < n; ++a)
        if (owned[a]) claims[match[a]] = first + accepted;
      if (accepted != m) std::memmove(matches + n * accepted, match, sizeof(int) * n);
      ++accepted;
      mark = '+';
    } else if (nfree == 0 && same) {
      mark = '.';
    }
    if (verbose) std::putchar(mark);
  }
  if (verbose) std::putchar('\n');
  return accepted;
}

// Claims are shared by all templates and total carries the match number on: if the first template
// keeps 3 matches (0 to 2), the second starts at 3. Earlier templates therefore take precedence
// over later ones.
mm_match_set mm_match_fragments(const mm_bond_graph& g, const double* coords,
                                const mmfrag_rec& t, bool verbose) {
  mm_match_set set;
  set.claims.assign(g.n, -1);
  int total = 0;
  for (int f = 0; f < t.nfrag; ++f) {
    const mm_fragment& frag = t.frag[f];
    std::vector<int> found;
    int count = mm_fragment_embeddings(found, g, frag);
    if (count < 0) {
      // The entry is kept so that nmatch stays parallel to the template list. Loops that run up to
      // -1 simply do nothing.
      set.nmatch.push_back(-1);
      continue;
    }
    count = filter_by_signs(found.data(), frag, coords, count);
    const int accepted =
        mm_claim_matches(found.data(), set.claims.data(), frag.owned, frag.natom, count, total,
                         verbose);
    // Only the accepted front part is copied; behind it found still holds leftovers from the
    // compaction.
    set.matches.insert(set.matches.end(), found.begin(), found.begin() + accepted * frag.natom);
    set.nmatch.push_back(accepted);
    total += accepted;
    if (verbose && accepted > 0) std::printf("frag: %s %d\n", frag.name, accepted);
  }
  return set;
}

namespace {

// The CSR lists the typing works on.
struct BondLists {
  std::vector<int> offsets, counts, partner, order;
};

BondLists klist_bonds(const molecule_rec* mol) {
  const int n = mol->natom, K = mol->list_width;
  BondLists b;
  b.offsets.resize(n + 1);
  b.counts.resize(n);
  // The call with null outputs only supplies the size, and the second call fills the arrays.
  const int total =
      mm_bond_lists(nullptr, nullptr, nullptr, nullptr, mol->bond_list, mol->bond_mult, K, n);
  b.partner.resize(total);
  b.order.resize(total);
  mm_bond_lists(b.partner.data(), b.order.data(), b.offsets.data(), b.counts.data(),
                mol->bond_list, mol->bond_mult, K, n);
  return b;
}

BondLists distance_bonds(const molecule_rec* mol, const mmfrag_rec& t) {
  const int n = mol->natom;
  BondLists b;
  b.offsets.resize(n + 1);
  b.counts.resize(n);
  const int total = mm_distance_bonds(nullptr, b.offsets.data(), b.counts.data(), mol->z,
                                      mol->coords, t.pair_radius, n);
  b.partner.resize(total);
  // Distances tell nothing about bond orders, so they stay 0 until write_types enters those of the
  // templates.
  b.order.assign(total, 0);
  // Without bonds, data() of the empty vector may be null. The call is then a second counting pass
  // that writes the same offsets again.
  mm_distance_bonds(b.partner.data(), b.offsets.data(), nullptr, mol->z, mol->coords,
                    t.pair_radius, n);
  return b;
}

// Labels of every matched atom (a later match overwrites) and the template
// bond orders; the orders of other bonds are 0.
void write_types(std::vector<char>& names, BondLists& b, const mm_match_set& s,
                 const mmfrag_rec& t, int W, bool numbered) {
  std::fill(names.begin(), names.end(), 0);
  // Orders read from the input are discarded here as well, so afterwards a nonzero order comes
  // from a template.
  std::fill(b.order.begin(), b.order.end(), 0);
  // Runs on over all templates and starts at 1, so the number in a label is the global match
  // number of the claims plus one.
  int m = 0;
  const int* match = s.matches.data();
  for (int f = 0; f < t.nfrag; ++f) {
    const mm_fragment& frag = t.frag[f];
    for (int k = 0; k < s.nmatch[f]; ++k, match += frag.natom) {
      ++m;
      for (int a = 0; a < frag.natom; ++a) {
        char* dst = names.data() + static_cast<long>(W) * match[a];
        // Clears the whole field, so a shorter label leaves no tail of the one it replaces.
        std::memset(dst, 0, W);
        if (numbered)
          std::snprintf(dst, W, "%s#%d", frag.label[a], m);
        else
          std::snprintf(dst, W, "%.31s", frag.label[a]);
      }
      for (int a = 0; a < frag.natom; ++a)
        for (int e = frag.nbr_start[a]; e < frag.nbr_start[a + 1]; ++e) {
          const int pos =
              bond_position(b.partner.data(), b.offsets.data(), match[a], match[frag.nbr[e]]);
          if (pos >= 0) b.order[pos] = frag.nbr_order[e];
        }
    }
  }
}

// The bonds of nonzero order into the K k-list slots of every atom.
void store_bond_lists(molecule_rec* mol, const BondLists& b) {
  const int n = mol->natom, K = mol->list_width;
  for (int i = 0; i < n; ++i) {
    int k = 0;
    for (int e = b.offsets[i]; e < b.offsets[i + 1]; ++e) {
      // Drops contacts that no template describes, such as two atoms that are merely close enough
      // to pass the distance test.
      if (b.order[e] == 0) continue;
      // Checked before writing, as slot K would already belong to the next atom.
      if (k == K) {
        std::printf(" atom %d has more than %d typed bonds\n", i + 1, K);
        run_abort();
      }
      mol->bond_list[K * i + k] = b.partner[e];
      mol->bond_mult[K * i + k] = b.order[e];
      ++k;
    }
    // Unused slots are reset so that no earlier bonds survive: with K = 4 and orders 1, 0, 2 two
    // slots are filled and two become -1.
    for (; k < K; ++k) {
      mol->bond_list[K * i + k] = -1;
      mol->bond_mult[K * i + k] = 0;
    }
  }
}

// An empty "type=" string takes the new name; one that begins with ':'
// becomes the new name followed by that suffix (its first 8 characters).
void merge_type_names(molecule_rec* mol, const std::vector<char>& names) {
  const int W = mol->name_width;
  for (int i = 0; i < mol->natom; ++i) {
    char* user = mol->type_name + static_cast<long>(W) * i;
    const char* label = names.data() + static_cast<long>(W) * i;
    // A name that is neither empty nor starts with ':' was given in full by the user and stays as
    // it is.
    if (user[0] == '\0') {
      std::memcpy(user, label, W);
    } else if (user[0] == ':') {
      char suffix[9] = {};
      // The suffix is copied out before user is overwritten. The ninth byte stays zero, which
      // terminates the string.
      std::strncpy(suffix, user, 8);
      char merged[2 * MOL_NAME_WIDTH + 16] = {};
      std::snprintf(merged, sizeof merged, "%.*s%s", W, label, suffix);
      std::memset(user, 0, W);
      // At most W - 1 characters are copied, so the last byte remains the terminating zero. Label
      // "CT" with user ":a" becomes "CT:a".
      std::memcpy(user, merged, std::min<std::size_t>(std::strlen(merged), W - 1));
    }
  }
}

int compare_bonds(const BondLists& a, const BondLists& b, int n) {
  int differ = 0;
  for (int i = 0; i < n; ++i)
    for (int e = a.offsets[i]; e < a.offsets[i + 1]; ++e) {
      const int j = a.partner[e];
      const int pos = bond_position(b.partner.data(), b.offsets.data(), i, j);
      // Here -1 stands for a bond missing from b, as opposed to 0 for a bond that is present but
      // has no template order.
      const int ob = pos < 0 ? -1 : b.order[pos];
      if (ob == a.order[e]) continue;
      std::printf(" i,j =%5d,%5d b =%4d,%4d\n", j + 1, i + 1, a.order[e], ob);
      ++differ;
    }
  return differ;
}

void print_untyped(const molecule_rec* mol, const std::vector<int>& claims) {
  std::printf("0>$molecule unit=b cart\n");
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < mol->natom; ++i)
      if ((claims[i] >= 0) == (pass == 0))
        std::printf("0>%3d %12.8lf %12.8lf %12.8lf\n", mol->z[i], mol->coords[3 * i],
                    mol->coords[3 * i + 1], mol->coords[3 * i + 2]);
    if (pass == 0) std::printf("0>/\n");
  }
  std::printf("0>$end\n");
  std::fflush(stdout);
}

void print_fragment_molecule(const molecule_rec* mol, const mm_match_set& s,
                             const mmfrag_rec& t) {
  const int n = mol->natom;
  std::vector<int> frag_of(n, -1), number(n, 0);
  const int* match = s.matches.data();
  for (int f = 0; f < t.nfrag; ++f)
    for (int k = 0; k < s.nmatch[f]; ++k, match += t.frag[f].natom)
      for (int a = 0; a < t.frag[f].natom; ++a)
        if (t.frag[f].owned[a]) {
          frag_of[match[a]] = f;
          // Counts the matches within one template from 1, unlike the running number in the
          // labels. An atom that no match owns prints as "?:0".
          number[match[a]] = k + 1;
        }
  std::printf("1>$molecule unit=b cart\n");
  for (int i = 0; i < n; ++i)
    std::printf("1>%3d %12.8lf %12.8lf %12.8lf type=%s:%d\n", mol->z[i], mol->coords[3 * i],
                mol->coords[3 * i + 1], mol->coords[3 * i + 2],
                frag_of[i] < 0 ? "?" : t.frag[frag_of[i]].name, number[i]);
  std::printf("1>/\n1>$end\n");
  std::fflush(stdout);
}

} // namespace

// Matches first and changes the molecule only when every atom is claimed and c > 0, so a failed
// typing leaves mol as it was. Modes 1 and -1 take the bonds from the k-lists, the others from
// distances. Negative modes only compare.
int mm_type_molecule(molecule_rec* mol, const mmfrag_rec& t, int c, bool verbose) {
  const int n = mol->natom, W = mol->name_width;
  BondLists b = (c == 1 || c == -1) ? klist_bonds(mol) : distance_bonds(mol, t);
  // The graph borrows the arrays of b, so these must not be resized while it is in use.
  // write_types changes only the orders, which the graph does not refer to.
  const mm_bond_graph g{mol->z, b.counts.data(), b.partner.data(), b.offsets.data(), n};
  const mm_match_set s = mm_match_fragments(g, mol->coords, t, verbose);
  bool all = true;
  for (int i = 0; i < n; ++i) all = all && s.claims[i] >= 0;
  std::vector<char> names(static_cast<std::size_t>(W) * n, 0);
  if (!all) print_untyped(mol, s.claims);
  write_types(names, b, s, t, W, c > 3);
  int result = all ? 0 : 1;
  if (all && c > 0) {
    store_bond_lists(mol, b);
    // Modes 1 and 2 update the bonds alone, type names follow from mode 3, and above 3 they carry
    // the match number.
    if (c > 2) merge_type_names(mol, names);
  }
  if (c < 0) {
    // The k-lists are read again because write_types has replaced the orders in b.
    const BondLists input = klist_bonds(mol);
    if (compare_bonds(input, b, n) > 0) {
      print_fragment_molecule(mol, s, t);
      // Takes precedence over result 1 when atoms are untyped as well.
      result = 2;
    }
  }
  return result;
}

void mm_assign_types(const char* molecule, const char* templates) {
  molecule_rec* mol = mol_load(0, molecule);
  auto t = std::make_unique<mmfrag_rec>();
  rec_read(templates, 0, t.get(), sizeof(mmfrag_rec));
  const int c = mol->connect[0];
  // Without templates or with connectivity mode 0 the stored molecule is left untouched.
  if (t->nfrag > 0 && c != 0) {
    if (mm_type_molecule(mol, *t, c, true) != 0) {
      std::printf(" mmtype ?\n");
      run_abort();
    }
    // Reached only after successful typing. A negative mode ends as a pure check and stores
    // nothing.
    if (c > 0) {
      mol_store(molecule, mol);
      out_write_molecule_group(stdout, mol, "<", 0);
    }
  }
  mem(mol, 0, -1);
}

} // namespace talvero

/*
 * Labels the atoms around a centre by their bond distance and turns the result into a canonical
 * list that can be compared with stored patterns. qm_env_describe seeds the centre as shell 0,
 * runs shell_pass shell by shell and squeezes out the atoms not reached. qm_env_classify does this
 * for each atom, sorts the records so that atom numbering no longer matters, and takes the value
 * of the first matching pattern. The passes must run in ascending shell order, because each one
 * finds its atoms by the labels set before it.
 */
#include "models/qm_large/qm_pattern_env.hpp"

#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

enum : int { SHELL = 0, ELEMENT = 1, PARENTS = 2, SAME = 3, CHILDREN = 4 };
constexpr int UNVISITED = -2;

// Bonds of the atoms of shell j; new neighbours join shell j + 1 when grow.
void shell_pass(int* rec, const int* bonds, int n, int j, bool grow) {
  for (int q = 0; q < n; ++q) {
    if (rec[QM_ENV_FIELDS * q + SHELL] != j) continue;
    const int* row = bonds + static_cast<std::size_t>(q) * n;
    for (int r = 0; r < n; ++r) {
      if (row[r] == 0) continue;
      int* rr = rec + QM_ENV_FIELDS * r;
      // A bond to a still unvisited atom adds no count here; the next pass meets it from the other
      // end and credits both ends. In a chain 0-1-2 with centre 0 and depth 1, pass 0 labels atom
      // 1, and pass 1 gives atom 0 one child and atom 1 one parent, while atom 2 stays out.
      if (rr[SHELL] == UNVISITED) {
        if (grow) rr[SHELL] = j + 1;
      } else if (rr[SHELL] == j) {
        ++rec[QM_ENV_FIELDS * q + SAME];
      } else if (rr[SHELL] == j - 1) {
        ++rr[CHILDREN];
        ++rec[QM_ENV_FIELDS * q + PARENTS];
      }
    }
  }
}

// Compares position by position, so a pattern can match only if its records are stored in the
// order of qm_env_record_compare.
bool matches(const int* pattern, const int* env, int c) {
  for (int r = 0; r < c; ++r) {
    if (pattern[QM_ENV_FIELDS * r + SHELL] < 0) return false;
    if (qm_env_record_compare(pattern + QM_ENV_FIELDS * r, env + QM_ENV_FIELDS * r) != 0) return false;
  }
  // The pattern must end here too: one with three records does not match an environment of two,
  // even if the first two agree.
  return pattern[QM_ENV_FIELDS * c + SHELL] < 0;
}

} // namespace

int qm_env_describe(int* records, const int* elements, const int* bonds, int centre, int n, int depth) {
  if (n < 1) {
    records[SHELL] = -1;
    records[ELEMENT] = records[PARENTS] = records[SAME] = records[CHILDREN] = 0;
    return 0;
  }
  for (int a = 0; a < n; ++a) {
    int* r = records + QM_ENV_FIELDS * a;
    r[SHELL] = UNVISITED;
    r[ELEMENT] = elements[a];
    r[PARENTS] = r[SAME] = r[CHILDREN] = 0;
  }
  records[QM_ENV_FIELDS * centre + SHELL] = 0;
  if (depth >= 0) {
    for (int j = 0; j < depth; ++j) shell_pass(records, bonds, n, j, true);
    // Closes the counts of the outermost shell without adding atoms, so bonds leading beyond the
    // depth appear in no record.
    shell_pass(records, bonds, n, depth, false);
  }
  int c = 0;
  for (int a = 0; a < n; ++a) {
    if (records[QM_ENV_FIELDS * a + SHELL] < 0) continue;
    if (c != a) std::memcpy(records + QM_ENV_FIELDS * c, records + QM_ENV_FIELDS * a, sizeof(int) * QM_ENV_FIELDS);
    ++c;
  }
  int* end = records + QM_ENV_FIELDS * c;
  end[SHELL] = -1;
  end[ELEMENT] = end[PARENTS] = end[SAME] = end[CHILDREN] = 0;
  return c;
}

int qm_env_record_compare(const int* a, const int* b) {
  for (int f = 0; f < QM_ENV_FIELDS; ++f) {
    if (a[f] < b[f]) return -1;
    if (a[f] > b[f]) return 1;
  }
  return 0;
}

int qm_env_list_compare(const int* a, const int* b) {
  for (;; a += QM_ENV_FIELDS, b += QM_ENV_FIELDS) {
    const bool a_end = a[SHELL] < 0, b_end = b[SHELL] < 0;
    if (a_end || b_end) return a_end == b_end ? 0 : (a_end ? -1 : 1);
    const int c = qm_env_record_compare(a, b);
    if (c != 0) return c;
  }
}

void qm_env_classify(double* values, const int* elements, const int* bonds, const qmdata_rec* qmdata, int n) {
  if (n < 1) return;
  const std::int64_t rec_ints = QM_ENV_FIELDS * (2 * std::int64_t{n} + 1);
  int* work = static_cast<int*>(mem(nullptr, 4 * (rec_ints + 2 * std::int64_t{n}), 1));
  int* env = work;
  int* sorted = work + QM_ENV_FIELDS * (std::int64_t{n} + 1);
  int* idx = work + rec_ints;
  const int depth = qmdata->l_first;
  const int* first = qmdata->n_entries > 0 ? qm_k_first(qmdata) : nullptr;
  int* const* patterns = qmdata->n_k > 0 ? qm_k_records(qmdata) : nullptr;
  const double* pattern_value = qmdata->n_k > 0 ? qm_doubles(qmdata, QS_KX) : nullptr;
  for (int i = 0; i < n; ++i) {
    const int c = qm_env_describe(env, elements, bonds, i, n, depth);
    for (int r = 0; r < c; ++r) idx[r] = r;
    // Records that compare equal agree in all five fields, so ties cannot change the sorted list.
    std::stable_sort(idx, idx + c, [env](int a, int b) {
      return qm_env_record_compare(env + QM_ENV_FIELDS * a, env + QM_ENV_FIELDS * b) < 0;
    });
    for (int r = 0; r < c; ++r)
      std::memcpy(sorted + QM_ENV_FIELDS * r, env + QM_ENV_FIELDS * idx[r], sizeof(int) * QM_ENV_FIELDS);
    std::memcpy(sorted + QM_ENV_FIELDS * c, env + QM_ENV_FIELDS * c, sizeof(int) * QM_ENV_FIELDS);
    // An element without parameters has no patterns.
    const int z = elements[i];
    // A value outside 0..QM_MAX_Z ends in the no-match branch instead of indexing outside the
    // table.
    const int e = (z >= 0 && z <= QM_MAX_Z) ? qmdata->entry_of_z[z] : -1;
    int found = -1;
    if (e >= 0 && first != nullptr && patterns != nullptr)
      for (int k = first[e]; k < first[e + 1] && found < 0; ++k)
        if (matches(patterns[k], sorted, c)) found = k;
    if (found >= 0) {
      values[i] = pattern_value[found];
    } else {
      if (run_state.master) std::printf("error:\n");
      out_print_int_matrix(sorted, QM_ENV_FIELDS, c + 1, 0);
      values[i] = 0.0;
    }
  }
  mem(work, 0, -1);
}

} // namespace talvero

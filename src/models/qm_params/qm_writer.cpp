// Writer of the "qmdata" parameter section: fixed decimals, values equal to
// their defaults left out unless the set's print-all bit is on, elements,
// pairs and triples in a fixed order, so that reading the output back gives
// the same set up to the printed precision.
#include "models/qm_params/qm_text.hpp"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero {

namespace {

// Prints a parameter set to stdout as one section, from the header word to "$end". The constructor
// fixes the print-all choice and the list of element pairs; run then makes one pass after another
// over elements, pairs and triples, and the order of its calls is the order of the output. Small
// helpers look up an element's entry or type, find its value or block and decide whether a line is
// shown. Keyed kinds also walk the key list in step with the value block, so that index i means
// the same tuple in both. The set is only read.
class Writer {
public:
  // Bit 1 of the flags turns on printing of default values, bit 2 selects pairs of entries instead
  // of pairs of types. Either way each unordered pair is listed once, the lower index first: three
  // entries give 6 pairs.
  explicit Writer(const qmdata_rec* q) : q_(q), all_((q->p_flags & 1) != 0) {
    if (q->p_flags & 2) {
      for (int i = 0; i < q->n_entries; ++i)
        for (int j = 0; j <= i; ++j) pairs_.push_back({q->z_of_entry[j], q->z_of_entry[i]});
    } else {
      // Each type is represented by one element, so a block shared by several elements is written
      // once. Types with a negative first L code have no pairs.
      for (int i = 0; i < q->n_types; ++i)
        for (int j = 0; j <= i; ++j)
          if (q->type_l1[i] >= 0 && q->type_l1[j] >= 0)
            pairs_.push_back({q->rep_of_type[j], q->rep_of_type[i]});
    }
  }

  void run(const char* header) {
    std::printf("%s\n", header);
    m_line();
    n_lines();
    if (q_->n_k > 0) std::printf("l %d %d %d\n", q_->l_first, q_->n_k, q_->n_k_rows);
    if (q_->p_flags != 0) std::printf("p %d\n", q_->p_flags);
    // Written for each entry without a test for 0, unlike most scalars below.
    for_entries([&](int z, int e) { std::printf("r0 %2d %10.7lf\n", z, qm_doubles(q_, QS_R0)[e]); });
    scalar("ra", QS_RA);
    rb();
    for_entries([&](int z, int e) {
      const qm_value_pair& p = qm_pairs(q_, QS_UNA)[e];
      // Here either value alone is enough to show the line, whereas scalar_pair looks at a only.
      if (all_ || p.a != 0 || p.c != 0) std::printf("una %2d %10.7lf %10.7lf\n", z, p.a, p.c);
    });
    for_entries([&](int z, int e) { scalar_pair("aunb", QS_AUNB, z, e); });
    for_entries([&](int z, int e) { scalar_pair("asdb", QS_ASDB, z, e); });
    unb();
    if (q_->sd != 0) std::printf("sd %10.7lf\n", q_->sd);
    for (auto [z1, z2] : pairs_) type_radial("sdb", QS_SDB, z1, z2);
    for_entries([&](int z, int e) { per_l("fda", QS_FDA, z, e, q_->l1[e], false); });
    for_entries([&](int z, int e) { per_l_pair("afdb", QS_AFDB, z, e, q_->l1[e]); });
    for (auto [z1, z2] : pairs_) keyed("fdb", QS_FDB, z1, z2);
    scalar("ea", QS_EA);
    if (q_->f0 != 0) std::printf("f0 %10.7lf\n", q_->f0);
    for_entries([&](int z, int e) {
      per_l("fa", QS_FA, z, e, q_->l1[e], true);
      per_l("f2a", QS_F2A, z, e, q_->l2[e], true);
      // The bound is the smaller of the two L codes: with 2 and 1 the lines are L = 0 and 1.
      // Without a second set it is -1 and the loop in per_l prints nothing.
      per_l("f1a", QS_F1A, z, e, q_->l2[e] < 0 ? -1 : std::min(q_->l1[e], q_->l2[e]), false);
    });
    for_entries([&](int z, int e) {
      // The first element is spelled std::pair because bare braces have no type from which the
      // list's element type could be deduced.
      for (auto [w, s] : {std::pair{"cf", QS_CF}, {"cu", QS_CU}, {"ce", QS_CE}})
        per_l(w, s, z, e, q_->l3[e], false);
    });
    scalar("aeb", QS_AEB);
    per_entry_groups();
    keyed_one_centre();
    if (!pairs_.empty()) pair_passes();
    // The three-centre blocks are touched only when the matching option is 3, the same value that
    // m_line writes as "ec", "fc" or "uc".
    if (q_->options.e_kind == 3) ec();
    if (q_->options.f_kind == 3) fc();
    if (q_->options.u_kind == 3) uc();
    k_records();
    std::printf("$end\n");
    // Pushes the finished section out of the stdio buffer, so it is not held back until later
    // output or exit.
    std::fflush(stdout);
  }

private:
  template <class F>
  void for_entries(F&& f) const {
    // Goes by ascending Z, not by entry index, and skips elements without an entry. The callback
    // therefore gets an index that is valid for the per-entry arrays.
    for (int z = 0; z <= QM_MAX_Z; ++z)
      if (q_->entry_of_z[z] >= 0) f(z, q_->entry_of_z[z]);
  }
  int entry(int z) const { return q_->entry_of_z[z]; }
  // Needs an element that has an entry; otherwise entry is negative and would index in front of
  // the array.
  int type(int z) const { return q_->type_of_entry[entry(z)]; }

  void m_line() const {
    const qm_option_rec& o = q_->options;
    std::printf("m %d", o.model);
    if (o.k_flag) {
      std::printf(" K");
      // The scale is written only when it is not exactly 1, directly after the K: 0.5 gives
      // "K*0.50000000".
      if (o.k_scale != 1.0) std::printf("*%10.8lf", o.k_scale);
    }
    if (o.d_flag) std::printf(" d");
    // Any kind without its own case falls through to the "o" word, here and in the two choices
    // below.
    const char* e = o.e_kind == 0 ? "0" : o.e_kind == 2 ? "es" : o.e_kind == 3 ? "ec" : "eo";
    const char* f = o.f_kind == 0   ? "0"
                    : o.f_kind == 2 ? "fs"
                    : o.f_kind == 3 ? "fc"
                    : o.f_kind == 5 ? "fb"
                                    : "fo";
    const char* u = o.u_kind == 0 ? "0" : o.u_kind == 3 ? "uc" : "uo";
    std::printf(" %s %s %s\n", e, f, u);
  }

  void n_lines() const {
    for (int e = 0; e < q_->n_entries; ++e) {
      // The mark '~' says that the entry has the type of the entry just before it. For types 0, 0,
      // 1 the marks are blank, '~', blank. Only neighbours are compared, so this pass goes by
      // entry index and not by Z.
      const char c = (e > 0 && q_->type_of_entry[e] == q_->type_of_entry[e - 1]) ? '~' : ' ';
      std::printf("n %c %3d  %d %d ", c, q_->z_of_entry[e], q_->l1[e], q_->l2[e]);
      if (q_->options.third_set) std::printf(" %d ", q_->l3[e]);
      for (int l = 0; l <= q_->l1[e]; ++l) std::printf(" %d", q_->valence[e][l]);
      std::printf("\n");
    }
  }

  void scalar(const char* w, int slot) const {
    for_entries([&](int z, int e) {
      const double v = qm_doubles(q_, slot)[e];
      if (all_ || v != 0) std::printf("%s %2d %10.7lf\n", w, z, v);
    });
  }
  void scalar_pair(const char* w, int slot, int z, int e) const {
    const qm_value_pair& p = qm_pairs(q_, slot)[e];
    // Only a decides: a pair with a = 0 is left out even when c is not 0. On the line c comes
    // first, the reverse of the order in the record.
    if (all_ || p.a != 0) std::printf("%s %2d %10.7lf %10.7lf\n", w, z, p.c, p.a);
  }
  // The bound is inclusive, and a negative one, as for an absent set, gives no lines. With always
  // set, zeros are written too.
  void per_l(const char* w, int slot, int z, int e, int bound, bool always) const {
    for (int L = 0; L <= bound; ++L) {
      const double v = qm_entry_doubles(q_, slot)[e][L];
      if (always || all_ || v != 0) std::printf("%s %2d %d %10.7lf\n", w, z, L, v);
    }
  }
  void per_l_pair(const char* w, int slot, int z, int e, int bound) const {
    for (int L = 0; L <= bound; ++L) {
      const qm_value_pair& p = qm_entry_pairs(q_, slot)[e][L];
      if (all_ || p.a != 0) std::printf("%s %2d %d %10.7lf %10.7lf\n", w, z, L, p.c, p.a);
    }
  }

  void rb() const {
    const double* rb = qm_doubles(q_, QS_RB);
    const double* ra = qm_doubles(q_, QS_RA);
    for (int z2 = 0; z2 <= QM_MAX_Z; ++z2)
      for (int z1 = 0; z1 <= z2; ++z1) {
        if (entry(z1) < 0 || entry(z2) < 0) continue;
        const int e1 = entry(z1), e2 = entry(z2);
        const double v = rb[qm_packed(e1, e2)];
        // The default is the mean when both entry values are above 0, else 0. With 1.2 and 1.6 a
        // stored 1.4 is left out and 1.45 is written. The tolerance 2^-20, about 1e-6, absorbs
        // rounding; the negated comparison also lets a NaN count as different.
        const bool differs = (ra[e1] > 0 && ra[e2] > 0)
                                 ? !(std::fabs(v - (ra[e1] + ra[e2]) * 0.5) < 0x1p-20)
                                 : v > 0;
        if (differs) std::printf("rb %2d %2d %10.7lf\n", z1, z2, v);
      }
  }

  // Radial values after the line's head; nothing when left out.
  bool shown(const qm_radial_rec& r) const { return all_ || r.d[0] > 0; }
  // Writes d[0], the value that shown tests, after d[1] to d[3]. The marks follow the letter
  // without a space: form 1 with two marks starts " b**". Only form 1 has the fifth value d[4].
  void radial_values(const qm_radial_rec& r) const {
    std::printf(" %c", r.form == 1 ? 'b' : 'a');
    for (int i = 0; i < r.marks; ++i) std::printf("*");
    std::printf(" %10.7lf %10.7lf %10.7lf %9.7lf", r.d[1], r.d[2], r.d[3], r.d[0]);
    if (r.form == 1) std::printf(" %9.7lf", r.d[4]);
    std::printf("\n");
  }

  void unb() const {
    const qm_radial_rec* r = qm_radials(q_, QS_UNB);
    const int S = q_->n_entries;
    auto line = [&](int za, int zb) {
      // The table is a full square because the order of the elements matters. With 3 entries, the
      // pair of entries 0 and 2 is at index 6 and the reverse pair at index 2.
      const qm_radial_rec& x = r[entry(za) + S * entry(zb)];
      if (!shown(x)) return;
      std::printf("unb %2d %2d", za, zb);
      radial_values(x);
    };
    for (int z2 = 0; z2 <= QM_MAX_Z; ++z2)
      for (int z1 = 0; z1 <= z2; ++z1) {
        if (entry(z1) < 0 || entry(z2) < 0) continue;
        line(z1, z2);
        // The reverse order is a record of its own; for equal elements it would be the same
        // record, printed twice.
        if (z1 != z2) line(z2, z1);
      }
  }

  void type_radial(const char* w, int slot, int z1, int z2) const {
    const qm_radial_rec& x = qm_radials(q_, slot)[qm_packed(type(z1), type(z2))];
    if (!shown(x)) return;
    std::printf("%s %2d %2d", w, z1, z2);
    radial_values(x);
  }

  // Keyed two-centre lines of one kind for (z1, z2), in key-list order.
  void keyed(const char* w, int slot, int z1, int z2) const {
    // The result is used without a null check, so w must be a word of the record-kind table.
    const qm_record_kind* kind = qm_find_record_kind(w);
    const bool packed = kind->form == qm_form::keyed_packed;
    const int e1 = entry(z1), e2 = entry(z2);
    const int t1 = type(z1), t2 = type(z2);
    // Unordered kinds use the packed index of the two types, ordered kinds the square one. Blocks
    // belong to types while the key list below comes from the entries, so elements of one type
    // read the same block.
    const qm_radial_rec* block = qm_pair_blocks(q_, slot)[packed ? qm_packed(t1, t2) : t1 + q_->n_types * t2];
    // The list number can be -1 for an absent set, which is why the list itself is looked up only
    // inside the loop.
    const int list = qm_key_list(q_, slot, e1, e2);
    const int n = qm_list_count_of(q_, list), width = qm_key_width(slot);
    for (int i = 0; i < n; ++i) {
      // Skipping a line leaves i in step with the key list; the tuple is always taken from the
      // same position as the value.
      if (!shown(block[i])) continue;
      const qm_list_byte* b = q_->list[list] + static_cast<std::size_t>(width) * i;
      if (width == 7)
        std::printf("%s %2d %2d  %d %d %d %d  %d %d  %d", w, z1, z2, b[0], b[1], b[2], b[3], b[4],
                    b[5], b[6]);
      else
        std::printf("%s %2d %2d  %d %d %d", w, z1, z2, b[0], b[1], b[2]);
      radial_values(block[i]);
    }
  }
  void per_l_radial(const char* w, int slot, int z1, int z2) const {
    const qm_radial_rec* block = qm_pair_blocks(q_, slot)[type(z1) + q_->n_types * type(z2)];
    // The bound comes from the first element only, so (z1, z2) and (z2, z1) can differ in their
    // number of lines.
    for (int L = 0; L <= q_->l3[entry(z1)]; ++L) {
      if (!shown(block[L])) continue;
      std::printf("%s %2d %2d  %d", w, z1, z2, L);
      radial_values(block[L]);
    }
  }
  void any(const char* w, int z1, int z2) const {
    const qm_record_kind* k = qm_find_record_kind(w);
    if (k->form == qm_form::per_l_radial) per_l_radial(w, k->slot, z1, z2);
    else keyed(w, k->slot, z1, z2);
  }
  void both(const char* w, int z1, int z2) const {
    any(w, z1, z2);
    any(w, z2, z1);
  }

  // Kinds that share a callback are written together for one element before the next element
  // follows; a separate for_entries call starts a new pass. The bounds l1, l2 and l3 correspond to
  // la, lb and lc in the record-kind table.
  void per_entry_groups() const {
    for_entries([&](int z, int e) {
      scalar_pair("bub", QS_BUB, z, e);
      per_l_pair("aub", QS_AUB, z, e, q_->l1[e]);
    });
    for_entries([&](int z, int e) { per_l_pair("afb", QS_AFB, z, e, q_->l1[e]); });
    for_entries([&](int z, int e) {
      scalar_pair("bu1b", QS_BU1B, z, e);
      per_l_pair("au0b", QS_AU0B, z, e, q_->l1[e]);
      per_l_pair("au1b", QS_AU1B, z, e, q_->l2[e]);
    });
    for_entries([&](int z, int e) {
      scalar_pair("bu2b", QS_BU2B, z, e);
      per_l_pair("au2b", QS_AU2B, z, e, q_->l2[e]);
    });
    for_entries([&](int z, int e) {
      per_l_pair("af0b", QS_AF0B, z, e, q_->l1[e]);
      per_l_pair("af1b", QS_AF1B, z, e, q_->l2[e]);
    });
    for_entries([&](int z, int e) {
      scalar_pair("beo", QS_BEO, z, e);
      per_l_pair("aeo", QS_AEO, z, e, q_->l3[e]);
    });
    for_entries([&](int z, int e) {
      per_l_pair("afo", QS_AFO, z, e, q_->l1[e]);
      per_l_pair("aof", QS_AOF, z, e, q_->l3[e]);
    });
    for_entries([&](int z, int e) { per_l("aff", QS_AFF, z, e, q_->l1[e], false); });
    for_entries([&](int z, int e) {
      per_l("agb", QS_AGB, z, e, q_->l1[e], false);
      per_l("ag0b", QS_AG0B, z, e, q_->l1[e], false);
      per_l("ag1b", QS_AG1B, z, e, q_->l2[e], false);
    });
    for_entries([&](int z, int e) {
      per_l_pair("avb", QS_AVB, z, e, q_->l1[e]);
      scalar_pair("bvb", QS_BVB, z, e);
    });
    for_entries([&](int z, int e) {
      per_l_pair("ayb", QS_AYB, z, e, q_->l1[e]);
      per_l_pair("byb", QS_BYB, z, e, q_->l1[e]);
    });
    for_entries([&](int z, int e) { per_l_pair("ag6", QS_AG6, z, e, q_->l1[e]); });
  }

  void keyed_entry(const char* w, int slot, int z, int e, bool skip_l0) const {
    const int list = qm_key_list(q_, slot, e, -1);
    const int n = qm_list_count_of(q_, list), width = qm_key_width(slot);
    const double* v = qm_entry_doubles(q_, slot)[e];
    for (int i = 0; i < n; ++i) {
      const qm_list_byte* b = q_->list[list] + static_cast<std::size_t>(width) * i;
      // Drops tuples whose third number is 0 even when print-all is on; the one-centre kinds qa,
      // q1a and q2a ask for this.
      if (skip_l0 && b[2] == 0) continue;
      // An exact comparison with 0: a tiny nonzero value still gets its line, though it may print
      // as 0.0000000.
      if (!all_ && v[i] == 0) continue;
      if (width == 9)
        std::printf("%s %2d  %d %d %d %d %d %d  %d %d %d %10.7lf\n", w, z, b[0], b[1], b[2], b[3],
                    b[4], b[5], b[6], b[7], b[8], v[i]);
      else if (width == 5)
        std::printf("%s %2d  %d %d %d %d  %d %10.7lf\n", w, z, b[0], b[1], b[2], b[3], b[4], v[i]);
      else
        std::printf("%s %2d  %d %d %d %10.7lf\n", w, z, b[0], b[1], b[2], v[i]);
    }
  }

  void keyed_one_centre() const {
    for_entries([&](int z, int e) {
      for (auto [w, s] : {std::pair{"ga", QS_GA}, {"g20a", QS_G20A}, {"g22a", QS_G22A},
                          {"g10a", QS_G10A}, {"g12a", QS_G12A}, {"g11a", QS_G11A}})
        keyed_entry(w, s, z, e, false);
    });
    for_entries([&](int z, int e) {
      keyed_entry("za", QS_ZA, z, e, false);
      keyed_entry("z10a", QS_Z10A, z, e, false);
    });
    for_entries([&](int z, int e) { keyed_entry("ha", QS_HA, z, e, false); });
    for_entries([&](int z, int e) {
      keyed_entry("qa", QS_QA, z, e, true);
      keyed_entry("q1a", QS_Q1A, z, e, true);
      keyed_entry("q2a", QS_Q2A, z, e, true);
    });
  }

  // Unordered kinds are written once per pair. Ordered kinds are also written with the elements
  // swapped, but only when they differ, since the swapped line would otherwise be a duplicate.
  // Each loop finishes its group of kinds for all pairs before the next group begins.
  void pair_passes() const {
    for (auto [a, b] : pairs_) type_radial("eb", QS_EB, a, b);
    for (auto [a, b] : pairs_) {
      any("fb", a, b);
      any("f1b", a, b);
      if (a != b) any("f1b", b, a);
      any("f2b", a, b);
    }
    for (auto [a, b] : pairs_) {
      any("fo", a, b);
      if (a == b) {
        for (const char* w : {"fs", "fu", "uo", "us", "so", "po", "eo", "es"}) any(w, a, a);
      } else {
        any("fo", b, a);
        for (const char* w : {"fs", "fu", "uo", "us"}) both(w, a, b);
        any("so", a, b);
        any("po", a, b);
        both("eo", a, b);
        both("es", a, b);
      }
    }
    for (auto [a, b] : pairs_) {
      any("ub", a, b);
      if (a == b) {
        any("u1b", a, a);
        any("u2b", a, a);
      } else {
        any("ub", b, a);
        both("u1b", a, b);
        both("u2b", a, b);
      }
    }
    for (auto [a, b] : pairs_) {
      any("gb", a, b);
      any("g20b", a, b);
      if (a == b) {
        for (const char* w : {"g22b", "g10b", "g12b"}) any(w, a, a);
      } else {
        any("g20b", b, a);
        any("g22b", a, b);
        both("g10b", a, b);
        both("g12b", a, b);
      }
      any("g11b", a, b);
    }
    for (auto [a, b] : pairs_) {
      any("vb", a, b);
      if (a != b) any("vb", b, a);
    }
    for (auto [a, b] : pairs_) {
      any("yb", a, b);
      if (a != b) any("yb", b, a);
    }
    for (auto [a, b] : pairs_) any("wb", a, b);
  }

  // The sum of the first three h values decides; h[3] to h[5] play no part.
  bool triad_shown(const qm_triad_rec& t) const { return all_ || t.h[0] + t.h[1] + t.h[2] > 0; }
  void triad_values(const qm_triad_rec& t) const {
    // The letter's case matters: form 1 is 'b' and form 2 is 'B', with different numbers of values
    // behind them.
    const char letter = t.form == 0 ? 'a' : t.form == 1 ? 'b' : t.form == 2 ? 'B' : t.form == 3 ? 'c' : 'o';
    std::printf(" %c", letter);
    const double* b = t.b;
    const double* h = t.h;
    switch (t.form) {
    case 0:
      std::printf(" %11.7lf %11.7lf %11.7lf", b[0], b[1], b[2]);
      // This form writes four h values and passes over h[2] and h[5].
      std::printf(" %9.7lf %9.7lf %9.7lf %9.7lf\n", h[0], h[1], h[3], h[4]);
      return;
    case 2:
      // Six groups of five, 30 values of b in storage order.
      for (int g = 0; g < 6; ++g)
        std::printf("  %11.7lf %11.7lf %11.7lf %11.7lf %11.7lf", b[5 * g], b[5 * g + 1], b[5 * g + 2],
                    b[5 * g + 3], b[5 * g + 4]);
      std::printf("  %9.7lf %9.7lf %9.7lf  %9.7lf %9.7lf %9.7lf\n", h[0], h[1], h[2], h[3], h[4], h[5]);
      return;
    case 3:
      for (int i = 0; i < 27; ++i) std::printf(" %11.7lf", b[i]);
      std::printf(" %9.7lf %9.7lf %9.7lf\n", h[0], h[1], h[2]);
      return;
    // Serves form 1 and the forms without a case above; it is the only layout that ends with the
    // integer extra.
    default:
      std::printf("  %11.7lf %11.7lf %11.7lf %11.7lf %11.7lf", b[0], b[1], b[2], b[3], b[4]);
      std::printf("  %9.7lf %9.7lf %9.7lf  %9.7lf %9.7lf %9.7lf %d\n", h[0], h[1], h[2], h[3], h[4], h[5],
                  t.extra);
      return;
    }
  }
  std::int64_t triple(int z1, int z2, int z3) const {
    // The third centre runs fastest. With 3 entries, packed pair 4 and third entry 2 the index is
    // 2 + 3 * 4 = 14. The 64-bit factor keeps the product from overflowing an int.
    return entry(z3) + std::int64_t{q_->n_entries} * qm_packed(entry(z1), entry(z2));
  }
  template <class F>
  void for_triples(F&& f) const {
    // The third centre is the outermost loop, and z1 <= z2 visits each unordered pair once. All
    // three elements must have entries before f may index with them.
    for (int z3 = 0; z3 <= QM_MAX_Z; ++z3)
      for (int z2 = 0; z2 <= QM_MAX_Z; ++z2)
        for (int z1 = 0; z1 <= z2; ++z1)
          if (entry(z1) >= 0 && entry(z2) >= 0 && entry(z3) >= 0) f(z1, z2, z3);
  }
  void ec() const {
    for_triples([&](int z1, int z2, int z3) {
      const qm_triad_rec& t = qm_triads(q_)[triple(z1, z2, z3)];
      if (!triad_shown(t)) return;
      std::printf("ec %2d %2d %2d", z1, z2, z3);
      triad_values(t);
    });
  }
  void fc() const {
    for_triples([&](int z1, int z2, int z3) {
      const qm_triad_rec* block = qm_triad_blocks(q_, QS_FC)[triple(z1, z2, z3)];
      const int list = qm_key_list(q_, QS_FC, entry(z1), entry(z2));
      for (int i = 0; i < qm_list_count_of(q_, list); ++i) {
        if (!triad_shown(block[i])) continue;
        const qm_list_byte* b = q_->list[list] + 4 * static_cast<std::size_t>(i);
        // The third number of the tuple can be negative and is stored in a byte; the cast restores
        // the sign, so 255 prints as -1.
        std::printf("fc %2d %2d %2d  %d %d %2d %d", z1, z2, z3, b[0], b[1], static_cast<signed char>(b[2]), b[3]);
        triad_values(block[i]);
      }
    });
  }
  void uc() const {
    for_triples([&](int z1, int z2, int z) {
      const qm_triad_rec* block = qm_triad_blocks(q_, QS_UC)[triple(z1, z2, z)];
      // The key list depends on the third centre alone, which is also printed first on the line
      // although it comes last in the index.
      const int list = qm_key_list(q_, QS_UC, entry(z), -1);
      for (int i = 0; i < qm_list_count_of(q_, list); ++i) {
        if (!triad_shown(block[i])) continue;
        const qm_list_byte* b = q_->list[list] + 4 * static_cast<std::size_t>(i);
        std::printf("uc %2d %2d %2d  %d %d  %d %d", z, z1, z2, b[0], b[1], b[2], b[3]);
        triad_values(block[i]);
      }
    });
  }

  void k_records() const {
    for (int r = 0; r < q_->n_k; ++r) {
      const int* row = qm_k_records(q_)[r];
      std::printf("k %3d %12.9lf %d", row[1], qm_doubles(q_, QS_KX)[r], row[4]);
      // Rows of five ints lie one after another, heads and data rows together. With 2 records and
      // 5 data rows the end is 35 ints after the first head.
      const int* end = qm_k_records(q_)[0] + 5 * (q_->n_k + q_->n_k_rows);
      // A negative first number marks the next record's head and ends the current one. The last
      // record has no head after it, so the end is tested before row[0] is read.
      for (row += 5; row < end && row[0] >= 0; row += 5)
        std::printf(" %2d %d %d %d %d", row[1], row[0], row[2], row[3], row[4]);
      std::printf("\n");
    }
  }

  // Not owned; the set must outlive the writer.
  const qmdata_rec* q_;
  bool all_;
  std::vector<std::pair<int, int>> pairs_;
};

} // namespace

// The temporary writer lives until run returns. The set must not be null, as the constructor reads
// its flags at once.
void qm_write_params(const qmdata_rec* set, const char* header) { Writer(set).run(header); }

} // namespace talvero

// The field table of the "$mmdata" text: the header values and the fields
// of every kind, in the kind's order (doubles, then whole numbers; the
// reader builds its column lists from it), with the values each takes, unit
// and meaning. The reader (mm_params.cpp) checks every value through its
// row.
#pragma once

#include "runtime/data_tables.hpp"

namespace talvero {

// After the first two rows, which have no kind number, the rows stand in the order of mm_kind, so
// a kind's row index is its number plus 2: MM_EB is 4 and "eb" is row 6. Keep both orders together
// when a kind is added. The second string shows how an entry's header is written: n types with n -
// 1 connectors between them, so 2n - 1 items. That is 1 for "ea", 3 for "eb", 5 for "ec" and 7 for
// "ez", the same count mm_fit_resolve_one expects between the brackets of a designator, whose item
// array holds at most 7.
inline constexpr DataRecordSpec kMmRecords[] = {
    {"{ }", "", "the header values of the group: { columns } then the values"},
    {"ta", "", "the type list: lines 'number name' (a new type) or '= name' (another name of the type before)"},
    {"ea", "{ columns } T", "per type: the atom energy"},
    {"fa", "{ columns } T", "per type: the coordination numbers and the per-type constants of the bonded terms"},
    {"qa", "{ columns } T",
     "per type: the charge model (reference charge, electronegativity, hardness, damping, dispersion)"},
    {"pa", "{ columns } T", "per type: the neighbour-directed site moments and their polarisation"},
    {"eb", "{ columns } T1 m T2", "per bond class (T1 m T2): the bond energy and its charge dependence"},
    {"fb", "{ columns } T1 m T2", "per bond class, ordered: the bond charge flux of the site moments"},
    {"yb", "{ columns } T1 m T2", "per bond class, ordered: the coefficient shifts"},
    {"qb", "{ columns } T1 m T2", "per bond class: the bond charge flux and the second-order charge terms"},
    {"ql", "{ columns } T1 m T2", "per bond class, ordered: the charge flux of the site moments (MM_1)"},
    {"sb", "{ columns } T1 m T2", "per bond class: the short-range pair term"},
    {"tb", "{ columns } T1 m T2", "per bond class, ordered: the site-point pair terms"},
    {"ub", "{ columns } T1 m T2", "per bond class, ordered: the coordination shifts"},
    {"pb", "{ columns } T1 m T2", "per bond class, ordered: the moment-neighbour coupling"},
    {"vb", "{ columns } T1 m T2", "per bond class, ordered: the site moments of the neighbours"},
    {"qcb", "{ columns } T1 m T2", "per bond class, ordered: the charge-coupled bond transfer"},
    {"cb", "{ columns } T1 m T2", "per bond class, ordered: the coordination switch of the pair"},
    {"ec", "{ columns } T1 m1 T2 m2 T3", "per angle class (T1 m1 T2 m2 T3, centre T2): the angle term"},
    {"qc", "{ columns } T1 m1 T2 m2 T3", "per angle class: the angle charge flux"},
    {"uc", "{ columns } T1 m1 T2 m2 T3", "per angle class: the angle coefficient shifts"},
    {"usc", "{ columns } T1 m1 T2 m2 T3", "per angle class: the angle coefficient shifts of the site moments"},
    {"ez", "{ columns } T1 m1 T2 m2 T3 m3 T4", "per torsion class (T1 m1 T2 m2 T3 m3 T4): the torsion term"},
};

// Order within a kind is a contract, since entries are read by position. The whole numbers of "eb"
// are mv, then m, and mm_pair_excluded reads mv as e.i[0]; an int row put before mv would make it
// test the wrong field. The doubles come first, so a field's index is also its offset in the
// entry's values: "a" of "eb" is index 6, after b0, b1, b2, ci, cj and w. Its ten doubles take 0
// to 9, and mm_fit_resolve_one refuses an index from ndouble up. Field names repeat between kinds
// ("a", "o", "k"), so a row is identified by kind and field together.
inline constexpr DataFieldSpec kMmFields[] = {
    data_real("{ }", "a").means("header value a"),
    data_int("{ }", "mq").means("header value mq: the integer charge model of MM_1"),
    data_int("{ }", "iv").means("header value iv: the charges and site moments the parametrisation fits (negative)"),
    data_int("ta", "number").means("the type's number: the element an '@' name types"),
    data_real("ea", "e").unit("hartree").means("atom energy of the type"),
    data_real("fa", "s").means("coefficient s"),
    data_real("fa", "ap").means("coefficient ap"),
    data_real("fa", "op").means("coefficient op"),
    data_real("fa", "ae").means("coefficient ae"),
    data_real("fa", "ce").means("coefficient ce"),
    data_real("fa", "r0").in(inp_from(0)).unit("bohr").means("radius of the coordination numbers"),
    data_int("fa", "nv").means("valence count of the coordination terms"),
    data_real("qa", "cq").means("coefficient cq"),
    data_real("qa", "q").unit("e").means("reference charge"),
    data_real("qa", "uq").unit("hartree").means("electronegativity"),
    data_real("qa", "vq").unit("hartree").means("hardness"),
    data_real("qa", "a").in(inp_from(0)).unit("1/bohr").means("width of the charge damping (0: no damping)"),
    data_real("qa", "b").means("coefficient b"),
    data_real("qa", "c6").means("dispersion coefficient"),
    data_real("qa", "u1").means("coefficient u1"),
    data_real("qa", "u2").means("coefficient u2"),
    data_real("qa", "u3").means("coefficient u3"),
    data_real("qa", "us").means("coefficient us"),
    data_real("qa", "us2").means("coefficient us2"),
    data_real("qa", "uss").means("coefficient uss"),
    data_int("qa", "mq").means("integer charge of the MM_1 charge model"),
    data_int("qa", "nq").means("integer of the entry"),
    data_int("qa", "m6").means("integer of the entry"),
    data_real("pa", "a1").means("coefficient a1"),
    data_real("pa", "a2").means("coefficient a2"),
    data_real("pa", "a3").means("coefficient a3"),
    data_real("pa", "a10").means("coefficient a10"),
    data_real("pa", "a1l").means("coefficient a1l"),
    data_real("pa", "v1").means("coefficient v1"),
    data_real("pa", "v2").means("coefficient v2"),
    data_real("pa", "v3").means("coefficient v3"),
    data_real("pa", "h").means("polarisability of the site"),
    data_real("pa", "b").means("power of the charge-dependent polarisability"),
    data_real("pa", "u1").means("coefficient u1"),
    data_real("pa", "u2").means("coefficient u2"),
    data_real("pa", "u3").means("coefficient u3"),
    data_real("pa", "u1s").means("coefficient u1s"),
    data_real("pa", "u2s").means("coefficient u2s"),
    data_real("pa", "u3s").means("coefficient u3s"),
    data_int("pa", "L").in(inp_span(0, 3)).means("highest rank of the site moments"),
    data_int("pa", "L1").in(inp_span(0, 1)).means("highest polarisable rank"),
    data_int("pa", "Lt").in(inp_span(0, 3)).means("highest rank of the site-point terms"),
    data_int("pa", "nh").means("form of the charge-dependent polarisability (0 constant, 1 linear, other power)"),
    data_real("eb", "b0").means("coefficient b0"),
    data_real("eb", "b1").means("coefficient b1"),
    data_real("eb", "b2").means("coefficient b2"),
    data_real("eb", "ci").means("coefficient ci"),
    data_real("eb", "cj").means("coefficient cj"),
    data_real("eb", "w").means("weight"),
    data_real("eb", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("eb", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_real("eb", "ce").means("coefficient ce"),
    data_real("eb", "ae").means("coefficient ae"),
    data_int("eb", "mv").means("form code of the term"),
    data_int("eb", "m").means("form code of the term"),
    data_real("fb", "c1").means("coefficient c1"),
    data_real("fb", "c2").means("coefficient c2"),
    data_real("fb", "c3").means("coefficient c3"),
    data_real("fb", "c1i").means("coefficient c1i"),
    data_real("fb", "c2i").means("coefficient c2i"),
    data_real("fb", "c3i").means("coefficient c3i"),
    data_real("fb", "c1j").means("coefficient c1j"),
    data_real("fb", "c2j").means("coefficient c2j"),
    data_real("fb", "c3j").means("coefficient c3j"),
    data_real("fb", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("fb", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_int("fb", "k").means("form code of the term"),
    data_real("yb", "u").means("coefficient u"),
    data_real("yb", "v").means("coefficient v"),
    data_real("yb", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("yb", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_int("yb", "k").means("form code of the term"),
    data_real("qb", "qb").means("coefficient qb"),
    data_real("qb", "q").means("coefficient q"),
    data_real("qb", "qi").means("coefficient qi"),
    data_real("qb", "qj").means("coefficient qj"),
    data_real("qb", "qii").means("coefficient qii"),
    data_real("qb", "qjj").means("coefficient qjj"),
    data_real("qb", "qij").means("coefficient qij"),
    data_real("qb", "q1i").means("coefficient q1i"),
    data_real("qb", "q2i").means("coefficient q2i"),
    data_real("qb", "q3i").means("coefficient q3i"),
    data_real("qb", "q1j").means("coefficient q1j"),
    data_real("qb", "q2j").means("coefficient q2j"),
    data_real("qb", "q3j").means("coefficient q3j"),
    data_real("qb", "w").means("weight"),
    data_real("qb", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("qb", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_real("qb", "hi").means("coefficient hi"),
    data_real("qb", "hj").means("coefficient hj"),
    data_real("qb", "g").means("coefficient g"),
    data_int("qb", "k").means("form code of the term"),
    data_real("ql", "q1").means("coefficient q1"),
    data_real("ql", "q2").means("coefficient q2"),
    data_real("ql", "q3").means("coefficient q3"),
    data_real("ql", "w").means("weight"),
    data_real("ql", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("ql", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_int("ql", "k").means("form code of the term"),
    data_real("sb", "si").means("coefficient si"),
    data_real("sb", "sj").means("coefficient sj"),
    data_real("sb", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("sb", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_int("sb", "k").means("form code of the term"),
    data_real("tb", "c1").means("coefficient c1"),
    data_real("tb", "c2").means("coefficient c2"),
    data_real("tb", "c3").means("coefficient c3"),
    data_real("tb", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("tb", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_int("tb", "k").means("form code of the term"),
    data_real("ub", "c").means("coefficient c"),
    data_real("ub", "c2").means("coefficient c2"),
    data_real("ub", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("ub", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_int("ub", "k").means("form code of the term"),
    data_real("pb", "c1").means("coefficient c1"),
    data_real("pb", "c2").means("coefficient c2"),
    data_real("pb", "c3").means("coefficient c3"),
    data_real("pb", "c1i").means("coefficient c1i"),
    data_real("pb", "c2i").means("coefficient c2i"),
    data_real("pb", "c3i").means("coefficient c3i"),
    data_real("pb", "c1j").means("coefficient c1j"),
    data_real("pb", "c2j").means("coefficient c2j"),
    data_real("pb", "c3j").means("coefficient c3j"),
    data_real("pb", "w").means("weight"),
    data_real("pb", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("pb", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_int("pb", "k").means("form code of the term"),
    data_real("vb", "c1").means("coefficient c1"),
    data_real("vb", "c2").means("coefficient c2"),
    data_real("vb", "c3").means("coefficient c3"),
    data_real("vb", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("vb", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_int("vb", "k").means("form code of the term"),
    data_real("qcb", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("qcb", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_int("qcb", "m").means("form code of the term"),
    data_real("cb", "a")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the radial factor (0: none, the term at its value)"),
    data_real("cb", "o").in(inp_from(0)).unit("bohr").means("reference distance of the radial factor"),
    data_int("cb", "m").means("form code of the term"),
    data_real("ec", "c0").means("coefficient c0"),
    data_real("ec", "c1").means("coefficient c1"),
    data_real("ec", "c2").means("coefficient c2"),
    data_real("ec", "c3").means("coefficient c3"),
    data_int("ec", "m").means("form code of the term"),
    data_real("qc", "c0").means("coefficient c0"),
    data_real("qc", "c1").means("coefficient c1"),
    data_real("qc", "c2").means("coefficient c2"),
    data_real("qc", "c3").means("coefficient c3"),
    data_real("qc", "db").means("coefficient db"),
    data_real("qc", "c0r").means("coefficient c0r"),
    data_real("qc", "c1r").means("coefficient c1r"),
    data_real("qc", "c2r").means("coefficient c2r"),
    data_real("qc", "c3r").means("coefficient c3r"),
    data_real("qc", "ar").means("coefficient ar"),
    data_int("qc", "m").means("form code of the term"),
    data_real("uc", "c0").means("coefficient c0"),
    data_real("uc", "c1").means("coefficient c1"),
    data_real("uc", "c2").means("coefficient c2"),
    data_real("uc", "c3").means("coefficient c3"),
    data_real("uc", "da").means("coefficient da"),
    data_real("uc", "db").means("coefficient db"),
    data_int("uc", "m").means("form code of the term"),
    data_real("usc", "c0").means("coefficient c0"),
    data_real("usc", "c1").means("coefficient c1"),
    data_real("usc", "c2").means("coefficient c2"),
    data_real("usc", "c3").means("coefficient c3"),
    data_real("usc", "da").means("coefficient da"),
    data_real("usc", "db").means("coefficient db"),
    data_int("usc", "m").means("form code of the term"),
    data_real("ez", "c0").means("coefficient c0"),
    data_real("ez", "c1").means("coefficient c1"),
    data_real("ez", "c2").means("coefficient c2"),
    data_real("ez", "c3").means("coefficient c3"),
    data_int("ez", "m").means("form code of the term"),
};

// Only a declaration: a const object at namespace scope has internal linkage by default, so extern
// is what lets all includers refer to one table defined in a single source file. The two arrays
// above differ in this: they are inline constexpr, so their full contents are visible wherever the
// header is included and can be used in constant expressions, while this object's value cannot be
// used that way through the declaration alone. A change to a row above therefore needs every
// source file that includes this header to be rebuilt, or the program would hold differing
// definitions of the same array.
extern const DataFormatTable data_table_mmdata;

} // namespace talvero

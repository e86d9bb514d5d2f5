// The field table of the "$dmdata" text: every record with its fields in
// the order of the record's line, the values each takes, unit and meaning.
// The reader (dm_text.cpp) reads every number through its row, and the
// parametrisation's designators ("ua:a:8") name the same rows by their
// field names. Steepnesses, widths and radii take no negative value: a
// negative steepness turns a switch or a screening round (it grows with the
// distance, so that atoms far apart still interact), and a negative radius
// puts its centre at no distance; 0 stays the unset value that the
// evaluator names for the molecule's types.
#pragma once

#include "runtime/data_tables.hpp"

namespace talvero {

// Each row gives a record's name, the key that selects one instance and its meaning. Names are
// what the rows of kDmFields refer to, so a record added or renamed here needs the same name
// there. T stands for a type and NAME for a named type. For ub, vb and zb the pair is ordered,
// since their own and partner slopes belong to different atoms: T1 T2 and T2 T1 are separate
// records. A rank k in the key is also the first field of va, za, vb and zb, and the range in the
// text here must agree with the one set there.
inline constexpr DataRecordSpec kDmRecords[] = {
    {"m", "", "opens the group: the model code and the counts that size the record"},
    {"n", "", "one type: its element and shape in the model"},
    {"t", "", "one named type, refining the type of its element (then the name)"},
    {"k", "", "one environment pattern of a named type (id, name, count, then code words)"},
    {"ws", "", "the two scalars added to the charge block of the response matrix"},
    {"un", "NAME", "per named type: the level ladder of the electron placement"},
    {"oa", "T", "per type: the block weights and the coordination switch"},
    {"sa", "T", "per type: the pair switch of the coordination"},
    {"ea", "T", "per type: reference energy and the terms of the pair-coordinate models"},
    {"ua", "T", "per type: the charge model"},
    {"ra", "T", "per type: the neighbour radius (pair distances default to the mean)"},
    {"ob", "T1 T2", "per type pair: the switch channels (one set, two for two p types)"},
    {"eb", "T1 T2", "per type pair: the coordination-switched pair terms"},
    {"ub", "T1 T2", "per ordered type pair: environment terms of electronegativity and hardness"},
    {"va", "T k", "per type and multipole rank k (1 to 3): the multipole terms"},
    {"za", "T k", "per type and rank k (0 to 3): the site weights"},
    {"vb", "NAME1 NAME2 k", "per ordered pair of named types and rank k (1 to 3): the pair multipole terms"},
    {"zb", "NAME1 NAME2 k", "per ordered pair of named types and rank k (0 to 3): the site-vector pair terms"},
    {"rb", "T1 T2", "per type pair: the neighbour distance"},
};

// Row order within a record is part of the text format: a row inserted or moved changes which
// number each later field receives. Names such as a or v recur in several records, so a field is
// identified only together with its record. Sets repeat as a group: eb has n and then c, a, o,
// hence 4 numbers with one set and 7 with two. The five parts of a pattern code take 8 + 4 * 6 =
// 32 bits, and their ranges span both the signed and unsigned readings, so -1 and 255 share one
// 8-bit pattern, and -1 and 63 one 6-bit pattern.
inline constexpr DataFieldSpec kDmFields[] = {
    data_int("m", "model")
        .in(inp_from(0))
        .limits("0 or more (the standard model), or -2, -3, -8, -9, -16, -17, -32")
        .means("model code: selects the evaluator"),
    data_int("m", "types").in(inp_from(0)).means("number of types T (n records)"),
    data_int("m", "names").in(inp_from(0)).means("number of named types (t records)"),
    data_int("m", "depth").in(inp_span(0, 255)).means("environment depth of the typing, in bond levels"),
    data_int("m", "patterns").in(inp_from(0)).means("number of environment patterns (k records)"),
    data_int("m", "words").in(inp_from(0)).means("number of pattern code words"),
    data_int("n", "id").in(inp_span(0, 255)).means("element number of the type"),
    data_int("n", "charge").in(inp_span(0, 118)).means("valence electrons, the reference occupation"),
    data_int("n", "p").in(inp_span(0, 1)).means("1: the atom carries a 4 x 4 s-p block"),
    data_int("n", "levels").in(inp_span(0, 64)).means("orbital levels the atom adds to the level filling"),
    data_int("n", "kmax").in(inp_span(0, 3)).means("highest multipole rank"),
    data_int("n", "lmax").in(inp_span(0, 3)).means("highest site rank (za degree)"),
    data_int("t", "id").in(inp_span(0, 255)).means("element number of the type the name refines"),
    data_int("k", "id").in(inp_span(0, 255)).means("element number of the pattern's atom"),
    data_int("k", "count").in(inp_span(0, 63)).means("neighbour count of the pattern's atom"),
    data_int("k", "element")
        .sized("1 per code")
        .in(inp_span(-128, 255))
        .means("per code word (element, level, previous, same, next): the element (8 bits)"),
    data_int("k", "level").sized("1 per code").in(inp_span(-32, 63)).means("bond level of the code (6 bits)"),
    data_int("k", "previous").sized("1 per code").in(inp_span(-32, 63)).means("neighbours one level in (6 bits)"),
    data_int("k", "same").sized("1 per code").in(inp_span(-32, 63)).means("neighbours on the same level (6 bits)"),
    data_int("k", "next").sized("1 per code").in(inp_span(-32, 63)).means("neighbours one level out (6 bits)"),
    data_real("ws", "penalty").means("transfer penalty c_t (times the transfer Laplacian)"),
    data_real("ws", "shift").limits("any finite number; not 0 for the standard model").means("transfer shift c_s"),
    data_real("un", "d").unit("hartree").means("level offset"),
    data_real("un", "c").in(inp_from(0)).unit("hartree").means("level spacing"),
    data_real("oa", "wa").in(inp_from(0)).means("block weight of every atom (pair-coordinate models)"),
    data_real("oa", "wc").in(inp_from(0)).means("hybrid-angle weight of an atom with p functions"),
    data_real("oa", "b").means("coordination centre of the pair terms' switch"),
    data_real("oa", "a").in(inp_from(0)).means("coordination steepness of the pair terms' switch"),
    data_real("sa", "a").in(inp_from(0)).unit("1/bohr").means("switch steepness"),
    data_real("sa", "r").in(inp_from(0)).unit("bohr").means("switch radius"),
    data_int("ea", "n").in(inp_span(-118, 118)).means("reference charge"),
    data_real("ea", "e").unit("hartree").means("reference energy"),
    data_real("ea", "eu").means("linear coefficient of the Ev term (model -8)"),
    data_real("ea", "ev").means("quadratic coefficient of the Ev term (model -8)"),
    data_real("ea", "d2").means("shift of the Eda term (model -8)"),
    data_real("ea", "w4").means("weight of the Eda term (model -8)"),
    data_real("ea", "h").sized("1 with p functions, else 0").means("weight of the Eha term (model -8)"),
    data_real("ua", "u").unit("hartree").means("electronegativity"),
    data_real("ua", "v").in(inp_from(0)).unit("hartree").means("hardness"),
    data_real("ua", "a").in(inp_from(0)).unit("1/bohr").means("Coulomb width"),
    data_real("ua", "b").in(inp_from(0)).unit("1/bohr").means("damping steepness of the environment terms"),
    data_real("ua", "o").in(inp_from(0)).unit("bohr").means("damping distance of the environment terms"),
    data_real("ra", "r").in(inp_from(0)).unit("bohr").means("neighbour radius"),
    data_real("ob", "a")
        .sized("1 or 2")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("per set (a, o, w): the switch steepness"),
    data_real("ob", "o").sized("1 or 2").in(inp_from(0)).unit("bohr").means("per set: the switch centre"),
    data_real("ob", "w").sized("1 or 2").means("per set: the fit weight (pair-coordinate models)"),
    data_int("eb", "n").means("not 0 with two p types: the record has two sets"),
    data_real("eb", "c").sized("1 or 2").unit("hartree").means("per set (c, a, o): the amplitude"),
    data_real("eb", "a")
        .sized("1 or 2")
        .in(inp_from(0))
        .limits("0 or more; above 0 with an amplitude")
        .unit("1/bohr")
        .means("per set: the switch steepness"),
    data_real("eb", "o").sized("1 or 2").in(inp_from(0)).unit("bohr").means("per set: the switch centre"),
    data_real("ub", "u").means("b0: electronegativity term"),
    data_real("ub", "v").means("b1: hardness term"),
    data_real("ub", "ui").means("b2: own-coordination slope"),
    data_real("ub", "uj").means("b3: partner-coordination slope"),
    data_int("va", "k").in(inp_span(1, 3)).means("the multipole rank"),
    data_real("va", "v").means("self coefficient"),
    data_real("va", "vs").means("its coordination slope"),
    data_real("va", "a").in(inp_from(0)).unit("1/bohr").means("multipole damping width (0: undamped)"),
    data_int("za", "k").in(inp_span(0, 3)).means("the site rank"),
    data_real("za", "v").means("first site weight"),
    data_real("za", "vs").means("second site weight"),
    data_real("za", "y").means("third site weight"),
    data_int("vb", "k").in(inp_span(1, 3)).means("the multipole rank"),
    data_real("vb", "u").means("constant of the multipole linear term"),
    data_real("vb", "ui").means("own-coordination slope"),
    data_real("vb", "uj").means("partner-coordination slope"),
    data_real("vb", "v").means("pair coefficient"),
    data_real("vb", "a").in(inp_above(0)).unit("1/bohr").means("steepness of the radial factor"),
    data_real("vb", "o").in(inp_from(0)).unit("bohr").means("centre of the radial factor"),
    data_int("zb", "k").in(inp_span(0, 3)).means("the site rank"),
    data_real("zb", "c").means("amplitude"),
    data_real("zb", "a").in(inp_above(0)).unit("1/bohr").means("steepness"),
    data_real("zb", "o").in(inp_from(0)).unit("bohr").means("centre"),
    data_real("rb", "r").in(inp_from(0)).unit("bohr").means("neighbour distance of the pair"),
};

// Only a declaration: exactly one source file must define the object, unlike the two inline tables
// above, which each including file may repeat. The extern also matters for linkage, because a
// const object at namespace scope would otherwise be private to its source file; the defining file
// should therefore see this declaration first. Code that runs during static initialisation in
// another source file cannot rely on the table being ready unless its initialiser is a constant
// expression.
extern const DataFormatTable data_table_dmdata;

} // namespace talvero

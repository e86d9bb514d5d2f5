// The field table of the NDDO data file: the settings line and element
// entries of the group `nddo`, the groups `basis`, `ecp` and `nddo1`, and
// the fitted terms of `nddo2` (the core term eij, the s and f keys, the g
// keys) and `nddo3`, each field with the values it takes, unit and
// meaning. The reader (nddo_data_file.cpp) checks every number through its
// row. The fitted functions are exp(-a r) times a polynomial: an exponent
// below 0 makes a term grow with the distance, and one of 0 keeps a term
// with coefficients at any distance.
#pragma once

#include "runtime/data_tables.hpp"

namespace talvero {

// One row per kind of record in the file: its name, the label of what identifies it, and its form
// in words. The name is the link to the field table below, where the first argument of a row
// repeats it, so a record renamed here must be renamed there too. Keyed terms share a row: "sf"
// stands for the 14 overlap and one-electron keys of a pair block and "g" for its 55 two-electron
// keys, which makes the 69 of NDDO_PAIR_KEYS. They are split because a g term can carry m= and q=
// and an sf term cannot.
inline constexpr DataRecordSpec kNddoRecords[] = {
    {"settings", "", "group nddo, its first line: eq= df= vo= bf= nr=a,b s= [ecp=]"},
    {"atom", "", "group nddo: one element entry atom=Z L=L,Lv ne=.. nc=.. E0= [r0=]"},
    {"basis", "Z lmax",
     "group basis: per l the counts np and k, k energies, then per primitive its exponent and k"
     " coefficients"},
    {"ecp", "Z", "group ecp: the replaced electrons, the channels and 0, then per channel its terms"},
    {"nddo1", "atom=Z", "group nddo1: the one-centre values of an element"},
    {"eij", "", "group nddo2 (after atom=Zi,Zj): the core term of the pair, eij: n= a= c=.."},
    {"sf", "KEY", "group nddo2: an overlap or one-electron term (keys s.. and f..): KEY: n= a= c=.."},
    {"g", "KEY", "group nddo2: a two-electron term (keys g..): KEY: n= a= [m= q=] c=.."},
    {"fijk", "KEY", "group nddo3 (after atom=Zi,Zj,Zk): a three-centre term KEY: n=a,b,c a=x,y c=.."},
};

// The bounds repeat, as plain numbers, the array sizes of nddo_data_record.hpp: np up to 32 for
// alpha[4][32], n up to 15 for c[15], gvovo up to 30 for gvovo[30]. A capacity changed there must
// be changed here too, or accepted input no longer matches the arrays. The limit of 8 on k is 6
// core functions plus one o and one v. A range in .in covers one number; conditions linking
// several stand only in the .limits text: orders 9,9,9 give 729 and fit, while 15,7,7 give 735 and
// do not, though each passes its own range.
inline constexpr DataFieldSpec kNddoFields[] = {
    data_int("settings", "eq").means("switch of the model variants (with df, vo, bf, nr, s)"),
    data_int("settings", "df")
        .in(inp_from(0))
        .limits("0 or more; 0 with the fitted terms")
        .means("not 0: the exchange-correlation expansion over the Gaussian functions"),
    data_int("settings", "vo")
        .in(inp_from(0))
        .means("switch of the o and v function sets (0 to 4, open shells above 4)"),
    data_int("settings", "bf").in(inp_from(0)).means("0: the fitted terms; above 0: the Gaussian functions"),
    data_int("settings", "nr")
        .in(inp_span(2, 4))
        .or_(inp_only(-3), "the atom-block model")
        .means("nr=a,b: a, the order of the expansion"),
    data_int("settings", "nr2").in(inp_span(0, 2)).means("nr=a,b: b, the form of the exchange-correlation expansion"),
    data_int("settings", "s").means("switch of the overlap"),
    data_int("settings", "ecp").sized("1 when given").means("the ECP switch (positive: the group ecp is read)"),
    data_int("atom", "atom").in(inp_span(1, 54)).means("the atomic number"),
    data_int("atom", "L").in(inp_span(0, 2)).means("highest l of the o set"),
    data_int("atom", "Lv").sized("1 when given").in(inp_span(-1, 2)).means("highest l of the v set (-1: none)"),
    data_int("atom", "ne").sized("L + 1 to 4").in(inp_span(0, 118)).means("valence electrons per l"),
    data_int("atom", "nc")
        .sized("up to 4")
        .in(inp_span(0, 6))
        .limits("0 to 6; the leading positive ones decreasing")
        .means("core shells per l"),
    data_real("atom", "E0").unit("hartree").means("constant energy of the atom"),
    data_real("atom", "r0").sized("1 when given").means("per-element parameter (1 unless given)"),
    data_int("basis", "np").in(inp_span(0, 32)).means("per l: the primitives"),
    data_int("basis", "k").in(inp_span(0, 8)).means("per l: the functions (core, o, v)"),
    data_real("basis", "energy").sized("k per l").unit("hartree").means("the energy values of the functions"),
    data_real("basis", "exponent").sized("np per l").in(inp_above(0)).unit("1/bohr^2").means("primitive exponents"),
    data_real("basis", "coefficient")
        .sized("k per primitive")
        .limits("any finite number; not all 0 for a function (each function is made of norm 1)")
        .means("contraction coefficients over the normalised primitives"),
    data_int("ecp", "replaced").in(inp_from(0)).means("core electrons the ECP replaces"),
    data_int("ecp", "nl").in(inp_span(0, 4)).means("the channels"),
    data_int("ecp", "local").in(inp_only(0)).means("terms of the local part (0)"),
    data_int("ecp", "terms").sized("1 per channel").in(inp_span(0, 4)).means("terms of a channel"),
    data_real("ecp", "c").sized("1 per term").means("coefficient of a term"),
    data_int("ecp", "n").sized("1 per term").means("power of r of a term"),
    data_real("ecp", "a").sized("1 per term").in(inp_above(0)).unit("1/bohr^2").means("exponent of a term"),
    data_int("nddo1", "atom").in(inp_span(1, 54)).means("the atomic number"),
    data_real("nddo1", "foo").sized("up to 4").unit("hartree").means("one-centre o-o values per l"),
    data_real("nddo1", "fvo").sized("up to 4").unit("hartree").means("one-centre v-o values per l"),
    data_real("nddo1", "fvv").sized("up to 4").unit("hartree").means("one-centre v-v values per l"),
    data_real("nddo1", "goooo")
        .sized("up to 17")
        .unit("hartree")
        .means("one-centre two-electron parameters over o functions (the fitted models need them)"),
    data_real("nddo1", "gvooo").sized("up to 32").unit("hartree").means("with one v function"),
    data_real("nddo1", "gvvoo").sized("up to 24").unit("hartree").means("with two v functions of one electron"),
    data_real("nddo1", "gvovo").sized("up to 30").unit("hartree").means("with one v function per electron"),
    data_real("nddo1", "gvvvo").sized("up to 32").unit("hartree").means("with three v functions"),
    data_real("nddo1", "gvvvv").sized("up to 17").unit("hartree").means("over v functions"),
    data_int("eij", "n").in(inp_span(0, 15)).means("polynomial coefficients"),
    data_real("eij", "a")
        .in(inp_from(0))
        .limits("0 or more; above 0 for the pairs of the molecule")
        .unit("1/bohr")
        .means("exponent of exp(-a r) (P(r) + q/r)"),
    data_real("eij", "c").sized("n").means("coefficients c0 .. c(n-1)"),
    data_int("sf", "n").in(inp_span(0, 15)).means("polynomial coefficients"),
    data_real("sf", "a")
        .in(inp_from(0))
        .limits("0 or more; above 0 with coefficients")
        .unit("1/bohr")
        .means("exponent of exp(-a r) P(r)"),
    data_real("sf", "c").sized("n").means("coefficients c0 .. c(n-1)"),
    data_int("g", "n").in(inp_span(0, 15)).means("polynomial coefficients"),
    data_real("g", "a")
        .in(inp_from(0))
        .limits("0 or more; above 0 with coefficients or a long-range term")
        .unit("1/bohr")
        .means("exponent of exp(-a r) P(r) and of the long-range term"),
    data_int("g", "m")
        .sized("1 for the nine keys with m and q")
        .in(inp_span(0, 15))
        .means("order of the long-range term"),
    data_real("g", "q").sized("1 for the nine keys with m and q").means("weight of the long-range term q/r^m"),
    data_real("g", "c").sized("n").means("coefficients c0 .. c(n-1)"),
    data_int("fijk", "n", 3)
        .in(inp_from(0))
        .limits("0 or more; their product at most 729")
        .means("polynomial orders in the three variables"),
    data_real("fijk", "a", 2)
        .in(inp_from(0))
        .limits("0 or more; above 0 with coefficients")
        .unit("1/bohr")
        .means("the two exponents of exp(-(2 a_s s + a_r r))"),
    data_real("fijk", "c").sized("the product of the orders").means("coefficients, the first variable's index fastest"),
};

// Only a declaration: the table is one object shared by all users, with a single definition in one
// source file. That source file has to include this header, because a const object at namespace
// scope has internal linkage unless an extern declaration comes first, and other files would then
// fail to link. The two arrays above need no such definition: inline constexpr lets each including
// file see the values and still yields one array in the program. Their rows must therefore remain
// constant expressions, so a row cannot take a bound or a text that is computed at run time.
extern const DataFormatTable data_table_nddo;

} // namespace talvero

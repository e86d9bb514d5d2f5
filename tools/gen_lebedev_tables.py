#!/usr/bin/env python3
"""Writes src/dft/grids/lebedev_tables.inc: the orbit parameters of the 32 Lebedev
rules of orders 3 to 131 (6 to 5810 points) as compiled-in constants.

Input: the tab-separated orbit table (columns points, order, orbit, class,
param1, param2, weight; classes a1, a2, a3, bk, ck, dk), by default
/work/shared/data/lebedev/lebedev-orbits.tsv. The values are the published
rules, copied as 16-digit decimals from a public transcription of the
published tables and cross-checked digit by digit against a second one; only
the numbers are used. Source: Doklady Mathematics 59 (1999) 477-481, and the
earlier papers cited there.

Every decimal is written out unchanged as a C++ literal, so each constant is
the double nearest to the published value. Within a rule the orbits are put
in class order (class 1, 2, 3, then all class-4, class-5 and class-6 orbits),
orbits of one class in the order of the published listing; the point order
inside an orbit is fixed by grid_lebedev_orbit, not by this table.

The script checks the orbit and point counts of every rule before writing.

Usage: tools/gen_lebedev_tables.py [table path] [output path]
"""
import sys
from decimal import Decimal
from pathlib import Path

CLASS_CODE = {"a1": 1, "a2": 2, "a3": 3, "bk": 4, "ck": 5, "dk": 6}
CLASS_POINTS = {1: 6, 2: 12, 3: 8, 4: 24, 5: 24, 6: 48}

# points: (order, orbits of class 1, 2, 3, 4, 5, 6)
RULES = {
    6: (3, 1, 0, 0, 0, 0, 0), 14: (5, 1, 0, 1, 0, 0, 0), 26: (7, 1, 1, 1, 0, 0, 0),
    38: (9, 1, 0, 1, 0, 1, 0), 50: (11, 1, 1, 1, 1, 0, 0), 74: (13, 1, 1, 1, 1, 1, 0),
    86: (15, 1, 0, 1, 2, 1, 0), 110: (17, 1, 0, 1, 3, 1, 0), 146: (19, 1, 1, 1, 3, 0, 1),
    170: (21, 1, 1, 1, 3, 1, 1), 194: (23, 1, 1, 1, 4, 1, 1), 230: (25, 1, 0, 1, 5, 2, 1),
    266: (27, 1, 1, 1, 5, 1, 2), 302: (29, 1, 0, 1, 6, 2, 2), 350: (31, 1, 0, 1, 6, 2, 3),
    434: (35, 1, 1, 1, 7, 2, 4), 590: (41, 1, 0, 1, 9, 3, 6), 770: (47, 1, 1, 1, 10, 3, 9),
    974: (53, 1, 0, 1, 12, 4, 12), 1202: (59, 1, 1, 1, 13, 4, 16),
    1454: (65, 1, 0, 1, 15, 5, 20), 1730: (71, 1, 1, 1, 16, 5, 25),
    2030: (77, 1, 0, 1, 18, 6, 30), 2354: (83, 1, 1, 1, 19, 6, 36),
    2702: (89, 1, 0, 1, 21, 7, 42), 3074: (95, 1, 1, 1, 22, 7, 49),
    3470: (101, 1, 0, 1, 24, 8, 56), 3890: (107, 1, 1, 1, 25, 8, 64),
    4334: (113, 1, 0, 1, 27, 9, 72), 4802: (119, 1, 1, 1, 28, 9, 81),
    5294: (125, 1, 0, 1, 30, 10, 90), 5810: (131, 1, 1, 1, 31, 10, 100),
}
TOTAL_ORBITS = 1287


def literal(text):
    """The decimal as a C++ double literal, digits unchanged."""
    text = text.strip()
    if not text:
        return "0.0"
    Decimal(text)  # must parse as a plain decimal
    if any(c in text for c in "dDeE"):
        raise ValueError(f"exponent notation not expected: {text}")
    return text


def read_table(path):
    rules = {}
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        if header[:7] != ["points", "order", "orbit", "class", "param1", "param2", "weight"]:
            raise ValueError(f"unexpected header: {header}")
        for line in f:
            if not line.strip():
                continue
            cols = line.rstrip("\n").split("\t")
            points, order, orbit = int(cols[0]), int(cols[1]), int(cols[2])
            cls = CLASS_CODE[cols[3]]
            a, b, v = cols[4], cols[5], cols[6]
            if cls <= 3 and (a.strip() or b.strip()):
                raise ValueError(f"{points}/{orbit}: class {cls} takes no parameters")
            if cls in (4, 5) and (not a.strip() or b.strip()):
                raise ValueError(f"{points}/{orbit}: class {cls} takes one parameter")
            if cls == 6 and (not a.strip() or not b.strip()):
                raise ValueError(f"{points}/{orbit}: class 6 takes two parameters")
            rule = rules.setdefault(points, {"order": order, "orbits": []})
            if rule["order"] != order:
                raise ValueError(f"{points}: inconsistent order")
            rule["orbits"].append((orbit, cls, literal(a), literal(b), literal(v)))
    return rules


def check_and_order(rules):
    if sorted(rules) != sorted(RULES):
        raise ValueError("the table does not hold the 32 rules")
    out = []
    total = 0
    for points in sorted(rules):
        rule = rules[points]
        orbits = sorted(rule["orbits"], key=lambda o: o[0])  # published listing order
        if [o[0] for o in orbits] != list(range(1, len(orbits) + 1)):
            raise ValueError(f"{points}: orbit numbers are not 1 .. n")
        orbits = sorted(orbits, key=lambda o: o[1])  # stable: class order
        expect = RULES[points]
        if rule["order"] != expect[0]:
            raise ValueError(f"{points}: order {rule['order']} != {expect[0]}")
        counts = [sum(1 for o in orbits if o[1] == c) for c in range(1, 7)]
        if tuple(counts) != expect[1:]:
            raise ValueError(f"{points}: class counts {counts} != {expect[1:]}")
        if sum(CLASS_POINTS[o[1]] for o in orbits) != points:
            raise ValueError(f"{points}: point count mismatch")
        out.append((points, rule["order"], total, orbits))
        total += len(orbits)
    if total != TOTAL_ORBITS:
        raise ValueError(f"{total} orbits, expected {TOTAL_ORBITS}")
    return out


def write(rules, path):
    lines = [
        "// Generated by tools/gen_lebedev_tables.py: do not edit by hand.",
        "// Orbit parameters of the Lebedev rules of orders 3 to 131, the published",
        "// 16-digit decimals as literals. Each rule's orbits stand in class order;",
        "// {class, a, b, v}.",
        "// Source: Doklady Mathematics 59 (1999) 477-481, and the earlier papers cited there.",
        "",
        f"constexpr LebedevOrbit kLebedevOrbits[{TOTAL_ORBITS}] = {{",
    ]
    for points, order, first, orbits in rules:
        lines.append(f"    // {points} points, order {order}")
        for _, cls, a, b, v in orbits:
            lines.append(f"    {{{cls}, {a}, {b}, {v}}},")
    lines.append("};")
    lines.append("")
    lines.append("// {points, order, first orbit, orbits}")
    lines.append(f"constexpr LebedevRule kLebedevRules[{len(rules)}] = {{")
    for points, order, first, orbits in rules:
        lines.append(f"    {{{points}, {order}, {first}, {len(orbits)}}},")
    lines.append("};")
    Path(path).write_text("\n".join(lines) + "\n", encoding="utf-8")


def main():
    root = Path(__file__).resolve().parent.parent
    table = sys.argv[1] if len(sys.argv) > 1 else "/work/shared/data/lebedev/lebedev-orbits.tsv"
    out = sys.argv[2] if len(sys.argv) > 2 else root / "src" / "dft" / "grids" / "lebedev_tables.inc"
    write(check_and_order(read_table(table)), out)


if __name__ == "__main__":
    main()

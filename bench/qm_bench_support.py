"""Shared pieces of the QM model benchmarks: the synthetic H/O parameter
section of the tests and water clusters on a lattice."""
import math
import os
import re

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')


def test_section(name):
    """A raw-string parameter section of tests/support/qm_sections.hpp."""
    text = open(os.path.join(ROOT, 'tests', 'support', 'qm_sections.hpp')).read()
    m = re.search(name + r' = R"\((.*?)\)";', text, re.S)
    if not m:
        raise SystemExit('no %s in tests/support/qm_sections.hpp' % name)
    return m.group(1), text


def water_cluster(count, side=None):
    """Waters on a cubic lattice of 5.6 bohr, each turned a little: (Z, x, y, z)
    in bohr; side waters per lattice row (by default the cube root of count)."""
    atoms, k, i = [], 0, 0
    side = side or max(1, round(count ** (1.0 / 3.0)))
    while k < count:
        for j in range(side):
            for l in range(side):
                if k == count:
                    break
                c, a = (5.6 * i, 5.6 * j, 5.6 * l), 0.7 * k
                atoms.append((8, c[0], c[1], c[2]))
                atoms.append((1, c[0] + 1.43 * math.cos(a), c[1] + 1.43 * math.sin(a), c[2] + 1.11))
                atoms.append((1, c[0] - 1.43 * math.cos(a), c[1] - 1.43 * math.sin(a), c[2] + 1.11))
                k += 1
        i += 1
    return atoms

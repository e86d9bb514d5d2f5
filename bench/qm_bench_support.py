"""Shared pieces of the QM model benchmarks: the synthetic H/O parameter
section of the tests and water clusters on a lattice."""
import math
import os
import re
import tempfile
import time

from bench_run import run_input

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


def drop_records(text, keys):
    """The section without the records whose key is one of keys."""
    return '\n'.join(l for l in text.split('\n') if not any(l.startswith(k + ' ') for k in keys))


def large_system_sections():
    """The sections of the large-system benchmarks: the tests' H/C set as the
    two-electron model 2 with exchange, without its third-order one-centre
    records, and the tests' large-system H/O set (model 2 with exchange and
    pair coupling, shell charges on both elements)."""
    hc, _ = test_section('QM_HC_SECTION')
    ho, _ = test_section('QM_HO_SCF_SECTION')
    ho = ho.replace('m 1 0 0 0', 'm 2 K 0 0 0', 1).replace(
        'r0 8 3.6\n', 'r0 8 3.6\nag6 1 0 0.3 0.9\nag6 8 0 0.2 1.1\nag6 8 1 -0.25 0.8\n', 1)
    return drop_records(hc.replace('m 0 0 0 0', 'm 2 K 0 0 0', 1), ['ha']), drop_records(ho, ['yb', 'ha'])


def alkane(nc):
    """A zigzag chain CnH2n+2: C-C 2.88 bohr, C-H 2.08 bohr."""
    out = []
    for k in range(nc):
        x, y = 2.4 * k, 0.8 * (1 if k % 2 else -1)
        h = 1.2 if k % 2 else -1.2
        out += [(6, x, y, 0.0), (1, x, y + h, 1.7), (1, x, y + h, -1.7)]
        if k == 0:
            out.append((1, x - 1.9, y - 0.7, 0.0))
        if k == nc - 1:
            out.append((1, x + 1.9, y + (0.7 if k % 2 else -0.7), 0.0))
    return out


def random_water_cluster(count, seed=7, a=5.6):
    """count waters on a cubic lattice of a bohr (rows of the cube root of
    count), each turned by a rotation drawn from a seeded random stream:
    (Z, x, y, z) in bohr."""
    import random
    rnd = random.Random(seed)
    side = max(1, math.ceil(count ** (1.0 / 3.0) - 1e-9))
    out = []
    for k in range(count):
        c = (a * (k // (side * side)), a * (k // side % side), a * (k % side))
        q = [rnd.gauss(0.0, 1.0) for _ in range(4)]
        n = math.sqrt(sum(v * v for v in q))
        w, x, y, z = (v / n for v in q)
        R = [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
             [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
             [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]
        for Z, v in ((8, (0.0, 0.0, 0.0)), (1, (1.43, 0.0, 1.11)), (1, (-1.43, 0.0, 1.11))):
            out.append((Z,) + tuple(c[r] + sum(R[r][m] * v[m] for m in range(3)) for r in range(3)))
    return out


def run_qm_input(exe, atoms, lib, theory, np, scf, control=''):
    """One energy run of theory on atoms (Z, x, y, z in bohr) with the
    group basis lib, the keys scf of the group scf and the extra keys
    control of the group control, on np processes: (completed process,
    wall seconds)."""
    text = ('$system memory=4000 $end\n$control task=energy theory=%s print=energy basis=%s %s $end\n'
            '$molecule units=b\n cartesian\n%s$end\n$scf %s $end\n' %
            (theory, lib, control, ''.join(' %d %.6f %.6f %.6f\n' % a for a in atoms), scf))
    return run_input(exe, text, np, launcher='mpiexec.hydra', clock=time.perf_counter)


def with_bond_records(text, bonds):
    """The section with its bond records ("fb") replaced by bonds, in the
    place of the first one."""
    out, placed = [], False
    for line in text.split('\n'):
        if not line.startswith('fb '):
            out.append(line)
        elif not placed:
            out.append(bonds.rstrip('\n'))
            placed = True
    return '\n'.join(out)


def bench_sections(name='tests'):
    """The (H/C, H/O) sections of a benchmark set: 'tests' the tests' sets of
    large_system_sections, 'gapped' the same sets with the bond records of
    tests/support/qm_sections.hpp (QM_LARGE_GAPPED_HC_BONDS and _HO_BONDS,
    qm_large_gapped_hc_section and _ho_section there), which keep a level
    gap at size."""
    hc, ho = large_system_sections()
    if name == 'tests':
        return hc, ho
    if name == 'gapped':
        hc_bonds, _ = test_section('QM_LARGE_GAPPED_HC_BONDS')
        ho_bonds, _ = test_section('QM_LARGE_GAPPED_HO_BONDS')
        return with_bond_records(hc, hc_bonds), with_bond_records(ho, ho_bonds)
    raise SystemExit('--set is tests or gapped, not %s' % name)


def bench_libraries(name='tests'):
    """The (H/C, H/O) sections of bench_sections(name) written to basis
    library files: their two paths."""
    paths = []
    for text in bench_sections(name):
        with tempfile.NamedTemporaryFile('w', suffix='.lib', delete=False) as f:
            f.write(text + '\n')
            paths.append(f.name)
    return paths

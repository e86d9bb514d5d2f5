#!/usr/bin/env python3
"""Two-spinor (Dirac-Coulomb, four=2) HF and MP2 of water cc-pVTZ (116
spinors) on 1, 2, 4 and 8 processes: wall time, Fock-build time per SCF
iteration ("Fock Matrix" timer over the HF " it=" lines), MP2
half-transform time ("Rnnno"; the "RI-MP2" timer on the fitted path) and
the parallel efficiency against one process; the
non-relativistic RHF of the same basis and processes beside it (the goal:
two-spinor HF within 8x of it; a peer program's RHF of the same run can be
put beside these by hand). Also the fitted RI-HF and RI-MP2 (fit=v with the
cc-pVTZ fit set).

Usage: bench/two_spinor_bench.py [build/talvero] [process counts, e.g. 1,2,4,8]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
COUNTS = [int(x) for x in (sys.argv[2] if len(sys.argv) > 2 else '1,2,4,8').split(',')]
GEOMETRIES = os.environ.get('TALVERO_GEOMETRIES', '/work/shared/reference/geometries')
BASIS = os.path.join(HERE, '..', 'data', 'basis')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}


def molecule_group(name):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    atoms = [l.split() for l in lines[2:2 + n]]
    return ('$molecule\n cartesian\n' +
            ''.join(' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n')


def four_component_library(shipped, elements):
    """The shipped library's $basis block with the relativistic header and
    the small-component contraction repeating the large one, and its fit
    set."""
    text = open(os.path.join(BASIS, shipped)).read()
    block = text[text.index('$basis\n'):]
    block = block[:block.index('$end') + 4]
    lines = block.split('\n')[2:-1]
    out = ['$basis', ' c137 = 137.0359895', ' nuc = 0', ' default = T']
    it = iter([l for l in lines if l.strip()])
    for head in it:
        z, nshell = map(int, head.split()[:2])
        keep = z in elements
        if keep:
            out.append(' %d %d' % (z, nshell))
        for _ in range(nshell):
            L, npr = map(int, next(it).split()[:2])
            if keep:
                out.append(' %d %d' % (L, npr))
            for _ in range(npr):
                w = next(it).split()
                if keep:
                    a, c = w[0], w[1]
                    out.append(' %s %s %s' % (a, c, c) if L == 0 else ' %s %s %s %s %s' % (a, c, c, c, c))
    out.append('$end')
    fit = text[text.index('$basis2'):]
    fit = fit[:fit.index('$end') + 4]
    return '\n'.join(out) + '\n' + fit + '\n'


def timer(out, name):
    m = re.search(r' time: %s\s*:\s*(\S+)' % re.escape(name), out)
    return float(m.group(1)) if m else 0.0


def run(theory, np, library, control='', memory=4000):
    lib = None
    if library is not None:
        with tempfile.NamedTemporaryFile('w', suffix='.lib', delete=False) as f:
            f.write(library)
            lib = f.name
    text = ('$system memory=%d disk=-16000 $end\n'
            '$control task=energy theory=%s basis=%s %s $end\n'
            '$scf convergence=1e-8 $end\n' % (memory, theory, lib or 'cc-pVTZ', control))
    if 'four=2' in control:
        text += '$guess type=old $end\n'
    text += molecule_group('water')
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = ([] if np == 1 else ['mpiexec', '-n', str(np)]) + [EXE, f.name]
    start = time.time()
    out = subprocess.run(cmd, capture_output=True, text=True,
                         env=dict(os.environ, basis=BASIS)).stdout
    wall = time.time() - start
    os.unlink(f.name)
    if lib:
        os.unlink(lib)
    if 'eng> E=' not in out:
        sys.exit('no energy for %s on %d:\n%s' % (theory, np, out[-2000:]))
    iterations = len(re.findall(r'\n it=\s*\d+: E=', out))
    return wall, iterations, out


LIB = four_component_library('cc-pVTZ', [1, 8])
print('%-24s %3s %9s %6s %12s %12s %9s %6s' % ('run', 'np', 'wall', 'its', 'Fock/it',
                                                'MP2 step', 'nonrel', 'ratio'))
base = {}
for theory, control in (('hf', 'four=2 a137=old'), ('mp2', 'four=2 a137=old'),
                        ('hf', 'four=2 a137=old fit=v'), ('rimp2', 'four=2 a137=old fit=v')):
    label = theory + (' fitted' if 'fit' in control else '')
    for np in COUNTS:
        wall, its, out = run(theory, np, LIB, control)
        fock = timer(out, 'Fock Matrix') or timer(out, 'Exchange Matrix')
        nonrel = run('rihf' if 'fit' in control else 'hf', np, None, '')[0] if theory == 'hf' else 0.0
        base.setdefault(label, wall)
        print('%-24s %3d %9.2f %6d %12.3f %12.2f %9.2f %6.2f   eff %4.0f%%' % (
            label, np, wall, its, fock / max(its, 1), timer(out, 'Rnnno') or timer(out, 'RI-MP2'),
            nonrel,
            wall / nonrel if nonrel > 0 else 0.0, 100.0 * base[label] / (np * wall)))
        sys.stdout.flush()

#!/usr/bin/env python3
"""Theory QM_N2 (large-system SCF of the QM model) on dimerised H chains of
100 to 800 atoms: wall time of the SCF iterations per step (an energy
evaluation or an inner step, each a fixed number of sparse products), per
atom, on 1, 2 and 4 processes, with the bytes and messages sent per sparse
product (all processes together). Density cut-off 10 bohr, switching width
1 bohr; the synthetic H/C parameter set of the tests, as the one-electron
model 0 or, with the word "2e", as the two-electron model 2 with exchange
(direct 0: Coulomb tensors over every pair) or, with the word "far", the
same model with direct 1 (explicit tensors only within the cut-offs, the
far pairs through their multipole and shell-charge terms) or, with the word
"short", with direct 2 (the short-range forms for the explicit pairs, the
multipole and shell-charge terms over every pair).

Usage: bench/qm_n2_chain_bench.py [build/talvero] [sizes, default 100,200,400,800] [2e|far|short] [process counts, default 1,2,4]"""
import math
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
SIZES = [int(x) for x in (sys.argv[2] if len(sys.argv) > 2 else '100,200,400,800').split(',')]
SECTION = re.search(r'QM_HC_SECTION = R"\((.*?)\)";',
                    open(os.path.join(HERE, '..', 'tests', 'support', 'qm_sections.hpp')).read(), re.S).group(1)
MODE = sys.argv[3] if len(sys.argv) > 3 else ''
if MODE in ('2e', 'far', 'short'):
    SECTION = SECTION.replace('m 0 0 0 0', 'm 2 K 0 0 0', 1)
SCF = 'iterations=4,8 distance=10,1' + {'2e': ' direct=0', 'far': ' direct=1', 'short': ' direct=2'}.get(MODE, '')
PROCS = [int(x) for x in (sys.argv[4] if len(sys.argv) > 4 else '1,2,4').split(',')]


def chain(n):
    out, z = [], 0.0
    for k in range(n):
        out.append(' 1 %.4f %.4f %.4f\n' % (0.3 * math.sin(0.7 * k), 0.2 * math.cos(1.3 * k), z))
        z += 1.4 if k % 2 == 0 else 2.6
    return ''.join(out)


def run(n, np, lib):
    text = ('$system memory=512 $end\n$control task=energy theory=qm_n2 basis=%s $end\n'
            '$molecule units=b\n cartesian\n%s$end\n$scf %s $end\n' % (lib, chain(n), SCF))
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = [EXE, f.name] if np == 1 else ['mpiexec', '-n', str(np), EXE, f.name]
    res = subprocess.run(cmd, capture_output=True, text=True)
    os.unlink(f.name)
    m = re.search(r'evaluations=(\d+) inner=(\d+) wall=([0-9.]+) products=(\d+) bytes/product=(\d+) '
                  r'messages/product=([0-9.]+)', res.stdout)
    if not m:
        print(res.stdout[-2000:])
        sys.exit('run failed: %d atoms on %d processes' % (n, np))
    ev, inner, wall, prods, bytes_, msgs = m.groups()
    steps = int(ev) + int(inner)
    return float(wall) / steps, int(bytes_), float(msgs), steps


def main():
    with tempfile.NamedTemporaryFile('w', suffix='.lib', delete=False) as f:
        f.write(SECTION + '\n')
        lib = f.name
    print('%6s %3s %6s %12s %14s %14s %12s' % ('atoms', 'np', 'steps', 'ms/step', 'us/step/atom', 'bytes/product',
                                              'msgs/product'))
    base = {}
    for n in SIZES:
        for np in PROCS:
            t, b, msg, steps = run(n, np, lib)
            base.setdefault(n, t)
            print('%6d %3d %6d %12.2f %14.2f %14d %12.1f   efficiency %.0f%%' %
                  (n, np, steps, 1e3 * t, 1e6 * t / n, b, msg, 100.0 * base[n] / (np * t)))
    os.unlink(lib)


main()

#!/usr/bin/env python3
"""Task NDDO_INTEGRAL over hydrogen and oxygen (STO-3G functions from
build/tools/nddo_groups, the fitted-model switches): wall time of the
three-centre fits (option Fijk: 6 triples of 50,000 geometries each) and of
the pair fits (Fij+Viijj: 3 pairs), per triple and per pair, and the
speed-up over the process counts.

Figures of 2027-01-02 (shared machine, load average 12 on 15 cores):
Fijk 41.4 s on one process, 21.8 s on two, 11.5 s on four (speed-up 3.59,
efficiency 0.90: the geometry lines of each triple are dealt over the
processes). Fij+Viijj 4.87 s on one process, 2.64 s on two, 1.60 s on four
(speed-up 1.85 and 3.04, efficiency 0.92 and 0.76): every pair fit runs on
all processes, its distance points and its terms dealt out and the fitted
records shared after the fit, and the parameter record is read and
broadcast by its used blocks. Before (2027-01-01) the one- and two-electron
fits of each pair were separate units on single processes, so the costly
O-O pair's two fits (1.8 s and 2.3 s alone) bounded the time: 4.9 s, 2.7
s, 2.5 s (speed-up 1.97). Most of a fit is the exponent search of the
radial fits, not the reference integrals; the fitted groups printed are
byte-identical on 1, 2, 3 and 4 processes.

Usage: bench/nddo_integral_bench.py [build] [-n 1,2,4]"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
COUNTS = [1, 2, 4]
if '-n' in args:
    k = args.index('-n')
    COUNTS = [int(x) for x in args[k + 1].split(',')]
    del args[k:k + 2]
BUILD = args[0] if args else os.path.join(HERE, '..', 'build')
EXE = os.path.join(BUILD, 'talvero')
GEN = os.path.join(BUILD, 'tools', 'nddo_groups')
LIBRARY = os.path.join(HERE, '..', 'data', 'basis', 'STO-3G')
# The launcher of the MPI the program is built with (the tests take the
# same: mpiexec.hydra, else mpiexec).
MPIEXEC = shutil.which('mpiexec.hydra') or 'mpiexec'


def data_file(tmp):
    raw = os.path.join(tmp, 'raw.dat')
    subprocess.run([GEN, '--library', LIBRARY, '--elements', 'H,O', '--out', raw], check=True,
                   stdout=subprocess.DEVNULL)
    text = open(raw).read()
    text = text[text.index('$nddo\n'):]
    text = re.sub(r' eq=\S+ df=\S+ vo=\S+ bf=\S+ nr=\S+ s=\S+', ' eq=0 df=0 vo=0 bf=0 nr=2,0 s=1',
                  text, count=1)
    path = os.path.join(tmp, 'ho.dat')
    open(path, 'w').write(text)
    return path


def run(tmp, data, terms, np):
    inp = os.path.join(tmp, 'fit.inp')
    open(inp, 'w').write('$system memory=600 disk=-200 $end\n$control task=nddo_integral basis=%s'
                         ' $end\n$integral atom=1,8 term=%s $end\n' % (data, terms))
    cmd = ([EXE, inp] if np == 1 else [MPIEXEC, '-n', str(np), EXE, inp])
    t0 = time.time()
    out = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.time() - t0
    if out.returncode != 0:
        sys.exit('run failed:\n' + out.stdout[-2000:])
    return wall


def main():
    with tempfile.TemporaryDirectory() as tmp:
        data = data_file(tmp)
        for terms, units, what in (('Fijk', 6, 'triple'), ('Fij+Viijj', 3, 'pair')):
            base = None
            for np in COUNTS:
                wall = run(tmp, data, terms, np)
                if np == COUNTS[0]:
                    base = wall
                print('%-10s np=%d wall=%8.2f s  per %s %7.2f process-s  speed-up %5.2f'
                      '  efficiency %5.2f' % (terms, np, wall, what, wall * np / units, base / wall,
                                              base / (np * wall)), flush=True)


main()

#!/usr/bin/env python3
"""Theory NDDO1 (fitted SCF over all functions, the hydrogen data of the
tests: smooth made-up pair terms, no three-centre terms) on hydrogen chains
of 16 to 512 atoms, task GRADIENT on one process: processor seconds (user
and system, best of the repeats), peak memory and the growth exponent
between neighbouring sizes.

The two-electron integrals are kept by atoms and atom pairs (the full
supermatrix over all function pairs had 8.6e9 doubles at 512 functions and
was refused beyond 215), the one-electron three-centre loop skips third
atoms without terms and builds each pair's bond frame once, and the SCF's
densities and orbital blocks are tiled matrix products.

Figures of 2027-01-01 (shared machine, processor seconds, best of 1):
atoms 16 32 64 128 256 512: 0.05 0.06 0.10 0.32 1.39 7.6 s (exponent
2.0 to 2.5 from 64 atoms on; before: 0.23 s at 16, 0.74 at 32, 2.5 at 64,
13.9 at 128, refused at 256). The memory at 512 atoms, 1.1 GB, is mostly
the scratch record of input orbitals that every NDDO1 job writes at
(16 N)^2 doubles (512 MiB here, 2 GiB at 1000 atoms, raise `$system disk=`);
the SCF's 55 iterations with their O(N^3) rotations and the J/K walk over
the atom pairs take the rest.

Usage: bench/nddo_chain_bench.py [build] [--repeat 1] [--sizes 16,32,64]"""
import math
import os
import re
import resource
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]


def option(name, default):
    if name in args:
        k = args.index(name)
        value = args[k + 1]
        del args[k:k + 2]
        return value
    return default


REPEAT = int(option('--repeat', '1'))
SIZES = [int(x) for x in option('--sizes', '16,32,64,128,256,512').split(',')]
BUILD = os.path.abspath(args[0] if args else os.path.join(HERE, '..', 'build'))
EXE = os.path.join(BUILD, 'talvero')

# The hydrogen data of the NDDO1 end-to-end tests.
DATA = """$nddo
 eq=0 df=0 vo=0 bf=0 nr=2,0 s=2
 atom=1 L=0 ne=1 E0=-0.45
$end
$basis
1 0
 2 1 -0.5
 1.3 0.45
 0.25 0.65
$end
$nddo1
 atom=1 foo=-0.5 goooo=0.6
$end
$nddo2
 atom=1,1
 eij: n=1 a=1.0 c=0.3
 sooij: n=2 a=0.6 c=0.9,0.1
 fooij: n=2 a=0.7 c=-0.5,0.05
 fooii: n=1 a=0.8 c=-0.3
 gooooiijj: n=1 a=0.5 m=1 q=0.9 c=0.05
$end
"""


def chain(n):
    return ''.join(' 1 %.4f %.4f %.4f\n' % (0.1 * ((k * 7) % 3 - 1), 0.1 * ((k * 5) % 3 - 1),
                                            1.45 * k) for k in range(n))


def run(tmp, n):
    data = os.path.join(tmp, 'h.dat')
    with open(data, 'w') as f:
        f.write(DATA)
    # Scratch for the input-orbital record of (16 n)^2 doubles and the rest.
    disk = 200 + (16 * n) ** 2 * 8 * 2 // 2 ** 20
    inp = os.path.join(tmp, 'chain%d.inp' % n)
    with open(inp, 'w') as f:
        f.write('$system memory=300 disk=-%d $end\n$control task=gradient theory=nddo1 '
                'basis=%s $end\n$molecule units=b\n cartesian\n%s$end\n' % (disk, data, chain(n)))
    best, energy = None, None
    for _ in range(REPEAT):
        u0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        out = subprocess.run([EXE, inp], cwd=tmp, capture_output=True, text=True).stdout
        u1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = (u1.ru_utime - u0.ru_utime) + (u1.ru_stime - u0.ru_stime)
        best = t if best is None else min(best, t)
        m = re.search(r'eng> E=(\S+)', out)
        energy = float(m.group(1)) if m else float('nan')
    rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
    return best, energy, rss


def main():
    previous = None
    with tempfile.TemporaryDirectory() as tmp:
        print('  atoms   E+gradient (s)   E (hartree)            peak MB (so far)   exponent')
        for n in SIZES:
            t, e, rss = run(tmp, n)
            exponent = ''
            if previous and previous[1] > 0 and t > 0:
                exponent = '%.2f' % (math.log(t / previous[1]) / math.log(n / previous[0]))
            print('  %5d   %14.3f   %20.10f   %16.0f   %s' % (n, t, e, rss, exponent))
            sys.stdout.flush()
            previous = (n, t)


main()

#!/usr/bin/env python3
"""The full-MO-basis unrestricted family ("UN_") on one process: seconds per
main pass and per response pass (from the "UN_ iteration" and "UN_ response"
timers and the printed pass lines), passes, wall time and the memory
high-water mark, for water in basis sets of N = 13 to 41 functions (the
goal: water cc-pVDZ, N = 24, under 60 s).

Usage: bench/full_basis_unrestricted_bench.py [build/talvero] [basis ...]"""
import os
import re
import sys
import tempfile

from bench_run import DEFAULT_EXE, WATER_XYZ, basis_env, molecule_group, run_input, timer

EXE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE)
BASES = sys.argv[2:] or ['6-31G', 'cc-pVDZ', 'aug-cc-pVDZ']

WATER = """$system memory=2048 disk=-2048 $end
$control task=energy theory=UN_ basis=%s $end
$scf convergence=1e-10 $end
""" + molecule_group('water', text=WATER_XYZ)


def main():
    env = basis_env(keep=True)
    print('%-12s %4s %5s %9s %5s %9s %8s %10s %18s' %
          ('basis', 'N', 'main', 's/pass', 'resp', 's/pass', 'wall s', 'memory KB', 'energy'))
    with tempfile.TemporaryDirectory() as tmp:
        for basis in BASES:
            res, wall = run_input(EXE, WATER % basis, env=env, cwd=tmp,
                                  path=os.path.join(tmp, 'un.inp'))
            out = res.stdout
            n = re.search(r'\n Nc=\d+ No=\d+,\d+ Nv=\d+,\d+ N=(\d+)\n', out)
            main_passes = len(re.findall(r'\nit=.. *\d*: E=', out))
            response_passes = len(re.findall(r'\nit=.. *\d*: g=', out))
            mem = re.search(r'Memory used = +(\d+) KB', out)
            e = re.search(r'eng> E=(\S+)', out)
            t_main = timer(out, 'UN_ iteration', 'cpu', missing=float('nan'))
            t_resp = timer(out, 'UN_ response', 'cpu', missing=float('nan'))
            print('%-12s %4s %5d %9.3f %5d %9.3f %8.2f %10s %18s' %
                  (basis, n.group(1) if n else '?', main_passes,
                   (t_main - t_resp) / max(main_passes, 1), response_passes,
                   t_resp / max(response_passes, 1), wall, mem.group(1) if mem else '?',
                   e.group(1) if e else 'failed'))


if __name__ == '__main__':
    main()

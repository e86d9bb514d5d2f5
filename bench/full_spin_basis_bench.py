#!/usr/bin/env python3
"""SN_CC02C of water (frozen oxygen 1s) in bases of 7 to 25 functions: the
orbital and multiplier passes, the time of the method, the time per orbital
pass and the share of the block transformations in it, the time per
multiplier pass (the blocks of the multiplier equations, transformed once
per solve, spread over its passes) and the share of those transformations,
and the memory high-water mark; and SN_CCSD&MP2 with the second basis equal
to the orbital basis (6-31G*), the wall time of the whole run. One process.

Usage: bench/full_spin_basis_bench.py [build/talvero [basis ...]]"""
import os
import re
import sys

from bench_run import DEFAULT_EXE, WATER_XYZ, molecule_group, run_output, timer as timer_of

EXE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE)

WATER = """$system memory=1024 disk=-1024 $end
$control task=energy theory={theory} basis={basis} $end
$scf convergence=1e-10 core={core} $end
""" + molecule_group('water', sets='{basis}&{basis}', text=WATER_XYZ)


def timer(out, name):
    return timer_of(out, name, 'cpu')


def run(theory, basis, core):
    return run_output(EXE, WATER.format(theory=theory, basis=basis, core=core))


def main():
    bases = sys.argv[2:] or ['STO-3G', '3-21G', '6-31G*', 'cc-pVDZ', '6-31G**']
    print('SN_CC02C, water, core=1')
    print(f'{"basis":10s} {"N":>3s} {"orbital":>7s} {"mult":>5s} {"method s":>9s}'
          f' {"s/orbital":>9s} {"transf":>6s} {"s/mult":>8s} {"transf":>6s}  memory')
    for basis in bases:
        out, _ = run('SN_CC02C', basis, '1')
        n = re.search(r' Nc=\d+ No=\d+ Nv=\d+ N=(\d+),', out)
        orbital = len(re.findall(r'\nit=\s*\d+: E=', out))
        mult = len(re.findall(r'\nit=\s*\d+: g=', out))
        method = timer(out, 'SN_ method')
        passes = timer(out, 'SN_ orbital passes')
        pass_transforms = timer(out, 'SN_ orbital transforms')
        solve = timer(out, 'SN_ multiplier passes')
        solve_transforms = timer(out, 'SN_ multiplier transforms')
        pass_share = 100.0 * pass_transforms / passes if passes > 0 else 0.0
        solve_share = 100.0 * solve_transforms / solve if solve > 0 else 0.0
        mem = re.search(r'Memory used = +(\d+ KB)', out)
        print(f'{basis:10s} {int(n.group(1)) // 2 if n else 0:3d} {orbital:7d} {mult:5d}'
              f' {method:9.2f} {passes / max(orbital, 1):9.3f} {pass_share:5.1f}%'
              f' {solve / max(mult, 1):8.3f} {solve_share:5.1f}%'
              f'  {mem.group(1) if mem else "-"}')
    out, wall = run('SN_CCSD&MP2', '6-31G*', '0,0')
    e = re.search(r'\neng> E=(\S+)', out)
    print(f'SN_CCSD&MP2 water 6-31G* (second basis = main): E = {e.group(1) if e else "?"},'
          f' {wall:.2f} s wall')


if __name__ == '__main__':
    main()

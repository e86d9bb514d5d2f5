"""What the NDDO benchmarks share: the command-line options, the hydrogen
data of the NDDO1 tests and the hydrogen chains they run."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The command line after the options are taken out: at most the build folder.
args = sys.argv[1:]


def option(name, default):
    """Takes '--name value' out of the command line; default without it."""
    if name in args:
        k = args.index(name)
        value = args[k + 1]
        del args[k:k + 2]
        return value
    return default


def build_folder():
    """The build folder named on the command line, else ../build (absolute:
    the runs start in a scratch directory)."""
    return os.path.abspath(args[0] if args else os.path.join(HERE, '..', 'build'))


def hydrogen_data(vo):
    """The hydrogen data of the NDDO1 end-to-end tests (smooth made-up pair
    terms, no three-centre terms) with the given vo switch."""
    return """$nddo
 eq=0 df=0 vo=%d bf=0 nr=2,0 s=2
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
""" % vo


def chain(n):
    """A slightly zig-zagged chain of n hydrogen atoms 1.45 bohr apart (bohr)."""
    return ''.join(' 1 %.4f %.4f %.4f\n' % (0.1 * ((k * 7) % 3 - 1), 0.1 * ((k * 5) % 3 - 1),
                                            1.45 * k) for k in range(n))

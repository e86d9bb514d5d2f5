# Read by CTest after the discovered tests (TEST_INCLUDE_FILES): the longest
# tests, with their run time in seconds (on the cores they reserve) as COST.
# Parametrised tests need an entry here in any tree: CTest keeps no timing
# data of names with blanks ("  # GetParam() = ..."). A
# fresh tree has no timing data of earlier runs, and CTest starts the tests
# of higher COST first, so that on a small machine none of these is left to
# run alone at the end while the other cores wait. Names that a build does
# not have are passed over.
foreach(entry
    "QuasiNewtonDft.GradientMatchesCentralDifferencesOfTheEnergy=17"
    "QuasiNewtonDftHessian.SecondDerivativesMatchDifferencesOfGradients=16"
    "Cases/DftHessian.AgreesWithDifferencesOfGradientsOnEveryProcessCount/PBE_H2Te_with_an_ECP  # GetParam() = PBE H2Te with an ECP=14"
    "IncoreEnergy.TotalEnergiesAgainstReferenceProgram=12"
    "DiracCoulombDft.GradientMatchesDifferences=10"
    "QuasiNewtonDft.FieldDerivativeOfTheEnergyIsTheDipole=9"
    "SpinBlockedGradient.ClosedShellAndProcessCounts=9"
    "QuasiNewtonDftHessian.NonlocalTermMatchesDifferencesOfGradients=8"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/PBE_ammonia  # GetParam() = PBE ammonia=7"
    "QuasiNewtonScalarRelativistic.FieldDerivativeOfTheEnergyIsTheDipole=7"
    "TddftJob.RelaxedExcitedStateDipoleIsTheFieldDerivativeOfTheEnergy=7"
    "DftNonlocal.WaterVv10AgainstPeerProgram=5"
    "ClosedShellGradient.AgainstEnergyDifferences=5"
    "SpinBlockedGradient.TriplesClosedShellAndProcessCounts=5"
    "SpinBlockedFamily.ClosedShellGivesTheClosedShellFamily=4"
    "Gradient.SameOnOneTwoAndThreeProcesses=4"
    "ExcitedStateGradient.TddftPlanarMolecules=4"
    "ModelPotentials.JobInputStepsByTheoryAndTask=3"
    "Cases/DftHessian.AgreesWithDifferencesOfGradientsOnEveryProcessCount/PBE_water  # GetParam() = PBE water=3"
    "RiDftEnergy.IntegralDirectEqualsStored=3"
    "DftEnergy.SameEnergyOnSeveralProcesses=2")
  string(FIND "${entry}" "=" at REVERSE)
  string(SUBSTRING "${entry}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${entry}" ${from} -1 cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()

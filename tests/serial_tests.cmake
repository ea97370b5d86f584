# Read by ctest after the discovered tests (every build holds these two).
set_tests_properties(
  HeadlessSignals.TermDuringAServiceRunStopsItAndKeepsTheScheduleStarted
  HeadlessSignals.TermDuringTheOneShotRunStopsItThroughTheExitSequence
  PROPERTIES RUN_SERIAL TRUE)

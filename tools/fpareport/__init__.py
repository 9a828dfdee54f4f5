"""The report analyser: where an unlock spends its time.

  capture     reading captures (files, gzip, log output) into blocks of reports
  rules       the library's rule table, read from src/rules.def
  results     the figures of a capture: per event and stage, exact nearest-rank percentiles
  compare     the comparison of two captures, with its flags
  textreport, jsonreport, plot, trace, csvreport    one module per output
  places      the one layout of reports that the trace and the CSV make their rows from
  textcolumns columns of numbers made text at once, for the trace and the CSV
  outputs     where the exports go: never over an input, never half-written
  cmdline     the command line (tools/fpa_report.py); errors, what ends a run with status 2
"""

__version__ = "1.1.1"  # the library's (CMakeLists.txt's project VERSION)

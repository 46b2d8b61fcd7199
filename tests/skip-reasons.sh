#!/bin/sh
# Prints after ctest's summary why each skipped test did not run: ctest names
# a skipped test, GoogleTest writes the reason into the test's output, after
# its "FILE:LINE: Skipped" line. ctest runs this once all tests have ended
# (CTestCustom.cmake), with the folder of its log of the run:
#   sh skip-reasons.sh BUILD/Testing/Temporary
# The log still has its temporary name then; the newest one is this run's.
log=$(ls -t "$1"/LastTest.log* "$1"/LastTest_*.log* 2>/dev/null | head -n 1)
[ -n "$log" ] || exit 0
exec awk '
{ sub(/\r$/, "") }
/^[0-9]+\/[0-9]+ Testing: / {
    name = $0
    sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
    reason = ""
    taking = 0
    next
}
taking && (/^$/ || /^\[  SKIPPED \]/) { taking = 0 }
taking { reason = reason (reason == "" ? "" : " ") $0; next }
/:[0-9]+: Skipped$/ { taking = 1; next }
/^Skip regular expression found in output/ {
    skipped[++count] = name ": " (reason == "" ? "no reason given" : reason)
}
END {
    if (count == 0) exit
    print "Why the skipped tests did not run:"
    for (i = 1; i <= count; ++i) print "\t" skipped[i]
}' "$log"

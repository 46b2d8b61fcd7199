# Prints after ctest's summary why each skipped test did not run: ctest names
# a skipped test, GoogleTest writes the reason into the test's output, after
# its "FILE:LINE: Skipped" line. Reads ctest's log of the run:
#   awk -f skip-reasons.awk Testing/Temporary/LastTest.log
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
/^.*:[0-9]+: Skipped$/ { taking = 1; next }
/^Skip regular expression found in output/ {
    skipped[++count] = name ": " (reason == "" ? "no reason given" : reason)
}
END {
    if (count == 0) exit
    print "Why the skipped tests did not run:"
    for (i = 1; i <= count; ++i) print "\t" skipped[i]
}

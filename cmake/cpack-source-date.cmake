# Read by cpack before it installs the files to pack. Stripping a binary
# writes its PE header anew, and binutils' strip then stamps it with
# SOURCE_DATE_EPOCH from its environment, or else with the current time.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TANGLE_SOURCE_DATE_EPOCH}")

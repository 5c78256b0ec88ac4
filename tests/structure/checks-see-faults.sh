#!/bin/sh
# The two structure checks must fail on code that breaks their rules: a small tree with
# one fault of each kind is written to a temporary folder and each check is run on it.
# A check that cannot fail is no check.
#   checks-see-faults.sh <folder of the checks>
set -u
here="${1:?usage: checks-see-faults.sh <folder of the checks>}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/core" "$work/scan" "$work/install" "$work/app" "$work/manager" "$work/platform/linux"
printf '#include "core/Fine.h"\n' > "$work/core/Fine.cpp"
printf '#include "manager/ManagerLogic.h"\n' > "$work/scan/Up.cpp"              # climbs
printf '#include "registry/CatalogReader.h"\n' > "$work/install/Beside.cpp"    # sideways
printf '#include "platform/linux/WebHostLink.h"\n' > "$work/app/System.cpp"    # a system source
printf '#include "support/TempFolder.h"\n' > "$work/manager/Test.cpp"         # test code
printf '#include "platform/linux/WebHostLink.h"\n' > "$work/platform/linux/Own.cpp"   # fine

failed=0
out=$("$here/check-layers.sh" "$work")
if [ $? -eq 0 ]; then echo "FAIL: the layer check passed a tree with climbing includes"; failed=1; fi
for expect in "scan/Up.cpp (scan) includes manager/ManagerLogic.h" "install/Beside.cpp (install) includes registry/CatalogReader.h" \
              "app/System.cpp includes platform/linux/WebHostLink.h" "manager/Test.cpp includes support/TempFolder.h" \
              "layers: 6 files checked, 4 climbing includes"; do
    case "$out" in *"$expect"*) ;; *) echo "FAIL: the layer check did not report: $expect"; failed=1 ;; esac
done

rm -rf "$work"/*
mkdir -p "$work/install" "$work/tests/x" "$work/manager" "$work/platform"
printf '#if JUCE_MAC\n#endif\n' > "$work/install/Choice.cpp"
printf '#ifdef __linux__\n#endif\n' > "$work/tests/x/Choice.cpp"
printf 'const char* w = "macos";\n' > "$work/manager/Word.cpp"
printf '#if JUCE_MAC\nconst char* w = "macos";\n#endif\n' > "$work/platform/Fine.cpp"
out=$("$here/check-platform-code.sh" "$work")
if [ $? -eq 0 ]; then echo "FAIL: the platform check passed system choices outside platform/"; failed=1; fi
for expect in "install/Choice.cpp:1:#if JUCE_MAC" "tests/x/Choice.cpp:1:#ifdef __linux__" "manager/Word.cpp:1:"; do
    case "$out" in *"$expect"*) ;; *) echo "FAIL: the platform check did not report: $expect"; failed=1 ;; esac
done
case "$out" in *platform/Fine.cpp*) echo "FAIL: the platform check reported platform/ itself"; failed=1 ;; esac

[ "$failed" -eq 0 ] && echo "structure checks: both see their faults"
[ "$failed" -eq 0 ]

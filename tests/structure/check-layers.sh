#!/bin/sh
# Fails when an #include climbs: a folder may include its own headers and those of the
# folders below it, never a folder above it or beside it. The layers, bottom first:
#
#   core  <  platform  <  scan  <  registry, install  <  selfupdate  <  manager  <  app
#
# registry and install stand side by side and include neither each other nor anything
# above them. The system sources in platform/linux and platform/mac are platform's
# own; only platform/ may include them. Product code never includes test, benchmark,
# fuzz or tool code. platform/webhost and platform/applyupdate are programs of their
# own, not part of the platform library (the update program links the package check).
#   check-layers.sh <source root>
set -u
root="${1:?usage: check-layers.sh <source root>}"
cd "$root" || exit 2

rank() {
    case "$1" in
        core) echo 0 ;;
        platform) echo 1 ;;
        scan) echo 2 ;;
        registry|install) echo 3 ;;
        selfupdate) echo 4 ;;
        manager) echo 5 ;;
        app) echo 6 ;;
        *) echo "" ;;
    esac
}

failed=0
checked=0
for folder in core platform scan registry install selfupdate manager app; do
    [ -d "$folder" ] || continue
    own=$(rank "$folder")
    files=$(find "$folder" -path "$folder/webhost" -prune -o -path "$folder/applyupdate" -prune -o -path "$folder/systeminstall" -prune -o -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.mm' \) -print)
    for file in $files; do
        checked=$((checked + 1))
        # Quoted includes only: "folder/Name.h".
        includes=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
        for inc in $includes; do
            target="${inc%%/*}"
            [ "$target" = "$inc" ] && continue   # no folder: generated headers such as BinaryData.h
            case "$target" in
                tests|support|bench|fuzz|tools)
                    echo "LAYERS: $file includes $inc (test, benchmark, fuzz or tool code)"
                    failed=$((failed + 1)); continue ;;
            esac
            case "$inc" in
                platform/linux/*|platform/mac/*)
                    if [ "$folder" != platform ]; then
                        echo "LAYERS: $file includes $inc (a system source of platform/)"
                        failed=$((failed + 1))
                    fi
                    continue ;;
            esac
            other=$(rank "$target")
            if [ -z "$other" ]; then
                echo "LAYERS: $file includes $inc (not a folder of the layers)"
                failed=$((failed + 1))
            elif [ "$target" != "$folder" ] && [ "$other" -ge "$own" ]; then
                echo "LAYERS: $file ($folder) includes $inc ($target is not below $folder)"
                failed=$((failed + 1))
            fi
        done
    done
done

echo "layers: $checked files checked, $failed climbing includes"
[ "$checked" -gt 0 ] && [ "$failed" -eq 0 ]

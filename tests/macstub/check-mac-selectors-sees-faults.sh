#!/bin/sh
# The selector check must fail on what it is there for. Copies of two macOS sources get
# a misspelt selector, a method added with the wrong type encoding, a class the list
# does not have, a private setter sent instead of only asked for, and a selector newer
# than the deployment target sent without asking first.
#   check-mac-selectors-sees-faults.sh <source folder>
set -u
src="${1:?usage: check-mac-selectors-sees-faults.sh <source folder>}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/CMakeLists.txt" "$work/"
mkdir -p "$work/platform/mac"
sed -e 's/"loadRequest:"/"loadURLRequest:"/' -e 's/"v@:@@@?"/"v@:@@@"/' -e 's/classNamed ("WKUserScript")/classNamed ("WKUserScripts")/' \
    "$src/platform/mac/WebBrowserComponentMac.cpp" > "$work/platform/mac/WebBrowserComponentMac.cpp"
sed -e 's/message<void> (webView, "setValue:forKey:", no, key);/message<void> (webView, "_setDrawsBackground:", no);\n            message<void> (webView, "setInspectable:", (BOOL) YES);/' \
    "$src/platform/mac/WebViewTintMac.cpp" > "$work/platform/mac/WebViewTintMac.cpp"

out=$(python3 "$here/check-mac-selectors.py" "$work")
rc=$?
failed=0
[ "$rc" -eq 0 ] && { echo "FAIL: the selector check passed sources with faults"; failed=1; }
for expect in "sends loadURLRequest:, which the list from Apple's documentation does not have" \
              "adds webView:decidePolicyForNavigationAction:decisionHandler: with the types v@:@@@; its signature is v@:@@@?" \
              "looks up the class WKUserScripts" \
              "sends _setDrawsBackground:, which is not public" \
              "sends setInspectable: (macOS 13.3) without asking respondsToSelector: first" \
              ", 5 failed"; do
    case "$out" in *"$expect"*) ;; *) echo "FAIL: the selector check did not report: $expect"; failed=1 ;; esac
done
[ "$failed" -ne 0 ] && echo "$out"
[ "$failed" -eq 0 ] && echo "selector check: sees all five faults"
[ "$failed" -eq 0 ]

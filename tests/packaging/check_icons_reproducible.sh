#!/bin/sh
# The build uses the committed icons; they must be exactly what tools/make_icons.py draws,
# or the artwork in the tree and its source have drifted apart.
# Usage: check_icons_reproducible.sh PYTHON SOURCE_DIR
set -eu
python=$1
src=$2
out=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-icons.XXXXXX")
trap 'rm -rf "$out"' EXIT
"$python" "$src/tools/make_icons.py" "$out"
status=0
for f in 32x32.png 128x128.png 128x128@2x.png icon.png icon.ico; do
  cmp "$src/icons/$f" "$out/$f" || { echo "icons/$f differs from what the script draws"; status=1; }
done
exit $status

#!/bin/sh
# The tool at start with its settings file readable by every user (it warns on standard
# error) and readable by its owner only (no warning). Usage: settings_warning.sh ADDUSERS INI
set -u
tool=$1 ini=$2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cp "$ini" "$dir/addusers.ini"
run() {
  chmod "$1" "$dir/addusers.ini"
  ADDUSERS_SETTINGS="$dir/addusers.ini" QT_QPA_PLATFORM=offscreen timeout 60 "$tool" --screenshot "$dir/shot.png" 2>&1
}
out=$(run 644)
case $out in
  *"can be read by every user of this computer"*) ;;
  *) echo "no warning for a file every user can read: $out"; exit 1 ;;
esac
out=$(run 600)
case $out in
  *"can be read by every user"*) echo "a warning for a file only its owner reads: $out"; exit 1 ;;
esac
[ -s "$dir/shot.png" ] || { echo "the tool did not start"; exit 1; }
echo "warned for 0644, quiet for 0600"

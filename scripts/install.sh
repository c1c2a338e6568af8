#!/usr/bin/env bash
# `make install` and `make uninstall`: the program, its desktop entry and its icons under a
# prefix (default ~/.local).
#
#   install.sh install PREFIX [PROGRAM]    (PROGRAM defaults to build/halvo)
#   install.sh uninstall PREFIX
#
# The program goes to PREFIX/bin/halvo, written beside the old one and renamed over it, so a
# running copy keeps going. Installed in a folder its user may write, it can update itself.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
action="${1:?usage: install.sh install|uninstall PREFIX [PROGRAM]}"
prefix="${2:?usage: install.sh install|uninstall PREFIX [PROGRAM]}"
program="${3:-$root/build/halvo}"

bin="$prefix/bin/halvo"
entry="$prefix/share/applications/halvo.desktop"
icons="$prefix/share/icons/hicolor"
# packaged icon -> hicolor folder
declare -A icon_dirs=([32x32.png]=32x32 [128x128.png]=128x128 [128x128@2x.png]=128x128@2)

case "$action" in
  install)
    [ -x "$program" ] || { echo "install: no program at $program (run make first)" >&2; exit 1; }
    mkdir -p "$prefix/bin"
    prefix_abs="$(cd "$prefix" && pwd)"
    install -m 755 "$program" "$prefix/bin/.halvo.new"
    mv -f "$prefix/bin/.halvo.new" "$bin"

    # Exec takes the absolute path quoted, with the characters that quoting reserves escaped;
    # the file's own string escaping then doubles every backslash.
    exec_path="$prefix_abs/bin/halvo"
    bs='\'
    for c in "$bs" '"' '`' '$'; do exec_path="${exec_path//"$c"/"$bs$c"}"; done
    exec_path="${exec_path//"$bs"/"$bs$bs"}"
    desktop="$(<"$root/packaging/halvo.desktop")"
    mkdir -p "$(dirname "$entry")"
    quoted="\"$exec_path\""
    printf '%s\n' "${desktop//@PROGRAM@/"$quoted"}" > "$entry.new"
    chmod 644 "$entry.new"
    mv -f "$entry.new" "$entry"

    for icon in "${!icon_dirs[@]}"; do
      install -D -m 644 "$root/packaging/icons/$icon" "$icons/${icon_dirs[$icon]}/apps/halvo.png"
    done
    echo "installed $bin"
    ;;
  uninstall)
    rm -f "$bin" "$entry"
    for icon in "${!icon_dirs[@]}"; do rm -f "$icons/${icon_dirs[$icon]}/apps/halvo.png"; done
    echo "removed halvo from $prefix"
    ;;
  *)
    echo "install.sh: unknown action $action" >&2
    exit 2
    ;;
esac

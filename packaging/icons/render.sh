#!/bin/sh
# Renders the PNG icons from norvik-console.svg (rsvg-convert, Debian package
# librsvg2-bin). Run by hand after changing the SVG; the PNGs are committed.
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" -o "norvik-console-$size.png" norvik-console.svg
done

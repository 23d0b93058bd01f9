#!/bin/bash
# Draws the two 332 x 140 pictures of the permission notice with ImageMagick:
# permission_before.png, an empty clean-up list whose footer reads 0 B, and
# permission_after.png, the log category with its rotated files ticked.
# Run from this folder: ./permission_images.sh
set -euo pipefail

FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
BOLD=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# The frame every picture shares: window background, column header, list area, footer.
frame=(
    -size 332x140 xc:'#f6f5f4'
    -fill white -stroke '#c9c6c2' -strokewidth 1 -draw 'rectangle 8,8 323,112'
    -fill '#ecebe9' -stroke none -draw 'rectangle 9,9 322,26'
    -stroke '#d6d3cf' -draw 'line 9,26 322,26'
    -stroke none -fill '#5e5c59' -font "$BOLD" -pointsize 10
    -draw "text 34,21 'Category'" -draw "text 250,21 'Size'"
)

# A tick box at x,y (13 x 13); ticked when $3 is 1.
box() {
    local x=$1 y=$2 ticked=$3
    if [ "$ticked" = 1 ]; then
        printf '%s\n' -fill '#3584e4' -stroke '#1c71d8' -draw "roundrectangle $x,$y $((x + 12)),$((y + 12)) 2,2" \
            -fill none -stroke white -strokewidth 2 \
            -draw "polyline $((x + 3)),$((y + 6)) $((x + 5)),$((y + 9)) $((x + 10)),$((y + 3))" \
            -strokewidth 1 -stroke none
    else
        printf '%s\n' -fill white -stroke '#9a9996' -draw "roundrectangle $x,$y $((x + 12)),$((y + 12)) 2,2" \
            -stroke none
    fi
}

mapfile -t b_cat < <(box 16 31 1)
mapfile -t b_1 < <(box 34 49 1)
mapfile -t b_2 < <(box 34 67 1)
mapfile -t b_3 < <(box 34 85 1)

convert "${frame[@]}" \
    -fill '#9a9996' -font "$FONT" -pointsize 11 -draw "gravity center text 0,-4 'Nothing found'" \
    -fill '#77767b' -font "$FONT" -pointsize 11 -draw "text 10,131 'Can be cleaned up:'" \
    -fill '#77767b' -font "$BOLD" -pointsize 13 -draw "gravity southeast text 10,7 '0 B'" \
    -depth 8 -strip permission_before.png

convert "${frame[@]}" \
    -fill '#e8f2fc' -draw 'rectangle 9,27 322,44' \
    "${b_cat[@]}" \
    -fill '#241f31' -font "$BOLD" -pointsize 11 -draw "text 34,42 'Log files'" -draw "text 250,42 '2.4 GB'" \
    "${b_1[@]}" "${b_2[@]}" "${b_3[@]}" \
    -fill '#241f31' -font "$FONT" -pointsize 10 \
    -draw "text 52,59 '/var/log/syslog.1'" -draw "text 250,59 '1.3 GB'" \
    -draw "text 52,77 '/var/log/kern.log.2.gz'" -draw "text 250,77 '704 MB'" \
    -draw "text 52,95 '/var/log/auth.log.3.gz'" -draw "text 250,95 '412 MB'" \
    -fill '#241f31' -font "$FONT" -pointsize 11 -draw "text 10,131 'Can be cleaned up:'" \
    -fill '#2e7d32' -font "$BOLD" -pointsize 15 -draw "gravity southeast text 10,6 '2.4 GB'" \
    -depth 8 -strip permission_after.png

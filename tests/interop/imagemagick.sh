#!/usr/bin/env bash
# Interoperability with ImageMagick, format by format:
#  read:  a file ImageMagick writes loads with the pixels ImageMagick itself
#         decodes from it;
#  write: a file we write loads in ImageMagick with our pixels (exactly for
#         lossless formats, within a PSNR bound for lossy ones).
# Usage: imagemagick.sh QUILLON_BATCH [CONVERT]
# QUILLON_LEFT_OUT_FORMATS (TIFF JPEG2000 WEBP HEIF, space-separated) names
# the codecs this build left out; their extensions are skipped.
set -uo pipefail
batch=${1:?usage: imagemagick.sh QUILLON_BATCH [CONVERT]}
im=${2:-/usr/bin/convert}
cmp=$(dirname "$im")/compare
if [[ ! -x $im || ! -x $cmp ]]; then
  echo "ImageMagick not found at $im; skipped"
  echo "0 passed, 0 failed, 1 skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Reference pictures: colour, palette (64 colours), grey, black and white.
"$im" -size 97x61 xc: -channel R -fx 'i/w' -channel G -fx 'j/h' -channel B -fx '((i*3+j*5)%17)/16' \
  +channel -depth 8 ref.ppm
"$im" ref.ppm +dither -colors 64 -depth 8 refpal.ppm
# Lossy coders get a smooth picture: their errors on fine noise say nothing.
"$im" -size 97x61 xc: -channel R -fx 'i/w' -channel G -fx 'j/h' -channel B -fx '(i+j)/(w+h)' \
  +channel -depth 8 refsmooth.ppm
"$im" ref.ppm -colorspace gray -depth 8 refgray.pgm
"$im" ref.ppm -colorspace gray -threshold 50% -depth 8 refbw.ppm

left_out=" "
for f in ${QUILLON_LEFT_OUT_FORMATS:-}; do
  case $f in
    TIFF) left_out+="tif " ;;
    JPEG2000) left_out+="jp2 j2k " ;;
    WEBP) left_out+="webp " ;;
    HEIF) left_out+="heic avif " ;;
  esac
done

pass=0
fail=0
skip=0
check() {  # name, a, b, mode (exact | psnr:N)
  local name=$1 a=$2 b=$3 mode=$4 out
  if [[ $mode == exact ]]; then
    out=$("$cmp" -metric AE "$a" "$b" null: 2>&1)
    if [[ $out == 0 ]]; then pass=$((pass + 1)); echo "ok   $name"; return; fi
  else
    local want=${mode#psnr:}
    out=$("$cmp" -metric PSNR "$a" "$b" null: 2>&1)
    if [[ $out == inf* ]] || awk -v v="$out" -v w="$want" 'BEGIN{exit !(v+0 >= w+0)}'; then
      pass=$((pass + 1)); echo "ok   $name ($out dB)"; return
    fi
  fi
  fail=$((fail + 1))
  echo "FAIL $name: $out"
}

# ext  reference  IM write options  our read check  our write check
# (ImageMagick 6 writes Targa rows top-down under a bottom-up descriptor
# unless told the orientation, and reads its own files the same wrong way.)
while read -r ext ref imopts readmode writemode; do
  [[ -z $ext || $ext == \#* ]] && continue
  if [[ $left_out == *" $ext "* ]]; then
    skip=$((skip + 1)); echo "skip $ext (codec not in this build)"
    continue
  fi
  [[ $imopts == - ]] && imopts=""
  imopts=${imopts//\~/ }
  # Read what ImageMagick wrote.
  if "$im" "$ref" $imopts "im.$ext" 2>/dev/null; then
    "$im" "im.$ext" -depth 8 im_dec.ppm
    if "$batch" "im.$ext" -o ours_dec.ppm 2>err.txt; then
      check "read  $ext" im_dec.ppm ours_dec.ppm "$readmode"
    else
      fail=$((fail + 1)); echo "FAIL read  $ext: $(head -1 err.txt)"
    fi
  else
    echo "skip read  $ext (ImageMagick cannot write it)"
  fi
  # Write, then let ImageMagick read it.
  if "$batch" "$ref" -o "ours.$ext" 2>err.txt; then
    if "$im" "ours.$ext" -depth 8 ours_im.ppm 2>err.txt; then
      check "write $ext" "$ref" ours_im.ppm "$writemode"
    else
      fail=$((fail + 1)); echo "FAIL write $ext: ImageMagick: $(head -1 err.txt)"
    fi
  else
    fail=$((fail + 1)); echo "FAIL write $ext: $(head -1 err.txt)"
  fi
  rm -f "im.$ext" "ours.$ext" im_dec.ppm ours_dec.ppm ours_im.ppm
done <<'TABLE'
bmp  ref.ppm     -                               exact exact
png  ref.ppm     -                               exact exact
ppm  ref.ppm     -                               exact exact
pgm  refgray.pgm -                               exact exact
pbm  refbw.ppm   -                               exact exact
gif  refpal.ppm  -                               exact exact
jpg  refsmooth.ppm    -quality~90                     exact psnr:30
tif  ref.ppm     -compress~lzw                   exact exact
tga  ref.ppm     -orient~top-left                exact exact
pcx  ref.ppm     -                               exact exact
dcx  ref.ppm     -                               exact exact
ico  ref.ppm     -                               exact exact
wbmp refbw.ppm   -                               exact exact
jp2  ref.ppm     -quality~100                    exact psnr:30
j2k  ref.ppm     -quality~100                    exact psnr:30
webp refsmooth.ppm    -define~webp:lossless=true      exact psnr:28
heic refsmooth.ppm -quality~90                  psnr:40 psnr:25
avif refsmooth.ppm -quality~90                  psnr:40 psnr:25
TABLE

echo "$pass passed, $fail failed, $skip skipped"
[[ $fail -eq 0 ]]

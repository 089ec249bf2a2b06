#!/bin/sh
# Writes the plotting-tool figures the tactile tests read, as the tools
# themselves write them (each with its own page-covering white background):
#   gnuplot_sine.svg       gnuplot (gnuplot-nox): a dotted and a thick curve,
#                          an arrow with a filled head, tick labels as <text>
#   matplotlib_photo.svg   matplotlib (python3-matplotlib): a dotted line with
#                          a label, and a grey noise picture shown as an image
#   matplotlib_bars.svg    matplotlib: three bars of three colours with a
#                          legend; every fill in a style attribute
#   matplotlib_lines.svg   matplotlib: a solid and a dashed line, a fill
#                          between at alpha 0.3, a legend
#   matplotlib_markers.svg matplotlib: two scatter series, circles and
#                          squares, drawn (as matplotlib draws every marker,
#                          tick and legend handle) as <use> of a <defs> path
#   matplotlib_keys.svg    matplotlib: three bars with a legend whose keys are
#                          large enough to hold a texture (30 x 20 pt)
#   matplotlib_glyphs.svg  matplotlib with its default text as letter
#                          outlines (<use> of a glyph path, mirrored)
#   matplotlib_clipped.svg matplotlib: a line running far above its axes,
#                          which the axes' clip path cuts off
#   matplotlib_clip_shapes.svg matplotlib: two thick lines, one clipped by a
#                          circle, one by a triangle (both clip paths are
#                          paths, the circle's of curves)
#   gnuplot_key.svg        gnuplot: filled boxes and filled circle points with
#                          a key; the key's box is drawn before the boxes, the
#                          points are nested <use>s painted with currentColor
#   libreoffice_draw.svg   LibreOffice Draw (libreoffice-draw-nogui): a filled
#                          rectangle and ellipse, a thick line, a text box;
#                          a clip path over the page, the text's position on a
#                          nested tspan
# Run from this folder; the outputs are checked in, so the tests never need
# the tools.
set -eu
cd "$(dirname "$0")"
gnuplot <<'GP'
set terminal svg size 400,300 dynamic background rgb 'white'
set output 'gnuplot_sine.svg'
set key off
set arrow from 1,0.5 to 2,0.8 filled
plot [0:6] sin(x) lw 1 dt 3, cos(x) lw 3
GP
/usr/bin/python3 - <<'PY'
import matplotlib
matplotlib.use("svg")
import matplotlib.pyplot as plt
import numpy as np
plt.rcParams["svg.fonttype"] = "none"
plt.rcParams["svg.hashsalt"] = "kelvara"
plt.rcParams["svg.image_inline"] = True
fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(4, 2))
ax1.plot([0, 1, 2], [0, 1, 0], ":")
ax1.text(1, 1.05, "top")
rng = np.random.default_rng(1)
ax2.imshow(rng.random((16, 16)), cmap="gray")
fig.savefig("matplotlib_photo.svg", metadata={"Date": None})
PY
/usr/bin/python3 - <<'PY'
import matplotlib
matplotlib.use("svg")
import matplotlib.pyplot as plt
plt.rcParams["svg.fonttype"] = "none"
plt.rcParams["svg.hashsalt"] = "kelvara"
fig, ax = plt.subplots(figsize=(4, 2.5))
for x, h, c, name in [(0, 3, "#1f77b4", "a"), (1, 5, "#ff7f0e", "b"), (2, 2, "#2ca02c", "c")]:
    ax.bar(x, h, color=c, label=name)
ax.set_xticks([])
ax.set_yticks([0, 5])
ax.legend(loc="upper left")
fig.savefig("matplotlib_bars.svg", metadata={"Date": None})
fig, ax = plt.subplots(figsize=(4, 2.5))
ax.plot([0, 1, 2, 3], [0, 1, 0, 2], label="one")
ax.plot([0, 1, 2, 3], [2, 1, 2, 0], "--", label="two")
ax.fill_between([0, 1, 2, 3], [0, 0.5, 0, 1], alpha=0.3)
ax.set_xticks([])
ax.set_yticks([0, 2])
ax.legend(loc="upper center")
fig.savefig("matplotlib_lines.svg", metadata={"Date": None})
PY
/usr/bin/python3 - <<'PY'
import matplotlib
matplotlib.use("svg")
import matplotlib.pyplot as plt
import matplotlib.patches as mpatches
plt.rcParams["svg.fonttype"] = "none"
plt.rcParams["svg.hashsalt"] = "kelvara"
fig, ax = plt.subplots(figsize=(3, 2))
ax.scatter([1, 2, 3], [1, 3, 2], marker="o", s=64, label="o")
ax.scatter([1.5, 2.5], [2.5, 1], marker="s", s=64, label="s")
ax.set_xlim(0, 4)
ax.set_ylim(0, 4)
ax.set_xticks([0, 4])
ax.set_yticks([0, 4])
ax.legend(loc="upper right")
fig.savefig("matplotlib_markers.svg", metadata={"Date": None})
fig, ax = plt.subplots(figsize=(4, 2.5))
for x, h, c, name in [(0, 3, "#1f77b4", "a"), (1, 5, "#ff7f0e", "b"), (2, 2, "#2ca02c", "c")]:
    ax.bar(x, h, color=c, label=name)
ax.set_xlim(-0.5, 4.5)
ax.set_xticks([])
ax.set_yticks([])
ax.legend(loc="upper right", handlelength=3, handleheight=2)
fig.savefig("matplotlib_keys.svg", metadata={"Date": None})
plt.rcParams["svg.fonttype"] = "path"
fig, ax = plt.subplots(figsize=(2, 1.5))
ax.plot([0, 1], [0, 1])
ax.set_xticks([0, 1])
ax.set_yticks([])
fig.subplots_adjust(bottom=0.3)
fig.savefig("matplotlib_glyphs.svg", metadata={"Date": None})
plt.rcParams["svg.fonttype"] = "none"
fig, ax = plt.subplots(figsize=(3, 2))
ax.plot([0, 1, 2], [0, 5, 0])
ax.set_ylim(0, 2)
ax.set_xticks([])
ax.set_yticks([])
fig.savefig("matplotlib_clipped.svg", metadata={"Date": None})
fig, ax = plt.subplots(figsize=(3, 2))
ax.set_xlim(0, 3)
ax.set_ylim(0, 2)
ax.set_xticks([])
ax.set_yticks([])
ax.set_aspect("equal")
(a,) = ax.plot([0, 1.5], [1, 1], lw=2)
a.set_clip_path(mpatches.Circle((0.75, 1), 0.5, transform=ax.transData))
(b,) = ax.plot([1.5, 3], [1, 1], lw=2)
b.set_clip_path(mpatches.Polygon([(1.75, 0.5), (2.75, 0.5), (2.25, 1.5)], transform=ax.transData))
fig.savefig("matplotlib_clip_shapes.svg", metadata={"Date": None})
PY
gnuplot <<'GP'
set terminal svg size 300,200 dynamic background rgb 'white' font 'Arial,7'
set output 'gnuplot_key.svg'
set key top right
set xrange [0:4]
set yrange [0:5]
set style fill solid 1.0
plot '-' with boxes lc rgb '#1f77b4' title 'a', '-' with points pt 7 ps 1 lc rgb '#d62728' title 'b'
1 3
3 4
e
0.5 1
2 2
3.5 4.5
e
GP
work="$(mktemp -d)"
cat > "$work/draw.fodg" <<'FODG'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.graphics">
 <office:styles>
  <style:style style:name="standard" style:family="graphic">
   <style:graphic-properties draw:stroke="solid" svg:stroke-color="#000000" draw:fill="solid" draw:fill-color="#729fcf"/>
  </style:style>
 </office:styles>
 <office:automatic-styles>
  <style:page-layout style:name="PM1">
   <style:page-layout-properties fo:margin-top="0cm" fo:margin-bottom="0cm" fo:margin-left="0cm" fo:margin-right="0cm" fo:page-width="10cm" fo:page-height="6cm"/>
  </style:page-layout>
  <style:style style:name="dp1" style:family="drawing-page"/>
  <style:style style:name="gr1" style:family="graphic" style:parent-style-name="standard">
   <style:graphic-properties draw:fill-color="#ff8000"/>
  </style:style>
  <style:style style:name="gr2" style:family="graphic" style:parent-style-name="standard">
   <style:graphic-properties draw:fill="none" svg:stroke-width="0.1cm"/>
  </style:style>
 </office:automatic-styles>
 <office:master-styles>
  <style:master-page style:name="Default" style:page-layout-name="PM1" draw:style-name="dp1"/>
 </office:master-styles>
 <office:body>
  <office:drawing>
   <draw:page draw:name="page1" draw:master-page-name="Default">
    <draw:rect draw:style-name="standard" svg:x="0.5cm" svg:y="0.5cm" svg:width="4cm" svg:height="3cm"/>
    <draw:ellipse draw:style-name="gr1" svg:x="5.5cm" svg:y="0.5cm" svg:width="4cm" svg:height="3cm"/>
    <draw:line draw:style-name="gr2" svg:x1="0.5cm" svg:y1="4.5cm" svg:x2="9.5cm" svg:y2="4.5cm"/>
    <draw:custom-shape draw:style-name="gr2" svg:x="1cm" svg:y="4.8cm" svg:width="3cm" svg:height="1cm"><text:p>ab</text:p><draw:enhanced-geometry draw:type="rectangle" svg:viewBox="0 0 21600 21600" draw:enhanced-path="M 0 0 L 21600 0 21600 21600 0 21600 Z N"/></draw:custom-shape>
   </draw:page>
  </office:drawing>
 </office:body>
</office:document>
FODG
soffice -env:UserInstallation="file://$work/profile" --headless --convert-to svg \
  --outdir "$work" "$work/draw.fodg" >/dev/null
mv "$work/draw.svg" libreoffice_draw.svg
rm -rf "$work"

#!/usr/bin/env bash
# Makes the Office Math fixtures here from a tiny Markdown file with LaTeX,
# through Debian's pandoc: the equations of word/document.xml, each written
# out as its own element with the m: namespace declared on it (as the Word
# reader hands them over).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'Equation $\\frac{a}{b} + \\sqrt[3]{x^2} = \\sum_{i=1}^{n} i$\n\n$$\\left( \\begin{matrix} 1 & 2 \\\\ 3 & 4 \\end{matrix} \\right)$$\n' >eq.md
pandoc eq.md -o eq.docx
unzip -q eq.docx word/document.xml
python3 - "$here" <<'PY'
import re, sys
here = sys.argv[1]
doc = open("word/document.xml", encoding="utf-8").read()
ns = 'xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"'
inline = re.search(r"<m:oMath>.*?</m:oMath>", doc, re.S).group(0)
display = re.search(r"<m:oMathPara>.*?</m:oMathPara>", doc, re.S).group(0)
for name, text, root in (("pandoc_inline.xml", inline, "m:oMath"), ("pandoc_display.xml", display, "m:oMathPara")):
    text = text.replace("<" + root + ">", "<" + root + " " + ns + ">", 1)
    open(f"{here}/{name}", "w", encoding="utf-8").write(text + "\n")
PY

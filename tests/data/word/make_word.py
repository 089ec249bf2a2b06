#!/usr/bin/env python3
"""Writes small WordprocessingML documents by hand, one per construct, as Word itself lays them out."""
import sys, zipfile, os
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:v="urn:schemas-microsoft-com:vml"'
CT = '''<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>%s</Types>'''
RELS = '''<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>'''
def p(text, style=None):
    ppr = '<w:pPr><w:pStyle w:val="%s"/></w:pPr>' % style if style else ''
    return '<w:p>%s<w:r><w:t xml:space="preserve">%s</w:t></w:r></w:p>' % (ppr, text)
def write(path, body, parts=None):
    parts = parts or {}
    over = ''.join('<Override PartName="/word/%s" ContentType="%s"/>' % (n, c) for n, (c, _, _) in parts.items())
    drels = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + ''.join('<Relationship Id="rIdP%d" Type="%s" Target="%s"/>' % (i, t, n) for i, (n, (_, t, _)) in enumerate(parts.items())) + '</Relationships>'
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', CT % over)
        z.writestr('_rels/.rels', RELS)
        z.writestr('word/_rels/document.xml.rels', drels)
        z.writestr('word/document.xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document %s><w:body>%s<w:sectPr/></w:body></w:document>' % (W, body))
        for n, (_, _, x) in parts.items():
            z.writestr('word/' + n, x)

DOCS = {
 # w:ins keeps its text, w:del (w:delText) is gone from the accepted document
 'tracked': p('Before.') + '<w:p><w:r><w:t xml:space="preserve">Keep </w:t></w:r><w:ins w:id="1" w:author="a" w:date="2020-01-01T00:00:00Z"><w:r><w:t>added</w:t></w:r></w:ins><w:del w:id="2" w:author="a" w:date="2020-01-01T00:00:00Z"><w:r><w:delText>removed</w:delText></w:r></w:del><w:r><w:t xml:space="preserve"> end.</w:t></w:r></w:p>'
   + '<w:p><w:pPr><w:rPr><w:del w:id="3" w:author="a" w:date="2020-01-01T00:00:00Z"/></w:rPr></w:pPr><w:del w:id="4" w:author="a" w:date="2020-01-01T00:00:00Z"><w:r><w:delText>Whole paragraph deleted.</w:delText></w:r></w:del></w:p>'
   + '<w:p><w:moveFrom w:id="5" w:author="a" w:date="2020-01-01T00:00:00Z"><w:r><w:t>Moved away.</w:t></w:r></w:moveFrom></w:p>'
   + '<w:p><w:moveTo w:id="6" w:author="a" w:date="2020-01-01T00:00:00Z"><w:r><w:t>Moved here.</w:t></w:r></w:moveTo></w:p>',
 # content controls wrap runs, paragraphs and cells; their content is document text
 'sdt': '<w:sdt><w:sdtPr><w:alias w:val="Title"/></w:sdtPr><w:sdtContent>' + p('Block control text.') + '</w:sdtContent></w:sdt>'
   + '<w:p><w:r><w:t xml:space="preserve">Inline </w:t></w:r><w:sdt><w:sdtPr><w:showingPlcHdr/></w:sdtPr><w:sdtContent><w:r><w:t>control</w:t></w:r></w:sdtContent></w:sdt><w:r><w:t xml:space="preserve"> text.</w:t></w:r></w:p>'
   + '<w:tbl><w:tr><w:sdt><w:sdtContent><w:tc><w:p><w:r><w:t>CellA</w:t></w:r></w:p></w:tc></w:sdtContent></w:sdt><w:tc><w:p><w:r><w:t>CellB</w:t></w:r></w:p></w:tc></w:tr></w:tbl>',
 # w:sym names a character by font and code
 'sym': '<w:p><w:r><w:t xml:space="preserve">Arrow </w:t></w:r><w:r><w:sym w:font="Symbol" w:char="F0AE"/></w:r><w:r><w:t xml:space="preserve"> and tab</w:t></w:r><w:r><w:tab/><w:t>after</w:t></w:r><w:r><w:br/><w:t>line two</w:t></w:r></w:p>',
 # complex fields: instruction text is not shown, the result is
 'fields': '<w:p><w:r><w:t xml:space="preserve">Page </w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>7</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t xml:space="preserve"> of </w:t></w:r><w:fldSimple w:instr=" NUMPAGES "><w:r><w:t>9</w:t></w:r></w:fldSimple><w:r><w:t>.</w:t></w:r></w:p>'
   + '<w:p><w:bookmarkStart w:id="0" w:name="_Ref1"/><w:r><w:t>Target heading</w:t></w:r><w:bookmarkEnd w:id="0"/></w:p>'
   + '<w:p><w:r><w:t xml:space="preserve">See </w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> REF _Ref1 \\h </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>Target heading</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t>.</w:t></w:r></w:p>'
   + '<w:p><w:r><w:t xml:space="preserve">Nested </w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> IF </w:instrText></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:instrText xml:space="preserve"> = 1 "one" "many" </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>one</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t xml:space="preserve"> done.</w:t></w:r></w:p>',
 # a table of contents field spans several paragraphs
 'toc': '<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> TOC \\o "1-3" \\h </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>First entry</w:t></w:r><w:r><w:tab/><w:t>1</w:t></w:r></w:p><w:p><w:r><w:t>Second entry</w:t></w:r><w:r><w:tab/><w:t>2</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>' + p('Body after contents.'),
 # merged cells: gridSpan spans columns, vMerge continues a cell down
 'merged': '<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid><w:tr><w:tc><w:tcPr><w:gridSpan w:val="2"/></w:tcPr><w:p><w:r><w:t>Wide</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:vMerge w:val="restart"/></w:tcPr><w:p><w:r><w:t>Tall</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>',
 # a text box anchored in a run, with the VML fallback Word writes beside it
 'textbox': '<w:p><w:r><w:t xml:space="preserve">Anchor. </w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><wp:docPr id="1" name="Text Box 1"/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>Boxed text.</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>Boxed text.</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>',
 # hyperlinks and smart tags keep their runs
 'links': '<w:p><w:r><w:t xml:space="preserve">Go to </w:t></w:r><w:hyperlink w:anchor="x"><w:r><w:t>the place</w:t></w:r></w:hyperlink><w:r><w:t xml:space="preserve"> or </w:t></w:r><w:smartTag w:element="place"><w:r><w:t>Paris</w:t></w:r></w:smartTag><w:customXml w:element="c"><w:r><w:t xml:space="preserve"> now</w:t></w:r></w:customXml><w:r><w:t>.</w:t></w:r></w:p>',
 # soft hyphen and non-breaking hyphen are characters, not lost text
 'hyphens': '<w:p><w:r><w:t>co</w:t></w:r><w:r><w:softHyphen/></w:r><w:r><w:t>operate well</w:t></w:r><w:r><w:t xml:space="preserve"> e</w:t></w:r><w:r><w:noBreakHyphen/></w:r><w:r><w:t>mail.</w:t></w:r></w:p>',
}
COMMENTS = ('application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml', 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments',
  '<?xml version="1.0" encoding="UTF-8"?><w:comments %s><w:comment w:id="0" w:author="a"><w:p><w:r><w:t>Comment body.</w:t></w:r></w:p></w:comment></w:comments>' % W)
# The fixture of tests/data/word/nested_fields.docx: a field nested in an
# IF instruction, a symbol given by its Unicode code, and tracked changes.
NESTED = '<w:p><w:r><w:t xml:space="preserve">Nested </w:t></w:r>' + DOCS['fields'].split('<w:p><w:r><w:t xml:space="preserve">Nested </w:t></w:r>')[1]
FIXTURE = (NESTED
  + '<w:p><w:r><w:t xml:space="preserve">Arrow </w:t></w:r><w:r><w:sym w:font="Cambria Math" w:char="2192"/></w:r><w:r><w:t xml:space="preserve"> here.</w:t></w:r></w:p>'
  + '<w:p><w:r><w:t xml:space="preserve">Keep </w:t></w:r><w:ins w:id="1" w:author="a" w:date="2020-01-01T00:00:00Z"><w:r><w:t>added</w:t></w:r></w:ins><w:del w:id="2" w:author="a" w:date="2020-01-01T00:00:00Z"><w:r><w:delText>removed</w:delText></w:r></w:del><w:r><w:t xml:space="preserve"> end.</w:t></w:r></w:p>')
# The fixture of tests/data/word/symbol_fonts.docx: symbols in the Symbol
# font as Word writes them, a w:sym at a private-use code and a run whose
# text is set in the font, beside a Wingdings symbol that no chart reads.
SYMBOL_RUN = '<w:r><w:rPr><w:rFonts w:ascii="Symbol" w:hAnsi="Symbol"/></w:rPr><w:t>%s</w:t></w:r>'
SYMBOLS = ('<w:p><w:r><w:t xml:space="preserve">Angle </w:t></w:r><w:r><w:sym w:font="Symbol" w:char="F061"/></w:r>'
  + '<w:r><w:t xml:space="preserve"> </w:t></w:r><w:r><w:sym w:font="Symbol" w:char="F0B3"/></w:r><w:r><w:t xml:space="preserve"> 90.</w:t></w:r></w:p>'
  + '<w:p><w:r><w:t xml:space="preserve">Ratio </w:t></w:r>' + SYMBOL_RUN % 'p' + '<w:r><w:t xml:space="preserve"> and sum </w:t></w:r>' + SYMBOL_RUN % 'S' + '<w:r><w:t>.</w:t></w:r></w:p>'
  + '<w:p><w:r><w:t xml:space="preserve">Tick </w:t></w:r><w:r><w:sym w:font="Wingdings" w:char="F0FC"/></w:r><w:r><w:t xml:space="preserve"> done.</w:t></w:r></w:p>')
if __name__ == '__main__':
    if len(sys.argv) > 2 and sys.argv[1] == 'fixture':
        write(sys.argv[2], FIXTURE)
        sys.exit(0)
    if len(sys.argv) > 2 and sys.argv[1] == 'symbols':
        write(sys.argv[2], SYMBOLS)
        sys.exit(0)
    out = sys.argv[1] if len(sys.argv) > 1 else 'docx'
    os.makedirs(out, exist_ok=True)
    for name, body in DOCS.items():
        write(os.path.join(out, 'hand_%s.docx' % name), body)
    write(os.path.join(out, 'hand_comments.docx'), '<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>Commented words.</w:t></w:r><w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r></w:p>', {'comments.xml': COMMENTS})

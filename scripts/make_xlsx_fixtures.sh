#!/usr/bin/env bash
# Writes the .xlsx fixtures of the table reader's tests (engine/testdata/xlsx) with real spreadsheet
# programs: LibreOffice, Gnumeric, openpyxl and SheetJS. The fixtures are committed; run this only
# to renew them, then check the tests still describe what each program writes.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$PWD/engine/testdata/xlsx"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# --- One client list, written by each program -----------------------------------------------
cat >"$tmp/clients.csv" <<'CSV'
Client Name,Zip Code,Client ID,City,Amount
José Núñez,97201,C-001,Portland,1234.5
"Smith, Anne",97035-1234,C-002,Lake Oswego,-20
Łukasz Wiśniewski,,C-003,,7
CSV

# LibreOffice: a private profile, so no user settings leak in; the CSV filter options read
# comma-separated, double-quoted UTF-8 (76) text.
soffice_convert() {
  soffice -env:UserInstallation="file://$tmp/profile" --headless --norestore "$@" \
    --outdir "$tmp" >/dev/null 2>&1
}
soffice_convert --infilter="CSV:44,34,76,1" --convert-to xlsx:"Calc MS Excel 2007 XML" \
  "$tmp/clients.csv"
mv "$tmp/clients.xlsx" "$out/libreoffice_clients.xlsx"

ssconvert --import-encoding=UTF-8 "$tmp/clients.csv" "$out/gnumeric_clients.xlsx" 2>/dev/null

/usr/bin/python3 - "$out/openpyxl_clients.xlsx" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Clients"
ws.append(["Client Name", "Zip Code", "Client ID", "City", "Amount"])
ws.append(["José Núñez", 97201, "C-001", "Portland", 1234.5])
ws.append(["Smith, Anne", "97035-1234", "C-002", "Lake Oswego", -20])
ws.append(["Łukasz Wiśniewski", None, "C-003", None, 7])
wb.save(sys.argv[1])
PY

(
  cd "$tmp"
  npm init -y >/dev/null
  npm install --no-audit --no-fund --loglevel=error xlsx@0.18.5 >/dev/null
  cat >write.js <<'JS'
const XLSX = require("xlsx");
const rows = [
  ["Client Name", "Zip Code", "Client ID", "City", "Amount"],
  ["José Núñez", 97201, "C-001", "Portland", 1234.5],
  ["Smith, Anne", "97035-1234", "C-002", "Lake Oswego", -20],
  ["Łukasz Wiśniewski", null, "C-003", null, 7],
];
const book = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), "Clients");
// Without a shared string table SheetJS writes every text inline.
XLSX.writeFile(book, process.argv[2], { bookSST: false, compression: true });
XLSX.writeFile(book, process.argv[3], { bookSST: true, compression: true });
JS
  node write.js "$out/sheetjs_inline_clients.xlsx" "$out/sheetjs_shared_clients.xlsx"
)

# --- Workbooks whose parts lie elsewhere than usual ---------------------------------------------
# LibreOffice's client list repackaged: the workbook at another path (named by the package
# relationships), every part at the package's root, and targets with "." and ".." segments. The
# first two are read by openpyxl, LibreOffice and SheetJS, the last by openpyxl.
/usr/bin/python3 - "$out/libreoffice_clients.xlsx" "$out" <<'PY'
import sys, zipfile


def repack(source, target, moves, replacements):
    """Copies the archive `source` to `target`, renaming parts by `moves` and replacing texts in
    the relationship and content-type parts by `replacements` (pairs, in order)."""
    with zipfile.ZipFile(source) as src, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as out:
        for info in src.infolist():
            data = src.read(info.filename)
            name = moves.get(info.filename, info.filename)
            if name.endswith(".rels") or name == "[Content_Types].xml":
                text = data.decode("utf-8")
                for old, new in replacements.get(name, []):
                    assert old in text, (name, old)
                    text = text.replace(old, new)
                data = text.encode("utf-8")
            out.writestr(name, data)


src, out = sys.argv[1], sys.argv[2]
types = "[Content_Types].xml"
repack(src, out + "/relocated_workbook.xlsx",
       {"xl/workbook.xml": "book/main.xml", "xl/_rels/workbook.xml.rels": "book/_rels/main.xml.rels",
        "xl/worksheets/sheet1.xml": "book/sheets/first.xml",
        "xl/sharedStrings.xml": "book/strings.xml", "xl/styles.xml": "book/styles.xml"},
       {"_rels/.rels": [('Target="xl/workbook.xml"', 'Target="/book/main.xml"')],
        "book/_rels/main.xml.rels": [('"worksheets/sheet1.xml"', '"sheets/first.xml"'),
                                     ('"sharedStrings.xml"', '"strings.xml"')],
        types: [("/xl/workbook.xml", "/book/main.xml"), ("/xl/styles.xml", "/book/styles.xml"),
                ("/xl/worksheets/sheet1.xml", "/book/sheets/first.xml"),
                ("/xl/_rels/workbook.xml.rels", "/book/_rels/main.xml.rels"),
                ("/xl/sharedStrings.xml", "/book/strings.xml")]})
repack(src, out + "/root_parts.xlsx",
       {"xl/workbook.xml": "workbook.xml", "xl/_rels/workbook.xml.rels": "_rels/workbook.xml.rels",
        "xl/worksheets/sheet1.xml": "worksheets/sheet1.xml",
        "xl/sharedStrings.xml": "sharedStrings.xml", "xl/styles.xml": "styles.xml"},
       {"_rels/.rels": [('Target="xl/workbook.xml"', 'Target="workbook.xml"')],
        types: [("/xl/", "/")]})
repack(src, out + "/dotted_targets.xlsx",
       {"xl/workbook.xml": "xl/wb/workbook.xml",
        "xl/_rels/workbook.xml.rels": "xl/wb/_rels/workbook.xml.rels",
        "xl/styles.xml": "xl/wb/styles.xml"},
       {"_rels/.rels": [('Target="xl/workbook.xml"', 'Target="./xl/wb/workbook.xml"')],
        "xl/wb/_rels/workbook.xml.rels": [('"worksheets/sheet1.xml"', '"../worksheets/./sheet1.xml"'),
                                          ('"sharedStrings.xml"', '"../sharedStrings.xml"')],
        types: [("/xl/workbook.xml", "/xl/wb/workbook.xml"), ("/xl/styles.xml", "/xl/wb/styles.xml"),
                ("/xl/_rels/workbook.xml.rels", "/xl/wb/_rels/workbook.xml.rels")]})

# The same parts re-encoded in windows-1252 and ISO-8859-2, declared so; characters outside an
# encoding become character references.
def reencode(source, target, encoding, codec):
    with zipfile.ZipFile(source) as src, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as out:
        for info in src.infolist():
            data = src.read(info.filename)
            if info.filename in ("xl/workbook.xml", "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"):
                text = data.decode("utf-8")
                assert text.startswith('<?xml version="1.0" encoding="UTF-8"'), info.filename
                text = text.replace('encoding="UTF-8"', 'encoding="%s"' % encoding, 1)
                data = text.encode(codec, "xmlcharrefreplace")
            out.writestr(info.filename, data)


reencode(src, out + "/windows_1252_clients.xlsx", "windows-1252", "cp1252")
reencode(src, out + "/iso_8859_2_clients.xlsx", "ISO-8859-2", "iso8859_2")

import openpyxl
for name in ("relocated_workbook", "root_parts", "dotted_targets", "windows_1252_clients",
             "iso_8859_2_clients"):
    rows = list(openpyxl.load_workbook(out + "/" + name + ".xlsx").active.iter_rows(values_only=True))
    assert rows[0][0] == "Client Name" and len(rows) == 4, (name, rows)
PY

# --- Layout cases ---------------------------------------------------------------------------
# Header cells in A and C only; padded header; a data row whose only text lies right of the last
# header; a row of blanks; a row the file leaves out; a date and a formula.
/usr/bin/python3 - "$out/openpyxl_layout.xlsx" "$out/openpyxl_title_line.xlsx" <<'PY'
import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws["A1"] = " Client Name "
ws["C1"] = "Zip\u00a0Code"
ws["A2"] = "Ann Lee"; ws["C2"] = "97201"
ws["D3"] = "note beyond the headers"
ws["A4"] = "   "; ws["B4"] = ""
ws["A6"] = "Bo Chen"; ws["B6"] = datetime.date(2024, 1, 1); ws["C6"] = "=1+1"
ws["A7"] = True
wb.save(sys.argv[1])

wb = openpyxl.Workbook()
ws = wb.active
ws["A1"] = "Client list 2024"
ws["A3"] = "Client Name"; ws["B3"] = "Zip Code"
ws["A4"] = "Ann Lee"; ws["B4"] = "97201"
wb.save(sys.argv[2])
PY

# A name stored as rich text in several runs, from a flat OpenDocument sheet.
cat >"$tmp/rich_text.fods" <<'FODS'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
  <style:style style:name="T2" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
 </office:automatic-styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Clients">
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>Client Name</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Zip Code</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p><text:span text:style-name="T1">Ann</text:span> <text:span text:style-name="T2">Lee</text:span>-Smith</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>97201</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <table:table table:name="Second">
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>Not the first sheet</text:p></table:table-cell>
    </table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
FODS
soffice_convert --convert-to xlsx:"Calc MS Excel 2007 XML" "$tmp/rich_text.fods"
mv "$tmp/rich_text.xlsx" "$out/libreoffice_rich_text.xlsx"

# --- The example transaction report as LibreOffice saves it -------------------------------------
# Dates, dates with times and amounts become numbers ("45295.6842592593"), as a user's own
# spreadsheet holds them; the de-identification tool's leak check must not mistake them for phone
# or card numbers.
cp examples/transactions.csv "$tmp/example_transactions.csv"
soffice_convert --infilter="CSV:44,34,76,1" --convert-to xlsx:"Calc MS Excel 2007 XML" \
  "$tmp/example_transactions.csv"
mv "$tmp/example_transactions.xlsx" "$out/libreoffice_example_transactions.xlsx"

# --- Amounts stored as numbers in exponent form ---------------------------------------------------
# LibreOffice writes "1E+021" and "2.8421709430404E-014", openpyxl the shortest repr ("1e+21");
# the last row of each holds the same text as a text cell, which stays text.
cat >"$tmp/amounts.fods" <<'FODS'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Amounts">
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>Client Name</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Net</text:p></table:table-cell>
    </table:table-row>
    <table:table-row><table:table-cell office:value-type="string"><text:p>Ann</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="150"/></table:table-row>
    <table:table-row><table:table-cell office:value-type="string"><text:p>Bo</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="1E+21"/></table:table-row>
    <table:table-row><table:table-cell office:value-type="string"><text:p>Cy</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="2.8421709430404007E-14"/></table:table-row>
    <table:table-row><table:table-cell office:value-type="string"><text:p>Di</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="-1.5E-7"/></table:table-row>
    <table:table-row><table:table-cell office:value-type="string"><text:p>Ed</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="1234.5"/></table:table-row>
    <table:table-row><table:table-cell office:value-type="string"><text:p>Fay</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>1.5E+2</text:p></table:table-cell></table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
FODS
soffice_convert --convert-to xlsx:"Calc MS Excel 2007 XML" "$tmp/amounts.fods"
mv "$tmp/amounts.xlsx" "$out/libreoffice_amounts.xlsx"

# A transaction report whose amounts LibreOffice stores in exponent form.
row() {
  printf '<table:table-row><table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' "$1"
  printf '<table:table-cell office:value-type="float" office:value="%s"/><table:table-cell office:value-type="float" office:value="%s"/></table:table-row>\n' "$2" "$2"
}
{
  sed -n '1,/<table:table table:name/p' "$tmp/amounts.fods" | sed 's/Amounts/Transactions/'
  printf '<table:table-row><table:table-cell office:value-type="string"><text:p>Client Name</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>Amount</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>Net</text:p></table:table-cell></table:table-row>\n'
  row "Ann Lee" 150
  row "Bo Park" 1E+21
  row "Cy Dunn" 2.8421709430404007E-14
  row "Ann Lee" -1.5E-7
  sed -n '/<\/table:table>/,$p' "$tmp/amounts.fods"
} >"$tmp/exponent_transactions.fods"
soffice_convert --convert-to xlsx:"Calc MS Excel 2007 XML" "$tmp/exponent_transactions.fods"
mv "$tmp/exponent_transactions.xlsx" "$out/libreoffice_exponent_transactions.xlsx"

/usr/bin/python3 - "$out/openpyxl_amounts.xlsx" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["Client Name", "Net"])
for name, net in [("Ann", 1.5e2), ("Bo", 1e21), ("Cy", 2.8421709430404007e-14), ("Di", -1.5e-7),
                  ("Ed", 5e-324), ("Fay", 1.7976931348623157e308), ("Gus", "1.5E+2")]:
    ws.append([name, net])
wb.save(sys.argv[1])
PY

# --- Files that only look like workbooks --------------------------------------------------------
# An older .xls file given the .xlsx suffix, and a workbook saved with a password: both are compound
# files, not ZIP archives.
ssconvert --import-encoding=UTF-8 "$tmp/clients.csv" "$tmp/legacy.xls" 2>/dev/null
mv "$tmp/legacy.xls" "$out/gnumeric_legacy_xls_renamed.xlsx"
(
  cd "$tmp"
  npm install --no-audit --no-fund --loglevel=error xlsx-populate@1.21.0 >/dev/null
  cat >locked.js <<'JS'
const XlsxPopulate = require("xlsx-populate");
XlsxPopulate.fromBlankAsync().then((book) => {
  const sheet = book.sheet(0);
  sheet.name("Clients");
  sheet.cell("A1").value([["Client Name", "Zip Code"], ["Ann Lee", 97201]]);
  return book.toFileAsync(process.argv[2], { password: "secret" });
});
JS
  node locked.js "$out/xlsx_populate_password.xlsx"
)

ls -l "$out"

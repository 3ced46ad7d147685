// Reads a workbook with SheetJS and prints what the tests check as JSON: the sheet names and,
// per sheet, the auto filter range, the used range and every cell's type, value and format.
import { readFileSync } from "node:fs";
import XLSX from "xlsx";

const workbook = XLSX.read(readFileSync(process.argv[2]), { cellNF: true, cellStyles: true });
const sheets = {};
for (const name of workbook.SheetNames) {
  const sheet = workbook.Sheets[name];
  const cells = {};
  for (const [ref, cell] of Object.entries(sheet)) {
    if (!ref.startsWith("!")) cells[ref] = { t: cell.t, v: cell.v, z: cell.z ?? null };
  }
  sheets[name] = {
    autofilter: sheet["!autofilter"]?.ref ?? null,
    ref: sheet["!ref"] ?? null,
    cols: (sheet["!cols"] ?? []).map((col) => col?.wch ?? null),
    cells,
  };
}
console.log(JSON.stringify({ names: workbook.SheetNames, sheets }));

#!/usr/bin/env bash
# Writes the exports that the header-row and delimiter tests read (engine/testdata/exports) with
# real spreadsheet programs: LibreOffice and Gnumeric save a client list and a transaction report
# the way users' own programs hand them over, with semicolons between the fields and with title
# lines above the headers. The files are committed; run this only to renew them.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$PWD/engine/testdata/exports"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# --- The clean inputs: headers in the first row, commas -------------------------------------
cat >"$out/clean_clients.csv" <<'CSV'
Client Name,Zip,City
Ann Lee,97201,Portland
Bo Park,,Portland
Cy Dunn,97301-1234,Salem
Di Ortiz,97035,Lake Oswego
CSV
cat >"$out/clean_transactions.csv" <<'CSV'
Customer,Description,Type,Gross,Net
Ann Lee,Lesson,Sale,100.50,97.25
Bo Park,Lesson,Sale,50,48.5
Stranger,Cash,Sale,20,19.4
Ann Lee,,Payout,-90,-90
Cy Dunn,Lesson,Sale,30,29.1
Di Ortiz,Workshop,Sale,75.25,73
Nobody Known,Gift card,Sale,12,11.5
CSV

# The report with the three title lines and the blank line an accounting program puts above it.
{
  printf 'Sales by Customer\nLedgerloom Studio LLC\nJanuary 1 - December 31 2025\n\n'
  cat "$out/clean_transactions.csv"
} >"$tmp/titled_transactions.csv"
{
  printf 'Client list\n\n'
  cat "$out/clean_clients.csv"
} >"$tmp/titled_clients.csv"

# LibreOffice: a private profile, so no user settings leak in; the CSV filter options read and
# write UTF-8 (76) with double quotes (34), comma (44) or semicolon (59) separated.
soffice_convert() {
  soffice -env:UserInstallation="file://$tmp/profile" --headless --norestore "$@" \
    --outdir "$tmp/lo" >/dev/null 2>&1
}
soffice_convert --infilter="CSV:44,34,76,1" --convert-to xlsx:"Calc MS Excel 2007 XML" \
  "$tmp/titled_transactions.csv"
mv "$tmp/lo/titled_transactions.xlsx" "$out/libreoffice_titled_transactions.xlsx"
soffice_convert --infilter="CSV:44,34,76,1" \
  --convert-to 'csv:Text - txt - csv (StarCalc):59,34,76,1' "$out/clean_transactions.csv"
mv "$tmp/lo/clean_transactions.csv" "$out/libreoffice_semicolon_transactions.csv"
soffice_convert --infilter="CSV:44,34,76,1" \
  --convert-to 'csv:Text - txt - csv (StarCalc):59,34,76,1' "$tmp/titled_transactions.csv"
mv "$tmp/lo/titled_transactions.csv" "$out/libreoffice_titled_semicolon_transactions.csv"

# Gnumeric.
ssconvert --import-encoding=UTF-8 "$tmp/titled_clients.csv" \
  "$out/gnumeric_titled_clients.xlsx" 2>/dev/null
ssconvert --import-encoding=UTF-8 --export-type=Gnumeric_stf:stf_assistant \
  -O 'separator=; quoting-mode=auto' \
  "$out/clean_clients.csv" "$out/gnumeric_semicolon_clients.csv" 2>/dev/null

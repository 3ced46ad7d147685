// The benchmark's peer: an exact-name join of the two .csv inputs and per-ZIP sums in exact
// decimals, in a columnar database. It does less than the report tool (no partial names, no
// couples, no descriptions, no checks, no workbook): a floor of what matching by name costs.
//   node join_and_sum.mjs CLIENTS.csv TRANSACTIONS.csv THREADS
// Prints the number of ZIP rows and the sums of the gross and net columns.
import { DuckDBInstance } from '@duckdb/node-api';

const [clients, transactions, threads] = process.argv.slice(2);
if (!clients || !transactions || !threads) {
  console.error('usage: node join_and_sum.mjs CLIENTS.csv TRANSACTIONS.csv THREADS');
  process.exit(2);
}

const quoted = (text) => `'${text.replaceAll("'", "''")}'`;
// Names compared as the report tool compares them: lower case, every run of other characters
// than a to z and 0 to 9 one space, trimmed.
const normalised = (column) =>
  `trim(regexp_replace(lower(${column}), '[^a-z0-9]+', ' ', 'g'))`;
// "$1,234.56" and "(45.00)" as exact decimals.
const amount = (column) =>
  `TRY_CAST(CASE WHEN starts_with(trim(${column}), '(') THEN '-' ELSE '' END ` +
  `|| regexp_replace(${column}, '[^0-9.-]', '', 'g') AS DECIMAL(18,2))`;

const database = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const connection = await database.connect();
const reader = (path) => `read_csv(${quoted(path)}, all_varchar = true, header = true)`;
const query = `
  WITH listed AS (
    SELECT ${normalised('"Client"')} AS name, "Zip" AS zip, row_number() OVER () AS place
    FROM ${reader(clients)}),
  named AS (
    SELECT name, arg_min(zip, place) AS zip FROM listed WHERE name <> '' GROUP BY name),
  paid AS (
    SELECT ${normalised('"Client Name"')} AS name, ${amount('"Amount"')} AS gross,
           ${amount('"Net"')} AS net
    FROM ${reader(transactions)})
  SELECT coalesce(named.zip, 'unmatched') AS zip, sum(gross) AS gross, sum(net) AS net,
         count(*) AS rows
  FROM paid LEFT JOIN named USING (name)
  GROUP BY 1 ORDER BY 1`;
const result = await connection.runAndReadAll(query);
const rows = result.getRowObjectsJson();
let gross = 0;
let net = 0;
for (const row of rows) {
  gross += Number(row.gross ?? 0);
  net += Number(row.net ?? 0);
}
console.log(`ZIP rows: ${rows.length}, gross ${gross.toFixed(2)}, net ${net.toFixed(2)}`);

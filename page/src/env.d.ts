// Style sheets are imported for their side effect; the build extracts them into one file.
declare module "*.css";

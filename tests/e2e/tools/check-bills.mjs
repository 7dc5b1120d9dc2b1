// Checks Swiss QR-bill payloads with an independent implementation of the bill's rules (the
// swissqrbill package): each file named on the command line holds one decoded payload. Prints
// one line per file, "OK" or the reason, and ends with 1 when any payload is refused.
import { readFileSync } from "node:fs";
import { SwissQRBill } from "swissqrbill/svg";
import { isQRReferenceValid, isSCORReferenceValid } from "swissqrbill/utils";

function check(payload) {
  const l = payload.split("\n");
  // 31 lines, or 32 with the billing information after the trailer
  if (l.length !== 31 && l.length !== 32) throw new Error(`${l.length} lines instead of 31 or 32`);
  const address = (at) => ({
    name: l[at + 1], address: l[at + 2], buildingNumber: l[at + 3] || undefined,
    zip: l[at + 4], city: l[at + 5], country: l[at + 6],
  });
  const data = {
    currency: l[19],
    creditor: { account: l[3], ...address(4) },
    amount: l[18] ? Number(l[18]) : undefined,
    debtor: l[20] === "S" ? address(20) : undefined,
    reference: l[28] || undefined,
    message: l[29] || undefined,
    additionalInformation: l[31] || undefined,
  };
  new SwissQRBill(data); // throws on data the bill's rules refuse
  if (l[27] === "QRR" && !isQRReferenceValid(l[28])) throw new Error("QR reference check digit");
  if (l[27] === "SCOR" && !isSCORReferenceValid(l[28])) throw new Error("creditor reference check digits");
  if (l[27] === "NON" && l[28] !== "") throw new Error("reference without reference type");
}

let failed = false;
for (const file of process.argv.slice(2)) {
  try {
    check(readFileSync(file, "utf8"));
    console.log(`${file}: OK`);
  } catch (e) {
    failed = true;
    console.log(`${file}: ${e.message}`);
  }
}
process.exit(failed ? 1 : 0);

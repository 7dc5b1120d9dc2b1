#!/usr/bin/python3
"""Reads a message as a mail program does (Python's email package, strict default policy) and
prints it as JSON: the decoded From, To, Subject, its structure, the plain text, the recipients of
the envelope, and each attachment (name, type, size), written to FOLDER/<name>.
usage: mail_parts.py FILE.eml FOLDER"""
import email, json, os, sys
from email import policy

path, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
with open(path, "rb") as f:
    msg = email.message_from_binary_file(f, policy=policy.default)
out = {"from": str(msg["From"]), "to": str(msg["To"]), "subject": str(msg["Subject"]),
       "type": msg.get_content_type(), "defects": [str(d) for d in msg.defects], "attachments": []}
body = msg.get_body(preferencelist=("plain",))
out["text"] = body.get_content() if body else None
for part in msg.iter_attachments():
    data = part.get_payload(decode=True)
    name = part.get_filename()
    file = os.path.join(folder, os.path.basename(name))
    with open(file, "wb") as f:
        f.write(data)
    out["attachments"].append({"name": name, "type": part.get_content_type(), "size": len(data), "file": file})
rcpt = path + ".rcpt"
out["rcpt"] = open(rcpt).read().split("\n") if os.path.exists(rcpt) else []
print(json.dumps(out, ensure_ascii=False))

#!/usr/bin/python3
"""Reads a received message for the mail tests.

usage: read_message.py MESSAGE.eml ATTACHMENT-OUT

Prints the decoded Subject, From and To headers, the attachment's decoded
file name and the first line of the text part, one a line, and writes the
attachment's bytes to ATTACHMENT-OUT.
"""
import sys
from email import policy
from email.parser import BytesParser

with open(sys.argv[1], "rb") as source:
    message = BytesParser(policy=policy.default).parse(source)
attachments = list(message.iter_attachments())
text = message.get_body(preferencelist=("plain",))
print(message["Subject"])
print(message["From"])
print(message["To"])
print(attachments[0].get_filename() if attachments else "")
print(text.get_content().splitlines()[0] if text else "")
if attachments:
    with open(sys.argv[2], "wb") as out:
        out.write(attachments[0].get_payload(decode=True))

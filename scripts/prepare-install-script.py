#!/usr/bin/env python3
"""The install script prepared for a cloud and a channel, as a cloud serves it at
<cloud>/install.ps1 for running by hand; the app fills in its own copy by the same rule.

    prepare-install-script.py CLOUD CHANNEL [OUT]

writes the script with CR LF line ends to OUT, or to standard output. Each placeholder stands
in the script only as a single-quoted string ('__CLOUD__') and is replaced whole, in one pass,
by the value as a single-quoted PowerShell literal, so that no value, however odd, can end the
string and run as code. From Python: prepare(template, cloud, channel).
"""
import os
import re
import sys

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "install.ps1")
PLACEHOLDERS = ("__CLOUD__", "__CHANNEL__")
# PowerShell ends a single-quoted string at any of these; inside one, each is doubled.
SINGLE_QUOTES = "'\u2018\u2019\u201a\u201b"


def literal(value):
    return "'" + "".join(c * 2 if c in SINGLE_QUOTES else c for c in value) + "'"


def prepare(template, cloud, channel):
    for placeholder in PLACEHOLDERS:
        if template.count(placeholder) != template.count(f"'{placeholder}'"):
            raise ValueError(f"{placeholder} stands in the script outside a single-quoted string")
    values = dict(zip((f"'{p}'" for p in PLACEHOLDERS), (literal(cloud), literal(channel))))
    text = re.sub("|".join(map(re.escape, values)), lambda match: values[match.group(0)],
                  template)
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def main(arguments):
    if len(arguments) not in (2, 3):
        sys.exit(__doc__)
    with open(SCRIPT, encoding="utf-8", newline="") as source:
        text = prepare(source.read(), arguments[0], arguments[1])
    if len(arguments) == 3:
        with open(arguments[2], "w", encoding="utf-8", newline="") as out:
            out.write(text)
    else:
        sys.stdout.buffer.write(text.encode("utf-8"))


if __name__ == "__main__":
    main(sys.argv[1:])

#!/usr/bin/env python3
"""Reads weft-mbox's products back as mail readers do and checks them against
weft's own threaded output (.001) and thread table (.tbl) of the capture.

  mail_check.py mbox MBOX OUTPUT TABLE
      Python's mailbox and email modules read every message of the mboxrd file
      MBOX (the quoting undone here, as mailbox leaves it); each must be the
      message of the same place in OUTPUT and TABLE: its number, section,
      parents, names, subject, date and body.

  mail_check.py notmuch MAILDIR OUTPUT TABLE WORD NUMBER
      notmuch, with a configuration of its own, indexes the maildir MAILDIR:
      every message, as many threads as weft's less those it joins through a
      parent both answer, each message nested under its parent as the table
      has it, and WORD found in the body of message NUMBER alone.

Prints what differs and exits 1, or prints a summary and exits 0.
"""
import email
import email.policy
import json
import mailbox
import os
import re
import subprocess
import sys
import tempfile

CHARSET = "cp437"
MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]

problems = []


def problem(text):
    if len(problems) < 20:
        problems.append(text)


# --- weft's products ---------------------------------------------------------

def output_messages(path):
    """The messages of a threaded output, its own pass header left out: for
    each its number, section, the subject line's text, date, time and body,
    read as weft reads a header."""
    data = open(path, "rb").read()
    starts = [m.start() + (0 if m.group(0).startswith(b"#") else 1)
              for m in re.finditer(rb"(?:^|[\r\n])#: ", data)]
    starts = sorted(set(starts))
    out = []
    for i, at in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else len(data)
        if data[end - 1:end] == b"\x1a":
            end -= 1
        out.append(parse_message(data[at:end]))
    return out[1:]  # weft's own pass header first


def parse_message(raw):
    pos = 3
    ends = b"\r\n"

    def run(accept):
        nonlocal pos
        start = pos
        while pos < len(raw) and accept(raw[pos]):
            pos += 1
        return raw[start:pos]

    def skip_line():
        run(lambda b: b not in ends)
        run(lambda b: b in ends)

    digit = lambda b: 48 <= b <= 57
    number = int(run(digit))
    pos += 2
    section_digits = run(digit).decode()
    section = section_digits[:2] if len(section_digits) >= 2 else "0" + (section_digits or " ")
    skip_line()
    pos += 4
    date = raw[pos:pos + 9].decode(CHARSET)
    pos += 11
    time = raw[pos:pos + 8].decode(CHARSET)
    skip_line()
    subject_line = run(lambda b: b not in ends)
    run(lambda b: b in ends)
    pos += 4
    run(lambda b: not digit(b))          # the sender's name runs to a digit
    run(lambda b: digit(b) or b == 44)
    skip_line()
    skip_line()
    body = raw[pos:].rstrip(b"\r\n")
    return {"number": number, "section": section.rstrip(), "subject_line": subject_line,
            "date": date, "time": time, "body": body}


def table_messages(path):
    """The message lines of a thread table: number, parent, names, level."""
    lines = open(path, "rb").read().split(b"\r\n")
    out = []
    for line in lines:
        if len(line) > 70 and line[70:71] == b":" and line.endswith(b"*"):
            field = lambda a, b: line[a:b].decode(CHARSET)
            parent = field(9, 17).strip()
            out.append({"number": int(field(0, 8)), "parent": int(parent) if parent else 0,
                        "from": field(18, 42).rstrip(), "to": field(43, 67).rstrip(),
                        "level": int(field(68, 70))})
    return out


def expected(path_output, path_table, domain):
    """weft's messages in its order, each with the ids it must name."""
    out_messages = output_messages(path_output)
    table = table_messages(path_table)
    if len(out_messages) != len(table):
        sys.exit(f"the output holds {len(out_messages)} messages, the table {len(table)}")
    chain = []
    result = []
    for o, t in zip(out_messages, table):
        if o["number"] != t["number"]:
            sys.exit(f"output and table differ at {o['number']} / {t['number']}")
        mid = f"{o['number']}.S{o['section']}@{domain}"
        del chain[t["level"] - 1:]
        refs = [f"{t['parent']}.S{o['section']}@{domain}"] if not chain and t["parent"] else []
        refs += chain
        chain.append(mid)
        result.append({**o, **t, "id": mid, "refs": refs})
    return result


def subject_of(line):
    text = line[4:]
    m = re.match(rb"#([^-]*)-", text)
    if m and m.group(1).strip().isdigit() and int(m.group(1)) > 1000:
        text = text[m.end():]
    return one_line(text.decode(CHARSET))


def one_line(text):
    text = re.sub(r"[\r\n\t]+", " ", text)
    return "".join("\ufffd" if ord(c) < 32 or ord(c) == 127 else c for c in text)


def date_of(m):
    day, month, yy = int(m["date"][0:2]), MONTHS.index(m["date"][3:6].upper()) + 1, int(m["date"][7:9])
    year = 1900 + yy if yy >= 69 else 2000 + yy
    import datetime
    d = datetime.datetime(year, month, day, *map(int, m["time"].split(":")))
    return d


def body_of(m):
    text = m["body"].decode(CHARSET).replace("\r\n", "\n")
    return text + "\n" if text else ""


# --- the mbox ----------------------------------------------------------------

def unquote_mboxrd(raw):
    return re.sub(rb"(?m)^>(>*From )", rb"\1", raw)


def check_message(msg, want, where):
    def same(what, got, exp):
        if got != exp:
            problem(f"{where}: {what} is {got!r}, weft gives {exp!r}")

    same("Message-ID", msg["Message-ID"], f"<{want['id']}>")
    same("X-Forum-Message", str(msg["X-Forum-Message"]), str(want["number"]))
    same("X-Forum-Section", str(msg["X-Forum-Section"]).split("/")[0], want["section"])
    refs = [f"<{r}>" for r in want["refs"]]
    same("References", str(msg["References"]).split() if msg["References"] else [], refs)
    same("In-Reply-To", msg["In-Reply-To"], refs[-1] if refs else None)
    same("Subject", str(msg["Subject"]), subject_of(want["subject_line"]))
    same("Date", msg["Date"].datetime.replace(tzinfo=None), date_of(want))
    for field, name in (("From", want["from"]), ("To", want["to"])):
        header = msg[field]
        group = header.groups[0]
        shown = group.display_name if group.display_name is not None else group.addresses[0].display_name
        same(f"{field} name", shown or "", one_line(name))
    same("Content-Type", msg.get_content_type() + ";" + msg.get_content_charset(), "text/plain;utf-8")
    same("body", msg.get_content(), body_of(want))


def check_mbox(path_mbox, path_output, path_table):
    box = mailbox.mbox(path_mbox, create=False)
    keys = box.keys()
    first = email.message_from_bytes(unquote_mboxrd(box.get_bytes(keys[0])), policy=email.policy.default)
    domain = first["Message-ID"].strip("<>").split("@", 1)[1]
    want = expected(path_output, path_table, domain)
    if len(keys) != len(want):
        problem(f"the mbox holds {len(keys)} messages, weft's output {len(want)}")
    for i, (key, w) in enumerate(zip(keys, want)):
        raw = box.get_bytes(key)
        msg = email.message_from_bytes(unquote_mboxrd(raw), policy=email.policy.default)
        if msg.defects:
            problem(f"message {i + 1} ({w['number']}): defects {msg.defects}")
        check_message(msg, w, f"message {i + 1} ({w['number']})")
        from_line = box.get_message(key).get_from()
        if not re.fullmatch(r"\S+ (Mon|Tue|Wed|Thu|Fri|Sat|Sun) \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}", from_line):
            problem(f"message {i + 1}: From_ line {from_line!r}")
    return f"{len(keys)} messages read back"


# --- notmuch -----------------------------------------------------------------

def notmuch(config, *args):
    done = subprocess.run(["notmuch", *args], env={**os.environ, "NOTMUCH_CONFIG": config},
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"notmuch {' '.join(args)} failed: {done.stderr}")
    return done.stdout


def expected_threads(want):
    """weft's threads, joined as a reader joins them: a thread whose first
    message answers a message (in the capture or not) goes with the thread of
    that message and with every other thread that answers it."""
    owner = {}
    parent = {}

    def find(x):
        while parent.setdefault(x, x) != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    thread = 0
    for w in want:
        if w["level"] == 1:
            thread += 1
        owner.setdefault(w["id"], ("thread", thread))
        if w["level"] == 1 and w["refs"]:
            parent[find(("thread", thread))] = find(("id", w["refs"][0]))
    for mid, t in owner.items():
        parent[find(("id", mid))] = find(t)
    return len({find(("thread", t)) for t in range(1, thread + 1)}), thread


def check_notmuch(maildir, path_output, path_table, word, number):
    scratch = tempfile.mkdtemp(prefix="mail_check")
    config = os.path.join(scratch, "config")
    with open(config, "w") as f:
        f.write(f"[database]\npath={maildir}\n[user]\nname=Test\nprimary_email=test@example.invalid\n"
                "[new]\ntags=new\nignore=\n[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=false\n")
    notmuch(config, "new", "--quiet")
    some = notmuch(config, "search", "--output=messages", "--limit=1", "*").split()
    if not some:
        sys.exit("notmuch indexed no message")
    domain = some[0].split("@", 1)[1]
    want = expected(path_output, path_table, domain)
    ids = {w["id"] for w in want}

    count = int(notmuch(config, "count", "--output=messages", "*"))
    if count != len(ids):
        problem(f"notmuch holds {count} messages, weft's output {len(ids)} ({len(want)} with repeats)")
    threads = int(notmuch(config, "count", "--output=threads", "*"))
    joined, weft_threads = expected_threads(want)
    if threads != joined:
        problem(f"notmuch threads {threads}, weft's {weft_threads} joined through shared parents "
                f"{joined}")

    # Each message's parent as notmuch nests it; as weft places it, where the
    # parent is in the capture.
    nested = {}

    def walk(node, up):
        message, replies = node
        nested[message["id"]] = up
        for reply in replies:
            walk(reply, message["id"])

    for thread in json.loads(notmuch(config, "show", "--format=json", "--body=false", "*")):
        for node in thread:
            walk(node, None)
    for w in want:
        parent = w["refs"][-1] if w["refs"] else None
        if parent not in ids:
            parent = None
        if nested.get(w["id"], "missing") != parent:
            problem(f"notmuch nests {w['id']} under {nested.get(w['id'], 'missing')}, weft under {parent}")

    found = notmuch(config, "search", "--output=messages", word).split()
    wanted = [f"id:{w['id']}" for w in want if w["number"] == number]
    if found != wanted:
        problem(f"notmuch search {word} finds {found}, not {wanted}")
    return f"notmuch: {count} messages, {threads} threads ({weft_threads} of weft's)"


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "mbox":
        summary = check_mbox(*sys.argv[2:])
    elif len(sys.argv) == 7 and sys.argv[1] == "notmuch":
        summary = check_notmuch(*sys.argv[2:6], int(sys.argv[6]))
    else:
        sys.exit(__doc__)
    for p in problems:
        print(p)
    print(summary)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Adds Simplified Chinese rows to the translation table src/shared/language/Language.tsv.

    python3 tools/language/addrows.py "English text" "中文" ["English text" "中文" ...]
    python3 tools/language/addrows.py --from rows.tsv   (English, tab, Chinese; one row a line)

The English text is the source text exactly as the code hands it to tr() (write a line
break as \\n). A row whose English text is in the table already gets the new Chinese;
another is added at the end. Refused, changing nothing: an empty text, a tab, or a
translation whose placeholders (%1, %2, ...) differ from the source's.
"""
import argparse
import re
import sys
from pathlib import Path

TABLE = Path(__file__).resolve().parents[2] / "src" / "shared" / "language" / "Language.tsv"
CHINESE = ("简体中文", "cn")


def placeholders(text):
    return sorted(set(re.findall(r"%\d+", text)))


def problem(source, chinese):
    if not source or not chinese:
        return "an empty text"
    if "\t" in source or "\t" in chinese:
        return "a tab in a text"
    if placeholders(source) != placeholders(chinese):
        return "placeholders %s in the source, %s in the translation" % (placeholders(source), placeholders(chinese))
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("texts", nargs="*", help="English text, then its Chinese, for each row")
    parser.add_argument("--from", dest="rows", type=Path, help="a file of rows: English, tab, Chinese")
    parser.add_argument("--table", type=Path, default=TABLE, help=argparse.SUPPRESS)
    args = parser.parse_args()

    pairs = []
    if len(args.texts) % 2:
        parser.error("give each English text with its Chinese")
    pairs += [(args.texts[i], args.texts[i + 1]) for i in range(0, len(args.texts), 2)]
    if args.rows:
        for number, line in enumerate(args.rows.read_text(encoding="utf-8").splitlines(), 1):
            if line.strip():
                cells = line.split("\t")
                if len(cells) != 2:
                    sys.exit("%s:%d: not English, tab, Chinese" % (args.rows, number))
                pairs.append((cells[0], cells[1]))
    if not pairs:
        parser.error("no rows given")
    pairs = [(s.replace("\n", "\\n"), c.replace("\n", "\\n")) for s, c in pairs]
    problems = ["%r: %s" % (s, p) for s, c in pairs for p in [problem(s, c)] if p]
    if problems:
        sys.exit("Nothing changed:\n" + "\n".join(problems))

    lines = args.table.read_text(encoding="utf-8").splitlines()
    header = lines[0].split("\t")
    column = next((i for i, name in enumerate(header) if name in CHINESE), None)
    if column is None:
        sys.exit("%s names no Simplified Chinese column" % args.table)
    rows = {line.split("\t")[0]: number for number, line in enumerate(lines) if number > 0}
    for source, chinese in pairs:
        if source in rows:
            cells = lines[rows[source]].split("\t")
            cells += [""] * (column + 1 - len(cells))
            cells[column] = chinese
            lines[rows[source]] = "\t".join(cells)
            print("changed: " + source)
        else:
            cells = [source] + [""] * (column - 1) + [chinese]
            rows[source] = len(lines)
            lines.append("\t".join(cells))
            print("added:   " + source)
    args.table.write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()

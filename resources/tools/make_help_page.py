#!/usr/bin/env python3
"""Writes the program's help page: every command of the main window's menus
with its shortcut and its prompt, and the command-line switches.

make_help_page.py <resources folder> <switches.json> <output index.html>
"""
import glob
import html
import json
import os
import sys


def load(folder, pattern):
    for path in sorted(glob.glob(os.path.join(folder, pattern))):
        with open(path, encoding="utf-8") as f:
            yield json.load(f)


def main():
    resources, switches_file, output = sys.argv[1:4]
    strings = {}
    named = {}
    for data in load(resources, "strings/*.json"):
        for entry in data.get("strings", []):
            strings[entry["id"]] = entry["text"]
            if "name" in entry:
                named[entry["name"]] = (entry["id"], entry["text"])
    # Menu items the program replaces while the menu opens ("<<...>>" in the
    # resources): the help shows what takes their place, or nothing when that
    # depends on the user's settings alone (window/level presets, nodes).
    toolbars = [text for name, (number, text) in sorted(named.items(), key=lambda n: n[1][0])
                if name.startswith("IDS_TOOLBAR_")]
    add_destination = ("&Add DICOM destination", named.get("ID_ADD_DICOM_DESTINATION", (0, ""))[1])
    send_placeholders = {"ID_SEND_IMAGE_PLACEHOLDER", "ID_SEND_SERIES_PLACEHOLDER", "ID_SEND_STUDY_PLACEHOLDER",
                         "ID_SEND_PATIENT_PLACEHOLDER", "ID_SEND_ALL_PLACEHOLDER"}
    keys = {}
    for data in load(resources, "accelerators/*.json"):
        for table in data.get("accelerators", []):
            if table["id"] != 128:
                continue
            for entry in table["entries"]:
                keys.setdefault(entry["command"], []).append(entry["keys"])
    menu = None
    for data in load(resources, "menus/*.json"):
        for m in data.get("menus", []):
            if m["id"] == 128:
                menu = m
    with open(switches_file, encoding="utf-8") as f:
        switches = json.load(f)

    def label(text):
        # "&&" is a literal ampersand; a single "&" marks the mnemonic.
        return html.escape(text.replace("&&", "\0").replace("&", "").replace("\0", "&"))

    out = []
    w = out.append
    w("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")
    w("<title>Quorvantis DICOM Viewer - Help</title>\n")
    w("<style>body{font-family:sans-serif;margin:2em;max-width:60em}"
      "table{border-collapse:collapse;width:100%;margin-bottom:1.5em}"
      "th,td{border:1px solid #bbb;padding:4px 8px;text-align:left;vertical-align:top}"
      "th{background:#e8eef4}code{font-size:110%}kbd{border:1px solid #999;border-radius:3px;padding:0 3px}"
      "</style>\n</head>\n<body>\n")
    w("<h1>Quorvantis DICOM Viewer</h1>\n")
    w("<p>This page lists the commands of the main window's menus with their keyboard "
      "shortcuts and what each does, and the switches the program accepts on its command line.</p>\n")
    w("<h2>Menus</h2>\n")

    def items(entries, path):
        rows = []
        for item in entries:
            if "popup" in item:
                sub = items(item["items"], path + [label(item["popup"])])
                rows.extend(sub)
            elif "id" in item:
                prompt = strings.get(item["id"], "").split("\n")[0]
                if item["text"].startswith("<<"):
                    if item.get("name") == "ID_VIEW_TOOLBAR":
                        replaced = [(title, prompt) for title in toolbars]
                    elif item.get("name") in send_placeholders:
                        replaced = [(add_destination[0], add_destination[1].split("\n")[0])]
                    else:
                        replaced = []
                    for text, description in replaced:
                        rows.append("<tr><td>%s</td><td></td><td>%s</td></tr>\n" % (
                            " &gt; ".join(path + [label(text)]), html.escape(description)))
                    continue
                # Accelerators name their command (older tables gave its number).
                bound = keys.get(item.get("name"), []) + keys.get(item["id"], [])
                shortcut = ", ".join("<kbd>%s</kbd>" % html.escape(k) for k in bound)
                if prompt:
                    description = html.escape(prompt)
                else:
                    # Without a prompt: what the menu says, and its keys.
                    description = label(item["text"]).rstrip(".")
                    if bound:
                        description += " (%s)" % ", ".join(html.escape(k) for k in bound)
                rows.append("<tr><td>%s</td><td>%s</td><td>%s</td></tr>\n" % (
                    " &gt; ".join(path + [label(item["text"])]), shortcut, description))
        return rows

    for popup in (menu or {}).get("items", []):
        if "popup" not in popup:
            continue
        w("<h3>%s</h3>\n<table>\n<tr><th>Command</th><th>Shortcut</th><th>Description</th></tr>\n"
          % label(popup["popup"]))
        out.extend(items(popup["items"], []))
        w("</table>\n")

    w("<h2>Command line</h2>\n<p>%s</p>\n" % html.escape(switches["intro"]))
    w("<table>\n<tr><th>Switch</th><th>Description</th></tr>\n")
    for s in switches["switches"]:
        w("<tr><td><code>%s</code></td><td>%s</td></tr>\n" % (html.escape(s["switch"]), html.escape(s["text"])))
    w("</table>\n")
    w("<p>%s</p>\n" % html.escape(switches["url"]))
    w("</body>\n</html>\n")

    os.makedirs(os.path.dirname(output), exist_ok=True)
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("".join(out))
    os.replace(tmp, output)


if __name__ == "__main__":
    main()

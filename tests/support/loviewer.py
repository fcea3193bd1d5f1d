"""A running LibreOffice as the department's viewer, reached through its UNO pipe.

loviewer.py PIPE open PATH  opens a document as a user's double click would: a document
                            LibreOffice already shows is brought forward, not read again.
loviewer.py PIPE quit       closes LibreOffice.
loviewer.py PIPE list       prints, as JSON, each document LibreOffice shows: its path and the
                            text of the copy it holds in memory.
"""
import json
import os
import sys
import tempfile

import uno
import unohelper
from com.sun.star.beans import PropertyValue


def desktop(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    remote = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
    return remote.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", remote)


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def shown_text(document):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "shown.txt")
        document.storeToURL(unohelper.systemPathToFileUrl(out),
                            (prop("FilterName", "Text (encoded)"), prop("FilterOptions", "UTF8")))
        with open(out, encoding="utf-8-sig") as f:
            return f.read()


def main():
    pipe, command = sys.argv[1], sys.argv[2]
    d = desktop(pipe)
    if command == "open":
        d.loadComponentFromURL(unohelper.systemPathToFileUrl(sys.argv[3]), "_default", 0, ())
        return
    if command == "quit":
        try:
            d.terminate()
        except Exception:  # the bridge goes down with the office
            pass
        return
    shown = {}
    documents = d.Components.createEnumeration()
    while documents.hasMoreElements():
        document = documents.nextElement()
        shown[unohelper.fileUrlToSystemPath(document.URL)] = shown_text(document)
    print(json.dumps(shown))


main()

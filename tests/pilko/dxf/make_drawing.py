#!/usr/bin/python3
"""Drawings for the DXF tests, made by another program than ours (ezdxf).

  make_drawing.py write VERSION FILE [--code-page NAME] [--binary]
      Writes the test drawing in DXF VERSION (R12, R2000 ... R2018) and
      prints one line "NAME HANDLE" per entity the tests refer to.
  make_drawing.py text FILE HANDLE
      Prints the text of the TEXT or MTEXT entity HANDLE as ezdxf reads it.
  make_drawing.py xdata FILE HANDLE APPID
      Prints the extended data of entity HANDLE under APPID, one group a line.

The layout (drawing units; texts 2.5 high, so a character is about 2 wide):

  y=120 ML  MTEXT of more than 250 characters starting "6 ", wrapped at 60
            wide, top left at (0, 120)
  y=30  M   MTEXT "12.5\\Pnext line", top left at (0, 30)
  y=10  TC  TEXT "总计 7" at (0, 10)
  y=0   T3 "3" (0,0)  T4 "4 pcs" (10,0)  TX "x" (20,0)  T125 "12.50 m" (30,0)
        C circle (70,0) r 3   A arc (80,0) r 3   P polyline (90,0)-(95,0)-(95,5)
        B insert of block TAG at (100,0): its TEXT "99" and a circle r 2,
          with the attribute VAL "42" at (100,-4)
  y=-5  L   LINE (0,-5)-(60,-5)
  y=-20 F   TEXT "1000" on a frozen layer, O TEXT "2000" on a layer that is off
  y=-40 D   a linear dimension
  paper space: PS TEXT "3000"
"""
import sys

import ezdxf
from ezdxf.lldxf import encoding
from ezdxf.tools import codepage
from ezdxf.tools import text as text_tools


def build(version, code_page):
    doc = ezdxf.new(version)
    if code_page:
        # Files before 2007 are written in this code page.
        doc.encoding = codepage.toencoding(code_page)
    doc.appids.new("PILKO_TEST")
    doc.layers.add("NUMBERS", color=3)
    doc.layers.add("NOTES", color=5)
    doc.layers.add("FROZEN", color=1).freeze()
    doc.layers.add("OFF", color=2).off()
    msp = doc.modelspace()
    named = {}

    def text(name, value, x, y, **attributes):
        attributes.setdefault("height", 2.5)
        entity = msp.add_text(value, dxfattribs=attributes)
        entity.dxf.insert = (x, y)
        named[name] = entity
        return entity

    t3 = text("T3", "3", 0, 0, layer="NUMBERS")
    t3.set_xdata("PILKO_TEST", [(1000, "keep me"), (1040, 3.5)])
    t4 = text("T4", "4 pcs", 10, 0, layer="NUMBERS")
    if version != "R12":
        t4.new_extension_dict()
    text("TX", "x", 20, 0)
    text("T125", "12.50 m", 30, 0, layer="NOTES")
    text("TC", "总计 7", 0, 10)
    if version != "R12":
        named["M"] = msp.add_mtext("12.5\\Pnext line",
                                   dxfattribs={"char_height": 2.5, "insert": (0, 30)})
        long_text = "6 " + "long text " * 40
        named["ML"] = msp.add_mtext(
            long_text, dxfattribs={"char_height": 2.5, "insert": (0, 120), "width": 60})
    named["L"] = msp.add_line((0, -5), (60, -5))
    named["C"] = msp.add_circle((70, 0), 3)
    named["A"] = msp.add_arc((80, 0), 3, 0, 180)
    points = [(90, 0), (95, 0), (95, 5)]
    if version == "R12":
        named["P"] = msp.add_polyline2d(points)
    else:
        named["P"] = msp.add_lwpolyline(points)
    block = doc.blocks.new("TAG")
    block.add_text("99", dxfattribs={"height": 2.5, "insert": (0, 0)})
    block.add_circle((0, 0), 2)
    block.add_attdef("VAL", (0, -4), dxfattribs={"height": 2.5})
    insert = msp.add_blockref("TAG", (100, 0))
    insert.add_attrib("VAL", "42", (100, -4), dxfattribs={"height": 2.5})
    named["B"] = insert
    text("F", "1000", 0, -20, layer="FROZEN")
    text("O", "2000", 10, -20, layer="OFF")
    dimension = msp.add_linear_dim(base=(0, -40), p1=(0, -35), p2=(20, -35))
    dimension.render()
    named["D"] = dimension.dimension
    paper = doc.layout("Layout1")
    named["PS"] = paper.add_text("3000", dxfattribs={"height": 2.5, "insert": (0, 0)})
    return doc, named


def main(argv):
    if len(argv) >= 3 and argv[0] == "write":
        version, path = argv[1], argv[2]
        code_page = None
        binary = False
        rest = argv[3:]
        while rest:
            if rest[0] == "--code-page":
                code_page = rest[1]
                rest = rest[2:]
            elif rest[0] == "--binary":
                binary = True
                rest = rest[1:]
            else:
                raise SystemExit("unknown option " + rest[0])
        doc, named = build(version, code_page)
        doc.saveas(path, fmt="bin" if binary else "asc")
        for name, entity in named.items():
            print(name, entity.dxf.handle)
        return 0
    if len(argv) == 3 and argv[0] == "text":
        entity = ezdxf.readfile(argv[1]).entitydb[argv[2]]
        stored = entity.text if entity.dxftype() == "MTEXT" else entity.dxf.text
        # As stored, with ezdxf's own decoding of "\U+XXXX" and "^J".
        print(text_tools.caret_decode(encoding.decode_dxf_unicode(stored)))
        return 0
    if len(argv) == 4 and argv[0] == "xdata":
        entity = ezdxf.readfile(argv[1]).entitydb[argv[2]]
        for code, value in entity.get_xdata(argv[3]):
            print(code, value)
        return 0
    raise SystemExit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

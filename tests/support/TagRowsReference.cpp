/*
 * Gets a second opinion on a file from pydicom by running an embedded Python script and parsing
 * the JSON it prints. The script walks the file meta header and then the data set, depth first,
 * into a flat list of rows. A second pass copies that list to the output and adds the item and
 * sequence delimiters, which pydicom does not keep as elements. Both walks append to one list, so
 * the meta rows come first.
 */
#include "tests/support/TagRowsReference.h"

#include "tests/support/Corpus.h"

#include <QJsonDocument>

// A delimiter is added when the next row lies no deeper than an open item or sequence. After an
// element at depth 2, a row at depth 1 closes only the item, while a row at depth 0 closes the
// item and then its sequence. Fragment rows carry no depth and so close nothing.
QJsonArray ReferenceTagRows(const QString& path)
{
    // The raw literal keeps each backslash as Python must see it. Stored lengths are collected
    // before the elements are iterated, because iterating converts them and the raw length is then
    // gone. Hex values are cut by their text width: 23 bytes take 68 characters and are shown
    // whole, while 24 would take 71, over the limit of 70, so the first 22 are shown with "..."
    // after them.
    static const QString script = QString::fromUtf8(R"PY(
import sys, json, struct
import pydicom
import pydicom.charset
from pydicom.encaps import generate_pixel_data_fragment
from pydicom.filebase import DicomBytesIO

def tagtext(tag, depth):
    return ' ' * (3 * depth) + '(%04X,%04X)' % (tag >> 16, tag & 0xFFFF)

def hexvalue(raw, words, little):
    if words:
        vals = struct.unpack(('<' if little else '>') + 'H' * (len(raw) // 2), raw[:len(raw) // 2 * 2])
        width, fmt = 5, '%04x'
    else:
        vals, width, fmt = raw, 3, '%02x'
    if len(vals) == 0:
        return ''
    shown = vals if len(vals) * width - 1 <= 70 else vals[:68 // width]
    return '\\'.join(fmt % v for v in shown) + ('...' if len(shown) < len(vals) else '')

def text(elem):
    v = elem.value
    if v is None:
        return ''
    parts = [str(x) for x in v] if isinstance(v, (list, pydicom.multival.MultiValue)) else [str(v)]
    s = '\\'.join(parts)
    return s.replace('^', ' ') if elem.VR == 'PN' else s

def walk(dataset, little, out):
    flat = []
    def visit(ds, depth, ancestors):
        # Value lengths as stored, taken before an element is converted.
        lengths = {}
        for t in list(ds.keys()):
            raw = ds.get_item(t)
            lengths[t] = raw.length if hasattr(raw, 'length') and not hasattr(raw, 'is_undefined_length') else None
        for elem in ds:
            if elem.VR in ('PN', 'SH', 'LO', 'ST', 'LT', 'UT', 'UC'):
                pydicom.charset.decode_element(elem, ds._character_set)
            # The dataset's group lengths are dropped when a file is read.
            if elem.tag.element == 0 and elem.tag.group != 2:
                continue
            vr = elem.VR
            encapsulated = elem.tag == 0x7FE00010 and getattr(elem, 'is_undefined_length', False)
            if vr == 'SQ' or encapsulated:
                value = ''
            elif vr in ('OB', 'OW', 'OB or OW'):
                value = hexvalue(elem.value or b'', vr == 'OW', little)
            elif vr in ('UN', 'OF', 'OD', 'OL', 'OV', 'US', 'SS', 'UL', 'SL', 'FL', 'FD', 'US or SS', 'DS', 'IS', 'AT'):
                value = None
            else:
                value = text(elem)
            length = lengths.get(elem.tag)
            if length == 0xFFFFFFFF:
                length = None
            flat.append((depth, ancestors, [tagtext(elem.tag, depth), vr, elem.VM, value, length]))
            if encapsulated:
                fp = DicomBytesIO(elem.value)
                fp.is_little_endian = True
                fp.read(4)
                table = fp.read(struct.unpack('<I', fp.read(4))[0])
                for frag in [table] + list(generate_pixel_data_fragment(fp)):
                    flat.append((None, None, [tagtext(0xFFFEE000, depth + 2), '', 1, hexvalue(frag, False, True), len(frag)]))
                flat.append((None, None, [tagtext(0xFFFEE0DD, depth), '', None, '', None]))
            if vr == 'SQ':
                for item in elem.value:
                    flat.append((depth + 1, ancestors + [('seq', depth)], [tagtext(0xFFFEE000, depth + 1), '', 1, '', None]))
                    visit(item, depth + 2, ancestors + [('seq', depth), ('item', depth + 1)])
    visit(dataset, 0, [])
    def close(prev, q):
        for kind, d in reversed(prev[1]):
            if d < q:
                break
            out.append([tagtext(0xFFFEE00D if kind == 'item' else 0xFFFEE0DD, d), '', None, '', None])
    prev = None
    for depth, ancestors, row in flat:
        if depth is not None:
            if prev is not None:
                close(prev, depth)
            prev = (depth, ancestors)
        out.append(row)
    if prev is not None:
        close(prev, 0)

ds = pydicom.dcmread(sys.argv[1], force=True)
rows = []
if getattr(ds, 'file_meta', None) is not None:
    walk(ds.file_meta, True, rows)
walk(ds, ds.is_little_endian is not False, rows)
print(json.dumps(rows, ensure_ascii=False))
)PY");
    // The path reaches the script as sys.argv[1]. Output that is not a JSON array gives an empty
    // array here, not an error.
    return QJsonDocument::fromJson(RunReferencePython(script, {path})).array();
}

#!/usr/bin/env python3
"""Reads label names back from the pictures `zelk preview` draws, with the tesseract OCR engine.

For each name (one script each), a job of one label showing only that name is composed with
setup.nonAsciiText "image": `zelk compose` must send the name as one BITMAP command of its declared
size at the TEXT position, and the preview picture, read by tesseract in the script's language,
must give the name back. In "utf8" mode the picture must not show the name, and `zelk preview`
must name it on standard error.

Then lines that need fitting, in "image" mode on a 38 mm label: a long right-to-left name keeps
its beginning, so the Latin code that is its second word is read back; a long CJK name keeps its
first characters and ends in an ellipsis; a name holding a line separator (U+2028) is read back
whole, on one line.

Usage: text_pictures.py <work folder> <scripts: all | latin-cyrillic> <command that runs zelk...>
(latin-cyrillic: the names in those scripts, the separator and the long right-to-left name.)
"""
import difflib
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from png_pixels import pixels  # noqa: E402

NAMES = [  # (tesseract language, name)
    ('fra', 'Crème brûlée façon Zürich'),
    ('rus', 'Пельмени домашние'),
    ('ell', 'Ελληνικός καφές'),
    ('ara', 'حلويات عربية'),
    ('jpn', '寿司セット'),
]
# The code is the name's only run of digits, and a cut that kept the line's left part (the end of
# the name) would lose it. tesseract reads the narrowed Latin of a mixed line loosely ("507429",
# "707423", "37429"), so the check is a run of four digits or more.
LONG_RIGHT_TO_LEFT = ('ara+eng', 'زيت XQ7429 زيتون بكر ممتاز من جبال لبنان عبوة كبيرة', re.compile(r'[0-9]{4,}'))
LONG_CJK = ('jpn', '寿司セット特上にぎり盛り合わせ大トロ中トロ穴子いくらうに甘エビ玉子', '寿司')
ELLIPSIS = re.compile(r'(…|[.・。‥]{2,})$')  # how tesseract reads "…" at the end of a line
SEPARATED = ('fra', 'Crème\u2028brûlée', 'Crème brûlée')
SCALE = 4  # tesseract reads letters best a few dozen pixels tall; the labels' are 13 dots
READ_BACK = 0.8  # similarity (0..1) of the text read to the name, white space ignored


def fail(text):
    raise SystemExit('FAIL: ' + text)


def job(name, mode, label_mm=100):
    return json.dumps({'shop': '', 'rows': [{'name': name, 'barcode': '', 'rate': 1}],
                       'setup': {'pageWmm': label_mm + 4, 'pageHmm': 5, 'labelWmm': label_mm, 'cols': 1,
                                 'showPrice': False, 'nonAsciiText': mode}}, ensure_ascii=False)


def run(zelk, args, body):
    done = subprocess.run(zelk + args, input=body.encode(), capture_output=True, timeout=120)
    if done.returncode != 0:
        fail(f'{" ".join(args)}: status {done.returncode}: {done.stderr.decode(errors="replace")}')
    return done.stdout, done.stderr.decode(errors='replace').replace('\r', '')


def read_back(png, lang, work, tag):
    """The text tesseract reads in the picture, scaled up and framed in white."""
    width, height, grey = pixels(png)
    margin = 16
    out_w, out_h = width * SCALE + 2 * margin, height * SCALE + 2 * margin
    rows = []
    for y in range(out_h):
        sy = (y - margin) // SCALE
        row = bytearray(b'\xff' * out_w)
        if 0 <= sy < height:
            for x in range(width):
                row[margin + x * SCALE:margin + (x + 1) * SCALE] = bytes([grey[sy][x]]) * SCALE
        rows.append(bytes(row))
    pgm = os.path.join(work, tag + '.pgm')
    with open(pgm, 'wb') as f:
        f.write(b'P5 %d %d 255\n' % (out_w, out_h) + b''.join(rows))
    done = subprocess.run(['tesseract', pgm, '-', '-l', lang, '--psm', '7'], capture_output=True, timeout=120)
    return done.stdout.decode(errors='replace').strip()


def similarity(a, b):
    a, b = re.sub(r'\s+', '', a), re.sub(r'\s+', '', b)
    return difflib.SequenceMatcher(None, a, b).ratio()


def non_ascii_shown(read, name):
    """The share of the name's non-ASCII letters that the text read holds (each as often as in the name)."""
    wanted = [c for c in name if ord(c) > 0x7E and not c.isspace()]
    pool = list(read)
    found = 0
    for c in wanted:
        if c in pool:
            pool.remove(c)
            found += 1
    return found / len(wanted)


def read_image(zelk, work, lang, name, tag):
    png = os.path.join(work, tag + '.png')
    run(zelk, ['preview', '--out', png], job(name, 'image', 38))
    text = read_back(png, lang, work, tag)
    print(f'{tag}: read back as {text!r}')
    return text


def check_fitted_lines(zelk, work, scripts):
    lang, name, wanted = SEPARATED
    text = read_image(zelk, work, lang, name, 'separator')
    if similarity(text, wanted) < READ_BACK:  # "Crème" alone would score 0.62
        fail(f'separator: OCR read {text!r} for {wanted!r} on one line')
    lang, name, code = LONG_RIGHT_TO_LEFT
    text = read_image(zelk, work, lang, name, 'long-rtl')
    if not code.search(text):
        fail(f'long right-to-left name: OCR read {text!r}, without the digits of its code')
    if scripts != 'all':  # Wine has no CJK font: its DirectWrite draws empty boxes
        return
    lang, name, first = LONG_CJK
    text = re.sub(r'\s+', '', read_image(zelk, work, lang, name, 'long-cjk'))
    if not text.startswith(first) or not ELLIPSIS.search(text):
        fail(f'long CJK name: OCR read {text!r}, not its first characters {first!r} and an ellipsis')


def main():
    work, scripts, zelk = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    names = NAMES if scripts == 'all' else NAMES[:2]
    for lang, name in names:
        # The job: one BITMAP of its declared size where the name's TEXT was; nothing else changed.
        text_job, _ = run(zelk, ['compose'], job(name, 'utf8'))
        picture_job, _ = run(zelk, ['compose'], job(name, 'image'))
        head = re.search(rb'BITMAP 16,8,(\d+),(\d+),1,', picture_job)
        if not head or b'TEXT 16,8,' not in text_job:
            fail(f'{lang}: no BITMAP at the TEXT position 16,8')
        size = int(head[1]) * int(head[2])
        end = head.end() + size
        if picture_job[end:end + 2] != b'\r\n':
            fail(f'{lang}: the BITMAP does not hold {size} bytes before its line end')
        before = text_job[:text_job.index(b'TEXT 16,8,')]
        if picture_job[:head.start()] != before or picture_job[end + 2:] != text_job[len(before):].split(b'\r\n', 1)[1]:
            fail(f'{lang}: commands other than the name line differ between the modes')

        png = os.path.join(work, lang + '-image.png')
        run(zelk, ['preview', '--out', png], job(name, 'image'))
        text = read_back(png, lang, work, lang + '-image')
        score = similarity(text, name)
        print(f'{lang}: image read back as {text!r} ({score:.2f})')
        if score < READ_BACK:
            fail(f'{lang}: OCR read {text!r} for {name!r}')

        png = os.path.join(work, lang + '-utf8.png')
        _, err = run(zelk, ['preview', '--out', png], job(name, 'utf8'))
        text = read_back(png, lang, work, lang + '-utf8')
        shown = non_ascii_shown(text, name)
        print(f'{lang}: utf8 read back as {text!r} ({shown:.2f} of its non-ASCII letters)')
        if shown >= 0.5:
            fail(f'{lang}: the utf8 picture shows {name!r} as written')
        if f'"{name}"' not in err:
            fail(f'{lang}: zelk preview did not name {name!r}: {err!r}')
    check_fitted_lines(zelk, work, scripts)
    print('text pictures: all checks passed')


if __name__ == '__main__':
    main()

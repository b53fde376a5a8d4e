#!/usr/bin/env python3
"""Writes the sample billing files (*.BLL) that `make demo` shows.

Each file is the print image of one billing run of the invented utility
"VORT Power & Water": a series of customer bills, lines ending in CR LF, in
code page 437 (frame characters and accented letters included). A bill starts
with a marker line, which has a NUL in column 1 or 2; the file ends with a
trailer line that belongs to no bill.

Run it from anywhere; it rewrites the .BLL files next to itself. The output
is the same on every run (fixed random seed per file).
"""

import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
MARGIN = "   "

# Code page 437 frame characters.
H, V = "\u2500", "\u2502"
TL, TR, BL, BR = "\u250c", "\u2510", "\u2514", "\u2518"
LT, RT = "\u251c", "\u2524"
DH = "\u2550"

CUSTOMERS = [
    ("José Muñoz", "14 Calle Mayor", "Millbrook  MB 40211"),
    ("François Lefèvre", "3 Rue du Pont", "Eastfield  EF 40318"),
    ("Zoë Brontë", "77 Haworth Lane", "Millbrook  MB 40214"),
    ("Jürgen Köhler", "9 Bahnhofstraße", "Northgate  NG 40102"),
    ("Inês Gonçalves", "210 Harbour Road", "Eastfield  EF 40322"),
    ("Björn Åström", "5 Fjord Close", "Westbury   WB 40540"),
    ("Ana María Núñez", "61 Plaza Nueva", "Millbrook  MB 40219"),
    ("René Côté", "18 Maple Crescent", "Northgate  NG 40107"),
    ("Müller & Söhne GmbH", "Unit 4, Mill Yard", "Westbury   WB 40533"),
    ("Thomas O'Brien", "42 Station Street", "Eastfield  EF 40301"),
    ("Margaret Hughes", "7 Orchard Row", "Millbrook  MB 40230"),
    ("Café Délice", "1 Market Square", "Millbrook  MB 40200"),
    ("Hélène Dubois", "25 Avenue Foch", "Westbury   WB 40547"),
    ("Sörensen Bakery", "88 King's Road", "Northgate  NG 40115"),
    ("Peter Walsh", "3 Church Walk", "Eastfield  EF 40309"),
    ("Chloé Garçon", "14 Quai Voltaire", "Westbury   WB 40551"),
    ("Raúl Peña", "120 Avenida Sol", "Millbrook  MB 40227"),
    ("Ängelholm Florist", "2 Bridge End", "Northgate  NG 40120"),
]

MESSAGES = [
    "Meter readers will visit Millbrook in the week of the 12th.",
    "Pay by standing order and save 2% on every bill.",
    "Our offices close at noon on public holidays.",
    "Report a fault at any hour on 555-0199.",
    "Paper bills cost money: ask us for e-mail statements.",
    "Winter help scheme: call us if you find paying hard.",
]


def month(run):
    names = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"]
    return names.index(run[:3]) + 1 if run[:3] in names else 3


def cp437(text):
    return text.encode("cp437")


def frame_line(left, fill, right, width):
    return left + fill * (width - 2) + right


def boxed(text, width):
    return V + " " + text.ljust(width - 4) + " " + V


def money(cents):
    sign = "-" if cents < 0 else ""
    cents = abs(cents)
    return "{}{:,}.{:02d}".format(sign, cents // 100, cents % 100)


def marker(style, text):
    """A bill's first line: a NUL in column 1 or column 2."""
    if style == 0:
        return b"\x0c\x00" + cp437(MARGIN + text)  # form feed, then NUL
    if style == 1:
        return b"\x00" + cp437(MARGIN + text)
    return b"1\x00" + cp437(MARGIN[1:] + text)  # carriage-control digit, then NUL


def bill(rng, run, number, customer, service):
    name, street, town = customer
    account = "{:02d}-{:06d}-{}".format(rng.randint(10, 60), rng.randint(100000, 999999), rng.randint(0, 9))
    lines = []
    header = "VORT POWER & WATER CO.   STATEMENT OF ACCOUNT   {} No {:04d}".format(run, number)
    lines.append(marker((number - 1 + len(run)) % 3, header))
    lines.append(cp437(MARGIN + "1200 Riverside Avenue, Millbrook            Customer Service 555-0142"))
    lines.append(b"")
    width = 40
    lines.append(cp437(MARGIN + frame_line(TL, H, TR, width) + "  Account:  " + account))
    lines.append(cp437(MARGIN + boxed(name, width) + "  Bill date: 28.{:02d}.2024".format(month(run))))
    lines.append(cp437(MARGIN + boxed(street, width) + "  Due date:  21.{:02d}.2024".format(month(run) % 12 + 1)))
    lines.append(cp437(MARGIN + boxed(town, width) + "  Service:   " + service))
    lines.append(cp437(MARGIN + frame_line(BL, H, BR, width)))
    lines.append(b"")

    previous = rng.randint(10000, 90000)
    usage = rng.randint(80, 1400)
    unit = "kWh" if service == "Electricity" else "m3" if service == "Water" else "therm"
    lines.append(cp437(MARGIN + "Meter {}  Previous {:6d}  Present {:6d}  Usage {} {}".format(
        rng.randint(7000000, 7999999), previous, previous + usage, usage, unit)))
    lines.append(cp437(MARGIN + frame_line(LT, H, RT, 72)))

    total = 0
    items = [("Standing charge", rng.randint(900, 2400))]
    rate = rng.choice([1432, 1517, 1288, 1605])
    items.append(("{} {} @ 0.{:04d}".format("Energy" if service != "Water" else "Supply", unit, rate),
                  usage * rate // 100))
    extra = rng.choice([0, 1, 2, 4, 9, 14, 22])
    for i in range(extra):
        items.append(("Instalment {:2d} of {:2d} - meter upgrade".format(i + 1, extra), rng.randint(150, 900)))
    if rng.random() < 0.4:
        items.append(("Late payment fee", 1500))
    if rng.random() < 0.3:
        items.append(("Credit - estimated reading corrected", -rng.randint(500, 4000)))

    page = 1
    for index, (text, cents) in enumerate(items):
        if index and index % 16 == 0:
            # A long bill carries on on a new printed page.
            page += 1
            lines.append(b"\x0c" + cp437(MARGIN + "VORT POWER & WATER CO.   {} continued   page {}".format(account, page)))
            lines.append(cp437(MARGIN + frame_line(LT, H, RT, 72)))
        total += cents
        lines.append(cp437(MARGIN + V + " " + text.ljust(52) + money(cents).rjust(16) + " " + V))
    vat = total * 5 // 100
    lines.append(cp437(MARGIN + V + " " + "VAT at 5%".ljust(52) + money(vat).rjust(16) + " " + V))
    total += vat
    lines.append(cp437(MARGIN + frame_line(LT, H, RT, 72)))
    lines.append(cp437(MARGIN + V + " " + "TOTAL AMOUNT DUE".ljust(52) + money(total).rjust(16) + " " + V))
    lines.append(cp437(MARGIN + frame_line(BL, H, BR, 72)))
    if rng.random() < 0.6:
        lines.append(b"")
        lines.append(cp437(MARGIN + rng.choice(MESSAGES)))
    if rng.random() < 0.3:
        lines.append(cp437(MARGIN + "Merci - Gracias - Danke schön - Obrigado"))
    lines.append(b"")
    return lines, total


def reminder(rng, run, number, customer):
    """A short bill: a payment reminder of a few lines."""
    name, street, town = customer
    owed = rng.randint(2000, 40000)
    header = "VORT POWER & WATER CO.   PAYMENT REMINDER       {} No {:04d}".format(run, number)
    lines = [marker((number - 1 + len(run)) % 3, header), b""]
    lines.append(cp437(MARGIN + name + ", " + street + ", " + town))
    lines.append(b"")
    lines.append(cp437(MARGIN + "Our records show {} still unpaid on your last statement.".format(money(owed))))
    lines.append(cp437(MARGIN + "Please pay within 14 days to avoid a late payment fee."))
    lines.append(cp437(MARGIN + "If you have paid in the last few days, thank you."))
    lines.append(b"")
    return lines, 0


def billing_file(run, count, service, seed, extra_tail=b""):
    rng = random.Random(seed)
    lines = []
    grand = 0
    for number in range(1, count + 1):
        customer = CUSTOMERS[rng.randrange(len(CUSTOMERS))]
        if rng.random() < 0.25:
            body, total = reminder(rng, run, number, customer)
        else:
            body, total = bill(rng, run, number, customer, service)
        lines.extend(body)
        grand += total
    trailer = "*** END OF RUN {}  {} BILLS  TOTAL {} ***".format(run, count, money(grand))
    lines.append(b"\x00" + cp437(MARGIN + DH * 3 + " " + trailer + " " + DH * 3))
    return b"".join(line + b"\r\n" for line in lines) + extra_tail


RUNS = [
    ("JAN24", 6, "Electricity"),
    ("FEB24", 4, "Electricity"),
    ("MAR24", 9, "Electricity"),
    ("APR24", 3, "Water"),
    ("MAY24", 7, "Electricity"),
    ("JUN24", 5, "Gas"),
    ("JUL24", 3, "Water"),
    ("AUG24", 8, "Electricity"),
    ("SEP24", 5, "Gas"),
    ("OCT24", 11, "Electricity"),
    ("NOV24", 6, "Water"),
    ("DEC24", 10, "Gas"),
    ("WATERQ1", 4, "Water"),
    ("FINAL", 3, "Electricity"),
]


def main():
    for seed, (run, count, service) in enumerate(RUNS):
        # One file ends DOS-style with a character 26 after its last line.
        tail = b"\x1a" if run == "DEC24" else b""
        data = billing_file(run, count, service, 1000 + seed, tail)
        with open(os.path.join(HERE, run + ".BLL"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()

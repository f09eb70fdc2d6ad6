#!/usr/bin/python3
"""Writes chem/isotope_table.cpp (the element and isotope tables of the
exact-mass calculator) and tests/data/isotopes/element_table.json (the same
values for the peer fixture script tests/data/isotopes/make_peer_fixture.js).

Run at development time only, with Debian's python3 (apt-get install
python3-periodictable):

    /usr/bin/python3 scripts/gen_isotope_table.py

Sources, in order of precedence:
1. The converter's own element list below (ROWS): symbol, nominal mass,
   monoisotopic mass and the offset of the first listed mass number, for all
   105 rows; and the fixed rows (FIXED) whose uncertainty, abundances, mass
   defects or variance the converter states itself.
2. python3-periodictable (its atomic weights and isotopic compositions:
   AME1995 isotope masses, IUPAC 1997 isotopic compositions) for every other
   value: the natural isotopes of each element with their abundances and
   masses, and the uncertainty of the monoisotopic mass.

Rules:
- The defect of the most abundant isotope is monoisotopic mass - nominal mass,
  so a pattern's first peak agrees with the monoisotopic mass.
- A fixed defect is replaced by the source's more precise value only when that
  value rounds to the fixed one; otherwise the fixed value stands.
- Abundances are relative to the most abundant isotope (1.0); the variance is
  that of one atom's mass-number distribution (abundances normalised to 1).
- Rows without a natural composition (Tc, Pm, Po and the elements from At on,
  except Th, Pa and U) list their nominal isotope alone with abundance 1.0.
- D is a row of its own: 2H alone.
- Tritium has no row and no listed isotope: formulas with T or [3H] get no
  exact mass.
- An uncertainty that the source lacks (Rf-265) is half a unit of the last
  digit of the monoisotopic mass.
"""

import json
import math
import os
import sys

import periodictable
from periodictable import mass as pt_mass

POSITIONS = 13

# symbol, nominal mass, monoisotopic mass (text, as given), first-isotope offset
ROWS = """
H 1 1.00782503207 0; D 2 2.0141017778 0; He 4 4.00260325415 -1; Li 7 7.01600455 -1;
Be 9 9.0121822 0; B 11 11.0093054 -1; C 12 12.0 0; N 14 14.0030740048 0;
O 16 15.99491461956 0; F 19 18.99840322 0; Ne 20 19.9924401754 0; Na 23 22.9897692809 0;
Mg 24 23.9850417 0; Al 27 26.98153863 0; Si 28 27.9769265325 0; P 31 30.97376163 0;
S 32 31.972071 0; Cl 35 34.96885268 0; Ar 40 39.9623831225 -4; K 39 38.96370668 0;
Ca 40 39.96259098 0; Sc 45 44.9559119 0; Ti 48 47.9479463 -2; V 51 50.9439595 -1;
Cr 52 51.9405075 -2; Mn 55 54.9380451 0; Fe 56 55.9349375 -2; Co 59 58.933195 0;
Ni 58 57.9353429 0; Cu 63 62.9295975 0; Zn 64 63.9291422 0; Ga 69 68.9255736 0;
Ge 74 73.9211778 -4; As 75 74.9215965 0; Se 80 79.9165213 -6; Br 79 78.9183371 0;
Kr 84 83.911507 -6; Rb 85 84.911789738 0; Sr 88 87.9056121 -4; Y 89 88.9058483 0;
Zr 90 89.9047044 0; Nb 93 92.9063781 0; Mo 98 97.9054082 -6; Tc 98 97.907216 0;
Ru 102 101.9043493 -6; Rh 103 102.905504 0; Pd 106 105.903486 -4; Ag 107 106.905097 0;
Cd 114 113.9033585 -8; In 115 114.903878 -2; Sn 120 119.9021947 -8; Sb 121 120.9038157 0;
Te 130 129.9062244 -10; I 127 126.904473 0; Xe 132 131.9041535 -8; Cs 133 132.905451933 0;
Ba 138 137.9052472 -8; La 139 138.9063533 -1; Ce 140 139.9054387 -4; Pr 141 140.9076528 0;
Nd 142 141.9077233 0; Pm 145 144.912749 0; Sm 152 151.9197324 -8; Eu 153 152.9212303 -2;
Gd 158 157.9241039 -6; Tb 159 158.9253468 0; Dy 164 163.9291748 -8; Ho 165 164.9303221 0;
Er 166 165.9302931 -4; Tm 169 168.9342133 0; Yb 174 173.9388621 -6; Lu 175 174.9407718 0;
Hf 180 179.94655 -6; Ta 181 180.9479958 -1; W 184 183.9509312 -4; Re 187 186.9557531 -2;
Os 192 191.9614807 -8; Ir 193 192.9629264 -2; Pt 195 194.9647911 -5; Au 197 196.9665687 0;
Hg 202 201.970643 -6; Tl 205 204.9744275 -2; Pb 208 207.9766521 -4; Bi 209 208.9803987 0;
Po 209 208.9824304 0; At 210 209.987148 0; Rn 222 222.0175777 0; Fr 223 223.0197359 0;
Ra 226 226.0254098 0; Ac 227 227.0277521 0; Th 232 232.0380553 0; Pa 231 231.035884 0;
U 238 238.0507882 -4; Np 237 237.0481734 0; Pu 244 244.064204 0; Am 243 243.0613811 0;
Cm 247 247.070354 0; Bk 247 247.070307 0; Cf 251 251.079587 0; Es 252 252.08298 0;
Fm 257 257.095105 0; Md 258 258.098431 0; No 259 259.10103 0; Lr 262 262.10963 0;
Rf 265 265.1167 0
"""

# Values the converter fixes itself: uncertainty, abundances and defects from
# the first listed mass number on (texts, as given), variance.
FIXED = {
    "H": dict(uncertainty="1e-10", abundance=["1.0", "0.00011501"], defect=["0.00782503", "0.01410178"],
              variance="0.000114986775"),
    "D": dict(uncertainty="4e-10", abundance=["1.0"], defect=["0.01410178"], variance="0"),
    "C": dict(uncertainty="0", abundance=["1.0", "0.01081573"], defect=["0", "0.00335484"], variance="0.01058551"),
    "N": dict(uncertainty="6e-10", abundance=["1.0", "0.0036533"], defect=["0.003074", "0.0001089"],
              variance="0.0036267504"),
    "O": dict(uncertainty="1.6e-10", abundance=["1.0", "0.00038093", "0.00205499"],
              defect=["-0.00508538", "-0.0008683", "-0.000839"], variance="0.0085599296"),
    "S": dict(uncertainty="1.5e-7", abundance=["1.0", "0.00789557", "0.04474155", "0", "0.00010527"],
              variance="0.17046959"),
    "Cl": dict(uncertainty="4e-8", abundance=["1.0", "0", "0.31995776"], variance="0.73456896"),
    "Br": dict(abundance=["1.0", "0", "0.9727757"]),
    "Fe": dict(abundance=["0.06370294", "0", "1.0", "0.02309436", "0.00307344"]),
    "U": dict(abundance=["5.439e-5", "0.00725667", "0", "0", "1.0"]),
}

# Mononuclidic elements whose single abundance and zero variance are fixed.
MONONUCLIDIC = ["F", "Na", "P", "I"]


def parse_rows():
    rows = []
    for item in ROWS.replace("\n", " ").split(";"):
        symbol, nominal, mono, offset = item.split()
        rows.append((symbol, int(nominal), mono, int(offset)))
    assert len(rows) == 105, len(rows)
    return rows


def source_isotopes():
    """(symbol, mass number) -> (mass, mass uncertainty, abundance percent)."""
    table = {}
    for line in pt_mass.massdata.split("\n"):
        if not line:
            continue
        isotope, m, p, _ = line.split(",")
        _, symbol, a = isotope.split("-")
        table[(symbol, int(a))] = (value_of(m), uncertainty_of(m), value_of(p) if p else 0.0)
    return table


def value_of(text):
    text = text.rstrip("#")
    if not text:
        return 0.0
    i = text.find("(")
    return float(text[:i] if i > 0 else text)


def uncertainty_of(text):
    """The uncertainty in parentheses, in units of the last digit given."""
    text = text.rstrip("#")
    i = text.find("(")
    if i < 0 or "." not in text[:i]:
        return None
    digits = text[:i]
    decimals = len(digits) - digits.index(".") - 1 if "." in digits else 0
    return int(text[i + 1:text.index(")")]) * 10.0 ** -decimals


def half_unit(text):
    decimals = len(text) - text.index(".") - 1 if "." in text else 0
    return 0.5 * 10.0 ** -decimals


def rounds_to(precise, text):
    """Whether `precise` rounds to the decimal text (at its last digit)."""
    if "e" in text.lower():
        return False
    return abs(precise - float(text)) <= half_unit(text) * (1 + 1e-9)


def build():
    src = source_isotopes()
    rows = []
    for symbol, nominal, mono_text, offset in parse_rows():
        mono = float(mono_text)
        element = "H" if symbol == "D" else symbol
        if symbol == "D":
            natural = [(2, 100.0)]
        else:
            natural = sorted((a, pct) for (s, a), (_, _, pct) in src.items() if s == element and pct > 0)
        if not natural:
            natural = [(nominal, 100.0)]
        top = max(pct for _, pct in natural)
        assert any(a == nominal and pct == top for a, pct in natural), (symbol, natural)
        first = min(a for a, _ in natural) - nominal
        assert first == offset, (symbol, first, offset)
        abundance = [0.0] * POSITIONS
        defect = [0.0] * POSITIONS
        for a, pct in natural:
            k = a - nominal - offset
            assert 0 <= k < POSITIONS, (symbol, a)
            abundance[k] = pct / top
            # Rounded to 1e-12 u: the differences carry no more digits.
            defect[k] = round((mono - nominal) if a == nominal else src[(element, a)][0] - a, 12)
        total = sum(abundance)
        mean = sum(k * x for k, x in enumerate(abundance)) / total
        variance = round(sum(x * (k - mean) ** 2 for k, x in enumerate(abundance)) / total, 12)
        main = src.get((element, nominal))
        uncertainty = main[1] if main and main[1] is not None else half_unit(mono_text)

        fixed = FIXED.get(symbol, {})
        if symbol in MONONUCLIDIC:
            assert abundance[0] == 1.0 and variance == 0.0, symbol
        if "uncertainty" in fixed:
            uncertainty = float(fixed["uncertainty"])
        if "abundance" in fixed:
            for k, text in enumerate(fixed["abundance"]):
                abundance[k] = float(text)
            assert all(x == 0 for x in abundance[len(fixed["abundance"]):]), symbol
        if "defect" in fixed:
            for k, text in enumerate(fixed["defect"]):
                if not rounds_to(defect[k], text):
                    defect[k] = float(text)
        if "variance" in fixed:
            variance = float(fixed["variance"])
        rows.append(dict(symbol=symbol, nominal=nominal, monoisotopic=mono, monoisotopic_text=mono_text,
                         uncertainty=uncertainty, offset=offset, abundance=abundance, defect=defect,
                         variance=variance))
    return rows


def cxx_double(x):
    if x == 0:
        return "0.0"
    text = repr(float(x))
    return text if ("." in text or "e" in text) else text + ".0"


def write_cpp(rows, path):
    out = []
    out.append("// Generated by scripts/gen_isotope_table.py: do not edit by hand.\n")
    out.append("// Source: the converter's own element list (nominal and monoisotopic masses,\n")
    out.append("// first-isotope offsets and the fixed rows named in the script) and, for every\n")
    out.append("// other value, Debian's python3-periodictable %s (its atomic weights and\n"
               % periodictable.__version__)
    out.append("// isotopic compositions: AME1995 isotope masses, IUPAC 1997 compositions).\n")
    out.append("#include \"chem/isotope_table.h\"\n\n")
    out.append("// symbol, nominal mass, monoisotopic mass, mass uncertainty\n")
    out.append("const ElementMassRow g_aElementMassRows[kIsotopeElements] = {\n")
    for r in rows:
        out.append("    {\"%s\", %d, %s, %s},\n" % (r["symbol"], r["nominal"], r["monoisotopic_text"]
                                                    if "." in r["monoisotopic_text"] else r["monoisotopic_text"] + ".0",
                                                    cxx_double(r["uncertainty"])))
    out.append("};\n\n")
    out.append("// first-isotope offset; abundances and mass defects of 13 mass numbers from\n")
    out.append("// there; variance of one atom's mass-number distribution\n")
    out.append("const IsotopeRow g_aIsotopeRows[kIsotopeElements] = {\n")
    for r in rows:
        last = max(k for k in range(POSITIONS) if r["abundance"][k] > 0) + 1
        ab = ", ".join(cxx_double(x) for x in r["abundance"][:last])
        de = ", ".join(cxx_double(x) for x in r["defect"][:last])
        out.append("    // %s\n    {%d, {%s}, {%s}, %s},\n" % (r["symbol"], r["offset"], ab, de,
                                                           cxx_double(r["variance"])))
    out.append("};\n")
    with open(path, "w") as f:
        f.write("".join(out))


def write_json(rows, path):
    data = {
        "source": "scripts/gen_isotope_table.py (python3-periodictable %s)" % periodictable.__version__,
        "elements": [
            {
                "symbol": r["symbol"],
                "nominal": r["nominal"],
                "monoisotopic": r["monoisotopic"],
                "isotopes": [
                    {"mass_number": r["nominal"] + r["offset"] + k,
                     "mass": r["nominal"] + r["offset"] + k + r["defect"][k],
                     "abundance": r["abundance"][k]}
                    for k in range(POSITIONS) if r["abundance"][k] > 0
                ],
            }
            for r in rows
        ],
    }
    with open(path, "w") as f:
        json.dump(data, f, indent=1)
        f.write("\n")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rows = build()
    write_cpp(rows, os.path.join(root, "chem", "isotope_table.cpp"))
    os.makedirs(os.path.join(root, "tests", "data", "isotopes"), exist_ok=True)
    write_json(rows, os.path.join(root, "tests", "data", "isotopes", "element_table.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

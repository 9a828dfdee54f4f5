"""The events and their expected first and last keys: the library's rule table, read from the
one file that holds it (src/rules.def, two folders above this one). Standard library only, so
that the command line can check its options before numpy is loaded."""
import os
import re

RULES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src",
                          "rules.def")


def read_rules(path=RULES_FILE):
    with open(path, encoding="utf-8") as f:
        rows = re.findall(r'^FPA_RULE\("([^"]*)", "([^"]*)", "([^"]*)"\)$', f.read(), re.M)
    return {name: (begin, over) for name, begin, over in rows}


RULES = read_rules()

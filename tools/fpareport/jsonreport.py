"""The JSON reports: the summary of a capture, or the comparison of two, as one document."""
import json
import sys


def write(document, out=sys.stdout):
    json.dump(document, out)
    out.write("\n")

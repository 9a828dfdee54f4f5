"""Every relative link of a folder's Markdown pages leads to a file of that folder, and every
#anchor to a heading of its page, so that neither the source tree nor an install has a link
that dangles.

    python3 doc_links.py DIR    # prints each dangling link; exit status 1 if there is one
"""
import os
import re
import sys

FENCE = re.compile(r"^```.*?^```", re.M | re.S)
INLINE_CODE = re.compile(r"`[^`\n]*`")
LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6} +(.+?) *$", re.M)


def prose(text):
    """The page without its code, where `](...)` is no link."""
    return INLINE_CODE.sub("", FENCE.sub("", text))


def anchor(heading):
    """The anchor a heading gets where Markdown is read (GitHub, Gitiles): lower case, no
    punctuation but hyphens, a hyphen for each space."""
    heading = heading.replace("`", "").lower()
    return re.sub(r"[^\w\- ]", "", heading).replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as page:
        return {anchor(h) for h in HEADING.findall(FENCE.sub("", page.read()))}


def pages(root):
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def dangling(root, only=None):
    """(page, link) of each link under `root` that leads nowhere; `only` limits the pages read."""
    found = []
    for page in only or pages(root):
        with open(page, encoding="utf-8") as f:
            text = prose(f.read())
        for link in LINK.findall(text):
            if re.match(r"^[a-z]+:", link):
                continue  # http:, https:, mailto:
            target, _, fragment = link.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(page), target)) if target else page
            inside = os.path.commonpath([os.path.abspath(root), os.path.abspath(path)]) == \
                os.path.abspath(root)
            if not inside or not os.path.exists(path):
                found.append((page, link))
            elif fragment and path.endswith(".md") and fragment not in anchors(path):
                found.append((page, link))
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = argv[1]
    bad = dangling(root)
    for page, link in bad:
        print(f"{os.path.relpath(page, root)}: dangling link ({link})")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""What ends a run with exit status 2."""


class Unusable(Exception):
    """An input or output the run cannot use: the message names it."""

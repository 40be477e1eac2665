"""Text as the port sends and receives it: encoding written text, decoding received lines."""

from __future__ import annotations

import codecs
from typing import Union

from ._errors import UndecodableLine

DEFAULT_ENCODING = "latin-1"
"""The encoding of text unless open() says otherwise: every byte is a character."""

TextLike = Union[str, bytes, bytearray, memoryview]


def check_codec(encoding: str, errors: str) -> None:
    """Raises LookupError for an unknown encoding or error handler."""
    codecs.lookup(encoding)
    codecs.lookup_error(errors)


def encode_text(text: TextLike, encoding: str, what: str) -> bytes:
    """text as bytes: str encoded strictly (a character the encoding lacks is an error), bytes
    as they are; a NUL inside is refused, since the library would end the text there."""
    if isinstance(text, str):
        raw = text.encode(encoding)
    elif isinstance(text, (bytes, bytearray, memoryview)):
        raw = bytes(text)
    else:
        raise TypeError("%s must be str or bytes, not %s" % (what, type(text).__name__))
    if b"\0" in raw:
        raise ValueError("%s contains a NUL character, which would end it there; "
                         "send such bytes with write_binary" % what)
    return raw


def decode_line(raw: bytes, encoding: str, errors: str) -> str:
    """A received line as text; UndecodableLine, holding the bytes, when it cannot be."""
    try:
        return raw.decode(encoding, errors)
    except UnicodeDecodeError as error:
        raise UndecodableLine(error.encoding, error.object, error.start, error.end,
                              error.reason) from None

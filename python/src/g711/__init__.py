"""G.711 A-law and mu-law for Python, on the KestromAudioG711EVC library's codec.

Drop-in for audioop (removed in Python 3.13): lin2alaw, alaw2lin, lin2ulaw, ulaw2lin and
ratecv give the same bytes, state and errors as Python 3.11's audioop, with g711.error (a
ValueError) where audioop raised audioop.error; ``import g711 as audioop`` ports code that
uses only these five. g711.audioop is all of audioop: ``import g711.audioop as audioop``.

Beyond audioop:
  rules=          'library' | 'g191' | 'audioop' on the encoders: which arithmetic rounds a
                  negative sample (the drop-ins default to 'audioop')
  alaw2ulaw, ulaw2alaw
                  G.711's tables between the laws
  encode_alaw, encode_ulaw, decode_alaw, decode_ulaw
                  C-contiguous buffers (numpy int16 samples, uint8 codes) without copies,
                  into out= when given, with the GIL released; numpy is optional
  encode_file, decode_file
                  the library's file conversions, raising OSError on failure
  Concealer       the library's packet-loss concealer on packets of any size: receive,
                  conceal and flush
"""

from ._g711 import (
    Concealer,
    alaw2lin,
    alaw2ulaw,
    decode_alaw,
    decode_file,
    decode_ulaw,
    encode_alaw,
    encode_file,
    encode_ulaw,
    error,
    lin2alaw,
    lin2ulaw,
    ratecv,
    ulaw2alaw,
    ulaw2lin,
)

__version__ = "1.2.0"

__all__ = [
    "error",
    "lin2alaw",
    "alaw2lin",
    "lin2ulaw",
    "ulaw2lin",
    "ratecv",
    "alaw2ulaw",
    "ulaw2alaw",
    "encode_alaw",
    "encode_ulaw",
    "decode_alaw",
    "decode_ulaw",
    "encode_file",
    "decode_file",
    "Concealer",
]

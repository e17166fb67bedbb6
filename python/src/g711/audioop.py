"""Python 3.11's audioop, for the Pythons that lost it (3.13 removed it): every function,
with audioop's bytes, numbers, states and exceptions. A client changes one line,
``import g711.audioop as audioop`` (or sets ``sys.modules["audioop"] = g711.audioop``
before importing code that imports audioop). error is g711.error, a ValueError.

lin2alaw, lin2ulaw, alaw2lin, ulaw2lin and ratecv are g711's own (the encoders take
g711's rules= keyword besides); the others are compiled into the same extension."""

from ._g711 import _audioop, alaw2lin, error, lin2alaw, lin2ulaw, ratecv, ulaw2lin

add = _audioop["add"]
adpcm2lin = _audioop["adpcm2lin"]
avg = _audioop["avg"]
avgpp = _audioop["avgpp"]
bias = _audioop["bias"]
byteswap = _audioop["byteswap"]
cross = _audioop["cross"]
findfactor = _audioop["findfactor"]
findfit = _audioop["findfit"]
findmax = _audioop["findmax"]
getsample = _audioop["getsample"]
lin2adpcm = _audioop["lin2adpcm"]
lin2lin = _audioop["lin2lin"]
max = _audioop["max"]
maxpp = _audioop["maxpp"]
minmax = _audioop["minmax"]
mul = _audioop["mul"]
reverse = _audioop["reverse"]
rms = _audioop["rms"]
tomono = _audioop["tomono"]
tostereo = _audioop["tostereo"]

del _audioop

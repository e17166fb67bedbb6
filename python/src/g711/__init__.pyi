import os
from typing import Any, Literal, Optional, Tuple, TypeVar, Union, final, overload

# _typeshed's buffer aliases are what the standard library's own stubs take: every buffer
# for the checker's typeshed (bytes, bytearray, memoryview, array.array, mmap, ...; a
# newer typeshed spells them collections.abc.Buffer). numpy arrays are named as well:
# numpy before 1.26 declares no __buffer__, so a checker would not see them as buffers.
# Not typing_extensions.Buffer, which older releases (Debian 12's) do not have: a checker
# then takes the name as Any and lets anything through.
from _typeshed import ReadableBuffer, WriteableBuffer
from numpy import ndarray

_Buffer = Union[ReadableBuffer, ndarray[Any, Any]]
_Writable = Union[WriteableBuffer, ndarray[Any, Any]]
_Rules = Literal["library", "g191", "audioop", "alawmulaw"]
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_State = Optional[Tuple[int, Tuple[Tuple[int, int], ...]]]
_Out = TypeVar("_Out", bound=_Writable)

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

__version__: str

class error(ValueError): ...

def lin2alaw(fragment: _Buffer, width: int, /, *, rules: _Rules = "audioop") -> bytes: ...
def lin2ulaw(fragment: _Buffer, width: int, /, *, rules: _Rules = "audioop") -> bytes: ...
def alaw2lin(fragment: _Buffer, width: int, /) -> bytes: ...
def ulaw2lin(fragment: _Buffer, width: int, /) -> bytes: ...
def ratecv(
    fragment: _Buffer,
    width: int,
    nchannels: int,
    inrate: int,
    outrate: int,
    state: _State,
    weightA: int = 1,
    weightB: int = 0,
    /,
) -> Tuple[bytes, Tuple[int, Tuple[Tuple[int, int], ...]]]: ...
def alaw2ulaw(fragment: _Buffer, /) -> bytes: ...
def ulaw2alaw(fragment: _Buffer, /) -> bytes: ...

# Without out: a numpy array of the input's shape (uint8 codes, int16 samples), or a
# bytearray when numpy is not installed (hence Any). With out: out.
@overload
def encode_alaw(samples: _Buffer, out: None = None, *, rules: _Rules = "library") -> Any: ...
@overload
def encode_alaw(samples: _Buffer, out: _Out, *, rules: _Rules = "library") -> _Out: ...
@overload
def encode_ulaw(samples: _Buffer, out: None = None, *, rules: _Rules = "library") -> Any: ...
@overload
def encode_ulaw(samples: _Buffer, out: _Out, *, rules: _Rules = "library") -> _Out: ...
@overload
def decode_alaw(codes: _Buffer, out: None = None) -> Any: ...
@overload
def decode_alaw(codes: _Buffer, out: _Out) -> _Out: ...
@overload
def decode_ulaw(codes: _Buffer, out: None = None) -> Any: ...
@overload
def decode_ulaw(codes: _Buffer, out: _Out) -> _Out: ...
def encode_file(src: _Path, dst: _Path, /, *, verbose: bool = False) -> None: ...
def decode_file(src: _Path, dst: _Path, /, *, verbose: bool = False) -> None: ...

@final
class Concealer:
    def __new__(cls) -> "Concealer": ...
    # Without out: a numpy int16 array (of samples' shape for receive), or a bytearray
    # when numpy is not installed (hence Any). With out: out.
    @overload
    def receive(self, samples: _Buffer, out: None = None) -> Any: ...
    @overload
    def receive(self, samples: _Buffer, out: _Out) -> _Out: ...
    @overload
    def conceal(self, count: int, out: None = None) -> Any: ...
    @overload
    def conceal(self, count: int, out: _Out) -> _Out: ...
    @overload
    def flush(self, out: None = None) -> Any: ...
    @overload
    def flush(self, out: _Out) -> _Out: ...

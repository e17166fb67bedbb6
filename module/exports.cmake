# The library's exports: each name with its fixed ordinal. The GNU version script and the
# Windows module definition file are made from this one list.
set(G711_EXPORTS
  G711Decoder            1
  G711Encoder            2
  G711SoundRecorderStop  3
  G711SoundRecorderStart 4
  G711ALawEncode         5
  G711MuLawEncode        6
  G711ALawDecode         7
  G711MuLawDecode        8
  G711ALawToMuLaw        9
  G711MuLawToALaw        10
  G711PlcCreate          11
  G711PlcDestroy         12
  G711PlcGoodFrame       13
  G711PlcLostFrame       14
  G711PlcReceive         15
  G711PlcConceal         16
  G711PlcFlush           17)
# The release that added the newest export (the streaming concealer, 15 to 17): the least version a
# program built against this library needs, which the Debian shlibs file names. Raise it
# with each export added.
set(G711_EXPORTS_SINCE 1.2.0)

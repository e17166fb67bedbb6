/*
 * KestromAudioG711EVC - G.711 A-law file conversion, sound recording and the G.711 codec
 * in memory.
 *
 * The library exports fourteen functions with plain C names. Paths are NUL-terminated
 * wide-character strings. Every call runs synchronously on the calling thread.
 *
 *   G711Encoder   raw 16-bit little-endian PCM file -> raw A-law file (one byte per sample)
 *   G711Decoder   raw A-law file -> WAV file, 16-bit mono PCM at 8000 Hz
 *   G711SoundRecorderStart / G711SoundRecorderStop
 *                 record the default audio input into such a WAV file, in whole seconds
 *   G711ALawEncode, G711MuLawEncode, G711ALawDecode, G711MuLawDecode,
 *   G711ALawToMuLaw, G711MuLawToALaw
 *                 the codec on buffers in memory (see G711_CODEC_API below)
 *   G711PlcCreate, G711PlcDestroy, G711PlcGoodFrame, G711PlcLostFrame
 *                 packet-loss concealment on decoded frames (see G711_PLC_FRAME below)
 *   G711PlcReceive, G711PlcConceal, G711PlcFlush
 *                 the same concealment on packets of any size (since 1.2.0)
 *
 * The file conversions print one progress line per 1000-byte chunk of input on standard output
 * (several chunks' lines may go out in one write).
 *
 * A failed call never destroys a file that existed: an output is emptied only once the
 * input is open (a new output is still created, empty), and a recording replaces an
 * older file only once its device has been opened.
 *
 * When a call fails, errno holds the value the step that failed set (ENOENT, EACCES,
 * EISDIR, ENOSPC, ...), so a host can tell the user why. A path that cannot be converted
 * gives EILSEQ, one too long ENAMETOOLONG, and an output that is the input EINVAL.
 */
#ifndef KESTROM_AUDIO_G711_EVC_H
#define KESTROM_AUDIO_G711_EVC_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(G711_BUILDING_LIBRARY)
#  if defined(_WIN32)
#    define G711_API /* names and ordinals come from the module definition file */
#  else
#    define G711_API __attribute__((visibility("default")))
#  endif
#elif defined(_WIN32) && !defined(G711_STATIC)
#  define G711_API __declspec(dllimport)
#else
#  define G711_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. Hosts compare against these values; they never change. */
#define G711_SUCCESS        999 /* encoder, decoder, recorder start: done */
#define G711_FILE_FAILED      0 /* encoder, decoder, recorder start: a file could not be
                                   opened, read or written; nothing was reported as done */
#define G711_DEVICE_FAILED    1 /* recorder start: the input device cannot be opened, or a
                                   recording is already running */
#define G711_QUEUE_FAILED     2 /* recorder start: the capture buffer cannot be queued */
#define G711_START_FAILED     3 /* recorder start: capture cannot be started */

/* The audio format of every WAV file the library writes: 16-bit mono PCM at 8000 Hz after
 * a 44-byte header. A recording grows by G711_BYTES_PER_SECOND at a time. */
#define G711_SAMPLE_RATE       8000
#define G711_BYTES_PER_SECOND 16000
#define G711_WAV_HEADER_BYTES    44

/* Encodes a raw PCM file (signed 16-bit little-endian samples, no header) into raw
 * A-law codes. An odd trailing byte is ignored. The input file is never modified:
 * an output that names the same file as the input is refused.
 * Returns G711_SUCCESS or G711_FILE_FAILED. */
G711_API int G711Encoder(const wchar_t *input_path, const wchar_t *output_path);

/* Decodes a raw A-law file into a 44-byte-header WAV file (PCM, mono, 8000 Hz, 16 bit).
 * An output that cannot be sized (a pipe, FIFO, socket or character device) gets the
 * header of a stream, both sizes 0xFFFFFFFF. After a failed read or write the output
 * still ends self-consistent: its header covers the whole samples it holds. Calls from
 * several threads run side by side.
 * Returns G711_SUCCESS or G711_FILE_FAILED. */
G711_API int G711Decoder(const wchar_t *input_path, const wchar_t *output_path);

/* Starts recording the default audio input into a WAV file at output_path, one second
 * at a time. Returns at once: G711_SUCCESS while capture runs, G711_FILE_FAILED when the
 * file cannot be created, G711_DEVICE_FAILED, G711_QUEUE_FAILED or G711_START_FAILED
 * when the device refuses. One recording per process.
 * A file that did not exist is created with a 44-byte placeholder header at once, and
 * after a failed start a stop leaves it a valid WAV with no samples. A file that existed
 * is left byte for byte as it was when it cannot be opened (G711_FILE_FAILED) or the
 * device cannot be opened or queued (G711_DEVICE_FAILED, G711_QUEUE_FAILED), and a stop
 * then closes it unwritten; G711_START_FAILED has already replaced it with the
 * placeholder, which a stop turns into a valid WAV with no samples.
 * Only the process that started a recording can stop or finish it: in a child forked
 * meanwhile, start returns G711_DEVICE_FAILED, stop returns 0 and exit finishes nothing,
 * all without touching the file or the device. */
G711_API int G711SoundRecorderStart(const wchar_t *output_path);

/* Stops the recording, finalises the WAV header and closes the file. Returns the number
 * of whole seconds in the file (a partly captured last second is dropped), or 0 when no
 * recording was started. Returns within about two seconds even when the audio device or
 * its sound server stalls. A recording that the host leaves running is finished the same
 * way when the process exits or the library is unloaded. */
G711_API int G711SoundRecorderStop(void);

/* The codec in memory.
 *
 * Samples are native-endian int16_t; count is the number of samples, which is the number
 * of codes (one byte each). Every function returns 0, or -1 with errno set to EINVAL,
 * checked in this order: for an encoder, an unknown rules value, even with a count of 0;
 * then a count whose buffers could not exist, more than PTRDIFF_MAX bytes on either side
 * (above PTRDIFF_MAX / 2 for the encoders and decoders, above PTRDIFF_MAX for the
 * transcoders: a (size_t)-1 from a failed read, say), whatever the buffers; then a NULL
 * buffer with a count above 0. A refused call touches neither buffer. A count of 0 with
 * NULL buffers does nothing and returns 0. -1 alone tells the caller all there is to know
 * (on Windows errno is the one of the C runtime the DLL uses, which need not be the host's).
 * The functions print nothing, allocate nothing, keep no state, run on any number of
 * threads side by side and use well under 1 KB of stack. Input and output must not
 * overlap, except that the two transcoders may work in place (one buffer for both). */
#define G711_CODEC_API 1      /* these functions exist */
/* The arithmetic an encoder follows. The laws leave the rounding of a negative sample's
 * magnitude open and implementations differ there; decoding is one arithmetic for all. */
#define G711_RULES_LIBRARY 0  /* this library's arithmetic: the codes G711Encoder writes */
#define G711_RULES_G191    1  /* the ITU-T G.191 reference compressors */
#define G711_RULES_AUDIOOP 2  /* the arithmetic of Python's audioop module (3.11 and before) */
#define G711_RULES_ALAWMULAW 3 /* the arithmetic of the JavaScript package alawmulaw (since 1.2.0) */

/* Encodes count samples into count A-law codes, by the arithmetic that rules names.
 * Returns 0, or -1 (EINVAL) for an unknown rules value, a count above PTRDIFF_MAX / 2 or
 * a missing buffer. */
G711_API int G711ALawEncode(const int16_t *samples, size_t count, uint8_t *codes, int rules);

/* Encodes count samples into count mu-law codes, by the arithmetic that rules names.
 * Returns 0, or -1 (EINVAL) for an unknown rules value, a count above PTRDIFF_MAX / 2 or
 * a missing buffer. */
G711_API int G711MuLawEncode(const int16_t *samples, size_t count, uint8_t *codes, int rules);

/* Decodes count A-law codes into count samples (the G.191 expander's values).
 * Returns 0, or -1 (EINVAL) for a count above PTRDIFF_MAX / 2 or a missing buffer. */
G711_API int G711ALawDecode(const uint8_t *codes, size_t count, int16_t *samples);

/* Decodes count mu-law codes into count samples (the G.191 expander's values).
 * Returns 0, or -1 (EINVAL) for a count above PTRDIFF_MAX / 2 or a missing buffer. */
G711_API int G711MuLawDecode(const uint8_t *codes, size_t count, int16_t *samples);

/* Converts count A-law codes into mu-law codes by G.711's own conversion table, which is
 * not a decode followed by an encode. alaw and mulaw may be the same buffer.
 * Returns 0, or -1 (EINVAL) for a count above PTRDIFF_MAX or a missing buffer. */
G711_API int G711ALawToMuLaw(const uint8_t *alaw, size_t count, uint8_t *mulaw);

/* Converts count mu-law codes into A-law codes by G.711's own conversion table, which is
 * not a decode followed by an encode. mulaw and alaw may be the same buffer.
 * Returns 0, or -1 (EINVAL) for a count above PTRDIFF_MAX or a missing buffer. */
G711_API int G711MuLawToALaw(const uint8_t *mulaw, size_t count, uint8_t *alaw);

/* Packet-loss concealment, as G.711 Appendix I describes it.
 *
 * A concealer works in 10 ms frames of G711_PLC_FRAME samples. Each received frame goes
 * in through G711PlcGoodFrame, and each lost one is asked for with G711PlcLostFrame; each
 * call gives one frame out. The output is the input delayed by G711_PLC_DELAY samples,
 * except around a loss: there the last periods of the signal, repeated at its pitch (found
 * by normalised cross-correlation, 40 to 120 samples), take the place of what was lost,
 * joined by overlap-adds at every seam, including the received frame's first 4 ms per
 * lost frame (at most 10 ms). The first 10 ms of a loss keep their level; then it falls by
 * 20% every 10 ms, so that after 60 ms of loss the output is silence until the next good
 * frame, which then ramps up from silence over its first 10 ms.
 * A concealer keeps all of its state in its object: any thread may use its own object;
 * one object is used by one thread at a time. Integer arithmetic throughout: the same
 * samples on every platform. */
#define G711_PLC_FRAME 80 /* samples in the 10 ms frame the concealer works in */
#define G711_PLC_DELAY 30 /* samples (3.75 ms) by which its output lags its input */
typedef struct G711Plc G711Plc;

/* A new concealer, its history silent. NULL, with errno ENOMEM, when memory runs out. */
G711_API G711Plc *G711PlcCreate(void);

/* Frees a concealer. NULL is a no-op. */
G711_API void G711PlcDestroy(G711Plc *plc);

/* One received frame in (G711_PLC_FRAME samples), one frame out (in and out may be the
 * same buffer). Returns 0, or -1 with errno EINVAL for a NULL argument. */
G711_API int G711PlcGoodFrame(G711Plc *plc, const int16_t *in, int16_t *out);

/* One lost frame: one concealed frame out. Returns 0, or -1 with errno EINVAL for a NULL
 * argument. */
G711_API int G711PlcLostFrame(G711Plc *plc, int16_t *out);

/* The concealer on a stream of any packet size.
 *
 * G711PlcReceive takes count received samples, G711PlcConceal stands for count lost
 * ones; each gives count samples out, the stream delayed by G711_PLC_DELAY samples as the
 * frame calls give it. count may be anything, 0 included. The concealer still works in
 * frames of G711_PLC_FRAME samples counted from the stream's start: a frame in which any
 * sample is lost is concealed whole. So a loss that ends inside a frame conceals that
 * frame to its end, and the received samples in the rest of it are not used; a loss that
 * starts inside a frame conceals the frame from its start, except for the output already
 * given before the loss was known (the delay asks for the frame's first samples, and the
 * G711_PLC_DELAY before them, as soon as they are received): those stand as a received
 * frame gives them, and the concealment goes on from the next output sample. On packets
 * that are whole multiples of G711_PLC_FRAME samples the output is the frame calls',
 * sample for sample, and the frame calls may be mixed with these at any multiple of
 * G711_PLC_FRAME samples from the stream's start.
 *
 * in and out may be the same buffer. Returns 0, or -1 with errno EINVAL, checked in this
 * order: a NULL plc, always; a count whose buffers could not exist (above PTRDIFF_MAX / 2);
 * a NULL buffer with a count above 0. A count of 0 does nothing, with NULL buffers too.
 * A refused call touches neither buffer nor the concealer. */
G711_API int G711PlcReceive(G711Plc *plc, const int16_t *in, size_t count, int16_t *out);
G711_API int G711PlcConceal(G711Plc *plc, size_t count, int16_t *out);

/* The end of a stream: the last G711_PLC_DELAY samples out (out holds that many), the
 * rest of a frame under way counted as received silence, or concealed if the frame lost
 * a sample. The concealer is then as new, its history silent, for another stream.
 * Returns 0, or -1 with errno EINVAL for a NULL argument. */
G711_API int G711PlcFlush(G711Plc *plc, int16_t *out);

#ifdef __cplusplus
}
#endif

#endif /* KESTROM_AUDIO_G711_EVC_H */

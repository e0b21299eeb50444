/*
 * kelvo.h - the C interface of the kelvo compression library.
 *
 * kelvo packs one file into an archive of one or more volume files of a chosen size and unpacks
 * such an archive again.  Volume 0 carries the path the caller names and begins with a 40-byte
 * header; further volumes carry the same base name with the extensions ".001", ".002", ...
 *
 * Text arguments and results are NUL-terminated bytes in the Windows-1250 code page (paths are
 * passed to the file system as they are).  Every operation is one synchronous call that opens
 * its files, does all its work and closes them again before it returns.
 *
 * Result codes: a value of 1 or more is the number of volume files written or read; a negative
 * value is one of the error codes below.  The operations never return 0.
 *
 * Thread safety: the four exported operations share one process-wide working state and serve
 * one operation at a time.  A call made from another thread while an operation runs waits for
 * it to end.  A call of SPAKUJ or ROZPAKUJ made from inside a prompt handler (that is, during an
 * unpack on the same thread) is refused at once with KELVO_OTHER_ERROR and touches no state.
 * KOMUNIKAT reads only constant data and may be called at any time.  The C++ interface
 * (kelvo.hpp) gives each call its own state, so that calls on different threads run in
 * parallel.
 */
#ifndef KELVO_KELVO_H
#define KELVO_KELVO_H

#include <stdint.h>

#if defined(_WIN32)
   /* kelvo.dll exports what its module-definition file lists, by name and ordinal, and nothing
      else; the declarations carry no export attribute. */
#  define KELVO_API
#  if defined(_M_IX86) || defined(__i386__)
#    define KELVO_CALL __stdcall
#  else
#    define KELVO_CALL
#  endif
#else
#  define KELVO_API __attribute__((visibility("default")))
#  define KELVO_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of SPAKUJ and ROZPAKUJ (values of 1 or more count volume files). */
#define KELVO_SOURCE_OPEN_ERROR   (-1)  /* the source, or volume 0 of the archive, cannot be opened */
#define KELVO_TARGET_CREATE_ERROR (-2)  /* a volume or the target cannot be created */
#define KELVO_READ_ERROR          (-3)
#define KELVO_WRITE_ERROR         (-4)
#define KELVO_CRC_ERROR           (-5)  /* the unpacked data does not match the archive's CRC */
#define KELVO_DAMAGED_FILE        (-6)  /* a code table of the packed stream is inconsistent */
#define KELVO_HEADER_CHECKSUM     (-7)
#define KELVO_UNKNOWN_FORMAT      (-8)  /* not an archive */
#define KELVO_OUT_OF_MEMORY       (-9)
#define KELVO_CLOSE_ERROR         (-10)
#define KELVO_FILE_TOO_SHORT      (-11) /* a volume file holds fewer bytes than the header says */
#define KELVO_WRONG_PASSWORD      (-12)
#define KELVO_USER_ABORTED        (-13) /* the user answered Cancel to a prompt for the next volume */
#define KELVO_OTHER_ERROR         (-14) /* a failure with no other code (refused arguments, busy) */

/* The longest message with its terminator fits in this many bytes. */
#define KELVO_MESSAGE_BUFFER_SIZE 40

/* A window handle of the host; only passed on to the prompt handler. */
typedef void *kelvo_window;

/*
 * SPAKUJ - packs the file at `source` into an archive whose volume 0 is `archive`.
 *
 * volume_size: bytes per volume file, header included; -1 selects the default of
 *   2,000,000,000 bytes (in practice a single volume).  Other values of 40 or less are refused
 *   with KELVO_OTHER_ERROR before any file is touched.
 * password: NULL or "" stores no password.  Only the first 15 bytes are stored (and checked when
 *   unpacking).  A password with a byte that cannot be stored (a control character that would
 *   scramble to zero) is refused with KELVO_OTHER_ERROR.  The password is an access check kept
 *   scrambled in the header; the data itself is not encrypted.
 *
 * Returns the number of volume files written (1 or more), or a negative result code.  On
 * failure the volume files written so far stay on disk, volume 0 with a placeholder in place of
 * its header; an existing volume file of the same name is overwritten, except the source
 * itself: a volume that would empty the source (by its name or any other name of the same file)
 * is not created, and the call fails with KELVO_TARGET_CREATE_ERROR.  A NULL source gives
 * KELVO_SOURCE_OPEN_ERROR, a NULL archive KELVO_TARGET_CREATE_ERROR.
 */
KELVO_API int16_t KELVO_CALL SPAKUJ(const char *source, const char *archive, int32_t volume_size,
                                    const char *password);

/*
 * ROZPAKUJ - unpacks the archive whose volume 0 is `archive` into a new file at `target`.
 *
 * password: checked against the archive's password (NULL and "" pass only an archive without
 *   one).  caption: caption of the prompts for a missing volume; NULL or "" selects
 *   "Dekompresja".  owner: owner window of those prompts (may be NULL).
 *
 * The target is created (an existing file is emptied) only after the header and the password
 * have been accepted, so a failure of those checks leaves an existing file untouched.  When a
 * further volume cannot be opened the prompt handler is asked (see kelvo_set_prompt_handler);
 * Cancel ends the unpack with KELVO_USER_ABORTED.
 *
 * A header that asks for more plain data than its packed stream could hold, and a packed stream
 * that runs out (a code, table or distance that would need bits past the header's packed size)
 * give KELVO_DAMAGED_FILE; the first is found before the target is created, the second ends the
 * unpack at once, with only what was decoded from the stream's own bits written.
 *
 * A target that is the archive itself or one of its further volumes (by any name of the same
 * file) is not created: KELVO_TARGET_CREATE_ERROR, and the archive stays as it was.  A NULL
 * archive gives KELVO_SOURCE_OPEN_ERROR, a NULL target KELVO_TARGET_CREATE_ERROR.
 *
 * Returns the number of volume files read (1 or more), or a negative result code.  After any
 * failure past the header checks the target stays on disk as far as it was written.
 */
KELVO_API int16_t KELVO_CALL ROZPAKUJ(const char *archive, const char *target, const char *password,
                                      const char *caption, kelvo_window owner);

/*
 * KOMUNIKAT - copies the Polish message (Windows-1250) of a result code, with its terminating
 * NUL, into `buffer`, which must hold at least KELVO_MESSAGE_BUFFER_SIZE (40) bytes.  Codes of
 * 0 or more (volume counts) give the success message; codes below -13 give "Inny błąd".
 * Returns the message's length in bytes, without the terminator; with a NULL buffer nothing is
 * copied and only the length is returned.  Never fails; thread-safe.
 */
KELVO_API int16_t KELVO_CALL KOMUNIKAT(int16_t code, char *buffer);

/*
 * WEP - the library's exit procedure, run when the library is unloaded.  Releases the memory
 * that the match finder of the shared working state may still hold.  Always returns 1.
 */
KELVO_API int16_t KELVO_CALL WEP(int16_t exit_type);

/* Message box styles and answers passed to and expected from a prompt handler. */
#define KELVO_MB_OKCANCEL        0x0001
#define KELVO_MB_RETRYCANCEL     0x0005
#define KELVO_MB_ICONEXCLAMATION 0x0030
#define KELVO_MB_ICONASTERISK    0x0040
#define KELVO_IDOK     1
#define KELVO_IDCANCEL 2
#define KELVO_IDRETRY  4

/*
 * A prompt handler shows `text` (Windows-1250) with `caption` to the user, with the buttons of
 * `style` (KELVO_MB_OKCANCEL or KELVO_MB_RETRYCANCEL, with an icon flag), and returns the
 * button chosen: KELVO_IDCANCEL ends the unpack, any other value (also 0 for a failure to ask)
 * tries the file again.
 */
typedef int (*kelvo_prompt_handler)(void *user_data, kelvo_window owner, const char *text,
                                    const char *caption, unsigned style);

/*
 * kelvo_set_prompt_handler - installs the handler that ROZPAKUJ asks when a volume file cannot
 * be opened; NULL restores the default, which asks on the controlling terminal and answers
 * Cancel at once when the process has none.  On Windows the default beeps and shows a real
 * message box owned by the ROZPAKUJ caller's window, and answers Cancel when the box cannot
 * be shown.  Takes effect from the next operation; not to be
 * called while an operation runs.
 */
KELVO_API void kelvo_set_prompt_handler(kelvo_prompt_handler handler, void *user_data);

#ifdef __cplusplus
}
#endif

#endif /* KELVO_KELVO_H */

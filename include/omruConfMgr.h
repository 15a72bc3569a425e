/*
 * omruConfMgr: the machine's conflict table of side-by-side OMRU implementations.
 *
 * One XML file (ConflictTbl.xml in the data folder) is shared by every process on the
 * machine. Each process holds its own copy of the table; the calls of one process take
 * turns, and where noted a call first reloads the table when another process has written
 * the file and this process holds no unsaved change. On Linux only writes take a lock
 * across processes (ConflictTbl.lock in the data folder, for the rename of the new file);
 * on Windows every call holds the machine-wide mutex Global\OMRU64CMMutex.
 *
 * Every function returns a CmStatus from the catalogue below and never throws. Text is
 * 8-bit and zero-terminated; output text goes into buffers that the caller supplies and
 * whose sizes the library does not learn: each function says how much it may write.
 *
 * Parameters described as "16-bit" travel in a 32-bit slot of which only the low 16 bits
 * count (5 + 0x10000 is handled as 5). Positions keep all 32 bits.
 */
#ifndef OMRU_CONF_MGR_H
#define OMRU_CONF_MGR_H

#include <stdint.h>

#if defined(_WIN32)
#define OMRUCM_API
#else
#define OMRUCM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 0 is success; errors are negative (upper 16 bits 0xBFFF), warnings positive (0x3FFF). */
typedef int32_t CmStatus;

/* 0 is false, any other value true. */
typedef uint16_t CmBoolean;

#define CM_SUCCESS ((CmStatus)0)
/* First OMRUCM_Initialize: no loadable table, the default table is in use, writing it failed. */
#define CM_WARN_TABLE_NOT_SAVED ((CmStatus)0x3FFF0077)
/* OMRUCM_FlushConflictFile: nothing to write, or mode 1 and the file changed on disk. */
#define CM_WARN_NOTHING_WRITTEN ((CmStatus)0x3FFF0082)
/* A stored integer attribute is missing or not an integer; also a stored text too long for
   the caller buffer size documented at the function (nothing past that size is written);
   also OMRUCM_CreateHandler with a session type longer than 259 characters or a comment
   longer than 4095 (refused before anything changes). */
#define CM_ERROR_SYSTEM ((CmStatus)0xBFFF0000)
/* No OMRUCM_Initialize is open in this process. */
#define CM_ERROR_NOT_INITIALIZED ((CmStatus)0xBFFF000E)
/* A position or key names no entry. */
#define CM_ERROR_NOT_FOUND ((CmStatus)0xBFFF0011)
/* A GUID string argument is not a GUID string (8-4-4-4-12 hexadecimal digits, no braces). */
#define CM_ERROR_INVALID_GUID ((CmStatus)0xBFFF0012)
/* OMRUCM_Close with no open reference, or its final write failed. */
#define CM_ERROR_CLOSE_FAILED ((CmStatus)0xBFFF0016)
/* The data folder is missing or not a folder; or the implementation is disabled. */
#define CM_ERROR_SETUP ((CmStatus)0xBFFF003A)
/* Out of memory. */
#define CM_ERROR_ALLOC ((CmStatus)0xBFFF003C)
/* A required pointer argument is null. */
#define CM_ERROR_NULL_ARGUMENT ((CmStatus)0xBFFF0071)
/* OMRUCM_FlushConflictFile: unknown flush mode while the table is dirty and the file changed. */
#define CM_ERROR_INVALID_MODE ((CmStatus)0xBFFF0091)
/* The all-users data folder cannot be determined (or the table path would exceed 255
   characters), or writing the table file failed or was refused. */
#define CM_ERROR_FILE_ACCESS ((CmStatus)0xBFFF00A1)

/* The catalogue's name of a status, for a caller's messages: "CM_ERROR_NOT_FOUND" for
   CM_ERROR_NOT_FOUND, and so on; a null pointer for a value outside the catalogue. Defined
   here, so the library exports no function for it. */
static inline const char* OMRUCM_StatusName(CmStatus status) {
    switch (status) {
    case CM_SUCCESS: return "CM_SUCCESS";
    case CM_WARN_TABLE_NOT_SAVED: return "CM_WARN_TABLE_NOT_SAVED";
    case CM_WARN_NOTHING_WRITTEN: return "CM_WARN_NOTHING_WRITTEN";
    case CM_ERROR_SYSTEM: return "CM_ERROR_SYSTEM";
    case CM_ERROR_NOT_INITIALIZED: return "CM_ERROR_NOT_INITIALIZED";
    case CM_ERROR_NOT_FOUND: return "CM_ERROR_NOT_FOUND";
    case CM_ERROR_INVALID_GUID: return "CM_ERROR_INVALID_GUID";
    case CM_ERROR_CLOSE_FAILED: return "CM_ERROR_CLOSE_FAILED";
    case CM_ERROR_SETUP: return "CM_ERROR_SETUP";
    case CM_ERROR_ALLOC: return "CM_ERROR_ALLOC";
    case CM_ERROR_NULL_ARGUMENT: return "CM_ERROR_NULL_ARGUMENT";
    case CM_ERROR_INVALID_MODE: return "CM_ERROR_INVALID_MODE";
    case CM_ERROR_FILE_ACCESS: return "CM_ERROR_FILE_ACCESS";
    default: return 0;
    }
}

/* Flush modes: what a flush does when another process wrote the file since this process
   last loaded or wrote it. Consulted only when the table holds unsaved changes. */
#define CM_FLUSH_FORCE 0        /* overwrite the file with this process's table */
#define CM_FLUSH_IF_UNCHANGED 1 /* write nothing; keep the changes unsaved */
#define CM_FLUSH_OR_RELOAD 2    /* write nothing; take the file, drop the changes */

/* Buffer sizes, terminating zero included. */
#define OMRUCM_GUID_BUFFER_SIZE 37           /* clsid, preferredOmru outputs */
#define OMRUCM_SESSION_TYPE_BUFFER_SIZE 260  /* sessionType output */
#define OMRUCM_PATH_BUFFER_SIZE 256          /* fileName output */
#define OMRUCM_KEY_NAME_BUFFER_SIZE 39       /* keyName output */
#define OMRUCM_FRIENDLY_NAME_BUFFER_SIZE 256 /* friendlyName output */
#define OMRUCM_COMMENT_BUFFER_SIZE 4096      /* comments output; the longest comment stored */

/* A table file that nests elements deeper than OMRUCM_TABLE_MAX_NESTING (the root element
   is at depth 1) or gives one element more than OMRUCM_TABLE_MAX_ATTRIBUTES attributes does
   not load, like any other damaged table. */
#define OMRUCM_TABLE_MAX_NESTING 256
#define OMRUCM_TABLE_MAX_ATTRIBUTES 256

/* A table file is read up to OMRUCM_TABLE_MAX_BYTES bytes (16 MiB), counted on the bytes read,
   not on the size the file reports. A longer file does not load, like a damaged table, and
   is never written over: it cannot be kept whole as ConflictTbl.xml.damaged. Nor is a table
   written that would print longer (CM_ERROR_FILE_ACCESS): its next load would fail. */
#define OMRUCM_TABLE_MAX_BYTES 16777216

/* ---- Lifetime ------------------------------------------------------------------------ */

/* Opens one reference. The first one loads the table, or writes the default table when the
   file is missing or not loadable. A file that does not load is first kept as
   ConflictTbl.xml.damaged in the data folder (replacing an older copy); when that copy
   cannot be made, or the file cannot be read, nothing is written and the default table
   stays in memory, dirty (CM_WARN_TABLE_NOT_SAVED). CM_SUCCESS, CM_WARN_TABLE_NOT_SAVED,
   CM_ERROR_ALLOC, CM_ERROR_FILE_ACCESS, CM_ERROR_SETUP (the data folder is missing). */
OMRUCM_API CmStatus OMRUCM_Initialize(void);

/* Drops one reference. The last one writes unsaved changes unless another process wrote the
   file meanwhile (then the changes are dropped). CM_SUCCESS, CM_ERROR_CLOSE_FAILED. */
OMRUCM_API CmStatus OMRUCM_Close(void);

/* ---- Table storage ------------------------------------------------------------------- */

/* 1 when the table holds changes the file lacks. No refresh. */
OMRUCM_API CmStatus OMRUCM_GetIsDirty(CmBoolean* isDirty);

/* Replaces the table by the file's content (or the default table, dirty, when the file does
   not load). Unsaved changes are dropped. No refresh. CM_SUCCESS, CM_ERROR_ALLOC. */
OMRUCM_API CmStatus OMRUCM_ReloadFile(void);

/* Replaces the whole table by the default table, in memory only. No refresh.
   CM_SUCCESS, CM_ERROR_ALLOC. */
OMRUCM_API CmStatus OMRUCM_ClearEntireTable(void);

/* Writes unsaved changes under flushMode (16-bit). fileChanged (optional) receives 1 when
   another process wrote the file since this process last loaded or wrote it. Refreshes.
   A file on disk that does not load is kept as ConflictTbl.xml.damaged before it is written
   over. CM_ERROR_FILE_ACCESS, the file untouched, when the write fails, when that copy
   cannot be made, when the file on disk cannot be read, or when the table as written would
   not load back as the same table. CM_SUCCESS, CM_WARN_NOTHING_WRITTEN,
   CM_ERROR_INVALID_MODE, CM_ERROR_FILE_ACCESS, and in mode 2 the statuses of
   OMRUCM_ReloadFile. */
OMRUCM_API CmStatus OMRUCM_FlushConflictFile(uint32_t flushMode, CmBoolean* fileChanged);

/* Writes the table file's full path (at most OMRUCM_PATH_BUFFER_SIZE bytes) into fileName.
   Refreshes. CM_SUCCESS, CM_ERROR_NULL_ARGUMENT, CM_ERROR_FILE_ACCESS, CM_ERROR_SETUP; the
   buffer is untouched on failure. */
OMRUCM_API CmStatus OMRUCM_GetConflictTableFilename(char* fileName);

/* ---- Resource queries (all refresh; none changes the table) ----------------------------- */

/* Resources are the table's Resource entries in file order; handlers are a resource's
   Manager entries in file order; positions count from 0 (a negative position names none).
   A text that a file written by another program lacks is copied out as the empty text. */

/* resourceCount receives the number of resources. CM_SUCCESS, CM_ERROR_NULL_ARGUMENT. */
OMRUCM_API CmStatus OMRUCM_GetResourceCount(int32_t* resourceCount);

/* The resource at resourceIndex: its interface type and number (the stored integers' low
   16 bits), its session type and its number of handlers. sessionType: at least
   OMRUCM_SESSION_TYPE_BUFFER_SIZE bytes. CM_SUCCESS; CM_ERROR_NULL_ARGUMENT (interfaceType,
   interfaceNumber, sessionType, handlerCount checked in that order; nothing written);
   CM_ERROR_NOT_FOUND (no resource there; nothing written); CM_ERROR_SYSTEM when the stored
   interface type or number is missing or not an integer, or the stored session type is
   longer than 259 characters: the outputs in front of the bad value are written, that
   value's output and those after it are not (the sessionType buffer is then untouched). */
OMRUCM_API CmStatus OMRUCM_QueryResource(int32_t resourceIndex, uint16_t* interfaceType,
                                         uint16_t* interfaceNumber, char* sessionType,
                                         uint16_t* handlerCount);

/* The handler at handlerIndex of the resource at resourceIndex: its GUID string, its
   user-specified mark (low 16 bits) and its comment. clsid: at least
   OMRUCM_GUID_BUFFER_SIZE bytes; comments (optional): at least OMRUCM_COMMENT_BUFFER_SIZE
   bytes. CM_SUCCESS; CM_ERROR_NULL_ARGUMENT (clsid, then userSpecified; nothing written);
   CM_ERROR_NOT_FOUND (no resource or no handler there; nothing written); CM_ERROR_SYSTEM
   when the stored clsid is longer than 36 characters (nothing written), the stored mark is
   missing or not an integer (clsid already written), or comments is given and the stored
   comment is longer than 4095 characters, which only another program can have stored
   (clsid and userSpecified written, the comments buffer untouched). */
OMRUCM_API CmStatus OMRUCM_QueryResourceHandler(int32_t resourceIndex, int32_t handlerIndex,
                                                char* clsid, CmBoolean* userSpecified,
                                                char* comments);

/* The chosen handler of a resource key: the first child entry of the resource, in file
   order, whose stored user-specified mark is a non-zero integer; userSpecified receives its
   low 16 bits, clsid its GUID string. interfaceType, interfaceNumber: 16-bit. sessionType
   is compared without regard to the case of A to Z. clsid: at least
   OMRUCM_GUID_BUFFER_SIZE bytes. CM_SUCCESS; CM_ERROR_NULL_ARGUMENT (sessionType, clsid,
   then userSpecified; nothing written); CM_ERROR_NOT_FOUND (no such resource, or no chosen
   handler; nothing written); CM_ERROR_SYSTEM when the chosen handler's stored clsid is
   longer than 36 characters (userSpecified written, clsid untouched). */
OMRUCM_API CmStatus OMRUCM_FindChosenHandler(uint32_t interfaceType, uint32_t interfaceNumber,
                                             const char* sessionType, char* clsid,
                                             CmBoolean* userSpecified);

/* ---- Handler edits (all refresh; in memory until a flush) ------------------------------ */

/* interfaceType, interfaceNumber, userSpecified: 16-bit. sessionType: at most 259
   characters, so that OMRUCM_QueryResource can always hand it back; a longer one is refused
   with CM_ERROR_SYSTEM after the null and GUID checks, before anything changes (the dirty
   flag included). comments optional, at most 4095 characters so that
   OMRUCM_QueryResourceHandler can always hand it back; a longer one is refused like a
   session type, right after it. userSpecified is stored as a signed 16-bit number
   (65535 as -1); a non-zero value clears the mark of the resource's other handlers.
   Marks the table dirty once the checks have passed, also when nothing changes.
   CM_SUCCESS, CM_ERROR_NULL_ARGUMENT, CM_ERROR_INVALID_GUID, CM_ERROR_SYSTEM,
   CM_ERROR_SETUP (the implementation is disabled; nothing changes), CM_ERROR_ALLOC (a new
   handler or resource is not added; an existing handler may keep the values written so
   far). */
OMRUCM_API CmStatus OMRUCM_CreateHandler(uint32_t interfaceType, uint32_t interfaceNumber,
                                         const char* sessionType, const char* clsid,
                                         uint32_t userSpecified, const char* comments);

/* interfaceType, interfaceNumber: 16-bit. Removes the implementation's handler from that
   resource, and the resource with its last handler. CM_SUCCESS (also when the resource or
   the handler is missing), CM_ERROR_NULL_ARGUMENT, CM_ERROR_INVALID_GUID, CM_ERROR_ALLOC. */
OMRUCM_API CmStatus OMRUCM_DeleteHandler(uint32_t interfaceType, uint32_t interfaceNumber,
                                         const char* sessionType, const char* clsid);

/* Removes the implementation's handler from every resource, and each resource left without
   handlers. CM_SUCCESS (also when there was none), CM_ERROR_NULL_ARGUMENT,
   CM_ERROR_INVALID_GUID, CM_ERROR_ALLOC. */
OMRUCM_API CmStatus OMRUCM_DeleteHandlerByGUID(const char* clsid);

/* Removes the resource at that position with its handlers. CM_SUCCESS, CM_ERROR_NOT_FOUND,
   CM_ERROR_ALLOC. */
OMRUCM_API CmStatus OMRUCM_DeleteResourceByIndex(int32_t resourceIndex);

/* Removes every resource; disabled and preferred implementations stay. Marks the table
   dirty also when it held no resource. CM_SUCCESS, CM_ERROR_ALLOC. */
OMRUCM_API CmStatus OMRUCM_ClearResourceHandlersFromTable(void);

/* Receives 1 when the stored setting is exactly "yes", else 0. CM_SUCCESS,
   CM_ERROR_NULL_ARGUMENT. */
OMRUCM_API CmStatus OMRUCM_GetStoreConflictsOnly(CmBoolean* storeConflictsOnly);

/* storeConflictsOnly: 16-bit. Non-zero stores "yes" and at once removes every resource
   that fewer than two implementations claim; 0 stores "no" and removes nothing. Marks the
   table dirty also when nothing changes. CM_SUCCESS, CM_ERROR_ALLOC. */
OMRUCM_API CmStatus OMRUCM_SetStoreConflictsOnly(uint32_t storeConflictsOnly);

/* ---- Disabled and preferred implementations -------------------------------------------- */

/* enabled receives 0 when the implementation is disabled, 1 otherwise (any valid GUID string
   that the table does not disable). No refresh: answers from the table as this process
   holds it. CM_SUCCESS, CM_ERROR_NULL_ARGUMENT, CM_ERROR_INVALID_GUID. */
OMRUCM_API CmStatus OMRUCM_GetOmruEnabled(const char* clsid, CmBoolean* enabled);

/* enabled: 16-bit. 0 disables: the implementation's handlers leave every resource (a
   resource left without handlers goes), a preferred mark naming it goes, and it is recorded
   as disabled. Non-zero enables again (handlers and preferred mark do not come back). No
   refresh. CM_SUCCESS (also when there is nothing to do), CM_ERROR_NULL_ARGUMENT,
   CM_ERROR_INVALID_GUID, CM_ERROR_ALLOC (disabling: the handlers and the mark stay removed,
   but the implementation stays enabled). */
OMRUCM_API CmStatus OMRUCM_SetOmruEnabled(const char* clsid, uint32_t enabled);

/* Makes the implementation the preferred one, replacing any other. Refreshes. CM_SUCCESS,
   CM_ERROR_NULL_ARGUMENT, CM_ERROR_INVALID_GUID, CM_ERROR_SETUP (the implementation is
   disabled; nothing changes), CM_ERROR_ALLOC. */
OMRUCM_API CmStatus OMRUCM_SetOmruPreferred(const char* preferredOmru);

/* preferredOmru: at least OMRUCM_GUID_BUFFER_SIZE bytes; receives the stored value as it
   stands (not validated, case kept). Refreshes. CM_SUCCESS, CM_ERROR_NULL_ARGUMENT,
   CM_ERROR_NOT_FOUND (no implementation is preferred), CM_ERROR_SYSTEM (the stored value,
   written by another hand, is longer than 36 characters). On failure the buffer is
   untouched. */
OMRUCM_API CmStatus OMRUCM_GetOmruPreferred(char* preferredOmru);

/* ---- Installed implementations --------------------------------------------------------- */

/* The number of installed implementations (subkeys of the installed-implementations key).
   No refresh. CM_SUCCESS (also 0 when the key's subkeys cannot be counted),
   CM_ERROR_NULL_ARGUMENT, CM_ERROR_NOT_FOUND (the key is missing or cannot be read;
   installedCount receives 0). */
OMRUCM_API CmStatus OMRUCM_GetInstalledOmruCount(uint32_t* installedCount);

/* keyName: at least OMRUCM_KEY_NAME_BUFFER_SIZE bytes; clearedText: 1 byte (receives "");
   friendlyName: at least OMRUCM_FRIENDLY_NAME_BUFFER_SIZE bytes; clearedOptionalText:
   optional, 1 byte. clearedNumber receives 0. Refreshes. Positions run from 0 to the
   count minus 1; the key is read anew on every call, so positions shift when
   implementations are installed or removed between calls. friendlyName receives the
   default value of the implementation's subkey, or keyName when it has none or a longer
   one. CM_SUCCESS, CM_ERROR_NULL_ARGUMENT (checked in the order keyName, friendlyName,
   clearedText, clearedNumber), CM_ERROR_NOT_FOUND (the key is missing or cannot be read,
   there is no subkey at installedIndex, its name is longer than 38 characters, or it
   cannot be opened: keyName may have been written, every other output is untouched). */
OMRUCM_API CmStatus OMRUCM_GetInstalledOmru(uint32_t installedIndex, int16_t* clearedNumber,
                                            char* keyName, char* clearedText, char* friendlyName,
                                            char* clearedOptionalText);

#ifdef __cplusplus
}
#endif

#endif
